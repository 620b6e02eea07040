// Bookkeeping for a run: how it runs into the notebook's token ceiling, the usage summary it hands
// back, the size limit on the result value it records, and how a failed run is classified into the
// message its row and its Error event carry and the kit error its caller receives.
//
// Threads: any thread. The ceiling check reads the notebook through the kit (notebooks'
// token_ceiling_check: it looks at the kit's state lock only to resolve the notebook); the usage
// snapshot takes the run ledger's lock briefly.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-error/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/records.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::sdk {
class NorvaKit;
}  // namespace norva::sdk

namespace norva::recipe {

// The person running the recipe chose Exit: the run ends cancelled, not failed. Only this error
// in a failure's chain cancels a run; a message that merely quotes its text does not.
class RecipeRunExit : public norva::Error {
 public:
  RecipeRunExit() : Error(std::string(kText)) {}
  static constexpr std::string_view kText = "stopped: the person running this recipe chose Exit";
  std::string_view domain() const noexcept override { return "recipe"; }
  int kind_code() const noexcept override { return 0; }
};

// The kit error NotebookTokenCeiling of a reached ceiling.
sdk::SdkError ceiling_error(const inference::SpendCeilingExceeded& ceiling);

// The ceiling the notebook has reached (input tested first), or none; an unreadable notebook
// logs "token ceiling check unavailable: {}" at warning and gives none.
std::optional<inference::SpendCeilingExceeded> run_ceiling_check(sdk::NorvaKit& kit,
                                                                 std::string_view notebook_id);

// NotebookTokenCeiling for the first reached ceiling in the chain of `error` (a ceiling refusal,
// or an inference error that carries one), or none.
std::optional<sdk::SdkError> find_ceiling_error(const std::exception& error);

// The value to record as a run's result: none for null; the value itself when its compact text
// is at most 16,384 bytes; for a longer object, the object of its members `headline`, `status`,
// `reason`, `counts` and `error` when that is not empty and within the limit; none otherwise.
// A dropped value logs one line that says why.
inline constexpr size_t kRecordedValueLimit = 16384;
std::optional<json::Value> cap_recorded_value(json::Value value);

// A copy of the run's usage ledger.
ModelUsageLedger snapshot_run_state(const RecipeRunContext& run);

// Writes the usage summary: llmCalls, inputTokens, outputTokens, cacheReadTokens,
// cacheCreateTokens, calls (each provider, model, inputTokens, outputTokens, cacheReadTokens,
// cacheWriteTokens), in this order.
void write_usage_summary(json::Writer& w, const ModelUsageLedger& usage);

// How a failed run ends.
struct RunCancelled {};
struct RunFailed {
  std::string message;  // what the run row's error and the Error event carry
  sdk::SdkError error;  // what the run's caller receives
};
using RunFailure = std::variant<RunCancelled, RunFailed>;

// Classifies the failure `error` of a run in `notebook_id`: cancelled for a RecipeRunExit in
// its chain; else the ceiling found in its chain; else, when the notebook is now over a ceiling,
// the ceiling error with "{ceiling} (underlying: {error})" as message; else WorkflowRun carrying
// the error with its causes.
RunFailure classify_run_error(sdk::NorvaKit& kit, std::string_view notebook_id,
                              const std::exception_ptr& error);

}  // namespace norva::recipe
