// Where the inference subsystem writes its warnings (stripped capabilities, retries, the
// provider-files policy): a small interface, so tests can read them and the kit can route them
// to its logging facade (this component does not depend on the kit). Without one, warnings are
// dropped.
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
  // A warning that every call under the same settings repeats word for word (the capability
  // gate's notices): a log may say each text once and drop the repeats. By default it is an
  // ordinary warning.
  virtual void warn_once(std::string_view message) { warn(message, {}); }
};

// A log that drops every warning: what a registry uses when it is given none.
std::shared_ptr<InferenceLog> silent_inference_log();

}  // namespace norva::inference
