/*
 * Supplies what an inference registry runs on: a services record filled from the caller's
 * environment and stop signal, the kit's User-Agent, and a log that forwards warnings to the kit's
 * logging facade. A log object has no state of its own. The notices already said are kept in one
 * set for the whole process, so a second log object does not repeat them.
 */
#include "norva-inference-service/src/services.hpp"

#include <set>
#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/log.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::inference_service {

namespace {

// The texts of the repeated notices said so far in this process.
class SaidOnce {
 public:
  // True the first time `text` is asked about.
  bool first(std::string_view text) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    // The set stores its own copy of the text, so the view need not outlive the call; inserting a
    // text already there reports false.
    return said_.emplace(text).second;
  }

 private:
  Mutex mutex_;
  std::set<std::string, std::less<>> said_ GUARDED_BY(mutex_);
};

SaidOnce& said_once() {
  static NoDestructor<SaidOnce> said;
  return *said;
}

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
  // Said once per process: the notices repeat on every call and never change.
  void warn_once(std::string_view message) override {
    // The level is checked before the set is touched: a notice dropped while warnings are off is
    // not marked as said.
    if (!sdk::log_enabled(kInferenceLogTarget, sdk::LogLevel::Warn)) return;
    if (said_once().first(message))
      sdk::log_message(kInferenceLogTarget, sdk::LogLevel::Warn, message);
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
