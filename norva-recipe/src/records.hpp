// The records of recipe bundles and recipe runs: a bundle as read (`RecipeBundle` with its
// steps and model choice), the per-run record of model calls (`ModelUsageLedger`), the answer
// of a pasted export's inspection (`RecipeSubmissionCheck`) and the run context handed to the
// runners and to every recipe tool (`RecipeRunContext`).
//
// Plain values, except the run context's shared members: those are shared between the copies
// of one run's context (clone_run_context copies the texts and shares the rest) and are either
// read-only or behind their own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "norva-inference/src/provider_id.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-recipe-check/src/capability.hpp"
#include "norva-recipe/src/conversation.hpp"

namespace norva::recipe {

using recipe_check::CapabilitySet;
using recipe_check::RecipeCapability;

// One declarative step: which tool runs, on what input, and the artifact name of its result.
// Read by the table "Step": `id`, `tool` and `output` required (in that order), `input` any JSON
// (null when missing), unknown keys ignored, a repeated key refused. The table checks `input`
// without keeping it: read_recipe_bundle fills it from the parsed bundle.
struct RecipeStep {
  std::string id;
  std::string tool;
  json::Value input;
  std::string output;
};
const json::RecordDesc& record_desc(const RecipeStep*);

// The bundle's `config`: the model, provider and reasoning effort of its model calls.
struct RecipeModelChoice {
  std::optional<std::string> model;
  std::optional<inference::InferenceProviderId> inference_provider;
  std::optional<inference::EffortLevel> effort;
};

// A bundle as read_recipe_bundle reads it (bundle.hpp). `document` is the whole parsed object,
// what the seal covers.
struct RecipeBundle {
  std::string id = "composed";
  std::string name;
  std::string mode = "declarative";
  std::vector<RecipeStep> steps;
  std::vector<std::string> requires_unknown;  // in their order, duplicates kept
  CapabilitySet requires_capabilities;        // `requires` that name capabilities
  std::optional<std::string> sha256;
  std::optional<std::string> recipe_key;
  std::optional<std::string> script;
  RecipeModelChoice config;
  bool has_config = false;  // the bundle has a `config` key
  std::shared_ptr<const json::Value::Object> specs = std::make_shared<json::Value::Object>();
  json::Value document;
};

// One model call of a run, as its reply names it.
struct ModelUsageEntry {
  std::string provider;  // the provider's id text ("anthropic", ...)
  std::string model;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_read_tokens = 0;
  uint64_t cache_create_tokens = 0;
};

// The model calls of one run: totals and one entry per call, in the order recorded.
struct ModelUsageLedger {
  uint32_t calls = 0;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_read_tokens = 0;
  uint64_t cache_create_tokens = 0;
  std::vector<ModelUsageEntry> entries;
};

// A run's ledger behind its lock, shared by the run's tools. The lock is held only for an
// addition, never across a wait.
struct SharedUsageLedger {
  norva::Mutex mutex;
  ModelUsageLedger ledger GUARDED_BY(mutex);
};

// The answer of read_recipe_export (export.hpp), written as JSON with the members in this
// order.
struct RecipeSubmissionCheck {
  bool ok = false;
  std::optional<std::string> problem;
  std::optional<std::string> name;
  std::optional<std::string> recipe_key;
  std::optional<std::string> version;
  std::optional<std::string> institution_id;
  std::optional<std::string> product_key;
  std::optional<std::string> sha256;
};
const json::RecordDesc& record_desc(const RecipeSubmissionCheck*);

// The run context: what the runners and every recipe tool know of the run.
struct RecipeRunContext {
  std::string notebook_id;           // the notebook the run reads
  std::string artifact_notebook_id;  // the notebook whose artifacts the run reads and writes
  // The notebook whose files and artifacts the run's connector calls use, when it is not
  // artifact_notebook_id: a chat's test run works on the chat's source notebook, and what its
  // connectors bring in or attach belongs to the chat itself.
  std::string connector_notebook_id;
  std::optional<std::string> notebook_name;
  std::optional<std::string> run_id;

  // Shared, read-only.
  std::shared_ptr<const json::Value::Object> sealed_specs =
      std::make_shared<json::Value::Object>();             // the bundle's `specs`
  std::shared_ptr<const RecipeModelChoice> model_choice =  // the bundle's `config`
      std::make_shared<RecipeModelChoice>();
  std::shared_ptr<const json::Value::Object> run_values =  // the recipe params
      std::make_shared<json::Value::Object>();
  std::shared_ptr<const CapabilitySet> grants = std::make_shared<CapabilitySet>();
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> bound_roles =
      std::make_shared<std::map<std::string, std::string, std::less<>>>();
  // Providers granted send and mutate operations (the connect tool).
  std::shared_ptr<const std::set<std::string, std::less<>>> mutate_connectors =
      std::make_shared<std::set<std::string, std::less<>>>();
  // Shared and locked.
  // The run's conversation (conversation.hpp); a tool holds its lock for a whole
  // attach-and-turn sequence.
  std::shared_ptr<SharedConversation> conversation = std::make_shared<SharedConversation>();
  std::shared_ptr<SharedUsageLedger> ledger = std::make_shared<SharedUsageLedger>();

  // Flags the tools read.
  bool read_only = false;
  bool differential_corroboration = false;
  bool corroboration_text = false;

  // The instruction text of the run's model calls.
  std::string model_instruction;
};

}  // namespace norva::recipe
