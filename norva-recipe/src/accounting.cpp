/*
 * Settles what a finished run leaves behind: its capped result, its usage figures and, if it
 * failed, the kind of failure. The classifier first looks for a cause inside the exception's
 * chain, and only when that gives no answer asks the kit about the notebook's present state. Both
 * routes to a token ceiling go through ceiling_error, so they yield the same kind of kit error.
 * The only shared state touched directly here is the run's ledger, which is copied under its lock
 * so that the summary can be written later without holding it.
 */
#include "norva-recipe/src/accounting.hpp"

#include <fmt/format.h>

#include <array>

#include "norva-inference-service/src/kit_errors.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/usage_meter.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::recipe {

namespace {

constexpr std::string_view kLogTarget = "norva_recipe::run";

constexpr std::array<std::string_view, 5> kSummaryMembers{"headline", "status", "reason", "counts",
                                                          "error"};

}  // namespace

sdk::SdkError ceiling_error(const inference::SpendCeilingExceeded& ceiling) {
  return inference_service::notebook_token_ceiling(ceiling.scope_id, ceiling.dimension,
                                                   ceiling.used_tokens, ceiling.ceiling_tokens);
}

std::optional<inference::SpendCeilingExceeded> run_ceiling_check(sdk::NorvaKit& kit,
                                                                 std::string_view notebook_id) {
  return notebooks::token_ceiling_check(kit, notebook_id);
}

std::optional<sdk::SdkError> find_ceiling_error(const std::exception& error) {
  // Goes from the outermost error inwards through its causes, so the outermost ceiling wins when
  // there are several.
  for (const std::exception* cur = &error; cur != nullptr; cur = next_cause(*cur)) {
    if (const auto* reached = dynamic_cast<const inference::SpendCeilingReached*>(cur)) {
      return ceiling_error(reached->record());
    }
    // An inference error without a ceiling does not end the search, because one of its causes may
    // still carry it.
    if (const auto* inference_error = dynamic_cast<const inference::InferenceError*>(cur)) {
      if (inference_error->spend_ceiling()) return ceiling_error(*inference_error->spend_ceiling());
    }
  }
  return std::nullopt;
}

// The size is that of the JSON text, quotes and escapes included: a string of 16,382 plain ASCII
// letters makes 16,384 bytes and is kept, while one letter more makes 16,385 and is dropped.
std::optional<json::Value> cap_recorded_value(json::Value value) {
  // Tested before the size so that a run without a result logs nothing.
  if (value.is_null()) return std::nullopt;
  const size_t size = json::to_string(value).size();
  if (size <= kRecordedValueLimit) return value;
  const json::Value::Object* object = value.as_object();
  if (object == nullptr) {
    sdk::log_warn(kLogTarget, "run result not recorded: {} bytes of JSON is over the {} byte limit",
                  size, kRecordedValueLimit);
    return std::nullopt;
  }
  json::Value::Object summary;
  for (std::string_view name : kSummaryMembers) {
    const auto it = object->find(name);
    if (it != object->end()) summary.emplace(name, it->second);
  }
  if (summary.empty()) {
    sdk::log_warn(kLogTarget,
                  "run result not recorded: {} bytes of JSON is over the {} byte limit and has no "
                  "summary member",
                  size, kRecordedValueLimit);
    return std::nullopt;
  }
  json::Value reduced(std::move(summary));
  // Measured again because a single member, such as a long `error`, can exceed the limit by
  // itself.
  const size_t reduced_size = json::to_string(reduced).size();
  if (reduced_size > kRecordedValueLimit) {
    sdk::log_warn(kLogTarget,
                  "run result not recorded: its summary members are {} bytes of JSON, over the {} "
                  "byte limit",
                  reduced_size, kRecordedValueLimit);
    return std::nullopt;
  }
  sdk::log_warn(kLogTarget, "run result of {} bytes recorded as its summary members only", size);
  return reduced;
}

ModelUsageLedger snapshot_run_state(const RecipeRunContext& run) {
  if (!run.ledger) return {};
  // The copy is made before the lock is released on return, so counts and entries belong to the
  // same moment.
  const MutexLock lock(run.ledger->mutex);
  return run.ledger->ledger;
}

// The totals come from the ledger's own counters and are not summed from the entries here. The
// same count, cache_create_tokens, is named `cacheCreateTokens` in the totals but
// `cacheWriteTokens` in each call.
void write_usage_summary(json::Writer& w, const ModelUsageLedger& usage) {
  w.begin_object();
  w.key("llmCalls");
  w.u64_value(usage.calls);
  w.key("inputTokens");
  w.u64_value(usage.input_tokens);
  w.key("outputTokens");
  w.u64_value(usage.output_tokens);
  w.key("cacheReadTokens");
  w.u64_value(usage.cache_read_tokens);
  w.key("cacheCreateTokens");
  w.u64_value(usage.cache_create_tokens);
  w.key("calls");
  w.begin_array();
  for (const ModelUsageEntry& call : usage.entries) {
    w.begin_object();
    w.key("provider");
    w.string_value(call.provider);
    w.key("model");
    w.string_value(call.model);
    w.key("inputTokens");
    w.u64_value(call.input_tokens);
    w.key("outputTokens");
    w.u64_value(call.output_tokens);
    w.key("cacheReadTokens");
    w.u64_value(call.cache_read_tokens);
    w.key("cacheWriteTokens");
    w.u64_value(call.cache_create_tokens);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

RunFailure classify_run_error(sdk::NorvaKit& kit, std::string_view notebook_id,
                              const std::exception_ptr& error) {
  const std::string text = chain_text(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Tested first, so a run the person left stays cancelled even if its chain also holds a
    // ceiling.
    if (find_in_chain<RecipeRunExit>(e) != nullptr) return RunCancelled{};
    if (std::optional<sdk::SdkError> ceiling = find_ceiling_error(e)) {
      // Copied out first, because the error itself is moved into the result on the next line.
      std::string message = ceiling->message();
      return RunFailed{std::move(message), std::move(*ceiling)};
    }
  } catch (...) {
  }
  // Reached when the chain held neither an exit nor a ceiling, or when the thrown object is no
  // std::exception. The failure may still stem from the ceiling, so the notebook is asked, and the
  // original text is kept in the message.
  if (const auto ceiling = run_ceiling_check(kit, notebook_id)) {
    sdk::SdkError ceiling_kit_error = ceiling_error(*ceiling);
    std::string message = fmt::format("{} (underlying: {})", ceiling_kit_error.message(), text);
    return RunFailed{std::move(message), std::move(ceiling_kit_error)};
  }
  return RunFailed{text, sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, text)};
}

}  // namespace norva::recipe
