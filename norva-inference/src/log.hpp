// Where the inference subsystem writes its warnings (stripped capabilities, retries, the
// provider-files policy): a small interface, so tests can read them and the kit can route them.
// The default writes to spdlog's default logger, which the kit's log subscriber serves.
//
// Implementations must accept calls from several threads at once.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace norva::inference {

struct LogField {
  std::string_view name;
  std::string value;
};

class InferenceLog {
 public:
  virtual ~InferenceLog() = default;
  // A warning-level event: its message and its fields, in order.
  virtual void warn(std::string_view message, std::span<const LogField> fields) = 0;
};

// The default: "{message} name=value ..." at warning level on spdlog's default logger.
std::shared_ptr<InferenceLog> default_inference_log();

}  // namespace norva::inference
