// The notebook usage meter: how model calls are charged to a notebook, and the notebook's
// permanent token ceilings that stop further calls.
//
// Ceilings: 50,000,000 input tokens (input plus cache writes, added with saturation) and
// 25,000,000 output tokens over the notebook's lifetime counters; cache reads count toward
// neither, and the input dimension is tested first.
//
// A meter (`NotebookUsageSink`) is made per run or conversation and shared by reference counting
// between the run and every registry it is handed to; it holds no lock of its own and accepts
// reports from several threads at once (each record is one store transaction on its own
// connection). Neither operation ever fails its caller: an unreadable notebook lets the call go
// ahead ("token ceiling check unavailable: {}") and a failed record is logged ("failed to record
// llm usage: {}").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::notebooks {

inline constexpr int64_t kNotebookInputCeiling = 50'000'000;
inline constexpr int64_t kNotebookOutputCeiling = 25'000'000;

// The ceiling the notebook has reached, or none (also when it cannot be resolved or read).
std::optional<inference::SpendCeilingExceeded> token_ceiling_check(sdk::NorvaKit& kit,
                                                                   std::string_view notebook_id);

class NotebookUsageSink final : public inference::UsageMeter {
 public:
  // Stamps its records with the kit's Env.
  NotebookUsageSink(std::shared_ptr<sdk::NorvaKit> kit, std::string notebook_id,
                    std::string source);

  const std::string& notebook_id() const noexcept { return notebook_id_; }
  const std::string& source() const noexcept { return source_; }
  // The run id and the step label the calls are recorded under; none: unattributed.
  const std::optional<std::pair<std::string, std::string>>& run() const noexcept { return run_; }
  bool gated() const noexcept { return gated_; }

  // NotebookUsageSink { notebook_id: "…", source: "…", run: None | Some(("…", "…")), gated: … }
  std::string debug_text() const override;
  // Stores the call in the notebook: unattributed under the source, or for the run under its
  // step (made when missing); the notebook's lifetime counters grow by its tokens.
  void after_call(const inference::InferenceCallRecord& record) override;
  // token_ceiling_check of the notebook when gated; none otherwise.
  std::optional<inference::SpendCeilingExceeded> before_call() override;

 private:
  friend std::shared_ptr<NotebookUsageSink> set_call_purpose(std::shared_ptr<NotebookUsageSink>,
                                                             std::string, std::string);

  std::shared_ptr<sdk::NorvaKit> kit_;
  std::string notebook_id_;
  std::string source_;
  std::optional<std::pair<std::string, std::string>> run_;
  bool gated_ = true;
  platform::Env* env_;
};

// A gated meter of the notebook whose calls are recorded unattributed under `source` ("chat",
// "ingest", "recipe", ...).
std::shared_ptr<NotebookUsageSink> new_usage_meter(std::shared_ptr<sdk::NorvaKit> kit,
                                                   std::string notebook_id, std::string source);
// Records the meter's calls for run `run_id` under the step `label` from now on. Call it before
// the meter is shared.
std::shared_ptr<NotebookUsageSink> set_call_purpose(std::shared_ptr<NotebookUsageSink> sink,
                                                    std::string run_id, std::string label);

}  // namespace norva::notebooks
