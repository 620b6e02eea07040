// A workspace in a temporary folder with the notebook index, the catalog and the runtime state,
// a directory of user assistants, plugins and feature manifests held by the test, and writers of
// catalog agents, the inference policy and installed feature notebooks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_service::testing {

inline constexpr std::string_view kWrittenAt = "2026-01-02T03:04:05.006Z";

// The records the test puts in place of the kit's owners.
class TestDirectory final : public AgentDirectory {
 public:
  std::map<std::string, UserAssistant, std::less<>> assistants;
  std::map<std::string, PluginHandle, std::less<>> plugins;
  std::map<std::string, FeatureManifest, std::less<>> manifests;

  std::optional<UserAssistant> find_user_assistant(sdk::NorvaKit&,
                                                   std::string_view id) const override {
    const auto found = assistants.find(id);
    if (found == assistants.end()) return std::nullopt;
    return found->second;
  }
  PluginHandle load_installed_plugin(sdk::NorvaKit& kit, std::string_view key) const override {
    const auto found = plugins.find(key);
    if (found == plugins.end()) return AgentDirectory::load_installed_plugin(kit, key);
    return found->second;
  }
  std::optional<FeatureManifest> read_feature_manifest(sdk::NorvaKit&,
                                                       std::string_view id) const override {
    const auto found = manifests.find(id);
    if (found == manifests.end()) return std::nullopt;
    return found->second;
  }
};

inline UserAssistant user_assistant(std::string id, std::string base,
                                    std::optional<std::string> plugin_key = std::nullopt) {
  UserAssistant assistant;
  assistant.id = std::move(id);
  assistant.name = "Ada";
  assistant.base_agent_key = std::move(base);
  assistant.plugin_key = std::move(plugin_key);
  return assistant;
}

inline PluginHandle plugin(std::string key, std::string base = "general-assistant",
                           std::optional<std::string> model = std::nullopt, bool voice = false) {
  auto file = std::make_shared<PluginFile>();
  file->manifest.key = std::move(key);
  file->manifest.base_agent_key = std::move(base);
  file->manifest.model = std::move(model);
  file->manifest.voice = voice;
  return file;
}

// The display text of the kit error that `body` throws, or "no error".
template <class Body>
std::string error_text(Body&& body) {
  try {
    body();
  } catch (const sdk::SdkError& error) {
    return std::string(sdk::sdk_error_kind_name(error.kind())) + ": " + error.what();
  }
  return "no error";
}

// How often `needle` occurs in `text`.
inline size_t count_of(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

class AgentsTest : public ::testing::Test {
 protected:
  // `env` none: the process's clocks; a test hands in a platform::ManualEnv to drive them.
  explicit AgentsTest(std::shared_ptr<platform::Env> env = nullptr) {
    (void)sdk::testing::log_file();
    sdk::NorvaKitOptions options;
    options.config_dir = (dir.path() / "app").string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    kit = sdk::open_norva_kit(
        options,
        {.operator_lines = [](std::string_view) {}, .start_logging = [] {}, .env = std::move(env)});
    set_agent_directory(*kit, directory);
  }

  void add_agent(std::string_view key, std::string_view persona) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) "
          "VALUES (?1, ?1, ?1, ?2, ?3)",
          key, persona, kWrittenAt);
    });
  }
  void set_policy(std::string_view policy) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES "
          "('inference_policy', ?1, ?2, 'hq')",
          policy, kWrittenAt);
    });
  }
  void set_state(std::string_view key, std::string_view value) {
    kit->runtime_state().upsert_runtime_state_value(key, value, kWrittenAt);
  }
  // A provider key and the catalog's policy that send the kit's model calls to a fake Anthropic
  // service at `base_url`.
  void use_fake_anthropic(std::string_view base_url) {
    set_state("anthropic_api_key", "sk-ant-turn-0123456789");
    set_policy(R"({"activeProvider":"anthropic","providers":{"anthropic":{"baseURL":")" +
               std::string(base_url) + R"(/v1"}}})");
  }
  // A chat session's file in the kit's chats folder, made at `made_at`; answers it open.
  notebook_file::NotebookDb create_chat_session(const std::string& id, std::string_view made_at) {
    std::filesystem::create_directories(kit->chats_dir());
    auto session =
        notebook_file::NotebookDb::open(kit->chats_dir() / (id + ".norvanb"), kit->env());
    session.insert_notebook_meta(
        {id, "Chat", "staging", 0, 0, 0, std::string(made_at), std::string(made_at)});
    return session;
  }

  // A workspace notebook named `name` with these metadata values; answers its id.
  std::string notebook(std::string_view name, const std::map<std::string, std::string>& metadata) {
    const std::string id =
        notebooks::notebooks_registry(*kit).create_notebook(name, std::nullopt).id;
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit, id);
    notebook_file::NotebookMetadata stored = db.select_notebook_meta_metadata();
    for (const auto& [key, value] : metadata) stored[key] = value;
    db.update_notebook_meta_metadata(stored, std::string(kWrittenAt));
    return id;
  }
  // An installed feature notebook claiming `kind`, with a manifest.
  std::string feature_notebook(std::string_view name, std::string_view kind,
                               std::map<std::string, std::string> metadata = {},
                               std::string_view examples = "[]") {
    metadata.emplace("norva.feature.kind", kind);
    metadata.emplace("norva.feature.requiredToolProfile", "briefing-v1");
    const std::string id = notebook(name, metadata);
    directory->manifests[id] = FeatureManifest{
        std::string(name) + " persona", std::string(name) + " contract", std::string(examples)};
    return id;
  }

  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::shared_ptr<TestDirectory> directory = std::make_shared<TestDirectory>();
};

}  // namespace norva::chat_service::testing
