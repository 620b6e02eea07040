/*
 * Answers one model call from JSON texts. Both entry points go through prepare(), which parses the
 * texts and builds a registry for that call alone, then run the request on it and serialize the
 * reply. Nothing is kept between calls, so the registry dies when the function returns.
 */
#include "norva-inference/src/direct.hpp"

#include "norva-inference/src/registry.hpp"
#include "norva-json/src/record.hpp"

namespace norva::inference {

namespace {

struct DirectCall {
  InferenceRegistry registry;
  CompleteRequest request;
};

DirectCall prepare(std::string_view options_json, std::string_view request_json,
                   const InferenceServices& services) {
  InferenceRegistryOptionsJson options =
      json::parse_params<InferenceRegistryOptionsJson>(options_json);
  // Parsed before the registry is built, so a request text that does not read throws without a
  // registry having been made.
  CompleteRequest request = json::parse_params<CompleteRequest>(request_json);
  return DirectCall{new_inference_registry(take_inference_options(std::move(options)), services),
                    std::move(request)};
}

}  // namespace

std::string complete_inference_json(std::string_view options_json, std::string_view request_json,
                                    const InferenceServices& services) {
  const DirectCall call = prepare(options_json, request_json, services);
  return json::to_json(call.registry.complete(call.request));
}

std::string stream_inference_json(std::string_view options_json, std::string_view request_json,
                                  const InferenceServices& services) {
  const DirectCall call = prepare(options_json, request_json, services);
  return json::to_json(call.registry.stream(call.request));
}

}  // namespace norva::inference
