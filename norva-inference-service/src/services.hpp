// What the registries that the kit and the addon build run on: the process's User-Agent, the
// inference warnings routed to the kit's logging facade, and the run time's stop signal.
//
// Warnings become warning lines of the target "norva_inference", their fields written after the
// message as " name=value". Threads: any.
#pragma once

#include <memory>
#include <string_view>

#include "norva-inference/src/registry.hpp"

namespace norva::platform {
class Env;
class StopSignal;
}  // namespace norva::platform

namespace norva::inference_service {

inline constexpr std::string_view kInferenceLogTarget = "norva_inference";

// A log that forwards to the kit's logging facade (it keeps no state).
std::shared_ptr<inference::InferenceLog> kit_inference_log();

// The process's services: the kit's User-Agent, kit_inference_log(), the process environment, the
// clocks and random source of `env` (the kit's; it outlives every registry built with them), and
// `stop_signal` (which must outlive every registry built with them; may be null).
inference::InferenceServices process_inference_services(platform::Env& env,
                                                        const platform::StopSignal* stop_signal);

}  // namespace norva::inference_service
