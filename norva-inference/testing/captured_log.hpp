// An InferenceLog that keeps every warning, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "norva-inference/src/log.hpp"

namespace norva::inference::testing {

struct CapturedWarning {
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Warnings may come from several threads, so the mutex guards the list, and readers get copies
// that later warnings can't change.
class CapturedLog final : public InferenceLog {
 public:
  void warn(std::string_view message, std::span<const LogField> fields) override {
    CapturedWarning w{std::string(message), {}};
    // Names are copied into strings, so an entry doesn't depend on the caller's text after warn()
    // returns.
    for (const LogField& f : fields) w.fields.emplace_back(std::string(f.name), f.value);
    std::lock_guard lock(mutex_);
    warnings_.push_back(std::move(w));
  }
  std::vector<CapturedWarning> warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // warnings() takes the lock itself; holding the non-recursive mutex here as well would
    // deadlock.
    for (const CapturedWarning& w : warnings()) out.push_back(w.message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedWarning> warnings_;
};

}  // namespace norva::inference::testing
