/*
 * Asks the model for a plan that folds inbox observations into topics, and turns its reply into a
 * MemoryPlan. call_consolidation_model renders the request as JSON, wraps it with the fixed
 * instructions and the answer schema, sends it and parses the first text block of the reply. The
 * record tables name the JSON members for both directions, so they, the schema and the
 * instructions have to agree on names. Failures caught on the way, and replies that hold no usable
 * plan, come back as a text in the PlanResult.
 */
#include "norva-memory/src/plan.hpp"

#include <exception>

#include "norva-error/src/no_destructor.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/usage_meter.hpp"
#include "norva-processing/src/model_settings.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

constexpr std::string_view kLogTarget = "norva_memory";

// The words applied, no_change and deferred, and the create, update and delete actions, are the
// values that memory_plan_schema lists in its enums; change them in both places together.
constexpr std::string_view kSystemText =
    "You maintain the institution memory of a credit union's assistant. You receive the memory's "
    "inbox observations (facts about the institution and the user's preferences, each with an id "
    "and a revision) and its current topics. Fold observations into topics: create a topic for a "
    "new subject, update a topic whose lines the observations change, delete a topic that no "
    "longer holds anything true. Every topic line cites, as evidence, the ids of the observations "
    "it rests on. Keep titles short and descriptions to one sentence; never invent facts, and "
    "never copy member data (names, account numbers, amounts, dates, addresses). Give one outcome "
    "for every inbox observation: applied when a topic now carries it, no_change when a topic "
    "already said it, deferred when it is unclear or stands alone for now. Stay within the topic "
    "cap. Answer only with the JSON object the schema describes.";

constexpr std::string_view kTopicIdText =
    "For update and delete, the id of an existing topic; for create, a new id that no topic has.";
// The slug is accepted because an observation may rest on a topic that this same plan creates.
// Deferred observations use empty text, since the schema requires the member in each outcome.
constexpr std::string_view kOutcomeTopicText =
    "The id of the topic that carries the observation, or the slug of a topic created in this "
    "plan; empty for deferred observations.";
constexpr std::string_view kReasonText = "A few words on why, without quoting the observation.";

json::Value string_schema(std::string_view description = {}) {
  json::Value v = json::Value::object();
  v["type"] = json::Value("string");
  // Without a description the member is left out altogether rather than sent as empty text.
  if (!description.empty()) v["description"] = json::Value(description);
  return v;
}

json::Value array_of(json::Value items) {
  json::Value v = json::Value::object();
  v["type"] = json::Value("array");
  v["items"] = std::move(items);
  return v;
}

// A string schema narrowed to the listed names, so the type member stays alongside the enum.
json::Value enum_of(std::initializer_list<std::string_view> names) {
  json::Value v = string_schema();
  json::Value list = json::Value::array();
  for (std::string_view name : names) list.as_array()->push_back(json::Value(name));
  v["enum"] = std::move(list);
  return v;
}

// A closed object whose properties are all required, in the given order.
json::Value closed_object(std::initializer_list<std::pair<std::string_view, json::Value>> props) {
  json::Value v = json::Value::object();
  v["type"] = json::Value("object");
  json::Value properties = json::Value::object();
  json::Value required = json::Value::array();
  for (const auto& [name, schema] : props) {
    // Copied, not moved, because the elements of an initializer list are const. The name goes into
    // both `properties` and `required`, which keeps the two in step.
    properties[std::string(name)] = schema;
    required.as_array()->push_back(json::Value(name));
  }
  v["properties"] = std::move(properties);
  v["required"] = std::move(required);
  v["additionalProperties"] = json::Value(false);
  return v;
}

}  // namespace

// The unnamed pointer parameter only selects the overload for its type and is not read. The table
// is built on the first call, under the language's guarantee that a local static is initialized
// once even with several threads, and the returned reference stays valid after that. Neither
// member is marked as defaulted, so a line must bring both its text and its evidence.
const json::RecordDesc& record_desc(const TopicLine*) {
  using L = TopicLine;
  static const NoDestructor<json::RecordDesc> desc(json::record<L>(
      "TopicLine", {json::field<&L::text>("text"), json::field<&L::evidence>("evidence")}));
  return *desc;
}

// The model's plan is read leniently where it may leave things out (every member but `op`, and
// an outcome's id and outcome, defaults to empty) and strictly where it may not.
const json::RecordDesc& record_desc(const PlanTopicOp*) {
  using T = PlanTopicOp;
  static const NoDestructor<json::RecordDesc> desc(json::record<T>(
      "RawTopicOp", {
                        json::field<&T::op>("op"),
                        json::field<&T::topic_id>("topic_id", json::defaulted),
                        json::field<&T::slug>("slug", json::defaulted),
                        json::field<&T::title>("title", json::defaulted),
                        json::field<&T::description>("description", json::defaulted),
                        json::field<&T::keywords>("keywords", json::defaulted),
                        json::field<&T::lines>("lines", json::defaulted),
                    }));
  return *desc;
}

const json::RecordDesc& record_desc(const PlanOutcome*) {
  using O = PlanOutcome;
  static const NoDestructor<json::RecordDesc> desc(
      json::record<O>("RawOutcome", {
                                        json::field<&O::observation_id>("observation_id"),
                                        json::field<&O::outcome>("outcome"),
                                        json::field<&O::topic>("topic", json::defaulted),
                                        json::field<&O::reason>("reason", json::defaulted),
                                    }));
  return *desc;
}

// Both members may be missing, so the reply {} still reads as a plan, with no topics and no
// outcomes. Judging such a plan is left to the caller.
const json::RecordDesc& record_desc(const MemoryPlan*) {
  using P = MemoryPlan;
  static const NoDestructor<json::RecordDesc> desc(
      json::record<P>("RawPlan", {json::field<&P::topics>("topics", json::defaulted),
                                  json::field<&P::outcomes>("outcomes", json::defaulted)}));
  return *desc;
}

// Describes what is sent to the model, not what it answers. `topic_hint` is the one member marked
// optional; the others belong to each entry.
const json::RecordDesc& record_desc(const PlanObservationEntry*) {
  using E = PlanObservationEntry;
  static const NoDestructor<json::RecordDesc> desc(json::record<E>(
      "PlanObservationEntry", {
                                  json::field<&E::id>("id"),
                                  json::field<&E::statement>("statement"),
                                  json::field<&E::keywords>("keywords"),
                                  json::field<&E::topic_hint>("topic_hint", json::optional),
                                  json::field<&E::confirmed>("confirmed"),
                              }));
  return *desc;
}

const json::RecordDesc& record_desc(const PlanTopicEntry*) {
  using E = PlanTopicEntry;
  static const NoDestructor<json::RecordDesc> desc(
      json::record<E>("PlanTopicEntry", {
                                            json::field<&E::id>("id"),
                                            json::field<&E::slug>("slug"),
                                            json::field<&E::title>("title"),
                                            json::field<&E::description>("description"),
                                            json::field<&E::keywords>("keywords"),
                                            json::field<&E::lines>("lines"),
                                        }));
  return *desc;
}

// Writes one object with the two numbers first and the two arrays after them. `topic_count` is
// taken from the request as given, not counted from the topics listed. Each begin call needs its
// matching end call in reverse order, or the text would not be valid JSON.
std::string render_plan_request(const MemoryPlanRequest& request) {
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_object();
  w.key("topic_count");
  w.u64_value(request.topic_count);
  w.key("topic_cap");
  w.u64_value(request.topic_cap);
  w.key("observations");
  w.begin_array();
  for (const PlanObservationEntry& entry : request.observations) json::write(w, entry);
  w.end_array();
  w.key("topics");
  w.begin_array();
  for (const PlanTopicEntry& entry : request.topics) json::write(w, entry);
  w.end_array();
  w.end_object();
  return out;
}

// Builds the schema from the inside out: lines, then topic operations and outcomes, then the plan.
// It is stricter than the record tables that read the reply: here each member is required, while
// the tables also accept a plan that leaves some out. A member renamed here has to be renamed in
// its table as well, or the reader would look for the old name.
json::Value memory_plan_schema() {
  const json::Value line =
      closed_object({{"text", string_schema()}, {"evidence", array_of(string_schema())}});
  // As all members are required, a delete also has to carry slug, title, description, keywords and
  // lines, which may be empty because no minimum length is set.
  const json::Value topic_op = closed_object({
      {"op", enum_of({"create", "update", "delete"})},
      {"topic_id", string_schema(kTopicIdText)},
      {"slug", string_schema()},
      {"title", string_schema()},
      {"description", string_schema()},
      {"keywords", array_of(string_schema())},
      {"lines", array_of(line)},
  });
  const json::Value outcome = closed_object({
      {"observation_id", string_schema()},
      {"outcome", enum_of({"applied", "no_change", "deferred"})},
      {"topic", string_schema(kOutcomeTopicText)},
      {"reason", string_schema(kReasonText)},
  });
  return closed_object({{"topics", array_of(topic_op)}, {"outcomes", array_of(outcome)}});
}

// Puts a fixed prefix before the parser's message, so this failure can be told from the others
// that come back as text.
std::string plan_not_json_error(std::string_view message) {
  return "plan is not JSON: " + std::string(message);
}

// Puts the fixed instructions in the system text and the rendered data in a single user message,
// so the observations stay apart from the rules on handling them.
inference::CompleteRequest consolidation_request(std::string_view rendered) {
  inference::CompleteRequest request;
  request.provider = inference::InferenceProviderId::Anthropic;
  request.model = std::string(kPlanModel);
  request.system = std::string(kSystemText);
  request.messages.push_back(inference::InferenceMessage{
      inference::InferenceRole::User, "Observations and topics:\n" + std::string(rendered)});
  request.max_tokens = kPlanMaxTokens;
  // High is the effort asked for; effort_for_model settles what is sent for this model.
  request.effort = processing::effort_for_model(kPlanModel, inference::EffortLevel::High);
  request.json_schema = memory_plan_schema();
  request.log_label = std::string(kPlanLane);
  return request;
}

// Runs in the order render, meter, provider check, call, parse, and returns at the first step that
// fails. The errors are built as std::string, the form in which a failure is returned, while
// success returns the parsed plan. The caller's thread is held until the call and its retries are
// done.
PlanResult call_consolidation_model(const std::shared_ptr<sdk::NorvaKit>& kit,
                                    const MemoryPlanRequest& plan_request) {
  std::string rendered;
  try {
    rendered = render_plan_request(plan_request);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  const inference::CompleteRequest request = consolidation_request(rendered);

  std::shared_ptr<inference::InferenceObserver> meter;
  // The whole call is metered to the first source chat, even when the observations come from
  // several. With no source chat the meter stays null and the call still goes ahead, after a
  // warning.
  if (!plan_request.source_chats.empty()) {
    meter = notebooks::new_usage_meter(kit, plan_request.source_chats.front(),
                                       std::string(kPlanUsageKind));
  }
  inference::InferenceResponse response;
  try {
    inference_service::InferenceService service =
        inference_service::InferenceService::for_kit(*kit);
    const inference::InferenceRegistry registry = service.registry(meter);
    // Checked before the warning about metering, so that warning appears only when a call is
    // really about to be made.
    if (!registry.has_provider(inference::InferenceProviderId::Anthropic))
      return std::string("the Anthropic lane is not configured");
    if (!meter) {
      sdk::log_warn(kLogTarget, "memory.pass: no source chat left to meter the plan call to");
    }
    response = inference::complete_gated_with_retry(registry, request);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }

  // Tested before parsing, because a plan cut off at the token limit would otherwise be reported
  // as broken JSON and hide the real cause.
  if (response.stop_reason == "max_tokens") return std::string("the plan was cut off");
  // Blocks of other kinds are passed over, and the first text block decides the result: it is
  // either parsed or reported as an error, and a later text block is not tried.
  for (const inference::InferenceContentBlock& block : response.content) {
    const auto* text = std::get_if<inference::TextBlock>(&block);
    if (text == nullptr) continue;
    std::string_view body = text->text;
    const size_t begin = body.find_first_not_of(" \t\r\n");
    const size_t end = body.find_last_not_of(" \t\r\n");
    // For a newline, {} and another newline, begin is 1 and end is 2, so substr(1, 2) leaves {}.
    // Text of white space alone has no begin; it becomes an empty body, which is not valid JSON
    // and ends in the error below.
    body =
        begin == std::string_view::npos ? std::string_view() : body.substr(begin, end - begin + 1);
    try {
      return json::parse_text<MemoryPlan>(body);
    } catch (const json::Error& e) {
      return plan_not_json_error(e.what());
    }
  }
  // Reached only when the reply holds no text block at all.
  return std::string("no plan in the reply");
}

}  // namespace norva::memory
