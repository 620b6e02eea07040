// The host's workstation reads (recipe_check::WorkstationHost): the operating-system user and
// the recipe run settings (grants, the connectors granted changes, the corroboration switches).
//
// Both never fail: unreadable settings keep their defaults, a poisoned kit state answers nothing
// (or the defaults). No lock is held: the stores serialise themselves.
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

namespace {

class KitWorkstationHost final : public recipe_check::WorkstationHost, HostPart {
 public:
  using HostPart::HostPart;

  recipe_check::RecipeRunSettings recipe_run_settings(std::stop_token stop) override;
  std::optional<recipe_check::OsUser> host_os_user(std::stop_token stop) override;
};

}  // namespace

std::optional<recipe_check::OsUser> KitWorkstationHost::host_os_user(std::stop_token) {
  try {
    sdk::probe_sdk_state_lock(kit_->state);
    if (!kit_->config().os_identity) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return os_user_from(effective_user_record());
}

recipe_check::RecipeRunSettings KitWorkstationHost::recipe_run_settings(std::stop_token) {
  recipe_check::RecipeRunSettings settings;
  settings.corroboration_text = true;
  try {
    sdk::probe_sdk_state_lock(kit_->state);
    runtime_state::RuntimeStateStore* runtime = kit_->stores().runtime_state.get();
    catalog::CatalogStore* hq = kit_->stores().catalog.get();
    try {
      SettingMap local;
      SettingMap from_catalog;
      for (std::string_view key : kCorroborationSettingKeys) {
        if (runtime != nullptr) {
          if (auto value = runtime->get_runtime_state_value(key))
            local.emplace(std::string(key), std::move(*value));
        }
        if (hq != nullptr) {
          if (auto row = hq->read_catalog_setting(key))
            from_catalog.emplace(std::string(key), std::move(row->value));
        }
      }
      const CorroborationFlags flags = read_corroboration_flags(local, from_catalog);
      settings.differential_corroboration = flags.differential_corroboration;
      settings.corroboration_text = flags.corroboration_text;
    } catch (const std::exception&) {
      // Unreadable settings keep the defaults.
    }
    std::optional<std::string> stored;
    if (runtime != nullptr) {
      try {
        stored = runtime->get_runtime_state_value("recipeGrants");
      } catch (const std::exception&) {
      }
    }
    RecipeGrantLists lists = read_recipe_grant_lists(stored);
    settings.grants = std::move(lists.grants);
    settings.mutate_connectors = std::move(lists.mutate_connectors);
  } catch (const std::exception&) {
    // The kit state is poisoned.
  }
  return settings;
}

void serve_workstation(KitChatHost& host) {
  host.provide<recipe_check::WorkstationHost>(std::make_shared<KitWorkstationHost>(host));
}

}  // namespace norva::chat_host
