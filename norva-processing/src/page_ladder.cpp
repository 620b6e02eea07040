/*
 * Builds a short text line for each page of a file by asking a model about the page's image.
 * build_segment_page_text takes cached lines first, hands the remaining images to
 * spawn_ladder_reads, then stores the new lines and decides whether too many pages failed. The
 * reader threads share an atomic page counter and a locked outcome list, and each page goes
 * through read_page_ladder, which retries until parse_ladder_reply yields a good line. Notebook
 * access stays on the calling thread, before the readers start and after they have joined.
 */
#include "norva-processing/src/page_ladder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/src/log_targets.hpp"
#include "norva-processing/src/model_settings.hpp"
#include "norva-processing/src/text_runes.hpp"

namespace norva::processing {

namespace {

// The two keys named here must match those in ladder_reply_schema and parse_ladder_reply.
constexpr std::string_view kLadderInstruction =
    "Read this page image. Answer with a JSON object of two strings: \"kind\", one or two words "
    "naming what the page is (for example form, letter, statement, pay stub, table, photo, "
    "blank), and \"text\", the page's text as it reads from top to bottom, the title and the "
    "first lines first. Do not describe the image; when the page holds no text, give an empty "
    "text.";

// Counted in decoded characters, not bytes, after white space is collapsed.
constexpr size_t kLadderTextLimit = 400;
// Attempts 1 and 2 use the plain request, 3 and 4 the escalated one.
constexpr int kLadderAttempts = 4;

// A null pointer and an exception not derived from std::exception both give "unknown error".
std::string text_of(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

inference::CompleteRequest ladder_request(const std::string& image_base64,
                                          const ProcessingInference& inference,
                                          std::string_view lane, bool escalated) {
  inference::CompleteRequest request;
  request.provider = default_provider_of(inference);
  request.model = kLadderModel;
  std::vector<inference::InferenceContentBlock> blocks;
  blocks.push_back(inference::DocumentBlock{
      inference::InferenceDocumentSource{inference::Base64Tag::Base64, "image/jpeg", image_base64},
      std::nullopt});
  blocks.push_back(inference::TextBlock{std::string(kLadderInstruction)});
  request.messages.push_back({inference::InferenceRole::User, std::move(blocks)});
  // The later attempts get more room, so a page whose reply was cut off at 4096 tokens can still
  // finish.
  request.max_tokens = escalated ? 16000 : 4096;
  request.thinking =
      escalated ? adaptive_thinking_for_model(kLadderModel) : thinking_off_for_model(kLadderModel);
  request.json_schema = ladder_reply_schema();
  request.log_label = std::string(lane);
  return request;
}

// The view points into `response`, which must outlive it. A reply with no text block gives an
// empty view, which fails to parse as JSON and so costs one attempt.
std::string_view first_text(const inference::InferenceResponse& response) {
  for (const inference::InferenceContentBlock& block : response.content) {
    if (const auto* t = std::get_if<inference::TextBlock>(&block)) return t->text;
  }
  return {};
}

}  // namespace

json::Value ladder_reply_schema() {
  json::Value string_type = json::Value::object();
  string_type["type"] = "string";
  json::Value properties = json::Value::object();
  properties["kind"] = string_type;
  properties["text"] = string_type;
  json::Value schema = json::Value::object();
  schema["additionalProperties"] = false;
  schema["properties"] = std::move(properties);
  schema["required"] = json::Value(std::vector<json::Value>{"kind", "text"});
  schema["type"] = "object";
  return schema;
}

std::string_view ladder_instruction() noexcept { return kLadderInstruction; }

std::optional<LadderLine> parse_ladder_reply(std::string_view reply) {
  json::Value value;
  try {
    value = json::parse(reply);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  // A reply that is valid JSON but not an object, such as an array, leaves both pointers null and
  // is rejected below.
  const json::Value* kind = value.is_object() ? value.find("kind") : nullptr;
  const json::Value* text = value.is_object() ? value.find("text") : nullptr;
  if (kind == nullptr || text == nullptr || !kind->is_string() || !text->is_string()) {
    return std::nullopt;
  }
  const std::string kind_text = collapse_white_space(kind->as_string()->view());
  // Collapsing comes before the cut so that runs of blanks do not use up the limit, and cutting
  // decoded characters cannot split a multi-byte one.
  const std::u32string cut =
      first_runes(decode_runes(collapse_white_space(text->as_string()->view())), kLadderTextLimit);
  // The repetition test looks at visible characters only; otherwise the spaces between words would
  // count as one very frequent character.
  std::u32string visible;
  for (char32_t c : cut) {
    if (!is_white_space_rune(c)) visible.push_back(c);
  }
  // Shorter texts are not judged, since a few honest words can easily hold fewer than 12 different
  // characters.
  if (visible.size() >= 40) {
    std::unordered_map<char32_t, size_t> counts;
    size_t most = 0;
    for (char32_t c : visible) most = std::max(most, ++counts[c]);
    // Integer form of "over 30 percent": with 40 visible characters, one occurring 12 times passes
    // (120 against 120) and 13 times is degenerate (130 against 120).
    if (most * 10 > visible.size() * 3 || counts.size() < 12) {
      return LadderLine{fmt::format("[{}]", kind_text), true};
    }
  }
  // With an empty text the format leaves a trailing space, "[blank] ", which the trim removes.
  return LadderLine{trim_white_space(fmt::format("[{}] {}", kind_text, encode_runes(cut))), false};
}

// The attempts end at the first line that is not degenerate. Failing that, the last degenerate
// line wins over a failure, and a failure wins over "nothing usable". Exceptions other than
// InferenceError leave the function and are caught by the reader thread.
PageOutcome read_page_ladder(uint32_t /*page_index*/, const std::vector<uint8_t>& image,
                             std::string_view /*file_name*/, const ProcessingInference& inference,
                             std::string_view lane) {
  const std::string image_base64 = crypto::base64_encode(image);
  std::optional<std::string> fallback;
  std::exception_ptr last_failure;
  for (int attempt = 1; attempt <= kLadderAttempts; ++attempt) {
    const inference::CompleteRequest request =
        ladder_request(image_base64, inference, lane, attempt >= 3);
    inference::InferenceResponse response;
    try {
      response = processing_call_task(request, inference.registry, inference.services);
    } catch (const inference::InferenceError&) {
      last_failure = std::current_exception();
      continue;
    }
    // A reply that was cut off or refused counts as a failed attempt, and its content is not
    // parsed.
    if (response.stop_reason == "max_tokens" || response.stop_reason == "refusal") {
      last_failure = std::make_exception_ptr(inference::InferenceError::invalid_request(
          fmt::format("page read ended with stop_reason {}", *response.stop_reason)));
      continue;
    }
    std::optional<LadderLine> line = parse_ladder_reply(first_text(response));
    // An unparseable reply is not recorded as a failure. Four of them give std::monostate, but a
    // transport error followed by three of them still returns the transport error.
    if (!line) continue;
    if (!line->degenerate) return std::move(line->text);
    // Kept in case no later attempt does better; a later degenerate line replaces it.
    fallback = std::move(line->text);
  }
  if (fallback) return std::move(*fallback);
  if (last_failure) return last_failure;
  return std::monostate{};
}

std::vector<std::pair<uint32_t, PageOutcome>> spawn_ladder_reads(
    const std::vector<std::pair<uint32_t, std::shared_ptr<const std::vector<uint8_t>>>>& pages,
    std::string_view file_name, const ProcessingInference& inference) {
  std::vector<std::pair<uint32_t, PageOutcome>> outcomes;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  auto reader = [&] {
    // The shared counter gives each page to exactly one reader, and a reader leaves once the
    // counter passes the end.
    for (size_t i = next++; i < pages.size(); i = next++) {
      const auto& [index, image] = pages[i];
      const std::string lane =
          fmt::format("notebooks/ladder file={} page={}", file_name, index + 1);
      // An exception leaving a thread function would end the process. It is logged instead, and
      // the page gets no outcome, which the caller later counts as failed.
      try {
        PageOutcome outcome = read_page_ladder(index, *image, file_name, inference, lane);
        // Held only for the append, so the slow model calls run in parallel.
        std::lock_guard lock(mutex);
        outcomes.emplace_back(index, std::move(outcome));
      } catch (const std::exception& e) {
        platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                           "[segment_inference] ladder task failed: {}", e.what());
      } catch (...) {
        platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                           "[segment_inference] ladder task failed: unknown panic payload");
      }
    }
  };
  // One reader per permit: each holds its permit through all attempts of its page.
  const size_t readers = std::min(kLadderReadsInFlight, pages.size());
  std::vector<std::thread> threads;
  threads.reserve(readers);
  try {
    // If only some threads start, they still work through every page, just more slowly. The error
    // is raised only when none started.
    for (size_t i = 0; i < readers; ++i) threads.emplace_back(reader);
  } catch (const std::system_error&) {
    if (threads.empty()) throw inference::InferenceError::transport("failed to spawn thread");
  }
  // The readers use this function's locals and arguments by reference, so they must finish before
  // it returns.
  for (std::thread& t : threads) t.join();
  return outcomes;
}

std::map<uint32_t, std::string> build_segment_page_text(SegmentNotebook& notebook,
                                                        std::string_view file_id,
                                                        std::string_view file_name,
                                                        uint32_t page_count,
                                                        const ProcessingInference& inference) {
  const auto started = std::chrono::steady_clock::now();
  std::map<uint32_t, std::string> texts;
  std::vector<std::pair<uint32_t, std::shared_ptr<const std::vector<uint8_t>>>> to_read;
  CheckedSegmentNotebook checked(notebook);
  // The notebook numbers pages from one and the map from zero, hence page - 1 here and index + 1
  // when storing.
  for (uint32_t page = 1; page <= page_count; ++page) {
    if (std::optional<std::string> cached = checked.cached_ladder_text(file_id, page)) {
      texts.emplace(page - 1, std::move(*cached));
      continue;
    }
    if (std::optional<std::vector<uint8_t>> image = checked.page_render(file_id, page)) {
      to_read.emplace_back(page - 1,
                           std::make_shared<const std::vector<uint8_t>>(std::move(*image)));
    }
  }
  // Taken now because `texts` grows below and the counts need the earlier size.
  const size_t cached = texts.size();
  // With nothing to read the pass check is skipped, even when the map is empty because no page had
  // a line or an image.
  if (to_read.empty()) return texts;

  std::vector<std::pair<uint32_t, PageOutcome>> outcomes;
  try {
    outcomes = spawn_ladder_reads(to_read, file_name, inference);
  } catch (const inference::InferenceError&) {
    throw SegmentInferenceError::inference(std::current_exception());
  }
  size_t unreadable = 0;
  std::vector<std::exception_ptr> failures;
  for (auto& [index, outcome] : outcomes) {
    // A failed page gets no entry yet; its absence is what the failure count below measures.
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
      failures.push_back(*failure);
      continue;
    }
    std::string text;
    if (auto* line = std::get_if<std::string>(&outcome)) {
      text = std::move(*line);
    } else {
      // The placeholder is stored like a line, whereas a failed read stores nothing.
      text = kUnreadablePage;
      ++unreadable;
    }
    // A cache write that fails is only logged, with the store's own text.
    try {
      notebook.store_ladder_text(file_id, index + 1, text);
    } catch (const std::exception& e) {
      platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                         "[segment_inference] {}: ladder not cached for page {}: {}", file_name,
                         index + 1, e.what());
    }
    texts[index] = std::move(text);
  }

  const size_t read = texts.size() - cached - unreadable;
  // Pages without an outcome count as failed too. With 10 cached, 20 to read, 17 lines and 1
  // unreadable, `texts` holds 28 entries, so read is 17 and failed is 10 + 20 - 28 = 2.
  const size_t failed = cached + to_read.size() - texts.size();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  platform::log_line(
      platform::LineLevel::Info, kSegmentsTarget,
      "[segment_inference] {}: ladder read {} of {} page(s) ({} cached, {} unreadable, {} "
      "failed) in {:.1f}s",
      file_name, read, to_read.size(), cached, unreadable, failed, seconds);

  // Cached lines count as well as new ones.
  const bool something_read = std::any_of(texts.begin(), texts.end(), [](const auto& entry) {
    return entry.second != kUnreadablePage;
  });
  // The limit is measured against all pages, not just those read now: of 20 pages, 2 failures pass
  // (200 against 200) and 3 do not (300 against 200). The 64-bit products cannot overflow.
  const bool passes = failed == 0 || (static_cast<uint64_t>(failed) * 100 <=
                                          static_cast<uint64_t>(page_count) * 10 &&
                                      something_read);
  if (passes) {
    // try_emplace leaves existing lines alone and fills only the gaps. These placeholders are not
    // stored, so a later call can try the pages again.
    for (const auto& [index, image] : to_read) texts.try_emplace(index, kPageReadFailed);
    return texts;
  }
  // The list is empty when every failed read threw out of its task; otherwise its first entry is
  // the first to complete.
  const std::string message =
      fmt::format("{} of {} page reads failed{}", failed, page_count,
                  failures.empty() ? std::string() : ": " + text_of(failures.front()));
  throw SegmentInferenceError::inference(
      std::make_exception_ptr(inference::InferenceError::transport(message)));
}

}  // namespace norva::processing
