// An InferenceObserver for tests: keeps every call record it is given, and refuses calls with
// `refusal` when that is set.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norva-inference/src/registry.hpp"

namespace norva::inference::testing {

class RecordingObserver final : public InferenceObserver {
 public:
  std::string debug_text() const override { return "RecordingObserver"; }
  void after_call(const InferenceCallRecord& r) override {
    std::lock_guard lock(mutex);
    records.push_back(r);
  }
  std::optional<SpendCeilingExceeded> before_call() override { return refusal; }

  std::mutex mutex;
  std::vector<InferenceCallRecord> records;
  std::optional<SpendCeilingExceeded> refusal;
};

}  // namespace norva::inference::testing
