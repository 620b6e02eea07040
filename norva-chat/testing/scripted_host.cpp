/*
 * Plays back prepared model calls and tool results so a chat turn can run without a real model.
 * Builder functions make replies and scripted calls; the host queues them, takes one per model
 * call under its mutex, then plays it with the mutex released. Artifact operations work on a map
 * from notebook to artifacts in storing order, guarded by that same mutex, and creations and
 * replacements also go to a write log. A second host passes model calls to a registry, and the
 * stub tool and event log record what the engine sends them.
 */
#include "norva-chat/testing/scripted_host.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat::testing {

using inference::InferenceResponse;

InferenceResponse text_reply(std::string text, std::optional<std::string> stop_reason) {
  InferenceResponse r;
  r.model = "reply-model";
  // Empty text adds no block at all, so a reply made only of tool uses does not start with a blank
  // text block.
  if (!text.empty()) r.content.push_back(inference::TextBlock{std::move(text)});
  r.usage = {10, 5, 2, 1};
  r.stop_reason = std::move(stop_reason);
  return r;
}

// Builds on text_reply, so any text comes first and the tool uses follow in the order given.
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
  // The delta takes a copy here because the next line moves the text away; swapping the two lines
  // would stream an empty or unspecified string.
  call.deltas.emplace_back(inference::ReplyDelta::Kind::Text, text);
  call.reply = text_reply(std::move(text));
  return call;
}

// The reply stays default-built and is never returned, since play rethrows the error before it
// reaches the reply.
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

// Returns a copy taken under the lock, so a test can inspect it while calls are still running. It
// stays empty while record_requests is false; streamed_count still counts those calls.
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

InferenceResponse ScriptedChatHost::host_infer(const inference::CompleteRequest& request,
                                               std::stop_token stop) {
  ScriptedCall call;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the queue is checked, so a request that fails for want of a reply still
    // shows up in oneshot_requests.
    if (record_requests) oneshot_seen_.push_back(request);
    if (oneshot_.empty())
      throw inference::InferenceError::invalid_request("no one-shot reply scripted");
    call = std::move(oneshot_.front());
    oneshot_.pop_front();
  }
  // Played after the lock is released: the mutex is not recursive, so a `during` that queues
  // another call or reads the host would otherwise deadlock. The null sink means deltas of a
  // one-shot call are dropped.
  return play(std::move(call), nullptr, std::move(stop));
}

InferenceResponse ScriptedChatHost::host_infer_streaming(const inference::CompleteRequest& request,
                                                         const inference::DeltaSink& on_delta,
                                                         std::stop_token stop) {
  ScriptedCall call;
  {
    std::lock_guard lock(mutex_);
    if (record_requests) streamed_seen_.push_back(request);
    // Counts every streamed call, whether answered by the queue, by the generator or by an error.
    // With two queued calls used up first, the generator's first index is therefore 2.
    const size_t index = streamed_calls_++;
    if (!streamed_.empty()) {
      call = std::move(streamed_.front());
      streamed_.pop_front();
    } else if (generator_) {
      // Runs with the mutex held, so the generator must not call back into this host's locking
      // methods; work that needs them belongs in the returned call's `during`.
      call = generator_(index);
    } else {
      throw inference::InferenceError::invalid_request("no streamed reply scripted");
    }
  }
  return play(std::move(call), &on_delta, std::move(stop));
}

// Plays one call in a fixed order: deltas, `during`, stop check, error, reply. Must be entered
// without the mutex, because both the sink and `during` are outside code that may use the host.
InferenceResponse ScriptedChatHost::play(ScriptedCall call, const inference::DeltaSink* on_delta,
                                         std::stop_token stop) {
  if (on_delta) {
    for (const auto& [kind, text] : call.deltas) (*on_delta)(inference::ReplyDelta{kind, text});
  }
  if (call.during) call.during(stop);
  // Checked after `during`, so a stop requested there takes effect in this same call. A stop wins
  // over a scripted error, and the deltas have already been delivered by then.
  if (stop.stop_requested()) throw inference::InferenceCancelled();
  if (call.error) std::rethrow_exception(call.error);
  // The explicit move is needed because a member of a parameter is not moved implicitly on return;
  // without it the whole reply would be copied.
  return std::move(call.reply);
}

// Does not advance the id counter or check for duplicates. A seeded "a1" in the same notebook as
// the first created artifact shares its id, and lookups then find whichever was stored first.
void ScriptedChatHost::seed_artifact(std::string notebook, ScriptedArtifact artifact) {
  std::lock_guard lock(mutex_);
  artifacts_[std::move(notebook)].push_back(std::move(artifact));
}

std::vector<ScriptedArtifact> ScriptedChatHost::artifacts(std::string_view notebook) const {
  std::lock_guard lock(mutex_);
  auto it = artifacts_.find(notebook);
  return it == artifacts_.end() ? std::vector<ScriptedArtifact>{} : it->second;
}

std::vector<std::string> ScriptedChatHost::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// The caller must hold the mutex and finish with the pointer before releasing it, since a later
// push_back to the notebook's vector may move its elements. Returns null for an unknown notebook
// or id.
ScriptedArtifact* ScriptedChatHost::find_locked(std::string_view notebook, std::string_view id) {
  auto it = artifacts_.find(notebook);
  if (it == artifacts_.end()) return nullptr;
  for (ScriptedArtifact& a : it->second) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Takes no lock itself, because the method it forwards to locks the mutex and a second lock on the
// same thread would deadlock.
std::string ScriptedChatHost::host_create_artifact(std::string_view notebook_id,
                                                   const NewArtifact& artifact,
                                                   std::stop_token stop) {
  return host_create_artifact_from_parts(notebook_id, artifact.artifact_type, artifact.mime_type,
                                         artifact.content, artifact.refs, std::move(stop));
}

std::string ScriptedChatHost::host_create_artifact_from_parts(std::string_view notebook_id,
                                                              std::string artifact_type,
                                                              std::string media_type, Bytes content,
                                                              ArtifactRefs refs, std::stop_token) {
  std::lock_guard lock(mutex_);
  // One counter serves all notebooks, so generated ids do not repeat between them. It also
  // supplies the milliseconds: the third creation gets id "a3" and a time ending in ".003Z".
  ++created_;
  ScriptedArtifact a{
      fmt::format("a{}", created_), std::move(artifact_type),
      std::move(media_type),        fmt::format("2026-01-01T00:00:00.{:03}Z", created_),
      std::move(content),           std::move(refs)};
  writes_.push_back("create " + a.id);
  // Copied before the artifact is moved into the map, as the id is still needed for the return
  // value.
  std::string id = a.id;
  artifacts_[std::string(notebook_id)].push_back(std::move(a));
  return id;
}

std::vector<ArtifactEntry> ScriptedChatHost::host_find_artifacts(std::string_view notebook_id,
                                                                 std::stop_token) {
  std::lock_guard lock(mutex_);
  std::vector<ArtifactEntry> out;
  auto it = artifacts_.find(notebook_id);
  if (it == artifacts_.end()) return out;
  for (const ScriptedArtifact& a : it->second) {
    ArtifactEntry e;
    e.id = a.id;
    e.artifact_type = a.artifact_type;
    e.mime_type = a.mime_type;
    e.created_at = a.created_at;
    out.push_back(std::move(e));
  }
  // Times are compared as text, which gives time order when they share one fixed-width format, so
  // seeded times should match the generated form. The stable sort keeps storing order for equal
  // times.
  std::stable_sort(out.begin(), out.end(), [](const ArtifactEntry& x, const ArtifactEntry& y) {
    return x.created_at < y.created_at;
  });
  return out;
}

std::optional<std::string> ScriptedChatHost::host_read_artifact_text(std::string_view notebook_id,
                                                                     std::string_view artifact_id,
                                                                     std::stop_token) {
  std::lock_guard lock(mutex_);
  const ScriptedArtifact* a = find_locked(notebook_id, artifact_id);
  // An unknown artifact and one with no stored content both read as nothing, whereas stored
  // content of zero bytes reads as an empty string.
  if (a == nullptr || !a->content) return std::nullopt;
  std::string text(a->content->begin(), a->content->end());
  if (!json::is_valid_utf8(text)) {
    throw HostError(fmt::format("this artifact is a file of {} bytes, not text", text.size()));
  }
  return text;
}

ArtifactRefs ScriptedChatHost::host_artifact_refs(std::string_view notebook_id,
                                                  std::string_view artifact_id, std::stop_token) {
  std::lock_guard lock(mutex_);
  const ScriptedArtifact* a = find_locked(notebook_id, artifact_id);
  return a == nullptr ? ArtifactRefs{} : a->refs;
}

// Swaps only the content and refs; id, types and creation time stay, so the artifact keeps its
// place in listings. A refused replacement throws before anything is changed or logged.
void ScriptedChatHost::host_replace_artifact_content(std::string_view notebook_id,
                                                     std::string_view artifact_id, Bytes content,
                                                     ArtifactRefs refs, std::stop_token) {
  std::lock_guard lock(mutex_);
  ScriptedArtifact* a = find_locked(notebook_id, artifact_id);
  if (a == nullptr || !a->content) {
    throw HostError(fmt::format("artifact {} has no stored content to replace", artifact_id));
  }
  a->content = std::move(content);
  a->refs = std::move(refs);
  writes_.push_back("replace " + a->id);
}

InferenceResponse RegistryChatHost::host_infer(const inference::CompleteRequest& request,
                                               std::stop_token stop) {
  return registry_.complete(request, std::move(stop));
}

InferenceResponse RegistryChatHost::host_infer_streaming(const inference::CompleteRequest& request,
                                                         const inference::DeltaSink& on_delta,
                                                         std::stop_token stop) {
  return inference::stream_completion(registry_, request, on_delta, std::move(stop));
}

StubTool::StubTool(std::string tool_name, ToolRequirement req)
    : name(std::move(tool_name)),
      requirement(std::move(req)),
      schema(json::parse(R"({"type":"object"})")) {}

// A list that is set but empty is returned as it is, declaring no sensitive inputs; only an unset
// one falls back to the base class rule.
std::vector<std::string> StubTool::sensitive_inputs() const {
  return sensitive ? *sensitive : Tool::sensitive_inputs();
}

ToolOutput StubTool::call(json::Value arguments, const ChatContext&, std::stop_token stop) const {
  {
    std::lock_guard lock(mutex_);
    // Logged before `run` starts, so a call whose `run` throws is still recorded. The lock ends
    // with this block, which lets `run` read calls() or take part in overlapping calls.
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

// The sink holds a pointer to this log, so the log must outlive it and stay at the same address.
// Appending takes no lock, so events must arrive one at a time.
ChatEventSink EventLog::sink() {
  return [this](ChatEvent event) { texts.push_back(chat_event_to_string(event)); };
}

std::vector<std::string> EventLog::types() const {
  std::vector<std::string> out;
  // Dereferenced without a check, so each collected text must be an object with a string "type".
  for (const std::string& text : texts) out.push_back(*json::parse(text).find("type")->as_string());
  return out;
}

}  // namespace norva::chat::testing
