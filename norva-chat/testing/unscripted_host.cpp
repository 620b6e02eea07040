/*
 * Holds the bodies of the default test host, where a call nobody scripted ends in an exception
 * that names the method. Each body here except host_env() ignores its arguments and passes its own
 * name to unscripted(), which throws HostError and never returns; that is why methods with a
 * result type have no return statement. Nothing here reads `scope` or keeps state between calls. A
 * derived host replaces a method by overriding it, and those it leaves alone keep failing here.
 */
#include "norva-chat/testing/unscripted_host.hpp"

#include <string_view>

#include "norva-inference/src/images.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat::testing {

// Answers instead of failing, so a derived host that overrides nothing still has an Env. The
// object lives outside the host, which is why a const method can hand out a mutable reference.
platform::Env& UnscriptedChatHost::host_env() const { return platform::default_env(); }

std::string UnscriptedChatHost::host_create_artifact(std::string_view, const NewArtifact&,
                                                     std::stop_token) {
  unscripted("host_create_artifact");
}

std::string UnscriptedChatHost::host_create_artifact_from_parts(std::string_view, std::string,
                                                                std::string, Bytes, ArtifactRefs,
                                                                std::stop_token) {
  unscripted("host_create_artifact_from_parts");
}

// Fails instead of returning nullopt, so a test cannot take a missing script for a missing
// artifact.
std::optional<std::string> UnscriptedChatHost::host_latest_artifact_text(std::string_view,
                                                                         std::string_view,
                                                                         std::stop_token) {
  unscripted("host_latest_artifact_text");
}

std::vector<ArtifactEntry> UnscriptedChatHost::host_find_artifacts(std::string_view,
                                                                   std::stop_token) {
  unscripted("host_find_artifacts");
}

std::optional<std::string> UnscriptedChatHost::host_read_artifact_text(std::string_view,
                                                                       std::string_view,
                                                                       std::stop_token) {
  unscripted("host_read_artifact_text");
}

std::optional<ArtifactContent> UnscriptedChatHost::host_get_artifact(std::string_view,
                                                                     std::string_view,
                                                                     std::stop_token) {
  unscripted("host_get_artifact");
}

ArtifactRefs UnscriptedChatHost::host_artifact_refs(std::string_view, std::string_view,
                                                    std::stop_token) {
  unscripted("host_artifact_refs");
}

// There is no result to inspect, so the throw is the only sign that nothing was replaced.
void UnscriptedChatHost::host_replace_artifact_content(std::string_view, std::string_view, Bytes,
                                                       ArtifactRefs, std::stop_token) {
  unscripted("host_replace_artifact_content");
}

NumberedSave UnscriptedChatHost::host_save_numbered_artifact(std::string_view, const NewArtifact&,
                                                             uint64_t, std::stop_token) {
  unscripted("host_save_numbered_artifact");
}

inference::InferenceResponse UnscriptedChatHost::host_infer(const inference::CompleteRequest&,
                                                            std::stop_token) {
  unscripted("host_infer");
}

// Throws before the sink is touched, so the caller sees no delta ahead of the error.
inference::InferenceResponse UnscriptedChatHost::host_infer_streaming(
    const inference::CompleteRequest&, const inference::DeltaSink&, std::stop_token) {
  unscripted("host_infer_streaming");
}

inference::GeneratedImages UnscriptedChatHost::host_generate_image(
    inference::ImageGenerationRequest, std::stop_token) {
  unscripted("host_generate_image");
}

AgentStepResult UnscriptedChatHost::host_agent_step(AgentStepRequest, std::stop_token) {
  unscripted("host_agent_step");
}

// One exception stands for the whole batch, even an empty one; no per-step outcome is produced.
std::vector<AgentStepOutcome> UnscriptedChatHost::host_agent_batch(std::vector<AgentStepRequest>,
                                                                   std::stop_token) {
  unscripted("host_agent_batch");
}

}  // namespace norva::chat::testing
