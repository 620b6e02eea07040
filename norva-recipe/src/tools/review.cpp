// The review of a document's values: in control mode known values are planted first; values the
// second reading agreed with may be settled without a review; the rest are sent back to the
// model, six to a turn, with the document's transcription, and each gets the reviewer's verdict.
#include <fmt/format.h>

#include <map>

#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe/src/tool.hpp"
#include "norva-recipe/src/tools/extract_job.hpp"
#include "norva-recipe/src/tools/extract_prompts.hpp"
#include "norva-recipe/src/values/fact_paths.hpp"

namespace norva::recipe {

namespace {

constexpr std::string_view kSkipReview = "NORVA_SKIP_REVIEW";
constexpr size_t kReviewBatch = 6;
constexpr uint64_t kReviewTokens = 32768;
constexpr size_t kTranscriptionChars = 40000;

// The path is printed exactly as stored, because review_batches later looks up the verdict by that
// same text.
std::string entry_lines(std::span<const ReviewEntry> batch) {
  std::string out;
  for (const ReviewEntry& entry : batch) out += fmt::format("  {} = {}\n", entry.path, entry.value);
  return out;
}

std::string first_review_prompt(std::string_view name, const std::optional<std::string>& text,
                                bool seen_as_image, std::span<const ReviewEntry> batch) {
  std::string prompt = doc_name_placeholder(kReviewInstruction, name);
  if (text) {
    prompt += kReviewTranscriptionFraming;
    prompt += json::first_chars(*text, kTranscriptionChars);
    // The marker is added only when something was cut: a text of exactly 40000 characters goes in
    // whole, without it.
    if (json::char_count(*text) > kTranscriptionChars) prompt += "\n[transcription truncated]";
    prompt += "\n--- END TRANSCRIPTION ---\n\n";
  }
  prompt += review_values_framing(seen_as_image, text.has_value());
  prompt += entry_lines(batch);
  prompt += "\nVerdicts:\n";
  prompt += review_closing(seen_as_image);
  return prompt;
}

std::string later_review_prompt(std::string_view name, const std::optional<std::string>& text,
                                bool seen_as_image, std::span<const ReviewEntry> batch) {
  // The instruction's last sentence is finished here: the authority is named, then the optional
  // transcription phrase, then the full stop. The transcription itself is not sent again.
  std::string prompt = doc_name_placeholder(kReviewFollowupInstruction, name);
  prompt += seen_as_image ? "image" : "document as you read it";
  prompt += " is the authority";
  if (text) prompt += kReviewFollowupTranscription;
  prompt += ".\n\n";
  prompt += entry_lines(batch);
  prompt += review_closing(seen_as_image);
  return prompt;
}

// The reviewer's verdicts by path, each without its `path`.
std::map<std::string, json::Value, std::less<>> verdicts_by_path(
    const inference::InferenceResponse& reply) {
  std::map<std::string, json::Value, std::less<>> out;
  const json::Value object = first_json_object(chat::response_text(reply.content));
  const json::Value* verdicts = object.find("verdicts");
  // The empty map makes review_batches mark each entry of the batch as "omitted", so a reply that
  // cannot be read is not treated as a failed call.
  if (verdicts == nullptr || !verdicts->is_array()) return out;
  for (const json::Value& element : *verdicts->as_array()) {
    const json::Value* path = element.find("path");
    if (path == nullptr || !path->is_string()) continue;
    // The element is const, so `path` is removed from a copy. When the reply judges one path
    // twice, the later verdict replaces the earlier.
    json::Value verdict = element;
    const std::string key = path->as_string()->str();
    verdict.as_object()->erase("path");
    out.insert_or_assign(key, std::move(verdict));
  }
  return out;
}

// Why a review turn that failed was not answered: the model refused it, its reply overflowed,
// or the call itself failed.
std::string_view unanswered_reason(const std::exception& e) {
  // The reason is recognised by the wording of the error text. Changing those words where the
  // error is raised would turn a refusal or an overflow into plain "error" here.
  const std::string text = exception_text(e);
  if (text.find("stop_reason=refusal") != std::string::npos) return "refusal";
  if (text.find("hit max_tokens") != std::string::npos) return "max_tokens";
  return "error";
}

// Sends the entries in turns of one conversation and writes a `review` member into the result of
// each entry sent: the verdict, or `unanswered` with a reason. A failed turn marks only its own
// batch, and the next one is still sent.
void review_batches(ExtractCall& call, const DocumentJob& job, RecipeConversation& conversation,
                    std::span<const ReviewEntry> review, const std::optional<std::string>& text) {
  const std::string& name = job.candidate.display_name;
  const bool seen_as_image = conversation.file_attached.contains(job.candidate.id);
  // Rounds up: 13 entries make 3 turns, of 6, 6 and 1. The std::min below shortens the last one.
  // No entries would make no turn.
  const size_t count = (review.size() + kReviewBatch - 1) / kReviewBatch;
  const json::Value schema = review_reply_schema();
  for (size_t n = 0; n < count; ++n) {
    const std::span<const ReviewEntry> batch =
        review.subspan(n * kReviewBatch, std::min(kReviewBatch, review.size() - n * kReviewBatch));
    const std::string label = count == 1 ? fmt::format("recipe.extract:{}#review", name)
                                         : fmt::format("recipe.extract:{}#review{}", name, n + 1);
    const std::string prompt = n == 0 ? first_review_prompt(name, text, seen_as_image, batch)
                                      : later_review_prompt(name, text, seen_as_image, batch);
    try {
      const inference::InferenceResponse reply = check_max_tokens_truncation(
          conversation, call.host, prompt, schema, kReviewTokens, label, call.stop);
      record_model_usage(call.run, inference::provider_name(reply.provider_id), reply.model,
                         reply.usage);
      const auto verdicts = verdicts_by_path(reply);
      for (const ReviewEntry& entry : batch) {
        auto it = verdicts.find(entry.path);
        call.results[entry.result_index]["review"] =
            it != verdicts.end() ? it->second
                                 : json::Value(json::Value::Object{{"unanswered", "omitted"}});
      }
    } catch (const inference::InferenceCancelled&) {
      // Cancellation ends the whole review. Handled as an ordinary failure it would be noted as
      // unanswered and the next batch would be sent.
      throw;
    } catch (const std::exception& e) {
      const json::Value unanswered(json::Value::Object{{"unanswered", unanswered_reason(e)}});
      for (const ReviewEntry& entry : batch)
        call.results[entry.result_index]["review"] = unanswered;
    }
  }
}

}  // namespace

// Replaces the review list with the control records, so in control mode the reviewer sees planted
// and untouched items instead of the ordinary entries. It has to run before review_values, which
// reads that list.
void plant_controls(ExtractCall& call, WorkLists& lists) {
  if (!call.control_mode()) return;
  lists.review.clear();
  for (const ControlRecord& record : review_control_run(lists.control, call.control.parity)) {
    std::string actual;
    // The record carries only what is shown, which may be a mutated text, so the value really read
    // is looked up in the control items by its result position.
    for (const ControlItem& item : lists.control) {
      if (item.result_index == record.result_index) actual = item.value;
    }
    review_control_plant(call.results[record.result_index], record, actual);
    if (record.arm == ControlArm::Mutated) {
      call.counters.control_mutated += 1;
    } else {
      // Unmutatable records are counted here together with the control arm.
      call.counters.control_untouched += 1;
    }
    // The entry holds the shown text while the result keeps its own value, so the verdict that
    // comes back is about the planted text.
    lists.review.push_back(ReviewEntry{record.path, record.shown, {}, {}, record.result_index});
  }
}

void review_values(ExtractCall& call, const DocumentJob& job, WorkLists& lists,
                   const std::optional<std::string>& text) {
  // Control mode skips this step, since a planted entry settled here would not reach the reviewer
  // and could not be scored.
  if (!call.run.corroboration_text && !call.control_mode()) {
    const size_t before = lists.review.size();
    differential_verdict_fields(lists.review, call.results);
    // The number settled is how much the list shrank. Settling comes before the skip switch so
    // that an entry is counted once: with 10 entries, 4 of them settled and the switch on, 4 are
    // counted as settled and 6 as suppressed.
    call.counters.review_settled_by_differential += before - lists.review.size();
  }
  if (skip_switch_on(call.env, kSkipReview)) {
    call.counters.review_suppressed += lists.review.size();
    lists.review.clear();
  }
  if (lists.review.empty()) return;

  if (call.control_mode() && review_control_isolated(call.env)) {
    // A separate conversation keeps the planted wrong values out of the one the run goes on using.
    // It starts without the document, which must be attached before the review; unless that gives
    // Attached, the review falls through to the shared conversation and `review_isolated` is not
    // set.
    RecipeConversation isolated = fetch_sealed_prompt();
    if (attach_documents(isolated, call.host, call.run.notebook_id, job.candidate.id,
                         job.candidate.display_name, call.stop,
                         call.env) == AttachOutcome::Attached) {
      call.counters.review_isolated = true;
      review_batches(call, job, isolated, lists.review, text);
      return;
    }
  }
  review_batches(call, job, call.conversation, lists.review, text);
}

}  // namespace norva::recipe
