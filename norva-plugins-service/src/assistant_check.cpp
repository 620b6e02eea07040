/*
 * Decides whether the configured assistant can run here, and answers with the id of a user
 * assistant or with a ReadinessError. check_assistant_readiness first tries to put the plugin in
 * place, from a development folder or else from the HQ catalog, then looks it up, checks that it
 * is signed, and finds or creates a user assistant on it. The WorkspaceReadinessState passed in
 * carries flags and the time of the last failure from call to call, which spaces out new attempts.
 * Failures turn into answers, except for a poisoned lock, which is thrown on to the caller.
 */
#include "norva-plugins-service/src/assistant_check.hpp"

#include <fmt/format.h>

#include "norva-chat-sessions/src/assistants/errors.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-plugins-service/src/plugin_errors.hpp"
#include "norva-plugins-service/src/service.hpp"
#include "norva-plugins/src/import.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::plugins_service {

namespace fs = std::filesystem;
using hq_sync::ReadinessError;

namespace {

constexpr std::string_view kLogTarget = "norva_plugins_service::readiness";
constexpr uint64_t kCatalogTimeoutMs = 15000;

ReadinessError readiness_answer(std::string_view code, std::string_view message) {
  return ReadinessError{std::string(code), std::string(message)};
}

ReadinessError plugin_unavailable_answer() {
  return readiness_answer("plugin_unavailable",
                          "This assistant's plugin is not installed here yet.");
}

ReadinessError dev_folder_answer() {
  return readiness_answer("plugin_unavailable",
                          "This assistant's plugin folder could not be installed.");
}

// The details go to the log only; the answer carries a general message.
ReadinessError unknown_assistant_answer(const std::string& error, std::string_view plugin_key) {
  sdk::log_warn(kLogTarget, "readiness: assistant: {} plugin_key={}", error, plugin_key);
  return readiness_answer("unknown_assistant", "This assistant could not be set up here.");
}

// A poisoned state lock is not an answer: it ends the readiness call.
void rethrow_poisoned(const sdk::SdkError& e) {
  // A bare throw passes on the exception being handled with its full type. It needs an active
  // exception, so call this only from inside a catch block.
  if (e.kind() == sdk::SdkErrorKind::PoisonedLock) throw;
}

// Installs the development folder as an unsigned local plugin; the failure's text, or none.
std::optional<std::string> install_dev_folder(sdk::NorvaKit& kit, const fs::path& config_dir,
                                              const fs::path& folder, std::string_view key) {
  const fs::path dev = config_dir / "plugins" / "dev";
  fs::path file;
  try {
    std::error_code ec;
    fs::create_directories(dev, ec);
    if (ec) return ec.message();
    plugins::PluginContent content = plugins::read_plugin_folder(folder);
    // A new name for each attempt, so a file left by an earlier one is never in the way.
    file = dev / (kit.env().new_uuid() + ".norvapl");
    plugins::write_plugin_file(std::move(content), file, kit.env(), nullptr);
    const PluginRecord record =
        with_plugin_errors([&] { return install_plugin(kit, file, false); });
    std::optional<std::string> failure;
    // Installing some other plugin doesn't help the assistant, which is looked up by `key`, so
    // this counts as a failure.
    if (record.key != key) {
      failure = fmt::format("the folder is plugin '{}', not the configured '{}'", record.key, key);
    }
    // The packed file was only needed for the install. A failed deletion doesn't change the
    // result.
    fs::remove(file, ec);
    return failure;
  } catch (const plugins::PluginError& e) {
    std::error_code ec;
    // The path is still empty if reading the folder failed, and then there is nothing to delete.
    if (!file.empty()) fs::remove(file, ec);
    return plugins::plugin_error_text(e);
  } catch (const sdk::SdkError& e) {
    rethrow_poisoned(e);
    std::error_code ec;
    if (!file.empty()) fs::remove(file, ec);
    return std::string(e.what());
  }
}

}  // namespace

// True when there is no recorded failure or the last one is at least 60 seconds old. The time is
// cut to whole seconds, so 59.9 seconds count as 59 and it isn't due yet. The monotonic clock
// keeps changes of the system time out of this.
bool plugin_retry_due(const hq_sync::WorkspaceReadinessState& state, const platform::Env& clock) {
  if (!state.plugin_failure_at) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(
             clock.monotonic_now() - *state.plugin_failure_at) >= std::chrono::seconds(60);
}

hq_sync::AssistantCheckOutcome check_assistant_readiness(
    sdk::NorvaKit& kit, const hq_sync::ConfiguredAssistant& assistant, const fs::path& config_dir,
    hq_sync::WorkspaceReadinessState& state, const std::optional<hq_sync::ReadinessHq>& hq,
    const std::optional<fs::path>& dev_folder, const platform::Env& clock) {
  const std::string& key = assistant.plugin_key;

  // A development folder takes precedence: with one set, the HQ catalog isn't asked at all.
  if (dev_folder) {
    if (!state.dev_plugin_installed) {
      // Within the waiting time the earlier failure is answered again without another install.
      if (!plugin_retry_due(state, clock)) return dev_folder_answer();
      sdk::log_warn(kLogTarget,
                    "NORVA_DEV_PLUGIN_DIR: running the assistant on the unsigned plugin at {}",
                    dev_folder->string());
      if (std::optional<std::string> failure =
              install_dev_folder(kit, config_dir, *dev_folder, key)) {
        sdk::log_warn(kLogTarget, "readiness: dev plugin: {}", *failure);
        state.plugin_failure_at = clock.monotonic_now();
        return dev_folder_answer();
      }
      // Later calls with this state skip the install, so changes in the folder aren't picked up
      // while the flag stays set.
      state.dev_plugin_installed = true;
      state.plugin_failure_at.reset();
    }
  } else if (hq) {
    bool installed = false;
    // After a sync the local lookup is skipped and `installed` stays false, so the catalog is
    // asked even for a plugin that is already here. That is how a new version gets noticed.
    if (!state.synced_since_plugin_check) {
      try {
        installed = with_plugin_errors([&] { return get_plugin(kit, key); }).has_value();
      } catch (const sdk::SdkError& e) {
        // Any other lookup error leaves `installed` false, and the catalog is tried.
        rethrow_poisoned(e);
      }
    }
    if (!installed && plugin_retry_due(state, clock)) {
      try {
        const sdk::HqConnection connection{hq->address, hq->token, kCatalogTimeoutMs};
        with_plugin_errors([&] {
          const ResolvedPlugin entry = fetch_plugin_catalog_entry(key, connection, kit.env());
          const std::optional<PluginRecord> current = get_plugin(kit, key);
          // Any difference in version leads to an install, not just a higher one: with 1.2 here
          // and 1.1 in the catalog, 1.1 is installed.
          if (!current || current->version != entry.entry.version) {
            install_plugin_from_catalog(kit, key, entry, connection);
          }
        });
        // Cleared only after success, so a failed attempt leaves the flag set and the catalog is
        // asked again once a retry is due.
        state.synced_since_plugin_check = false;
        state.plugin_failure_at.reset();
      } catch (const sdk::SdkError& e) {
        rethrow_poisoned(e);
        sdk::log_warn(kLogTarget, "readiness: catalog install: {}", e.what());
        // No answer is returned here: a plugin installed earlier can still serve the assistant,
        // and the lookup below decides.
        state.plugin_failure_at = clock.monotonic_now();
      }
    }
  }

  // The plugin itself.
  std::optional<PluginRecord> plugin;
  try {
    plugin = with_plugin_errors([&] { return get_plugin(kit, key); });
  } catch (const sdk::SdkError& e) {
    rethrow_poisoned(e);
    sdk::log_warn(kLogTarget, "readiness: {}", e.what());
    return plugin_unavailable_answer();
  }
  if (!plugin) return plugin_unavailable_answer();
  // The plugin from a development folder is installed unsigned, so the signature is demanded only
  // without one.
  if (plugin->trust.kind != "signed" && !dev_folder) {
    return readiness_answer("plugin_unsigned",
                            "This assistant's plugin is not signed by Merivane.");
  }

  // The user assistant on it: the first in listing order, or a new one.
  try {
    const std::vector<chat_sessions::UserAssistant> listed = chat_sessions::with_assistant_errors(
        [&] { return chat_sessions::list_user_assistants(kit); });
    for (const chat_sessions::UserAssistant& existing : listed) {
      // Reusing a match keeps repeated checks from creating a new assistant each time.
      if (existing.plugin_key == key) return existing.id;
    }
  } catch (const sdk::SdkError& e) {
    rethrow_poisoned(e);
    return unknown_assistant_answer(e.what(), key);
  }
  // Reached only when no listed assistant uses this plugin. The configured name is used just for
  // the new one; an existing assistant keeps its own.
  try {
    chat_sessions::UserAssistantDraft draft;
    draft.name = assistant.name;
    draft.plugin_key = key;
    return chat_sessions::with_assistant_errors(
               [&] { return chat_sessions::create_user_assistant(kit, std::move(draft)); })
        .id;
  } catch (const sdk::SdkError& e) {
    rethrow_poisoned(e);
    return unknown_assistant_answer(e.what(), key);
  }
}

}  // namespace norva::plugins_service
