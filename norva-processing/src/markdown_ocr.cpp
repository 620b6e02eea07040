/*
 * Transcribes documents to Markdown through a language model and cuts each reply back into pages
 * and paragraphs. For a PDF, ocr_document counts the pages and hands windows of them to
 * ocr_page_window, which copies the pages out, sends them with markdown_ocr_call and compares the
 * page count of the parsed reply with the window. A window that fails goes to split_ocr_window,
 * which calls ocr_page_window again on each half, so the two recurse until a reply fits or one
 * page is left. Page indexes count from 0 within each reply until ocr_document renumbers them.
 * Model calls share no state; pages and the model name travel back as return values.
 */
#include "norva-processing/src/markdown_ocr.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <system_error>
#include <thread>

#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/log_targets.hpp"
#include "norva-processing/src/model_document.hpp"
#include "norva-processing/src/model_settings.hpp"
#include "norva-processing/src/page_windows.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/src/segment_inference.hpp"
#include "norva-processing/src/text_runes.hpp"

namespace norva::processing {

namespace {

// The marker form asked for here is the one page_marker reads, so a change of wording must keep
// the two in step. ocr_page_window relies on the markers to tell whether a reply covers its
// window.
constexpr std::string_view kOcrInstruction =
    "Transcribe this document to Markdown, every page in order and nothing left out. Begin each "
    "page with a line of its own of the form <!-- page N -->, N counting the pages of this "
    "document from 1, followed by that page's Markdown. Keep headings as Markdown headings, "
    "tables as Markdown tables and lists as lists; transcribe handwriting where it can be read. "
    "Answer with the Markdown alone, without remarks of your own.";

constexpr std::string_view kPdf = "application/pdf";

// A null pointer and an exception that is not a std::exception both end as "unknown error", so the
// error factories below can build their text from any cause.
std::string text_of(const std::exception_ptr& cause) {
  try {
    if (cause) std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The page number of a marker line, or none.
std::optional<uint32_t> page_marker(std::string_view line) {
  line = json::trim_ascii_space(line);
  // The length test comes first because "<!-->" both starts with "<!--" and ends with "-->" in
  // only 5 characters; without it, size() - 7 would wrap around.
  if (line.size() < 7 || !line.starts_with("<!--") || !line.ends_with("-->")) return std::nullopt;
  std::string_view inner = json::trim_ascii_space(line.substr(4, line.size() - 7));
  size_t word_end = 0;
  while (word_end < inner.size() && !is_ascii_space(inner[word_end])) ++word_end;
  const std::string_view word = inner.substr(0, word_end);
  // The word runs up to white space, so "page 3" passes while "page3" is a word of 5 characters
  // and makes the line ordinary text.
  if (word.size() != 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    // Setting bit 0x20 lower-cases an ASCII letter, so "Page" and "PAGE" match as well.
    if ((word[i] | 0x20) != "page"[i]) return std::nullopt;
  }
  std::string_view rest = json::trim_ascii_space(inner.substr(word_end));
  size_t token_end = 0;
  while (token_end < rest.size() && !is_ascii_space(rest[token_end])) ++token_end;
  // Only the first token after the word counts: "<!-- page 3 of 9 -->" yields 3.
  std::string_view token = rest.substr(0, token_end);
  // std::from_chars takes no leading plus sign, so one is removed here to let "+3" read as 3.
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  uint32_t number = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
  // The whole token must be digits that fit 32 bits. "3a" stops before its end and a larger number
  // reports an error; either way the line is kept as page text instead of starting a page.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return number;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Later text blocks are ignored. A response without text gives an empty string, which
// parse_ocr_reply turns into no pages, so a window of several pages is split again and a single
// page comes out empty.
std::string first_text(const inference::InferenceResponse& response) {
  for (const inference::InferenceContentBlock& block : response.content) {
    if (const auto* t = std::get_if<inference::TextBlock>(&block)) return t->text;
  }
  return {};
}

// Runs the call on a worker thread of its own and waits for it.
inference::InferenceResponse run_on_ocr_worker(const inference::CompleteRequest& request,
                                               const OcrInference& inference) {
  // Written by the worker and read only after join(), so no lock is needed. The worker sets
  // exactly one of the two.
  std::optional<inference::InferenceResponse> result;
  std::exception_ptr failure;
  std::thread worker;
  try {
    worker = std::thread([&] {
      // An exception that left the thread function would end the process through std::terminate,
      // so everything is caught here and carried over to the caller.
      try {
        result.emplace(processing_call_task(request, inference.registry, inference.services));
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    throw MarkdownOcrError::inference(std::make_exception_ptr(
        inference::InferenceError::invalid_request("failed to spawn thread")));
  }
  worker.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const inference::InferenceError&) {
      // The original inference error stays the cause, with its kind intact; scanned_pages_refusal
      // depends on finding it. Other exceptions below are first turned into an invalid_request
      // inference error, so callers see one error kind for every failed call.
      throw MarkdownOcrError::inference(std::current_exception());
    } catch (const std::exception& e) {
      throw MarkdownOcrError::inference(
          std::make_exception_ptr(inference::InferenceError::invalid_request(
              fmt::format("ocr worker thread panicked: {}", e.what()))));
    } catch (...) {
      throw MarkdownOcrError::inference(
          std::make_exception_ptr(inference::InferenceError::invalid_request(
              "ocr worker thread panicked: unknown panic payload")));
    }
  }
  return std::move(*result);
}

std::pair<std::vector<OcrPage>, std::string> split_ocr_window(std::span<const uint8_t> pdf,
                                                              uint32_t first, uint32_t last,
                                                              const OcrInference& inference,
                                                              std::string_view model) {
  // Pages 0 to 19 give mid = 0 + (19 >> 1) = 9, hence 0-9 and 10-19; pages 4 to 5 give 4-4 and
  // 5-5. The caller must ensure first < last: then both halves are non-empty and smaller than the
  // window, which ends the recursion.
  const uint32_t mid = first + ((last - first) >> 1);
  auto [pages, first_model] = ocr_page_window(pdf, first, mid, inference, model);
  auto [second, second_model] = ocr_page_window(pdf, mid + 1, last, inference, model);
  for (OcrPage& page : second) pages.push_back(std::move(page));
  // The second half's model name wins unless it is empty. The pages keep the indexes of their own
  // replies, so only their order is meaningful here.
  return {std::move(pages),
          second_model.empty() ? std::move(first_model) : std::move(second_model)};
}

}  // namespace

MarkdownOcrError MarkdownOcrError::store(std::exception_ptr cause) {
  return {MarkdownOcrErrorKind::Store, fmt::format("markdown OCR store error: {}", text_of(cause)),
          cause};
}
MarkdownOcrError MarkdownOcrError::inference(std::exception_ptr cause) {
  return {MarkdownOcrErrorKind::Inference,
          fmt::format("markdown OCR inference error: {}", text_of(cause)), cause};
}
MarkdownOcrError MarkdownOcrError::json(std::exception_ptr cause) {
  return {MarkdownOcrErrorKind::Json, fmt::format("markdown OCR JSON error: {}", text_of(cause)),
          cause};
}
// Only text is carried, with no cause, so the chain ends at this error; the same holds for pdf()
// below.
MarkdownOcrError MarkdownOcrError::document_lookup(std::string_view message) {
  return {MarkdownOcrErrorKind::DocumentLookup,
          fmt::format("markdown OCR document lookup: {}", message), nullptr};
}
MarkdownOcrError MarkdownOcrError::pdf(std::string_view message) {
  return {MarkdownOcrErrorKind::Pdf, fmt::format("markdown OCR PDF error: {}", message), nullptr};
}

std::string_view ocr_instruction() noexcept { return kOcrInstruction; }

std::vector<OcrParagraph> split_markdown_paragraphs(std::string_view markdown) {
  std::vector<OcrParagraph> out;
  std::vector<std::string_view> buffer;
  uint32_t counter = 0;
  // Ends the current text block. Lines that trim to nothing add no paragraph and use up no index,
  // so indexes stay consecutive across headings and text blocks.
  auto flush = [&] {
    std::string content = trim_white_space(join(buffer, "\n"));
    if (!content.empty()) out.push_back({counter++, "text", std::move(content), std::nullopt});
    buffer.clear();
  };
  for (std::string_view line : json::split_lines(markdown)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string trimmed = trim_white_space(line);
    if (trimmed.empty()) {
      flush();
      continue;
    }
    const size_t space = trimmed.find(' ');
    // "## Total due" has its first blank at 2, which gives level 2 and the content "Total due";
    // "#Total" has no blank and stays text. The blank also guarantees that find_first_not_of below
    // finds a character.
    if (trimmed.starts_with('#') && space != std::string::npos) {
      flush();
      const uint32_t level = static_cast<uint32_t>(trimmed.find_first_not_of('#'));
      out.push_back({counter++, "heading", trimmed.substr(space + 1), level});
      continue;
    }
    // The untrimmed line is kept, so indentation inside a block, such as that of nested list
    // items, survives; flush trims only the ends of the whole block.
    buffer.push_back(line);
  }
  // The last block may have no blank line after it.
  flush();
  return out;
}

OcrPage make_ocr_page(uint32_t index, std::string markdown) {
  OcrPage page;
  page.index = index;
  // The paragraphs must be cut before the string is moved into the page; they hold their own
  // copies of the text.
  page.paragraphs = split_markdown_paragraphs(markdown);
  page.markdown = std::move(markdown);
  return page;
}

std::string ocr_page_json(const OcrPage& page) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("index");
  w.u64_value(page.index);
  w.key("markdown");
  w.string_value(page.markdown);
  w.key("paragraphs");
  w.begin_array();
  for (const OcrParagraph& p : page.paragraphs) {
    w.begin_object();
    w.key("index");
    w.u64_value(p.index);
    w.key("type");
    w.string_value(p.type);
    w.key("content");
    w.string_value(p.content);
    if (p.heading_level) {
      w.key("headingLevel");
      w.u64_value(*p.heading_level);
    }
    w.end_object();
  }
  w.end_array();
  for (std::string_view empty : {"tables", "images", "hyperlinks"}) {
    w.key(empty);
    w.begin_array();
    w.end_array();
  }
  w.end_object();
  return out;
}

// Takes markers if the reply has at least one, else separators. "Intro", marker 1, "A", marker 2,
// "B" on successive lines give the numbers {1, 2} and the pages "Intro\n\nA" and "B".
OcrReply parse_ocr_reply(std::string_view text, std::string model,
                         std::optional<std::string> stop_reason) {
  OcrReply reply;
  reply.raw_text = std::string(text);
  reply.model = std::move(model);
  reply.stop_reason = std::move(stop_reason);
  std::vector<std::string_view> preamble;
  std::vector<std::vector<std::string_view>> page_lines;
  std::vector<uint32_t> numbers;
  for (std::string_view line : json::split_lines(text)) {
    if (std::optional<uint32_t> number = page_marker(line)) {
      // Numbers and line groups grow together, so page_numbers and pages end up equally long.
      numbers.push_back(*number);
      page_lines.emplace_back();
    } else if (page_lines.empty()) {
      preamble.push_back(line);
    } else {
      page_lines.back().push_back(line);
    }
  }
  std::vector<std::string> markdowns;
  if (!numbers.empty()) {
    // A page with nothing under its marker is kept as an empty page, so a blank sheet still counts
    // towards the window's total. The separator branch below drops empty pieces instead.
    for (const auto& lines : page_lines) markdowns.push_back(trim_white_space(join(lines, "\n")));
    const std::string intro = trim_white_space(join(preamble, "\n"));
    // Text ahead of the first marker is put at the top of the first page so that it is not lost.
    if (!intro.empty()) markdowns.front() = trim_white_space(intro + "\n\n" + markdowns.front());
    reply.page_numbers = std::move(numbers);
  } else {
    size_t from = 0;
    for (;;) {
      const size_t at = text.find("\n---\n", from);
      std::string piece = trim_white_space(
          text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
      if (!piece.empty()) markdowns.push_back(std::move(piece));
      if (at == std::string_view::npos) break;
      // Steps over the 5 characters of the separator: in "A\n---\nB" it is found at 1 and the next
      // piece starts at 6.
      from = at + 5;
    }
  }
  for (size_t i = 0; i < markdowns.size(); ++i) {
    reply.pages.push_back(make_ocr_page(static_cast<uint32_t>(i), std::move(markdowns[i])));
  }
  return reply;
}

OcrPage fold_reply_to_page(const OcrReply& reply, uint32_t index) {
  // The raw text is used rather than the pages, because without markers a "---" line may be a rule
  // within the one page, and cutting there would drop it.
  if (!reply.page_numbers) return make_ocr_page(index, trim_white_space(reply.raw_text));
  std::string markdown;
  for (size_t i = 0; i < reply.pages.size(); ++i) {
    if (i > 0) markdown += "\n\n";
    markdown += reply.pages[i].markdown;
  }
  return make_ocr_page(index, std::move(markdown));
}

OcrDocument join_ocr_pages(std::vector<OcrPage> pages, std::string model) {
  OcrDocument document;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) document.markdown += "\n\n---\n\n";
    // The number comes from the position, not from OcrPage::index, so the pages must arrive in
    // document order. An empty list gives empty Markdown.
    document.markdown += fmt::format("\n<!-- page {} -->\n\n{}", i + 1, pages[i].markdown);
  }
  document.pages = std::move(pages);
  document.model = std::move(model);
  return document;
}

inference::CompleteRequest markdown_ocr_request(std::span<const uint8_t> document,
                                                std::string_view content_type,
                                                const OcrInference& inference,
                                                std::string_view model) {
  inference::CompleteRequest request;
  request.provider = inference.registry.default_provider;
  request.model = std::string(model);
  ModelDocument carried;
  // The two failures stay apart: an inference error, such as a provider that cannot take the
  // document, keeps its type as the cause, while a processing error survives only as text.
  try {
    carried = model_document(document, content_type, default_provider_of(inference), inference);
  } catch (const inference::InferenceError&) {
    throw MarkdownOcrError::inference(std::current_exception());
  } catch (const ProcessingError& e) {
    throw MarkdownOcrError::pdf(e.what());
  }
  std::vector<inference::InferenceContentBlock> blocks = std::move(carried.blocks);
  // The document's blocks come first, and the lead text shares one block with the instruction.
  // Only the blocks were moved out of `carried`, so its lead is still there to read.
  blocks.push_back(inference::TextBlock{carried.lead + std::string(kOcrInstruction)});
  request.messages.push_back({inference::InferenceRole::User, std::move(blocks)});
  request.max_tokens = model.find("haiku-4") != std::string_view::npos ? 60000 : 120000;
  request.thinking = thinking_off_for_model(model);
  request.log_label = std::string(kOcrLane);
  return request;
}

OcrReply markdown_ocr_call(std::span<const uint8_t> document, std::string_view content_type,
                           const OcrInference& inference, std::string_view model) {
  // The worker thread uses this request by reference, which holds because run_on_ocr_worker joins
  // the thread before it returns or throws.
  const inference::CompleteRequest request =
      markdown_ocr_request(document, content_type, inference, model);
  inference::InferenceResponse response = run_on_ocr_worker(request, inference);
  return parse_ocr_reply(first_text(response), std::move(response.model),
                         std::move(response.stop_reason));
}

std::pair<std::vector<OcrPage>, std::string> ocr_page_window(std::span<const uint8_t> pdf,
                                                             uint32_t first, uint32_t last,
                                                             const OcrInference& inference,
                                                             std::string_view model) {
  std::vector<uint8_t> extracted;
  try {
    extracted =
        run_page_split(pdf, first, last, {.env = inference::services_env(inference.services)});
  } catch (const ProcessingError& e) {
    throw MarkdownOcrError::pdf(e.what());
  }
  // Checked before the model call, so an oversized window costs no request. A single page cannot
  // be halved and is sent whatever its size.
  if (first < last && extracted.size() > kOcrWindowByteLimit) {
    return split_ocr_window(pdf, first, last, inference, model);
  }
  OcrReply reply = markdown_ocr_call(extracted, kPdf, inference, model);
  // A cut-off reply is split even if its page count would fit, since its last page may be
  // incomplete. An absent stop reason compares unequal and passes.
  if (reply.stop_reason == "max_tokens") {
    if (first < last) return split_ocr_window(pdf, first, last, inference, model);
    platform::log_line(
        platform::LineLevel::Warn, kOcrTarget,
        "[notebooks/ocr] page {} truncated at max_tokens on a single-page window; markdown "
        "may be incomplete",
        first);
  }
  // One page has nothing to be checked against: whatever markers the reply used, it is folded into
  // one page, and this ends the recursion.
  if (first == last) return {{fold_reply_to_page(reply, 0)}, std::move(reply.model)};
  const size_t expected = static_cast<size_t>(last - first) + 1;
  bool fits = false;
  if (reply.page_numbers) {
    const std::vector<uint32_t>& numbers = *reply.page_numbers;
    // The numbers must be as many as the pages and rise by one, but need not start at 1: for three
    // pages {5, 6, 7} fits and {1, 3, 4} does not. The tests against the maximum keep numbers[i -
    // 1] + 1 from wrapping to 0.
    fits = numbers.size() == expected;
    for (size_t i = 1; fits && i < numbers.size(); ++i) {
      fits = numbers[i - 1] != std::numeric_limits<uint32_t>::max() &&
             numbers[i] == numbers[i - 1] + 1;
    }
    if (fits && numbers.back() == std::numeric_limits<uint32_t>::max()) fits = false;
  } else {
    fits = reply.pages.size() == expected;
  }
  if (fits) return {std::move(reply.pages), std::move(reply.model)};
  platform::log_line(platform::LineLevel::Info, kOcrTarget,
                     "[notebooks/ocr] pages {}-{}: expected {} pages, got {} — re-splitting", first,
                     last, expected, reply.pages.size());
  return split_ocr_window(pdf, first, last, inference, model);
}

std::exception_ptr scanned_pages_refusal(const std::exception_ptr& error) noexcept {
  // Follows the causes inwards and stops at the first inference error, whatever its kind. A
  // MarkdownOcrError around a CapabilityUnsupported error takes two turns and yields the inner
  // pointer, not the outer one.
  for (std::exception_ptr at = error; at;) {
    try {
      std::rethrow_exception(at);
    } catch (const inference::InferenceError& e) {
      return e.kind() == inference::InferenceErrorKind::CapabilityUnsupported ? at : nullptr;
    } catch (const norva::Error& e) {
      at = e.cause();
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

OcrDocument ocr_document(std::span<const uint8_t> document, std::string_view content_type,
                         const OcrInference& inference, std::string_view model) {
  if (content_type != kPdf) {
    OcrReply reply = markdown_ocr_call(document, content_type, inference, model);
    return join_ocr_pages({fold_reply_to_page(reply, 0)}, std::move(reply.model));
  }
  uint32_t page_count = 0;
  try {
    page_count = run_page_count(document, {.env = inference::services_env(inference.services)});
  } catch (const ProcessingError&) {
    // A failed count is treated like a count of 0: the whole PDF goes out in one call, and the
    // page division is taken from the reply as it stands.
    page_count = 0;
  }
  if (page_count == 0) {
    OcrReply reply = markdown_ocr_call(document, kPdf, inference, model);
    return join_ocr_pages(std::move(reply.pages), std::move(reply.model));
  }
  std::vector<PageWindow> windows;
  try {
    windows = check_chunk_config(page_count, kOcrWindowPages, 0);
  } catch (const ProcessingError& e) {
    throw MarkdownOcrError::pdf(e.what());
  }
  // The requested name stands in until a window reports a model; the last non-empty report is
  // kept.
  std::string model_text(model);
  std::vector<OcrPage> pages;
  for (const PageWindow& window : windows) {
    auto [window_pages, window_model] =
        ocr_page_window(document, window.start, window.end, inference, model);
    for (OcrPage& page : window_pages) pages.push_back(std::move(page));
    if (!window_model.empty()) model_text = std::move(window_model);
  }
  // Each reply numbers its pages from 0, so in a 25-page PDF page 20 arrives with index 0 again.
  // Renumbering by position makes the indexes unique across the document.
  for (size_t i = 0; i < pages.size(); ++i) pages[i].index = static_cast<uint32_t>(i);
  return join_ocr_pages(std::move(pages), std::move(model_text));
}

std::vector<std::pair<std::string, uint32_t>> ocr_selected_pages(std::span<const uint8_t> pdf,
                                                                 std::span<const uint32_t> pages,
                                                                 const OcrInference& inference,
                                                                 std::string_view model) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (uint32_t page : pages) {
    // Pages {3, 4, 5, 9} become the runs 3-5 and 9-9. From page 0, page 19 still joins (19 - 0 <=
    // 19) and page 20 opens a new run. A repeated page also opens its own run and is transcribed
    // again. The test against the maximum keeps the + 1 from wrapping.
    if (!runs.empty() && runs.back().second != std::numeric_limits<uint32_t>::max() &&
        page == runs.back().second + 1 && page - runs.back().first <= kOcrWindowPages - 1) {
      runs.back().second = page;
    } else {
      runs.emplace_back(page, page);
    }
  }
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& [first, last] : runs) {
    auto [window_pages, window_model] = ocr_page_window(pdf, first, last, inference, model);
    for (size_t i = 0; i < window_pages.size(); ++i) {
      // ocr_page_window returns one entry for each page of the run, in order, so the offset within
      // the run gives the page number; the index stored in the page may have restarted after a
      // split.
      out.emplace_back(std::move(window_pages[i].markdown), first + static_cast<uint32_t>(i));
    }
  }
  return out;
}

}  // namespace norva::processing
