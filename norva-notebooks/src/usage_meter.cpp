/*
 * Charges finished model calls to a notebook and refuses further calls once its counters reach a
 * ceiling. before_call decides whether the next call may go ahead, and after_call turns a finished
 * call into a usage record. Both look for a deferral under the mutex: without one they use the
 * notebook's store, with one they use the kept list, which end_deferral hands to the caller. The
 * run attribution is read without that lock, so it has to be settled before threads share the
 * meter.
 */
#include "norva-notebooks/src/usage_meter.hpp"

#include <fmt/format.h>

#include <limits>

#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::notebooks {

namespace {

constexpr std::string_view kLogTarget = "norva_sdk::notebooks";

// Addition overflows only when both operands have the same sign, so the sign of `b` tells which
// end was passed. The maximum plus 1 stays the maximum; a wrapped negative sum would slip under
// the ceiling.
int64_t saturating_add(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// Clamps before the cast, since a larger value would turn negative and lower the totals it is
// added to.
int64_t as_count(uint64_t v) noexcept {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(v > kMax ? kMax : v);
}

// The ceiling the counters `totals` reach, or none.
std::optional<inference::SpendCeilingExceeded> ceiling_reached(
    std::string_view notebook_id, const notebook_file::TokenTotals& totals) {
  const int64_t input = saturating_add(totals.input_tokens, totals.cache_write_tokens);
  // Reaching the ceiling exactly is enough: 49,000,000 input and 1,000,000 cache-write tokens give
  // 50,000,000 and refuse. At 49,999,999 the next call still passes, however many tokens it then
  // uses.
  if (input >= kNotebookInputCeiling) {
    return inference::SpendCeilingExceeded{std::string(notebook_id), "input",
                                           static_cast<uint64_t>(input),
                                           static_cast<uint64_t>(kNotebookInputCeiling)};
  }
  if (totals.output_tokens >= kNotebookOutputCeiling) {
    return inference::SpendCeilingExceeded{std::string(notebook_id), "output",
                                           static_cast<uint64_t>(totals.output_tokens),
                                           static_cast<uint64_t>(kNotebookOutputCeiling)};
  }
  return std::nullopt;
}

// Call it only from a catch block, because it takes the failure from std::current_exception.
void warn_ceiling_unavailable() {
  sdk::log_warn(kLogTarget, "token ceiling check unavailable: {}",
                notebook_error_text(std::current_exception()));
}

}  // namespace

std::optional<inference::SpendCeilingExceeded> token_ceiling_check(sdk::NorvaKit& kit,
                                                                   std::string_view notebook_id) {
  notebook_file::TokenTotals totals;
  try {
    notebook_file::NotebookDb db = resolve_notebook_ref(kit, notebook_id);
    totals = db.load_notebook_token_totals();
  } catch (const std::exception&) {
    warn_ceiling_unavailable();
    return std::nullopt;
  }
  return ceiling_reached(notebook_id, totals);
}

// env_ is taken from the member kit_, since the parameter has been moved from by then; this relies
// on kit_ being declared before env_. The kit must not be null.
NotebookUsageSink::NotebookUsageSink(std::shared_ptr<sdk::NorvaKit> kit, std::string notebook_id,
                                     std::string source)
    : kit_(std::move(kit)),
      notebook_id_(std::move(notebook_id)),
      source_(std::move(source)),
      env_(&kit_->env()) {}

std::string NotebookUsageSink::debug_text() const {
  const std::string run = run_ ? fmt::format("Some(({}, {}))", json::debug_quoted(run_->first),
                                             json::debug_quoted(run_->second))
                               : std::string("None");
  return fmt::format("NotebookUsageSink {{ notebook_id: {}, source: {}, run: {}, gated: {} }}",
                     json::debug_quoted(notebook_id_), json::debug_quoted(source_), run, gated_);
}

void NotebookUsageSink::after_call(const inference::InferenceCallRecord& record) {
  ProcessingUsageContext context{bind_notebook_handle(*kit_, notebook_id_),
                                 record.log_label.value_or(source_)};
  if (run_) {
    context.run_id = run_->first;
    context.step_id = run_->second;
  }
  context.source = source_;
  CompletedProcessingCall call;
  call.model = record.model;
  call.lane = record.log_label;
  call.error = record.error;
  // Filled by position, so the order matters: cache writes count toward the input ceiling and
  // cache reads do not.
  call.tokens = notebook_file::TokenTotals{
      as_count(record.usage.input_tokens), as_count(record.usage.output_tokens),
      as_count(record.usage.cache_read_tokens), as_count(record.usage.cache_create_tokens)};
  call.images = as_count(record.images);
  call.latency_ms = as_count(record.elapsed_ms);
  call.provider = std::string(inference::provider_name(record.provider));
  {
    // Testing for the deferral and appending happen under one lock, so end_deferral cannot take
    // the list in between and miss this record. The inner block frees the lock before the direct
    // store write below.
    const MutexLock lock(mutex_);
    if (deferral_) {
      deferral_->records.push_back(processing_usage_record(context, call, *env_));
      return;
    }
  }
  record_processing_usage(context, call, *env_);
}

std::optional<inference::SpendCeilingExceeded> NotebookUsageSink::before_call() {
  if (!gated_) return std::nullopt;
  {
    const MutexLock lock(mutex_);
    if (deferral_) {
      notebook_file::TokenTotals totals;
      try {
        // Runs with the mutex held, so the callback must not call back into this meter's locking
        // methods.
        totals = deferral_->stored_totals();
      } catch (const std::exception&) {
        warn_ceiling_unavailable();
        return std::nullopt;
      }
      // Kept records are not in the stored counters yet. With 49,990,000 input tokens stored and
      // two kept calls of 6,000 each, the sum is 50,002,000 and the call is refused.
      for (const UsageRecord& kept : deferral_->records) {
        const notebook_file::TokenTotals& t = kept.row.tokens;
        totals.input_tokens = saturating_add(totals.input_tokens, t.input_tokens);
        totals.output_tokens = saturating_add(totals.output_tokens, t.output_tokens);
        totals.cache_read_tokens = saturating_add(totals.cache_read_tokens, t.cache_read_tokens);
        totals.cache_write_tokens = saturating_add(totals.cache_write_tokens, t.cache_write_tokens);
      }
      return ceiling_reached(notebook_id_, totals);
    }
  }
  return token_ceiling_check(*kit_, notebook_id_);
}

// Starts with an empty list and replaces a deferral still in progress together with its records,
// so collect those with end_deferral first.
void NotebookUsageSink::defer_records(std::function<notebook_file::TokenTotals()> stored_totals) {
  const MutexLock lock(mutex_);
  deferral_.emplace(Deferral{std::move(stored_totals), {}});
}

// Stores nothing itself: the caller has to write the returned records, or the calls stay
// uncharged. Without a deferral the answer is empty.
std::vector<UsageRecord> NotebookUsageSink::end_deferral() {
  const MutexLock lock(mutex_);
  if (!deferral_) return {};
  std::vector<UsageRecord> records = std::move(deferral_->records);
  deferral_.reset();
  return records;
}

std::shared_ptr<NotebookUsageSink> new_usage_meter(std::shared_ptr<sdk::NorvaKit> kit,
                                                   std::string notebook_id, std::string source) {
  return std::make_shared<NotebookUsageSink>(std::move(kit), std::move(notebook_id),
                                             std::move(source));
}

std::shared_ptr<NotebookUsageSink> set_call_purpose(std::shared_ptr<NotebookUsageSink> sink,
                                                    std::string run_id, std::string label) {
  // Changes the given meter in place and without the lock, while after_call reads the pair
  // unlocked; a change during a call would be a data race.
  sink->run_ = std::pair(std::move(run_id), std::move(label));
  return sink;
}

}  // namespace norva::notebooks
