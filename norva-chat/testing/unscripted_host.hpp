// A chat host that answers no operation of the engine's interface: every one fails with HostError
// "{operation} is not scripted". Test hosts derive from it and script the operations their tests
// use; its scope is the member `scope` (none by default). It serves no other host interface until
// a test provides a double of the one it needs (`host.provide<S>(...)`, chat_host.hpp).
//
// Test code only: linked into test and benchmark executables, never into the shipped libraries.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_host.hpp"

namespace norva::chat::testing {

// Throws HostError "{operation} is not scripted": the answer of every operation a double does not
// script, this host's and those of the doubles of the other host interfaces.
[[noreturn]] inline void unscripted(std::string_view operation) {
  throw HostError(std::string(operation) + " is not scripted");
}

// Makes `part` the host's S without sharing its ownership: for a test double that is itself the
// host and the interface's double (`class Fake : public ScriptedChatHost, public
// UnscriptedDocumentHost`), or any part that outlives the host.
template <class S>
void provide_unowned(ChatHost& host, S& part) {
  host.provide<S>(std::shared_ptr<S>(std::shared_ptr<S>(), &part));
}

class UnscriptedChatHost : public ChatHost {
 public:
  std::shared_ptr<const ConversationScope> scope;

  std::shared_ptr<const ConversationScope> host_notebook_scope() const override { return scope; }
  // The process's Env.
  platform::Env& host_env() const override;

  std::string host_create_artifact(std::string_view notebook_id, const NewArtifact& artifact,
                                   std::stop_token stop) override;
  std::string host_create_artifact_from_parts(std::string_view notebook_id,
                                              std::string artifact_type, std::string media_type,
                                              Bytes content, ArtifactRefs refs,
                                              std::stop_token stop) override;
  std::optional<std::string> host_latest_artifact_text(std::string_view notebook_id,
                                                       std::string_view artifact_type,
                                                       std::stop_token stop) override;
  std::vector<ArtifactEntry> host_find_artifacts(std::string_view notebook_id,
                                                 std::stop_token stop) override;
  std::optional<std::string> host_read_artifact_text(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override;
  std::optional<ArtifactContent> host_get_artifact(std::string_view notebook_id,
                                                   std::string_view artifact_id,
                                                   std::stop_token stop) override;
  ArtifactRefs host_artifact_refs(std::string_view notebook_id, std::string_view artifact_id,
                                  std::stop_token stop) override;
  void host_replace_artifact_content(std::string_view notebook_id, std::string_view artifact_id,
                                     Bytes content, ArtifactRefs refs,
                                     std::stop_token stop) override;
  NumberedSave host_save_numbered_artifact(std::string_view notebook_id,
                                           const NewArtifact& artifact, uint64_t expected_revision,
                                           std::stop_token stop) override;
  inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                          std::stop_token stop) override;
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest& request,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token stop) override;
  inference::GeneratedImages host_generate_image(inference::ImageGenerationRequest request,
                                                 std::stop_token stop) override;
  AgentStepResult host_agent_step(AgentStepRequest request, std::stop_token stop) override;
  std::vector<AgentStepOutcome> host_agent_batch(std::vector<AgentStepRequest> requests,
                                                 std::stop_token stop) override;
};

}  // namespace norva::chat::testing
