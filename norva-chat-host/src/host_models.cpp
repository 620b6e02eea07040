// The host's model calls, metered per notebook, and agent steps and batches.
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"

namespace norva::chat_host {

inference::InferenceResponse KitChatHost::host_infer(const inference::CompleteRequest&,
                                                     std::stop_token) {
  not_built("the inference registry");
}

inference::InferenceResponse KitChatHost::host_infer_streaming(const inference::CompleteRequest&,
                                                               const inference::DeltaSink&,
                                                               std::stop_token) {
  not_built("the inference registry");
}

inference::GeneratedImages KitChatHost::host_generate_image(inference::ImageGenerationRequest,
                                                            std::stop_token) {
  not_built("the inference registry");
}

chat::AgentStepResult KitChatHost::host_agent_step(chat::AgentStepRequest request,
                                                   std::stop_token) {
  chat::check_notebook_scope(scope_.get(), request.notebook_id);
  not_built("the agent step runner");
}

std::vector<chat::AgentStepOutcome> KitChatHost::host_agent_batch(
    std::vector<chat::AgentStepRequest> requests, std::stop_token) {
  for (const chat::AgentStepRequest& request : requests) {
    chat::check_notebook_scope(scope_.get(), request.notebook_id);
  }
  not_built("the agent step runner");
}

}  // namespace norva::chat_host
