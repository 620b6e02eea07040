// What a round ends with when its tool calls are not run: the step-mode nudge, the reminder to
// call "submit_verdicts", the structured-final call, or the plain answer with its blank-answer
// retry.
#include <fmt/format.h>

#include "norva-chat/src/chat_loop/turn_run.hpp"
#include "norva-chat/src/instructions.hpp"
#include "norva-json/src/text.hpp"

namespace norva::chat::detail {

using inference::CompleteRequest;
using inference::InferenceMessage;
using inference::InferenceResponse;
using inference::InferenceRole;

namespace {

// An answer longer than this after trimming replaces the transcript of the structured-final call.
constexpr size_t kShortAnswerBytes = 39;

}  // namespace

// Tries the endings in a fixed order: nudge, verdict reminder, structured call, plain answer,
// blank-answer retry. Each way of asking again is guarded by a counter or flag.
RoundEnd TurnRun::final_answer(const InferenceResponse& reply) {
  std::string answer = response_text(reply.content);
  const bool blank = json::is_blank(answer);
  const bool at_limit = stopped_at_output_limit(reply.stop_reason);

  // Only a complete, non-blank answer given while tools were allowed is questioned. The count
  // allows two nudges per turn, and since a held answer blocks another nudge, the second can come
  // only after a tool round has cleared the first.
  if (loop_.step_mode && has_real_tools_ && tools_allowed_ && !verdict_retry_ && !blank &&
      !at_limit && !pending_answer_ && nudges_ <= 1) {
    ++nudges_;
    // Kept as a fallback in case the reply to the nudge is blank.
    pending_answer_ = answer;
    std::string nudge(instructions::kNudgeLead);
    nudge += verdicts_offered()
                 ? fmt::format("call the {} tool with every slot filled", "submit_verdicts")
                 : std::string(instructions::kNudgeUseTools);
    nudge += instructions::kNudgeClose;
    append_user_message(std::move(nudge));
    return NextRound{};
  }

  if (verdicts_offered()) {
    // The first miss sets the flag and sends a reminder; the flag stays set, so another round that
    // ends without the verdict call fails the turn.
    if (verdict_retry_) return failed(fmt::format("{} was never called", "submit_verdicts"));
    verdict_retry_ = true;
    append_user_message(fmt::format("{}{}{}", instructions::kVerdictReminderLead, "submit_verdicts",
                                    instructions::kVerdictReminderTail));
    return NextRound{};
  }

  if (input_.response_schema && !input_.schema_via_tool) return structured_final(answer);

  std::optional<std::string> pending = std::move(pending_answer_);
  pending_answer_.reset();
  // The newer answer wins unless it is blank; then the one held back before the nudge is used.
  if (pending && blank) answer = std::move(*pending);
  if (!json::is_blank(answer)) {
    if (at_limit)
      answer = fmt::format("{}\n\n_(cut off — the model hit its output limit.)_", answer);
    emit(DoneEvent{answer});
    // Uses the model name from the reply, whereas failed and cancelled turns report the requested
    // one.
    TurnTotals t = take_totals(reply.model);
    ChatLoopOutcome out = turn_outcome(std::move(t));
    out.reply = std::move(answer);
    TurnTranscript transcript;
    // This is the message as sent, with the output of the turn-start tools in it.
    transcript.user_message = sent_user_message_;
    // The turn ends here: its messages move into the outcome.
    transcript.added.assign(
        std::make_move_iterator(transcript_.begin() +
                                static_cast<std::ptrdiff_t>(turn_start_length_)),
        std::make_move_iterator(transcript_.end()));
    out.transcript = std::move(transcript);
    return out;
  }
  // A blank answer gets one more try, which round() runs with tools forbidden. If that is blank
  // too, the turn fails, with a message that depends on whether the output limit was the cause.
  if (answer_retry_) {
    return failed(at_limit ? "The model ran out of output budget before it could answer. Ask for a "
                             "narrower slice of "
                             "this question."
                           : "The model returned no answer for this turn.");
  }
  answer_retry_ = true;
  append_user_message(std::string(instructions::kBlankAnswerRetry));
  return NextRound{};
}

// Makes one more, non-streamed call that puts the answer into the schema's form. The schema goes
// with the request; the returned text is passed on without being parsed here.
RoundEnd TurnRun::structured_final(const std::string& answer) {
  std::optional<std::string> pending = std::move(pending_answer_);
  pending_answer_.reset();
  bool replaced = false;
  // The size is in bytes after trimming: 40 bytes are enough to stand in for the whole
  // conversation, 39 are not. After a nudge the transcript is kept whatever the length, because
  // the final answer may lie further back in it.
  if (!pending && json::trim_unicode(answer).size() > kShortAnswerBytes) {
    transcript_.clear();
    transcript_.push_back(text_message(InferenceRole::Assistant, answer));
    transcript_.push_back(
        text_message(InferenceRole::User, std::string(instructions::kStructuredFromAnswer)));
    replaced = true;
  } else {
    transcript_.push_back(text_message(InferenceRole::User,
                                       std::string(pending ? instructions::kStructuredFromPending
                                                           : instructions::kStructuredFromShort)));
  }
  // The prompt merges with a preceding user message when the last reply left nothing in the
  // transcript.
  transcript_ = coalesce_messages(std::move(transcript_));

  CompleteRequest r = request(" structured-final");
  // A kept transcript may contain tool calls, so the definitions go along with it, and the choice
  // None makes the model answer instead of calling. The replaced transcript is two plain messages
  // and needs no tools.
  if (tools_offered_ && !replaced) {
    r.tools.emplace();
    r.tool_choice = inference::ToolChoice::None;
  }
  r.json_schema = input_.response_schema;
  // Not raced against the cancellation: it takes effect once the call is over. A failure is
  // thrown to the caller after "chat:error" (run() sends it).
  const InferenceResponse reply =
      with_transcript(r, [&](const CompleteRequest& sent) { return context_.infer(sent); });
  add_usage_of(reply);
  std::string text = response_text(reply.content);
  emit(DoneEvent{text});
  ChatLoopOutcome out = turn_outcome(take_totals(reply.model));
  out.reply = std::move(text);
  // The wording from before the structured call is returned next to the structured reply.
  out.prose = answer;
  return out;
}

}  // namespace norva::chat::detail
