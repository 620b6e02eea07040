#include "norva-node/src/facade/inference.hpp"

#include "norva-dispatch/src/runtime.hpp"
#include "norva-inference-service/src/services.hpp"
#include "norva-inference/src/direct.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::node::inference_calls {

namespace {

// Runs `call` with the process's services; the run time stays alive (and with it its stop
// signal) until the call returns.
template <class F>
std::string with_services(F call) {
  const std::shared_ptr<dispatch::Runtime> runtime = dispatch::current_runtime();
  return call(inference_service::process_inference_services(
      platform::default_env(), runtime ? &runtime->stop_signal() : nullptr));
}

}  // namespace

std::string complete_json(const std::string& options_json, const std::string& request_json) {
  return with_services([&](const inference::InferenceServices& services) {
    return inference::complete_inference_json(options_json, request_json, services);
  });
}

std::string stream_json(const std::string& options_json, const std::string& request_json) {
  return with_services([&](const inference::InferenceServices& services) {
    return inference::stream_inference_json(options_json, request_json, services);
  });
}

}  // namespace norva::node::inference_calls
