#include "norva-inference-service/src/services.hpp"

#include "norva-inference/src/log.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::inference_service {

namespace {

class KitInferenceLog final : public inference::InferenceLog {
 public:
  void warn(std::string_view message, std::span<const inference::LogField> fields) override {
    if (!sdk::log_enabled(kInferenceLogTarget, sdk::LogLevel::Warn)) return;
    std::string line(message);
    for (const inference::LogField& f : fields) {
      line.append(" ").append(f.name).append("=").append(f.value);
    }
    sdk::log_message(kInferenceLogTarget, sdk::LogLevel::Warn, line);
  }
};

}  // namespace

std::shared_ptr<inference::InferenceLog> kit_inference_log() {
  return std::make_shared<KitInferenceLog>();
}

inference::InferenceServices process_inference_services(platform::Env& env,
                                                        const platform::StopSignal* stop_signal) {
  inference::InferenceServices services;
  services.env = &env;
  services.user_agent = std::string(sdk::user_agent());
  services.log = kit_inference_log();
  services.stop_signal = stop_signal;
  return services;
}

}  // namespace norva::inference_service
