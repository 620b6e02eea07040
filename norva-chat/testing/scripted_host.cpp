#include "norva-chat/testing/scripted_host.hpp"

#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat::testing {

using inference::InferenceResponse;

InferenceResponse text_reply(std::string text, std::optional<std::string> stop_reason) {
  InferenceResponse r;
  r.model = "reply-model";
  if (!text.empty()) r.content.push_back(inference::TextBlock{std::move(text)});
  r.usage = {10, 5, 2, 1};
  r.stop_reason = std::move(stop_reason);
  return r;
}

InferenceResponse tool_reply(std::vector<inference::ToolUseBlock> uses, std::string text,
                             std::optional<std::string> stop_reason) {
  InferenceResponse r = text_reply(std::move(text), std::move(stop_reason));
  for (auto& use : uses) r.content.push_back(std::move(use));
  return r;
}

ScriptedCall answer(InferenceResponse reply) {
  ScriptedCall call;
  call.reply = std::move(reply);
  return call;
}

ScriptedCall streamed_text(std::string text) {
  ScriptedCall call;
  call.deltas.emplace_back(inference::ReplyDelta::Kind::Text, text);
  call.reply = text_reply(std::move(text));
  return call;
}

ScriptedCall failing(std::exception_ptr error) {
  ScriptedCall call;
  call.error = std::move(error);
  return call;
}

void ScriptedChatHost::stream(ScriptedCall call) {
  std::lock_guard lock(mutex_);
  streamed_.push_back(std::move(call));
}

void ScriptedChatHost::once(ScriptedCall call) {
  std::lock_guard lock(mutex_);
  oneshot_.push_back(std::move(call));
}

void ScriptedChatHost::set_stream_generator(std::function<ScriptedCall(size_t)> generator) {
  std::lock_guard lock(mutex_);
  generator_ = std::move(generator);
}

std::vector<inference::CompleteRequest> ScriptedChatHost::streamed_requests() const {
  std::lock_guard lock(mutex_);
  return streamed_seen_;
}

std::vector<inference::CompleteRequest> ScriptedChatHost::oneshot_requests() const {
  std::lock_guard lock(mutex_);
  return oneshot_seen_;
}

size_t ScriptedChatHost::streamed_count() const {
  std::lock_guard lock(mutex_);
  return streamed_calls_;
}

InferenceResponse ScriptedChatHost::infer(const inference::CompleteRequest& request,
                                          std::stop_token stop) {
  ScriptedCall call;
  {
    std::lock_guard lock(mutex_);
    if (record_requests) oneshot_seen_.push_back(request);
    if (oneshot_.empty())
      throw inference::InferenceError::invalid_request("no one-shot reply scripted");
    call = std::move(oneshot_.front());
    oneshot_.pop_front();
  }
  return play(std::move(call), nullptr, std::move(stop));
}

InferenceResponse ScriptedChatHost::infer_streaming(const inference::CompleteRequest& request,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token stop) {
  ScriptedCall call;
  {
    std::lock_guard lock(mutex_);
    if (record_requests) streamed_seen_.push_back(request);
    const size_t index = streamed_calls_++;
    if (!streamed_.empty()) {
      call = std::move(streamed_.front());
      streamed_.pop_front();
    } else if (generator_) {
      call = generator_(index);
    } else {
      throw inference::InferenceError::invalid_request("no streamed reply scripted");
    }
  }
  return play(std::move(call), &on_delta, std::move(stop));
}

InferenceResponse ScriptedChatHost::play(ScriptedCall call, const inference::DeltaSink* on_delta,
                                         std::stop_token stop) {
  if (on_delta) {
    for (const auto& [kind, text] : call.deltas) (*on_delta)(inference::ReplyDelta{kind, text});
  }
  if (call.during) call.during(stop);
  if (stop.stop_requested()) throw inference::InferenceCancelled();
  if (call.error) std::rethrow_exception(call.error);
  return std::move(call.reply);
}

StubTool::StubTool(std::string tool_name, ToolRequirement req)
    : name(std::move(tool_name)),
      requirement(std::move(req)),
      schema(json::parse(R"({"type":"object"})")) {}

std::vector<std::string> StubTool::sensitive_inputs() const {
  return sensitive ? *sensitive : Tool::sensitive_inputs();
}

ToolOutput StubTool::call(json::Value arguments, const ChatContext&, std::stop_token stop) const {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(arguments);
  }
  if (run) return run(arguments, stop);
  return ToolOutput::plain("ok");
}

std::vector<json::Value> StubTool::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::shared_ptr<StubTool> stub_tool(std::string name, ToolRequirement requirement) {
  return std::make_shared<StubTool>(std::move(name), std::move(requirement));
}

ChatEventSink EventLog::sink() {
  return [this](ChatEvent event) { texts.push_back(chat_event_to_string(event)); };
}

std::vector<std::string> EventLog::types() const {
  std::vector<std::string> out;
  for (const std::string& text : texts) out.push_back(*json::parse(text).find("type")->as_string());
  return out;
}

}  // namespace norva::chat::testing
