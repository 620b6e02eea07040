#include "norva-chat-host/src/reads_settings.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "norva-catalog/src/catalog.hpp"
#include "norva-credentials-service/src/connected_systems.hpp"
#include "norva-credentials-service/src/field_table.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference-service/src/registry_config.hpp"
#include "norva-inference/src/policy.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-processing/src/segmentation_settings.hpp"
#include "norva-recipe-check/src/capability.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<bool> boolean_word(std::string_view text) {
  for (std::string_view yes : {"1", "on", "yes", "true"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "no", "off", "false"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::optional<std::string> setting(const SettingMap& local, const SettingMap& catalog,
                                   std::string_view key) {
  if (auto it = local.find(key); it != local.end()) return it->second;
  if (auto it = catalog.find(key); it != catalog.end()) return it->second;
  return std::nullopt;
}

}  // namespace

RecipeGrantLists read_recipe_grant_lists(const std::optional<std::string>& stored) {
  RecipeGrantLists lists;
  if (!stored) return lists;
  std::vector<std::string> entries;
  try {
    const json::Value value = json::parse(*stored);
    const json::Array* array = value.as_array();
    if (array == nullptr) return lists;
    for (const json::Value& entry : *array) {
      const json::String* text = entry.as_string();
      if (text == nullptr) return lists;
      entries.emplace_back(*text);
    }
  } catch (const std::exception&) {
    return lists;
  }
  constexpr std::string_view kMutate = "mutate-";
  for (const std::string& entry : entries) {
    if (auto grant = recipe_check::parse_recipe_capability(entry))
      lists.grants.insert(recipe_check::capability_name(*grant));
    if (entry.size() > kMutate.size() && entry.starts_with(kMutate))
      lists.mutate_connectors.insert(entry.substr(kMutate.size()));
  }
  return lists;
}

CorroborationFlags read_corroboration_flags(const SettingMap& local, const SettingMap& catalog) {
  auto value = [&](std::string_view key) { return setting(local, catalog, key); };
  processing::RawSegmentationSettings raw;
  raw.segmentation_payload = value("segmentation_payload");
  raw.segmentation_ladder = value("segmentation_ladder");
  return read_corroboration_flags(processing::read_segmentation_mode(raw), local, catalog);
}

CorroborationFlags read_corroboration_flags(const processing::SegmentationSettings& mode,
                                            const SettingMap& local, const SettingMap& catalog) {
  auto value = [&](std::string_view key) { return setting(local, catalog, key); };
  CorroborationFlags flags;
  flags.differential_corroboration = mode.ladder == processing::SegmentationLadder::Transcribed;
  if (auto stored = value("differential_corroboration")) {
    if (auto word = boolean_word(*stored)) flags.differential_corroboration = *word;
  }
  const std::optional<std::string> text = value("corroboration_text");
  const bool text_on = text && boolean_word(*text) == std::optional<bool>(true);
  flags.corroboration_text = text_on || !flags.differential_corroboration;
  return flags;
}

std::optional<UserRecord> effective_user_record() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_name == nullptr) return std::nullopt;
    break;
  }
  UserRecord record;
  record.name = entry.pw_name;
  if (entry.pw_gecos != nullptr) record.full_name = std::string(entry.pw_gecos);
  return record;
}

std::optional<recipe_check::OsUser> os_user_from(const std::optional<UserRecord>& record) {
  if (!record || !json::is_valid_utf8(record->name) || trim(record->name).empty())
    return std::nullopt;
  recipe_check::OsUser user;
  user.account = record->name;
  if (record->full_name && json::is_valid_utf8(*record->full_name)) {
    const std::string_view full = *record->full_name;
    const std::string_view shown = trim(full.substr(0, full.find(',')));
    if (!shown.empty() && shown != user.account) user.display_name = std::string(shown);
  }
  return user;
}

bool probe_credential(const chat::CredentialKey& entry, bool& secret_store_failed,
                      const RequirementProbeParts& parts) {
  if (!entry.key) return parts.has_policy_details();
  const std::string& key = *entry.key;
  const bool sealed =
      credentials_service::lookup_connected_field(key) == credentials_service::Protection::Sealed;
  if (!(sealed && secret_store_failed)) {
    try {
      if (auto value = parts.read_value(key); value && !trim(*value).empty()) return true;
    } catch (const std::exception& e) {
      parts.warn(key, norva::exception_text(e));
      if (sealed) secret_store_failed = true;
    }
  }
  if (entry.env && parts.environment != nullptr) {
    if (auto value = parts.environment->get(*entry.env);
        value && json::is_valid_utf8(*value) && !trim(*value).empty())
      return true;
  }
  return false;
}

std::optional<std::string> read_connected_value(sdk::NorvaKit& kit, std::string_view key) {
  if (credentials_service::is_outside_table_value(key)) {
    // As HQ provisioned it, else the kit's own runtime-state value.
    std::optional<std::string> provisioned = inference_service::get_runtime_setting(kit, key, {});
    if (provisioned) return provisioned;
    try {
      return kit.runtime_state().get_runtime_state_value(key);
    } catch (const runtime_state::RuntimeStateError&) {
      throw sdk::SdkError::wrap(sdk::SdkErrorKind::RuntimeState, std::current_exception());
    }
  }
  credentials_service::VaultOperations operations(credentials_service::process_credential_places());
  credentials_service::ConnectedSystems systems(operations, kit);
  return systems.get_connected_value(key);
}

namespace {

constexpr std::string_view kRequirementsTarget = "norva_chat_host::requirements";

// The process's first failure to read the secret store in a requirement probe, and whether it
// has been reported.
class StoreFailures {
 public:
  void note(std::string_view error) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (!first_) first_ = std::string(error);
  }
  // The failure, the first time it is asked for; none before a failure and after that.
  std::optional<std::string> take_unreported() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (!first_ || reported_) return std::nullopt;
    reported_ = true;
    return first_;
  }

 private:
  Mutex mutex_;
  std::optional<std::string> first_ GUARDED_BY(mutex_);
  bool reported_ GUARDED_BY(mutex_) = false;
};

StoreFailures& store_failures() {
  static NoDestructor<StoreFailures> failures;
  return *failures;
}

}  // namespace

void report_hidden_tools(const chat::ToolRegistry& registry) {
  if (!sdk::log_enabled(kRequirementsTarget, sdk::LogLevel::Info)) return;
  const std::optional<std::string> error = store_failures().take_unreported();
  if (!error) return;
  // The tools hidden for want of a credential the probe reads by its setting key.
  const std::vector<std::string> hidden = registry.tools_missing_credentials(
      [](const chat::CredentialKey& entry) { return entry.key.has_value(); });
  sdk::log_info(kRequirementsTarget,
                "the secret store cannot be read ({}); the tools that need a credential kept "
                "there are hidden: {}",
                *error,
                hidden.empty() ? std::string("none") : fmt::format("{}", fmt::join(hidden, ", ")));
}

bool probe_requirement(sdk::NorvaKit& kit, const chat::CredentialKey& entry,
                       bool& secret_store_failed) {
  RequirementProbeParts parts;
  parts.has_policy_details = [&kit] {
    try {
      sdk::probe_sdk_state_lock(kit.state);
      return catalog::CatalogService::for_kit(kit).policy_details_product();
    } catch (const std::exception&) {
      return false;
    }
  };
  parts.read_value = [&kit](std::string_view key) -> std::optional<std::string> {
    // A provider's API key is an inference setting (or a provisioned secret), which the
    // Connected Systems values do not hold.
    for (const inference::InferenceProviderId provider : inference::kAllProviders) {
      if (inference::provider_key_setting(provider) != std::optional<std::string_view>(key))
        continue;
      std::string found =
          inference_service::read_provider_api_key(kit, kit.runtime_state(), provider, {});
      if (found.empty()) return std::nullopt;
      return found;
    }
    return read_connected_value(kit, key);
  };
  parts.warn = [](std::string_view key, std::string_view error) {
    sdk::log_debug(kRequirementsTarget,
                   "requirement probe: secret store read failed; gated tools hidden this turn "
                   "key={} error={}",
                   key, error);
    store_failures().note(error);
  };
  parts.environment = &platform::process_environment();
  return probe_credential(entry, secret_store_failed, parts);
}

}  // namespace norva::chat_host
