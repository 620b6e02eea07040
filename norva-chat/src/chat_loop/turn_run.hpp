// The working state of one running turn, shared by the round loop (chat_loop.cpp) and the
// final-answer handling (final_answer.cpp). Internal to the chat loop.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norva-chat/src/chat_loop/chat_loop.hpp"

namespace norva::chat::detail {

// What a round's final-answer handling decided: another round, or the turn's outcome.
struct NextRound {};
using RoundEnd = std::variant<NextRound, ChatLoopOutcome>;

class TurnRun {
 public:
  TurnRun(const ChatLoop& loop, const ChatContext& context, ChatTurnInput input,
          const ChatEventSink& sink, TimedText& thinking);

  ChatLoopOutcome run();

 private:
  // Preparation, turn-start tools, the working transcript, the tool flags and the cache warm-up.
  void prepare();
  void run_turn_start_tools(const std::vector<ToolHandle>& available);
  void warm_cache();
  // One round: the start check, the streamed call and what follows it.
  std::optional<ChatLoopOutcome> round();
  std::optional<inference::InferenceResponse> streamed_call();
  void relay(const inference::ReplyDelta& delta);
  void emit_unstreamed(const inference::InferenceResponse& reply);
  RoundEnd tool_phase(const inference::InferenceResponse& reply);
  void run_tool_call(const inference::ToolUseBlock& use, bool truncated,
                     std::vector<inference::InferenceContentBlock>& results);
  // final_answer.cpp
  RoundEnd final_answer(const inference::InferenceResponse& reply);
  RoundEnd structured_final(const std::string& answer);

  // The request of a model call with the turn's common fields.
  inference::CompleteRequest request(std::string_view label_suffix) const;
  // Sends `request` with the working transcript moved in (and moved back out afterwards).
  inference::InferenceResponse with_transcript(
      inference::CompleteRequest& request,
      const std::function<inference::InferenceResponse(const inference::CompleteRequest&)>& call);
  void append_user_message(std::string text);
  void add_usage_of(const inference::InferenceResponse& reply);
  void emit(ChatEvent event);
  void warn(const std::string& message) const;
  bool verdicts_offered() const noexcept { return verdicts_offered_; }

  // The turn's totals, its ledger moved out with them: only where the turn ends.
  TurnTotals take_totals(std::string model);
  ChatLoopOutcome cancelled();
  ChatLoopOutcome failed(const std::string& message);

  const ChatLoop& loop_;
  const ChatContext& context_;
  ChatTurnInput input_;
  const ChatEventSink& sink_;
  TimedText& thinking_;
  const platform::Env& env_;

  std::vector<inference::InferenceMessage> transcript_;
  std::vector<ToolDefinition> offered_;
  std::optional<std::vector<inference::InferenceMessage>> warm_messages_;
  std::string sent_user_message_;
  size_t turn_start_length_ = 0;
  bool tools_offered_ = false;
  bool has_real_tools_ = false;
  bool verdicts_offered_ = false;

  std::string reply_;
  ChatUsage usage_;
  ChatUsage last_round_usage_;
  uint64_t tool_rounds_ = 0;
  uint64_t truncation_strikes_ = 0;
  uint64_t nudges_ = 0;
  std::optional<std::string> pending_answer_;
  bool answer_retry_ = false;
  bool verdict_retry_ = false;
  bool tools_allowed_ = false;
  std::optional<inference::ToolChoice> tool_choice_;
  bool text_streamed_ = false;
  bool thinking_streamed_ = false;
  bool ended_ = false;  // a closing event ("chat:done", "chat:cancelled", "chat:error") was sent
  std::vector<ToolLedgerEntry> ledger_;
};

}  // namespace norva::chat::detail
