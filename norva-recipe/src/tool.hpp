// The built-in recipe tools: the interface every tool implements, the table of the eight tools,
// and how tools record the model calls of a run.
//
// A tool is a stateless object: everything a call needs comes from its arguments (the host, the
// run context, the step input). `run` blocks its thread until the tool is done, watching the
// stop token, and answers a JSON value or throws (RecipeError, or the host's error unchanged).
// Any thread may call a tool; several calls may run at once.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "norva-inference/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-recipe/src/records.hpp"

namespace norva::chat {
class ChatHost;
}  // namespace norva::chat

namespace norva::recipe {

class RecipeTool {
 public:
  virtual ~RecipeTool() = default;

  // The tool's fixed name.
  virtual std::string_view name() const noexcept = 0;
  virtual json::Value run(chat::ChatHost& host, const RecipeRunContext& run,
                          const json::Value& input, std::stop_token stop) const = 0;
  // Whether the result for `input` is text (stored as "text/markdown") or JSON
  // ("application/json").
  virtual bool returns_text(const json::Value& /*input*/) const { return false; }
};

using RecipeTools = std::vector<std::unique_ptr<RecipeTool>>;

// The eight tools, freshly made, in order: read_payload, derive_extraction, extract, assemble,
// llm, connect, agent, agent_batch.
RecipeTools builtin_recipe_tools();

// The tool of `tools` named `name`, or null.
const RecipeTool* find_recipe_tool(const RecipeTools& tools, std::string_view name) noexcept;

// Enters one accepted model reply in the run's ledger: one more call, the four counts added to
// the totals, one entry appended. Never fails.
void record_model_usage(const RecipeRunContext& run, std::string_view provider,
                        std::string_view model, const inference::InferenceUsage& usage);

}  // namespace norva::recipe
