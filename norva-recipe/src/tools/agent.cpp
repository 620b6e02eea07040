/*
 * Translates recipe input into agent requests for the host and the host's results back into JSON.
 * Both tools share one parser, which mixes the input's fields with the notebook, model and
 * provider of the run, and both record usage before they shape the answer. The single tool lets a
 * host error through, while the batch tool turns each failed outcome into an element of its
 * answer. Whether a schema was given is remembered beside each request, because the request itself
 * is moved to the host.
 */
#include "norva-recipe/src/tools/agent.hpp"

#include <limits>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-recipe/src/errors.hpp"

namespace norva::recipe {

namespace {

// The agent's system text when a request gives none.
constexpr std::string_view kDefaultSystemPrompt =
    "You are an agent working for a lending recipe inside one notebook of loan documents. Do "
    "the instruction you are given with the tools you have, relying only on what the documents "
    "and tools show. Do not guess values. When you finish, answer with the result alone.";
constexpr std::string_view kDefaultAgentKey = "default";

// Treats JSON null like a missing key. The parser and returns_text both test `schema` through
// this, which keeps the answer's form and its stored media type in step.
const json::Value* present(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// A value of another type falls back as well, so a numeric `systemPrompt` gives the default text.
// An empty string is text and is kept.
std::string text_or(const json::Value& input, std::string_view key, std::string_view fallback) {
  const json::Value* value = input.find(key);
  return value != nullptr && value->is_string() ? value->as_string()->str() : std::string(fallback);
}

void record_step(const RecipeRunContext& run, const chat::AgentStepResult& result) {
  record_model_usage(
      run, result.provider, result.model,
      inference::InferenceUsage{result.usage.input_tokens, result.usage.output_tokens,
                                result.usage.cache_read_tokens, result.usage.cache_create_tokens});
}

// Moves the value or text out of `result`, so it must be the last use of them. When a schema was
// given but no value came back, the answer is a JSON string, although returns_text has announced
// JSON.
json::Value answer(chat::AgentStepResult& result, bool has_schema) {
  if (has_schema && result.output) return std::move(*result.output);
  return json::Value(std::move(result.text));
}

}  // namespace

ParsedAgentRequest parse_agent_request(const RecipeRunContext& run, const json::Value& input) {
  const json::Value* instruction = input.find("instruction");
  if (instruction == nullptr || !instruction->is_string()) {
    throw RecipeError(RecipeErrorKind::Tool, "agent: missing `instruction`");
  }
  ParsedAgentRequest parsed;
  chat::AgentStepRequest& request = parsed.request;
  if (const json::Value* rounds = input.find("maxRounds")) {
    // Clamped before the cast, which would otherwise wrap: 5000000000 becomes 4294967295 rather
    // than 705032704. A value that is no unsigned integer leaves the request's default in place.
    if (std::optional<uint64_t> count = rounds->as_u64()) {
      // The host counts rounds in 32 bits; a larger limit is no limit in practice.
      request.max_rounds =
          static_cast<uint32_t>(std::min<uint64_t>(*count, std::numeric_limits<uint32_t>::max()));
    }
  }
  request.notebook_id = run.notebook_id;
  request.agent_key = text_or(input, "agentKey", kDefaultAgentKey);
  request.system_prompt = text_or(input, "systemPrompt", kDefaultSystemPrompt);
  request.instruction = instruction->as_string()->str();
  if (const json::Value* documents = input.find("documents")) {
    if (const json::Array* ids = documents->as_array()) {
      for (const json::Value& id : *ids) {
        // Other elements are skipped without an error: ["a", 3, "b"] passes on "a" and "b".
        if (id.is_string()) request.documents.push_back(id.as_string()->str());
      }
    }
  }
  // Taken from the run, so an input cannot choose its model. `model_choice` must not be null;
  // bundle_run_context sees to that for bundle runs.
  request.model = run.model_choice->model;
  if (const json::Value* schema = present(input, "schema")) {
    request.schema = *schema;
    parsed.has_schema = true;
  }
  const json::Value* submit = input.find("submitTool");
  request.submit_tool = submit != nullptr && submit->as_bool() == true;
  if (run.model_choice->inference_provider) {
    request.provider = std::string(inference::provider_name(*run.model_choice->inference_provider));
  }
  return parsed;
}

bool AgentTool::returns_text(const json::Value& input) const {
  return present(input, "schema") == nullptr;
}

json::Value AgentTool::run(chat::ChatHost& host, const RecipeRunContext& run,
                           const json::Value& input, std::stop_token stop) const {
  ParsedAgentRequest parsed = parse_agent_request(run, input);
  chat::AgentStepResult result = host.host_agent_step(std::move(parsed.request), std::move(stop));
  // Reached only when the host has answered, so a step that throws leaves no ledger entry.
  record_step(run, result);
  return answer(result, parsed.has_schema);
}

// Keeps the inherited returns_text, so the batch is stored as JSON even when every element is
// text.
json::Value AgentBatchTool::run(chat::ChatHost& host, const RecipeRunContext& run,
                                const json::Value& input, std::stop_token stop) const {
  const json::Value* given = input.find("requests");
  if (given == nullptr || !given->is_array()) {
    throw RecipeError(RecipeErrorKind::Tool, "agent_batch: missing `requests` array");
  }
  const json::Array& elements = *given->as_array();
  // An empty batch answers [] without a host call.
  if (elements.empty()) return json::Value::array();

  std::vector<chat::AgentStepRequest> requests;
  // Runs parallel to `requests`: entry i says whether request i had a schema, which is needed
  // after the requests are moved away.
  std::vector<bool> schemas;
  requests.reserve(elements.size());
  schemas.reserve(elements.size());
  for (const json::Value& element : elements) {
    ParsedAgentRequest parsed = parse_agent_request(run, element);
    requests.push_back(std::move(parsed.request));
    schemas.push_back(parsed.has_schema);
  }

  std::vector<chat::AgentStepOutcome> outcomes =
      host.host_agent_batch(std::move(requests), std::move(stop));
  json::Array answers;
  // Outcomes are matched to requests by position. Stopping at the shorter list keeps `schemas[i]`
  // in range.
  for (size_t i = 0; i < outcomes.size() && i < schemas.size(); ++i) {
    if (auto* result = std::get_if<chat::AgentStepResult>(&outcomes[i])) {
      record_step(run, *result);
      answers.push_back(answer(*result, schemas[i]));
    } else {
      // A failed request keeps its place and is not recorded. With three requests of which the
      // second fails, the answer is [first, {"error": text}, third] and the ledger gains two
      // entries.
      const chat::HostError& error = std::get<chat::HostError>(outcomes[i]);
      json::Value::Object failed;
      failed.insert_or_assign("error", json::Value(error.message()));
      answers.emplace_back(std::move(failed));
    }
  }
  return json::Value(std::move(answers));
}

}  // namespace norva::recipe
