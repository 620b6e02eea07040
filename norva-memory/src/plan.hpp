// The model call that plans a consolidation pass: the owner's inbox observations and topics go
// to the Anthropic lane with a fixed model, a strict structured-output schema and a token
// budget; the reply is parsed into the plan (topic operations and one outcome per observation),
// or the call ends with one line of error text, never a partial plan.
//
// Threads: any; the call blocks its thread for the model's answer (run it on a worker). The kit's
// state lock is taken only inside the registry's build, for its secrets cache, never across the
// call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-memory-store/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::inference {
struct CompleteRequest;
}

namespace norva::memory {

inline constexpr std::string_view kPlanModel = "claude-haiku-5-5";
inline constexpr int64_t kPlanMaxTokens = 8192;
inline constexpr std::string_view kPlanLane = "memory/consolidate";
inline constexpr std::string_view kPlanUsageKind = "memory-pass";

// One observation as the model is shown it: {id, statement, keywords, topic_hint, confirmed}
// (the statement empty when the observation has none, the hint null).
struct PlanObservationEntry {
  std::string id;
  std::string statement;
  std::vector<std::string> keywords;
  std::optional<std::string> topic_hint;
  bool confirmed = false;
};
const json::RecordDesc& record_desc(const PlanObservationEntry*);

// One topic as the model is shown it: {id, slug, title, description, keywords, lines}.
struct PlanTopicEntry {
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
  std::vector<TopicLine> lines;
};
const json::RecordDesc& record_desc(const PlanTopicEntry*);

// What a pass asks the model about: rendered as JSON with two-space indentation and the keys
// topic_count, topic_cap, observations, topics in this order. The source chats of the
// observations are not rendered; the call is metered to the first of them.
struct MemoryPlanRequest {
  uint64_t topic_count = 0;
  uint64_t topic_cap = 0;
  std::vector<PlanObservationEntry> observations;
  std::vector<PlanTopicEntry> topics;
  std::vector<std::string> source_chats;
};
std::string render_plan_request(const MemoryPlanRequest& request);

// One topic operation of a plan ("create", "update" or "delete").
struct PlanTopicOp {
  std::string op;
  std::string topic_id;
  std::string slug;
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
  std::vector<TopicLine> lines;
};
// A line reads and writes as {"text": ..., "evidence": [...]}.
const json::RecordDesc& record_desc(const TopicLine*);
const json::RecordDesc& record_desc(const PlanTopicOp*);

// What the plan decided for one inbox observation ("applied", "no_change" or "deferred").
struct PlanOutcome {
  std::string observation_id;
  std::string outcome;
  std::string topic;
  std::string reason;
};
const json::RecordDesc& record_desc(const PlanOutcome*);

struct MemoryPlan {
  std::vector<PlanTopicOp> topics;
  std::vector<PlanOutcome> outcomes;
};
const json::RecordDesc& record_desc(const MemoryPlan*);

// The JSON schema the reply must follow: every object closed (additionalProperties false) and
// every property required.
json::Value memory_plan_schema();

// "plan is not JSON: {message}".
std::string plan_not_json_error(std::string_view message);

// The request sent for a rendered plan request.
inference::CompleteRequest consolidation_request(std::string_view rendered);

// The plan, or the error text: the rendering's message, the kit error's text, "the Anthropic
// lane is not configured" (nothing is sent), the inference error's text, "the plan was cut off",
// "plan is not JSON: {}" or "no plan in the reply". Without a source chat the call runs unmetered
// after the warning "memory.pass: no source chat left to meter the plan call to".
using PlanResult = std::variant<MemoryPlan, std::string>;
PlanResult call_consolidation_model(const std::shared_ptr<sdk::NorvaKit>& kit,
                                    const MemoryPlanRequest& request);

}  // namespace norva::memory
