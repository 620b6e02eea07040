// The chat host interface: what the turn loop, the engine's shared tool layer and agent steps
// reach of the kit while they work for a conversation or a recipe run: the conversation's
// notebook scope, the clock, the artifacts of notebooks, and model calls.
//
// Everything else a tool family or service needs of the kit it reaches through a narrow host
// interface of its own subsystem, which the host serves in a typed slot (host_services.hpp):
// `host.service<import_zones::ZoneHost>()`. A new subsystem declares its interface in its own
// component; the kit's host object serves it (norva-chat-host, one implementation file and one
// table line). This interface grows only with what the loop itself needs: the test norva_host
// (cmake/check_host.py) holds the list of its operations.
//
// Calls. Every operation but `host_notebook_scope` and `host_now` blocks its thread until it is
// done and watches the caller's stop token: a requested token ends it early (model calls throw
// inference::InferenceCancelled). A failure is a HostError whose text is meant for the user (a
// kit error's display text, a store error's own text, or the operation's fixed refusal); the
// reads that "never fail" answer nothing instead. Model calls keep the inference errors of the
// registry, which the chat loop tells apart. The operations of the other host interfaces follow
// the same rules.
//
// Threads: a host object is shared by the tools and tasks of a turn and must accept calls from
// several threads at once. Nothing in it changes after it is built.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-chat/src/context/host_services.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/providers/provider.hpp"

namespace norva::platform {
class Env;
}  // namespace norva::platform

namespace norva::inference {
struct GeneratedImages;
struct ImageGenerationRequest;
}  // namespace norva::inference

namespace norva::chat {

enum class HostErrorKind : uint8_t {
  Failed,         // the operation's own failure; the text says what
  OutOfScope,     // a notebook outside the conversation's notebook scope
  ScopedRefusal,  // a workspace-changing operation in a scoped conversation
  NotBuilt,       // the service behind the operation is not part of this addon yet
};

// The failure of a host operation, with the text the user reads.
class HostError : public norva::KindedError<HostErrorKind> {
 public:
  explicit HostError(const std::string& text, HostErrorKind kind = HostErrorKind::Failed,
                     std::exception_ptr cause = nullptr)
      : KindedError(kind, text, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "chat-host"; }
};

// Succeeds when `notebook_id` is the scope's own notebook or one of its other notebooks (byte
// equality), or when there is no scope; otherwise throws HostError OutOfScope
// 'Notebook "{id}" is not available in this conversation.'.
void check_notebook_scope(const ConversationScope* scope, std::string_view notebook_id);

// Throws HostError ScopedRefusal "{label} is not available in this conversation." when there is
// a scope; does nothing without one. `label` names the operation that changes the workspace
// outside the conversation's own notebook ("Publishing a recipe").
void refuse_in_scoped_conversation(const ConversationScope* scope, std::string_view label);

// Throws HostError NotBuilt "{service} is not served by this host".
[[noreturn]] void throw_not_served(std::string_view service);

// One answer of an agent batch: the step's result or its failure.
using AgentStepOutcome = std::variant<AgentStepResult, HostError>;

class ChatHost {
 public:
  virtual ~ChatHost() = default;

  // ---- the conversation and its clock

  // The host object's scope, or null for an unrestricted conversation. Answers at once.
  virtual std::shared_ptr<const ConversationScope> host_notebook_scope() const = 0;
  // The clocks and random source of the host's work (a kit's host answers its kit's).
  virtual platform::Env& host_env() const = 0;
  // The current UTC time on host_env()'s clock as "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds
  // rounded down). Answers at once.
  std::string host_now() const;

  // ---- artifacts. The new artifact's id is answered.

  virtual std::string host_create_artifact(std::string_view notebook_id,
                                           const NewArtifact& artifact, std::stop_token stop) = 0;
  virtual std::string host_create_artifact_from_parts(std::string_view notebook_id,
                                                      std::string artifact_type,
                                                      std::string media_type, Bytes content,
                                                      ArtifactRefs refs, std::stop_token stop) = 0;
  virtual std::optional<std::string> host_latest_artifact_text(std::string_view notebook_id,
                                                               std::string_view artifact_type,
                                                               std::stop_token stop) = 0;
  // Oldest first.
  virtual std::vector<ArtifactEntry> host_find_artifacts(std::string_view notebook_id,
                                                         std::stop_token stop) = 0;
  virtual std::optional<std::string> host_read_artifact_text(std::string_view notebook_id,
                                                             std::string_view artifact_id,
                                                             std::stop_token stop) = 0;
  virtual std::optional<ArtifactContent> host_get_artifact(std::string_view notebook_id,
                                                           std::string_view artifact_id,
                                                           std::stop_token stop) = 0;
  // In stored order; empty for an unknown artifact.
  virtual ArtifactRefs host_artifact_refs(std::string_view notebook_id,
                                          std::string_view artifact_id, std::stop_token stop) = 0;
  // The artifacts of one type, oldest first as `host_find_artifacts` lists them, each with its
  // references in stored order. By default the listing and one `host_artifact_refs` each; a
  // host that can should answer from one read of the notebook.
  virtual std::vector<std::pair<ArtifactEntry, ArtifactRefs>> host_artifacts_with_refs(
      std::string_view notebook_id, std::string_view artifact_type, std::stop_token stop);
  // Replaces the artifact's stored content and makes `refs` its whole reference list, in this
  // order, in one transaction: afterwards the artifact holds exactly these references, whatever
  // it held before. An artifact without stored content is left unchanged and the call fails
  // ("artifact {id} has no stored content to replace"); any failure changes nothing.
  virtual void host_replace_artifact_content(std::string_view notebook_id,
                                             std::string_view artifact_id, Bytes content,
                                             ArtifactRefs refs, std::stop_token stop) = 0;
  virtual NumberedSave host_save_numbered_artifact(std::string_view notebook_id,
                                                   const NewArtifact& artifact,
                                                   uint64_t expected_revision,
                                                   std::stop_token stop) = 0;

  // ---- model calls

  // One model call, whole. Throws the registry's InferenceError or InferenceCancelled.
  virtual inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                                  std::stop_token stop) = 0;
  // A streamed model call: `on_delta` is called on the calling thread with each piece of text
  // and thinking, and with ThinkingRetry when the thinking shown so far is void, before the
  // call returns the whole reply.
  virtual inference::InferenceResponse host_infer_streaming(
      const inference::CompleteRequest& request, const inference::DeltaSink& on_delta,
      std::stop_token stop) = 0;
  virtual inference::GeneratedImages host_generate_image(inference::ImageGenerationRequest request,
                                                         std::stop_token stop) = 0;
  // One agent loop of the engine run for a step, with its own tools and model.
  virtual AgentStepResult host_agent_step(AgentStepRequest request, std::stop_token stop) = 0;
  // One outcome per request, in request order.
  virtual std::vector<AgentStepOutcome> host_agent_batch(std::vector<AgentStepRequest> requests,
                                                         std::stop_token stop) = 0;

  // ---- the host's other interfaces

  // The host's S; throws HostError NotBuilt "{S::kServiceName} is not served by this host" when
  // it serves none (only a test's host lacks one).
  template <class S>
  S& service() const {
    if (S* found = services_.find<S>()) return *found;
    throw_not_served(S::kServiceName);
  }
  // Makes `object` the host's S. Only while the host is being built, before it is shared.
  template <class S>
  void provide(std::shared_ptr<S> object) {
    services_.provide<S>(std::move(object));
  }

 private:
  HostServices services_;
};

}  // namespace norva::chat
