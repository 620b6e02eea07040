// KitChatHost: the kit's host object. It implements the chat engine's host interface
// (norva-chat's chat_host.hpp: the scope, the clock, artifacts, model calls and agent steps) and
// serves every subsystem's host interface in the host's typed slots, one implementation file
// each (host_parts.hpp says which), so that a tool reaches, for example, the import zones with
// `host.service<import_zones::ZoneHost>()`.
//
// One host object serves one chat or voice turn, recipe run, lending or intake flow, or direct
// tool run: it holds the kit, the usage meter that consents to and records its model calls (none:
// model calls are neither refused nor metered), the conversation's notebook scope (none: an
// unrestricted conversation) and, for a host made for one call, the call's hold of the notebooks
// it opens (none: every artifact operation opens and closes its notebook). Nothing in it changes
// after it is built.
//
// Scope. Every operation that names a notebook checks it against the scope before the notebook is
// resolved or anything is read ('Notebook "{id}" is not available in this conversation.'); in a
// scoped conversation, any operation that would change the workspace beyond the conversation's own
// notebook is refused first, ahead of every other check, lock or effect
// ("{label} is not available in this conversation."). Operations whose service is not part of this
// addon yet apply that rule and then fail with HostError NotBuilt
// "{service} is not built into this addon yet".
//
// Components above the host make one with make_kit_host (kit_host_factory.hpp); only the addon
// and this component's tests name the class.
//
// Threads: any number of threads may call one host object at once. The stores serialise their
// own statements; the kit's state lock is taken only to read or swap the kit's shared state,
// never around a store statement or across a wait.
#pragma once

#include <memory>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::inference {
class UsageMeter;
}
namespace norva::notebooks {
class NotebookCallHold;
}

namespace norva::chat_host {

class KitChatHost final : public chat::ChatHost {
 public:
  KitChatHost(std::shared_ptr<sdk::NorvaKit> kit, std::shared_ptr<inference::UsageMeter> meter,
              std::shared_ptr<const chat::ConversationScope> scope,
              std::shared_ptr<notebooks::NotebookCallHold> hold = nullptr);

  KitChatHost(const KitChatHost&) = delete;
  KitChatHost& operator=(const KitChatHost&) = delete;

  const std::shared_ptr<sdk::NorvaKit>& kit() const noexcept { return kit_; }
  const std::shared_ptr<inference::UsageMeter>& usage_meter() const noexcept { return meter_; }

  const std::shared_ptr<const chat::ConversationScope>& scope() const noexcept { return scope_; }
  // The call's notebook hold, when the host was made for one call (null otherwise).
  const std::shared_ptr<notebooks::NotebookCallHold>& hold() const noexcept { return hold_; }

  std::shared_ptr<const chat::ConversationScope> host_notebook_scope() const override {
    return scope_;
  }
  platform::Env& host_env() const override;

  std::string host_create_artifact(std::string_view notebook_id, const chat::NewArtifact& artifact,
                                   std::stop_token stop) override;
  std::string host_create_artifact_from_parts(std::string_view notebook_id,
                                              std::string artifact_type, std::string media_type,
                                              chat::Bytes content, chat::ArtifactRefs refs,
                                              std::stop_token stop) override;
  std::optional<std::string> host_latest_artifact_text(std::string_view notebook_id,
                                                       std::string_view artifact_type,
                                                       std::stop_token stop) override;
  std::vector<chat::ArtifactEntry> host_find_artifacts(std::string_view notebook_id,
                                                       std::stop_token stop) override;
  std::optional<std::string> host_read_artifact_text(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override;
  std::optional<chat::ArtifactContent> host_get_artifact(std::string_view notebook_id,
                                                         std::string_view artifact_id,
                                                         std::stop_token stop) override;
  chat::ArtifactRefs host_artifact_refs(std::string_view notebook_id, std::string_view artifact_id,
                                        std::stop_token stop) override;
  std::vector<std::pair<chat::ArtifactEntry, chat::ArtifactRefs>> host_artifacts_with_refs(
      std::string_view notebook_id, std::string_view artifact_type, std::stop_token stop) override;
  void host_replace_artifact_content(std::string_view notebook_id, std::string_view artifact_id,
                                     chat::Bytes content, chat::ArtifactRefs refs,
                                     std::stop_token stop) override;
  chat::NumberedSave host_save_numbered_artifact(std::string_view notebook_id,
                                                 const chat::NewArtifact& artifact,
                                                 uint64_t expected_revision,
                                                 std::stop_token stop) override;
  inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                          std::stop_token stop) override;
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest& request,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token stop) override;
  inference::GeneratedImages host_generate_image(inference::ImageGenerationRequest request,
                                                 std::stop_token stop) override;
  chat::AgentStepResult host_agent_step(chat::AgentStepRequest request,
                                        std::stop_token stop) override;
  std::vector<chat::AgentStepOutcome> host_agent_batch(std::vector<chat::AgentStepRequest> requests,
                                                       std::stop_token stop) override;

 private:
  std::shared_ptr<sdk::NorvaKit> kit_;
  std::shared_ptr<inference::UsageMeter> meter_;
  std::shared_ptr<const chat::ConversationScope> scope_;
  std::shared_ptr<notebooks::NotebookCallHold> hold_;
};

// The statistics of the kit state lock: acquisitions, contended acquisitions, total wait and
// longest wait in microseconds. Each counter is read on its own; the four are not one snapshot.
sdk::LockStats lock_stats_snapshot() noexcept;

}  // namespace norva::chat_host
