// Test doubles of the chat engine: a scripted ChatHost that answers model calls from a queue and
// keeps artifacts in memory, stub tools with every declared value settable, and a collector of
// chat events. The doubles of the other host interfaces live beside those interfaces.
//
// Test code only: linked into test and benchmark executables, never into the shipped libraries.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::inference {
class InferenceRegistry;
}  // namespace norva::inference

namespace norva::chat::testing {

// One scripted model call: the deltas it streams, then `during` (given the call's stop token; it
// may cancel the turn, or wait for the stop), then its reply or its error.
struct ScriptedCall {
  std::vector<std::pair<inference::ReplyDelta::Kind, std::string>> deltas;
  std::function<void(std::stop_token)> during;
  inference::InferenceResponse reply;
  std::exception_ptr error;
};

// A reply of text blocks and tool uses, with a model name, usage and a stop reason.
inference::InferenceResponse text_reply(std::string text,
                                        std::optional<std::string> stop_reason = "end_turn");
inference::InferenceResponse tool_reply(std::vector<inference::ToolUseBlock> uses,
                                        std::string text = {},
                                        std::optional<std::string> stop_reason = "tool_use");
ScriptedCall answer(inference::InferenceResponse reply);
// A call that streams `text` in one Text delta and answers with the same text.
ScriptedCall streamed_text(std::string text);
ScriptedCall failing(std::exception_ptr error);

// One artifact as the scripted host keeps it.
struct ScriptedArtifact {
  std::string id;
  std::string artifact_type;
  std::string mime_type;
  std::string created_at;
  std::optional<Bytes> content;  // none: no stored content
  ArtifactRefs refs;
};

// Answers streamed calls and one-shot calls from two queues, recording every request. A call
// that finds its queue empty fails with an InferenceError. Keeps the artifacts of every notebook
// in memory (ids "a1", "a2", ...; creation times one millisecond apart unless seeded). Every other
// operation is unscripted.
// Thread-safe.
class ScriptedChatHost : public UnscriptedChatHost {
 public:
  void stream(ScriptedCall call);
  void once(ScriptedCall call);
  // When set, a streamed call with an empty queue is answered by `generator` (for long turns).
  void set_stream_generator(std::function<ScriptedCall(size_t index)> generator);

  std::vector<inference::CompleteRequest> streamed_requests() const;
  std::vector<inference::CompleteRequest> oneshot_requests() const;
  size_t streamed_count() const;

  // Stores an artifact as given (its id, time, content and refs), bypassing the writes log.
  void seed_artifact(std::string notebook, ScriptedArtifact artifact);
  std::vector<ScriptedArtifact> artifacts(std::string_view notebook) const;
  // The writes made through the interface, in order: "create {id}", "replace {id}".
  std::vector<std::string> writes() const;

  inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                          std::stop_token stop) override;
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest& request,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token stop) override;

  std::string host_create_artifact(std::string_view notebook_id, const NewArtifact& artifact,
                                   std::stop_token stop) override;
  std::string host_create_artifact_from_parts(std::string_view notebook_id,
                                              std::string artifact_type, std::string media_type,
                                              Bytes content, ArtifactRefs refs,
                                              std::stop_token stop) override;
  std::vector<ArtifactEntry> host_find_artifacts(std::string_view notebook_id,
                                                 std::stop_token stop) override;
  std::optional<std::string> host_read_artifact_text(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override;
  ArtifactRefs host_artifact_refs(std::string_view notebook_id, std::string_view artifact_id,
                                  std::stop_token stop) override;
  void host_replace_artifact_content(std::string_view notebook_id, std::string_view artifact_id,
                                     Bytes content, ArtifactRefs refs,
                                     std::stop_token stop) override;

  // Keep no copies of requests (benchmarks).
  bool record_requests = true;

 private:
  inference::InferenceResponse play(ScriptedCall call, const inference::DeltaSink* on_delta,
                                    std::stop_token stop);
  ScriptedArtifact* find_locked(std::string_view notebook, std::string_view id);

  mutable std::mutex mutex_;
  std::deque<ScriptedCall> streamed_;
  std::deque<ScriptedCall> oneshot_;
  std::function<ScriptedCall(size_t)> generator_;
  size_t streamed_calls_ = 0;
  std::vector<inference::CompleteRequest> streamed_seen_;
  std::vector<inference::CompleteRequest> oneshot_seen_;
  std::map<std::string, std::vector<ScriptedArtifact>, std::less<>> artifacts_;
  std::vector<std::string> writes_;
  size_t created_ = 0;
};

// Serves model calls from an inference registry, which must outlive it; every other operation
// is unscripted.
class RegistryChatHost final : public UnscriptedChatHost {
 public:
  explicit RegistryChatHost(const inference::InferenceRegistry& registry) : registry_(registry) {}
  inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                          std::stop_token stop) override;
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest& request,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token stop) override;

 private:
  const inference::InferenceRegistry& registry_;
};

// A tool whose every declared value is a member; `run` answers calls (default: a plain "ok").
class StubTool final : public Tool {
 public:
  explicit StubTool(std::string name, ToolRequirement requirement = NoRequirement{});

  const ToolRequirement& requirements() const override { return requirement; }
  std::vector<std::string> forms() const override { return form_texts; }
  std::optional<std::string> settings_panel() const override { return panel; }
  std::vector<std::string> sensitive_inputs() const override;
  ToolDefinition definition() const override {
    return ToolDefinition{name, "stub tool " + name, schema};
  }
  ToolOutput call(json::Value arguments, const ChatContext& context,
                  std::stop_token stop) const override;
  bool typed_chat_only() const override { return typed_only; }
  bool repeat_checked() const override { return repeat; }
  bool turn_start() const override { return at_turn_start; }

  std::string name;
  ToolRequirement requirement;
  std::vector<std::string> form_texts;
  std::optional<std::string> panel;
  std::optional<std::vector<std::string>> sensitive;  // none: the default rule
  json::Value schema;
  bool typed_only = false;
  bool repeat = false;
  bool at_turn_start = false;
  std::function<ToolOutput(const json::Value&, std::stop_token)> run;

  // The inputs of every call, in order.
  std::vector<json::Value> calls() const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<json::Value> calls_;
};

std::shared_ptr<StubTool> stub_tool(std::string name,
                                    ToolRequirement requirement = NoRequirement{});

// Collects the events of a turn as their JSON texts.
struct EventLog {
  std::vector<std::string> texts;
  ChatEventSink sink();
  // The "type" of each event, in order.
  std::vector<std::string> types() const;
};

}  // namespace norva::chat::testing
