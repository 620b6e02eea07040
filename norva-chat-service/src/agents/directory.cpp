/*
 * Supplies the standard answers to agent lookups and keeps, per kit, which directory gives them.
 * agent_directory returns the directory set in the kit's slot, or one standard instance shared by
 * all kits when the slot is null. Of the three standard lookups, the feature manifest is the one
 * that does real work: it queries the notebook file and unpacks the JSON answer.
 */
#include "norva-chat-service/src/agents/directory.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebook-file/src/raw_query.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_service {

namespace {

// The kit's directory in use; null means the standard one.
struct DirectorySlot {
  Mutex mutex;
  std::shared_ptr<const AgentDirectory> current GUARDED_BY(mutex);
};

std::shared_ptr<const AgentDirectory> standard_directory() {
  static const NoDestructor<std::shared_ptr<const AgentDirectory>> standard(
      std::make_shared<const AgentDirectory>());
  return *standard;
}

}  // namespace

std::optional<UserAssistant> AgentDirectory::find_user_assistant(sdk::NorvaKit&,
                                                                 std::string_view) const {
  return std::nullopt;
}

// The standard directory knows no plugins, so this throws for every key; an owner that has plugins
// overrides it.
PluginHandle AgentDirectory::load_installed_plugin(sdk::NorvaKit&,
                                                   std::string_view plugin_key) const {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Plugin,
                                 fmt::format("plugin '{}' is not installed", plugin_key));
}

std::optional<FeatureManifest> AgentDirectory::read_feature_manifest(
    sdk::NorvaKit& kit, std::string_view notebook_id) const {
  // Read through the guarded read-only connection of raw queries: nothing of the feature
  // notebook is written, and its own SQL cannot run.
  std::string answer;
  try {
    const std::filesystem::path path = notebooks::resolve_notebook_ref(kit, notebook_id).path();
    // The order of the columns fixes the cell indexes used below: 0 is persona, 1 is
    // prompt_context, 2 is example_prompts. Change both together.
    answer = notebook_file::raw_query_json(
        path, "SELECT persona, prompt_context, example_prompts FROM feature_manifest LIMIT 1", "[]",
        kit.env());
  } catch (const std::exception&) {
    return std::nullopt;  // no such notebook, no table, a file that does not read
  }
  const json::Value parsed = json::parse_text<json::Value>(answer);
  const json::Value* rows = parsed.find("rows");
  // A table without rows is treated like a missing manifest.
  if (rows == nullptr || !rows->as_array() || rows->as_array()->empty()) return std::nullopt;
  const json::Value& row = (*rows->as_array())[0];
  const json::Array* cells = row.as_array();
  if (cells == nullptr || cells->size() < 3) return std::nullopt;
  const json::String* persona = (*cells)[0].as_string();
  const json::String* context = (*cells)[1].as_string();
  // Persona and context must both be texts. A row such as ["p", "c", null] still gives a manifest,
  // with example_prompts left at its default, while [null, "c", "[]"] gives none.
  if (persona == nullptr || context == nullptr) return std::nullopt;
  FeatureManifest manifest;
  manifest.persona = std::string(persona->view());
  manifest.prompt_context = std::string(context->view());
  if (const json::String* prompts = (*cells)[2].as_string())
    manifest.example_prompts = std::string(prompts->view());
  return manifest;
}

std::shared_ptr<const AgentDirectory> agent_directory(sdk::NorvaKit& kit) {
  DirectorySlot& slot = kit.slot<DirectorySlot>();
  {
    const MutexLock lock(slot.mutex);
    // The copy is taken under the lock and shares ownership, so the caller's directory lives on
    // even if set_agent_directory replaces it a moment later.
    if (slot.current) return slot.current;
  }
  return standard_directory();
}

void set_agent_directory(sdk::NorvaKit& kit, std::shared_ptr<const AgentDirectory> directory) {
  DirectorySlot& slot = kit.slot<DirectorySlot>();
  const MutexLock lock(slot.mutex);
  // The former directory is released while the lock is held, and is destroyed here if no caller
  // still has a copy.
  slot.current = std::move(directory);
}

}  // namespace norva::chat_service
