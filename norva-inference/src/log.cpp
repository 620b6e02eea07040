#include "norva-inference/src/log.hpp"

#include <spdlog/spdlog.h>

namespace norva::inference {

namespace {

class SpdlogInferenceLog final : public InferenceLog {
 public:
  void warn(std::string_view message, std::span<const LogField> fields) override {
    std::string line(message);
    for (const LogField& f : fields) {
      line += ' ';
      line += f.name;
      line += '=';
      line += f.value;
    }
    spdlog::default_logger_raw()->warn("{}", line);
  }
};

}  // namespace

std::shared_ptr<InferenceLog> default_inference_log() { return std::make_shared<SpdlogInferenceLog>(); }

}  // namespace norva::inference
