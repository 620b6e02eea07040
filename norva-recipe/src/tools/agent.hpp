// `agent` and `agent_batch`: pass one instruction, or a batch of them, to agent turns the host
// runs with tools; the reply is text, or a structured value when a schema is given.
//
// A request (the agent tool's input, each element of agent_batch's `requests`; other keys
// ignored): `instruction` (text, required), `systemPrompt` (text, else the default agent
// system text), `agentKey` (text, else "default"), `schema` (any JSON; null counts as absent),
// `submitTool` (only JSON true sets it), `maxRounds` (an unsigned integer, else no limit) and
// `documents` (the strings of an array, in order). The notebook, model and provider come from
// the run; the run's effort is not passed.
//
// A step answers with its structured value if the request had a schema and one came back, and with
// its text otherwise. Every step that answers is recorded in the run's ledger, in request order.
// agent fails with the host's error; agent_batch answers one element per request, a failed request
// being {"error": its text}, and fails only when the whole host call does.
// "agent: missing `instruction`" (for any element, before the host is asked) and
// "agent_batch: missing `requests` array" are RecipeError Tool.
#pragma once

#include "norva-chat/src/context/host_records.hpp"
#include "norva-recipe/src/tool.hpp"

namespace norva::recipe {

struct ParsedAgentRequest {
  chat::AgentStepRequest request;
  bool has_schema = false;
};

// The host's request for one request object of `run`; throws "agent: missing `instruction`".
ParsedAgentRequest parse_agent_request(const RecipeRunContext& run, const json::Value& input);

class AgentTool final : public RecipeTool {
 public:
  std::string_view name() const noexcept override { return "agent"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;
  // True unless `schema` is present and not null.
  bool returns_text(const json::Value& input) const override;
};

class AgentBatchTool final : public RecipeTool {
 public:
  std::string_view name() const noexcept override { return "agent_batch"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;
};

}  // namespace norva::recipe
