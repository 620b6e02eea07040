// One batch of a consolidation pass before anything is written: what the model is shown (the
// batch's institution facts and the topics they concern, within the request's size budget), the
// model call, and the check of the model's answer. The plan is untrusted input: every operation
// and outcome is checked against what was shown and screened like captured text, and only what
// passes becomes the topic operations and observation outcomes that the pass may write.
//
// Threads: the caller's, which the model call blocks. Each store read (the owner's
// observations, every suppression check) takes the kit's memory lock briefly; the model call
// runs with the lock released.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-memory-store/src/records.hpp"
#include "norva-memory/src/plan.hpp"

namespace norva::platform {
class Env;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

inline constexpr uint64_t kTopicCap = 128;
inline constexpr size_t kPlanRequestBytes = 204800;
inline constexpr size_t kTopicBodyBytes = 2048;
inline constexpr size_t kTopicKeywords = 8;
inline constexpr size_t kDeferralReasonBytes = 256;
inline constexpr std::string_view kPassProvider = "anthropic";

// The model call of one batch: the plan, or the call's error text.
using PlanModelCall = std::function<PlanResult(const MemoryPlanRequest&)>;

// The request of a batch and what it holds: the facts taken (in batch order) and the topics
// shown (ordered by id).
struct PlanRequestBuild {
  MemoryPlanRequest request;
  std::vector<MemoryObservation> facts;
  std::vector<MemoryTopic> shown;
};
// The live institution-fact topics are the candidates; a topic is shown with the first fact it
// is relevant to (its slug or a keyword equal to the fact's hint or one of its keywords), and
// facts are taken in order while the estimate stays within 204800 bytes (the first always).
PlanRequestBuild build_plan_request(std::span<const MemoryObservation> facts,
                                    std::span<const MemoryTopic> live_topics);

// What the model's plan becomes once checked: the operations and outcomes to write (one
// outcome for each fact in the batch), the number of outcomes the model marked "deferred" on
// its own, and whether the plan held nothing at all, neither operations nor outcomes.
struct CheckedPlan {
  std::vector<TopicOp> ops;
  std::vector<ObservationOutcome> outcomes;
  uint64_t explicit_deferrals = 0;
  bool empty = false;
};

// Whether a tag's HMAC is recorded as suppressed for the owner; none when no suppression key is
// loaded (nothing then counts as suppressed).
using SuppressedTag = std::function<bool(std::string_view tag)>;

// Checks `plan` against the request it answers: `batch` the batch's facts, `live_topics` every
// live topic of the owner, `observations` the owner's live observations (inbox and folded); new
// topics take their ids from `env` (the kit's).
CheckedPlan check_plan(const MemoryPlan& plan, const PlanRequestBuild& request,
                       std::span<const MemoryObservation> batch,
                       std::span<const MemoryTopic> live_topics,
                       std::span<const MemoryObservation> observations,
                       const SuppressedTag& suppressed, platform::Env& env);

// The model's error text (logged as the warning "memory.pass: plan failed: {}").
struct PlanModelFailed {
  std::string error;
};
using PlanBatchResult = std::variant<CheckedPlan, PlanModelFailed>;

// Builds the request (the source chats that still open, newest fact first), calls the model and
// checks its plan. Throws SdkError (PoisonedLock, CatalogDisabled, Catalog) for a store failure.
PlanBatchResult plan_fact_batch(sdk::NorvaKit& kit, std::string_view owner,
                                std::span<const MemoryObservation> facts,
                                std::span<const MemoryTopic> live_topics,
                                const std::optional<std::string>& suppression_key,
                                const PlanModelCall& call);

}  // namespace norva::memory
