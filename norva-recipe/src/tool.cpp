/*
 * Builds the table of built-in tools, finds a tool in it by name and adds up the model usage of a
 * run. The table owns its tools and lookups lend out plain pointers. Usage goes to a ledger shared
 * through the run context, under that ledger's own mutex.
 */
#include "norva-recipe/src/tool.hpp"

#include <fmt/format.h>

#include "norva-inference/src/provider_id.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/payload.hpp"
#include "norva-recipe/src/tools/agent.hpp"
#include "norva-recipe/src/tools/assemble.hpp"
#include "norva-recipe/src/tools/connect.hpp"
#include "norva-recipe/src/tools/derive_extraction.hpp"
#include "norva-recipe/src/tools/extract.hpp"
#include "norva-recipe/src/tools/llm.hpp"

namespace norva::recipe {

RecipeTools builtin_recipe_tools() {
  RecipeTools tools;
  tools.push_back(std::make_unique<ReadPayloadTool>());
  tools.push_back(std::make_unique<DeriveExtractionTool>());
  tools.push_back(std::make_unique<ExtractTool>());
  tools.push_back(std::make_unique<AssembleTool>());
  tools.push_back(std::make_unique<LlmTool>());
  tools.push_back(std::make_unique<ConnectTool>());
  tools.push_back(std::make_unique<AgentTool>());
  tools.push_back(std::make_unique<AgentBatchTool>());
  return tools;
}

// The first match wins if two tools share a name. The pointer stays valid only while the table
// keeps that tool.
const RecipeTool* find_recipe_tool(const RecipeTools& tools, std::string_view name) noexcept {
  for (const auto& tool : tools) {
    if (tool->name() == name) return tool.get();
  }
  return nullptr;
}

void record_model_usage(const RecipeRunContext& run, std::string_view provider,
                        std::string_view model, const inference::InferenceUsage& usage) {
  // A run without a ledger is valid; its usage is simply not counted.
  if (!run.ledger) return;
  SharedUsageLedger& shared = *run.ledger;
  // Held over totals and entry together, so a reader taking the same mutex never sees a call
  // counted without its entry.
  MutexLock lock(shared.mutex);
  ModelUsageLedger& ledger = shared.ledger;
  ledger.calls += 1;
  ledger.input_tokens += usage.input_tokens;
  ledger.output_tokens += usage.output_tokens;
  ledger.cache_read_tokens += usage.cache_read_tokens;
  ledger.cache_create_tokens += usage.cache_create_tokens;
  ledger.entries.push_back(ModelUsageEntry{std::string(provider), std::string(model),
                                           usage.input_tokens, usage.output_tokens,
                                           usage.cache_read_tokens, usage.cache_create_tokens});
}

}  // namespace norva::recipe
