// The notebook usage meter: how model calls are charged to a notebook, and the notebook's
// permanent token ceilings that stop further calls.
//
// Ceilings: 50,000,000 input tokens (input plus cache writes, added with saturation) and
// 25,000,000 output tokens over the notebook's lifetime counters; cache reads count toward
// neither, and the input dimension is tested first.
//
// A meter (`NotebookUsageSink`) is made per run or conversation and shared by reference counting
// between the run and every registry it is handed to; it accepts reports from several threads at
// once (each record is one store transaction on its own connection, or, while the meter defers
// its records, an entry of its list under its own lock). Neither operation ever fails its
// caller: an unreadable notebook lets the call go ahead ("token ceiling check unavailable: {}")
// and a failed record is logged ("failed to record llm usage: {}").
//
// Deferring: a chat turn writes its calls' records in its own closing transaction instead of one
// transaction a call. While the meter defers, each record is kept in memory as it would have been
// written (the same id and times), and the ceiling check adds the kept records' tokens to the
// counters it reads, so a call is refused exactly where it would have been.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"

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

  // From now on keeps the records of the calls instead of storing them, until end_deferral. The
  // ceiling check then reads the notebook's stored counters with `stored_totals` (the caller's
  // open file of the notebook; a failure reads as unavailable) in place of opening the notebook.
  void defer_records(std::function<notebook_file::TokenTotals()> stored_totals) EXCLUDES(mutex_);
  // Stops deferring; answers the kept records in the order the calls reported. Later calls are
  // stored as they come again.
  std::vector<UsageRecord> end_deferral() EXCLUDES(mutex_);

 private:
  friend std::shared_ptr<NotebookUsageSink> set_call_purpose(std::shared_ptr<NotebookUsageSink>,
                                                             std::string, std::string);

  std::shared_ptr<sdk::NorvaKit> kit_;
  std::string notebook_id_;
  std::string source_;
  std::optional<std::pair<std::string, std::string>> run_;
  bool gated_ = true;
  platform::Env* env_;

  struct Deferral {
    std::function<notebook_file::TokenTotals()> stored_totals;
    std::vector<UsageRecord> records;
  };
  Mutex mutex_;
  std::optional<Deferral> deferral_ GUARDED_BY(mutex_);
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
