/*
 * Supplies a warning log that discards whatever it receives; it keeps no state, so concurrent
 * calls cannot clash.
 */
#include "norva-inference/src/log.hpp"

namespace norva::inference {

namespace {

class SilentInferenceLog final : public InferenceLog {
 public:
  void warn(std::string_view, std::span<const LogField>) override {}
};

}  // namespace

std::shared_ptr<InferenceLog> silent_inference_log() {
  return std::make_shared<SilentInferenceLog>();
}

}  // namespace norva::inference
