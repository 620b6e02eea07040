// The per-turn handle that the turn loop and every tool receive (`ChatContext`).
//
// It says for which chat (notebook), agent and turn the work is done, and reaches the kit through
// its host (chat_host.hpp): the artifacts and model calls of the engine's own interface here, each
// operation forwarding to one host operation and passing its answer or its error through
// unchanged, and every other host interface through `service<S>()` (a tool family calls its
// subsystem's interface itself). What the context adds is the chat's own notebook for the "this
// chat" operations, turn provenance on the artifacts it stores, and two composite artifact
// operations (`upsert_artifact`, `refresh_artifact_turn`).
//
// Ownership: the context owns its texts and its optional shared host; the borrowed `host` must
// outlive it (a runner that builds the host stores it as `shared_host` as well). Threads: the
// context is shared read-only by the loop and the tools of one turn; operations may run on
// several threads at once, each blocking its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::chat {

struct ChatContext {
  // Which turn of the chat this is; unset when a tool runs on its own, not in a turn.
  std::optional<uint64_t> turn;
  // The chat's notebook (every chat session is one): the notebook of the "this chat"
  // operations, the cache key of the turn's model calls and the key of the repeated-call
  // registries.
  std::string notebook_id;
  // The agent or profile that runs the turn; chooses the tools and fills the log labels.
  std::string agent_key;
  // The turn runner's extra text; no operation of the context reads it.
  std::optional<std::string> turn_note;
  // The notebook that tools read as the source instead of asking for a selection.
  std::optional<std::string> pinned_source;
  // The host every operation forwards to; borrowed.
  ChatHost* host = nullptr;
  // Keeps the host alive where the context travels (tool tasks, agent steps).
  std::shared_ptr<ChatHost> shared_host;
  // The user started the tool directly, not the model: the repeated-call check stands aside.
  bool direct_run = false;
  // The turn belongs to a typed chat (typed-chat-only tools are offered).
  bool typed_chat = false;
  // The turn runs the plain agent.
  bool plain_agent = false;
  // A voice turn: stored artifacts carry ("spoken", "true").
  bool spoken = false;
  // The provider that answers the turn's model calls, when the runner knows it. A tool that
  // hands the model a document asks it whether a tool result can carry one
  // (inference::tool_results_carry_documents); unknown, it assumes so.
  std::optional<inference::InferenceProviderId> provider;

  const std::string& session_id() const noexcept { return notebook_id; }

  // The provenance pairs to append to `existing`: none without a turn or when a "turn" pair is
  // there already; else ("turn", n), then ("spoken", "true") in a voice turn.
  ArtifactRefs stamp_turn_meta(const ArtifactRefs& existing) const;

  // ---- artifacts of this chat (and of a named notebook for the "_in" forms)
  // Stores the artifact with the provenance pairs appended to its refs; answers its id.
  std::string save_artifact(NewArtifact artifact, std::stop_token stop = {}) const;
  std::string save_artifact_parts(std::string artifact_type, std::string media_type, Bytes content,
                                  ArtifactRefs refs, std::stop_token stop = {}) const;
  // Stores the artifact unless an equivalent one of its type is in this chat already; see the
  // implementation for what counts as equivalent. Answers the id kept or made.
  std::string upsert_artifact(NewArtifact artifact, const std::vector<std::string>& identity_keys,
                              std::stop_token stop = {}) const;
  std::optional<std::string> latest_artifact_text(std::string_view artifact_type,
                                                  std::stop_token stop = {}) const {
    return host->host_latest_artifact_text(notebook_id, artifact_type, std::move(stop));
  }
  std::vector<ArtifactEntry> find_artifacts(std::stop_token stop = {}) const {
    return host->host_find_artifacts(notebook_id, std::move(stop));
  }
  std::vector<ArtifactEntry> find_artifacts_in(std::string_view notebook,
                                               std::stop_token stop = {}) const {
    return host->host_find_artifacts(notebook, std::move(stop));
  }
  std::optional<std::string> read_artifact_text(std::string_view artifact_id,
                                                std::stop_token stop = {}) const {
    return host->host_read_artifact_text(notebook_id, artifact_id, std::move(stop));
  }
  std::optional<std::string> read_artifact_text_in(std::string_view notebook,
                                                   std::string_view artifact_id,
                                                   std::stop_token stop = {}) const {
    return host->host_read_artifact_text(notebook, artifact_id, std::move(stop));
  }
  std::optional<ArtifactContent> get_artifact(std::string_view artifact_id,
                                              std::stop_token stop = {}) const {
    return host->host_get_artifact(notebook_id, artifact_id, std::move(stop));
  }
  std::optional<ArtifactContent> get_artifact_in(std::string_view notebook,
                                                 std::string_view artifact_id,
                                                 std::stop_token stop = {}) const {
    return host->host_get_artifact(notebook, artifact_id, std::move(stop));
  }
  ArtifactRefs read_artifact_refs(std::string_view artifact_id, std::stop_token stop = {}) const {
    return host->host_artifact_refs(notebook_id, artifact_id, std::move(stop));
  }
  // Afterwards the artifact holds `content` and exactly `refs`.
  void replace_artifact_content(std::string_view artifact_id, Bytes content, ArtifactRefs refs,
                                std::stop_token stop = {}) const {
    host->host_replace_artifact_content(notebook_id, artifact_id, std::move(content),
                                        std::move(refs), std::move(stop));
  }
  // Moves the artifact's first "turn" reference forward to this turn: rewrites the artifact
  // with `content` and `refs` (that pair changed) when the pair holds no number, or a number
  // below the current turn. Writes nothing without a turn, without a "turn" pair, or when the
  // pair is current.
  void refresh_artifact_turn(std::string_view artifact_id, Bytes content, ArtifactRefs refs,
                             std::stop_token stop = {}) const;
  NumberedSave save_numbered_artifact(const NewArtifact& artifact, uint64_t expected_revision,
                                      std::stop_token stop = {}) const {
    return host->host_save_numbered_artifact(notebook_id, artifact, expected_revision,
                                             std::move(stop));
  }

  // ---- model calls
  inference::InferenceResponse infer(const inference::CompleteRequest& request,
                                     std::stop_token stop = {}) const {
    return host->host_infer(request, std::move(stop));
  }
  // Throws InferenceCancelled without calling the host when `stop` is requested already: a
  // cancellation that is set wins over the call.
  inference::InferenceResponse infer_streaming(const inference::CompleteRequest& request,
                                               const inference::DeltaSink& on_delta,
                                               std::stop_token stop = {}) const;
  inference::GeneratedImages request_image(inference::ImageGenerationRequest request,
                                           std::stop_token stop = {}) const;

  // ---- the host's other interfaces (chat_host.hpp): HostError NotBuilt when it serves no S
  template <class S>
  S& service() const {
    return host->service<S>();
  }
};

// Adaptive thinking with "summarized" display for model ids that begin with "claude-opus-5",
// "claude-sonnet-5", "claude-haiku-5" or "claude-fable-5"; none for any other id.
std::optional<inference::InferenceThinkingConfig> thinking_for_model(std::string_view model);

}  // namespace norva::chat
