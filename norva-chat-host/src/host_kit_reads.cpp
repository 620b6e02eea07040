// The host's reads of the institution, catalog and lending settings; recipe settings, the
// operating-system user, connected values and outbound HTTP.
//
// The reads go to the stores, which serialise themselves, after a look at the kit state's
// poisoned flag (no lock is taken); the lending values are copies out of the kit's
// LendingOverrides slot. A kit error crosses as its text, a store error keeps its own; the
// lending values, the user and the recipe settings never fail and answer nothing (or their
// defaults) instead.
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/src/lending_overrides.hpp"
#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-credentials-service/src/field_table.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

namespace {

// Runs `read`, turning the system's errors into host errors with their display texts.
template <class F>
auto as_host_error(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const chat::HostError&) {
    throw;
  } catch (const norva::Error& e) {
    throw chat::HostError(e.message());
  }
}

// A runtime-state value that is present and not empty.
std::optional<std::string> filled_state_value(runtime_state::RuntimeStateStore& store,
                                              std::string_view key) {
  std::optional<std::string> value = store.get_runtime_state_value(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// A copy of one lending value; none when the kit state is poisoned.
template <class T>
T lending_value(sdk::NorvaKit& kit, T LendingOverrides::*member) {
  if (kit.state.lock.poisoned()) return T();
  LendingOverrides& overrides = kit.slot<LendingOverrides>();
  const MutexLock lock(overrides.mutex);
  return overrides.*member;
}

}  // namespace

std::vector<catalog::TaxonomyTerm> KitChatHost::host_document_types(std::stop_token stop) {
  return host_taxonomy_terms("document_type", std::move(stop));
}

std::vector<catalog::TaxonomyTerm> KitChatHost::host_taxonomy_terms(std::string_view scope,
                                                                    std::stop_token) {
  return as_host_error([&] {
    sdk::probe_sdk_state_lock(kit_->state);
    catalog::CatalogService service(&kit_->catalog(), nullptr);
    std::optional<catalog::TaxonomyWithTerms> chosen = service.taxonomy_by_scope(scope);
    if (!chosen) return std::vector<catalog::TaxonomyTerm>();
    // The stored terms (aliases as their stored text), in the catalog's term order.
    return service.taxonomy_terms(chosen->taxonomy.id);
  });
}

std::optional<std::string> KitChatHost::host_report_template(std::string_view template_id,
                                                             std::stop_token) {
  return as_host_error([&]() -> std::optional<std::string> {
    sdk::probe_sdk_state_lock(kit_->state);
    // Inactive templates too: a recipe may still name one.
    std::optional<catalog::ReportTemplate> row = kit_->catalog().get_report_template(template_id);
    if (!row) return std::nullopt;
    return std::move(row->content);
  });
}

std::optional<chat::InstitutionMemoryEntry> KitChatHost::host_institution_memory(std::stop_token) {
  return as_host_error([&]() -> std::optional<chat::InstitutionMemoryEntry> {
    sdk::probe_sdk_state_lock(kit_->state);
    runtime_state::RuntimeStateStore* runtime = kit_->stores().runtime_state.get();
    if (runtime == nullptr) return std::nullopt;
    std::optional<std::string> institution = filled_state_value(*runtime, "institutionId");
    // A workstation that Norva HQ deprovisioned keeps no institution memory, as it keeps no
    // institution configuration.
    if (filled_state_value(*runtime, "deauthorizedAt")) return std::nullopt;
    if (!institution) return std::nullopt;
    chat::InstitutionMemoryEntry entry;
    entry.memory_json = kit_->catalog().get_institution_memory(*institution);
    entry.institution_id = std::move(*institution);
    return entry;
  });
}

std::optional<json::Value> KitChatHost::host_institution_profile(std::string_view product_key,
                                                                 std::string_view member_key,
                                                                 std::stop_token) {
  return as_host_error([&]() -> std::optional<json::Value> {
    sdk::probe_sdk_state_lock(kit_->state);
    runtime_state::RuntimeStateStore* runtime = kit_->stores().runtime_state.get();
    if (runtime == nullptr) return std::nullopt;
    std::optional<std::string> institution = filled_state_value(*runtime, "institutionId");
    if (filled_state_value(*runtime, "deauthorizedAt")) return std::nullopt;
    if (!institution) return std::nullopt;
    catalog::CatalogStore& store = kit_->catalog();
    std::optional<catalog::CatalogProduct> product = store.find_product_by_key(product_key);
    if (!product || !product->active) return std::nullopt;
    std::optional<catalog::InstitutionProductConfig> row =
        store.get_institution_product_config(*institution, product->product_id);
    if (!row) return std::nullopt;
    json::Value config = json::parse(row->config);
    const json::Value* member = config.find(member_key);
    if (member == nullptr) return std::nullopt;
    return *member;
  });
}

std::optional<json::Value> KitChatHost::host_sample_rate_sheet(std::stop_token) {
  return lending_value(*kit_, &LendingOverrides::sample_rate_sheet);
}

std::optional<json::Value> KitChatHost::host_posted_rate_sheet(std::stop_token) {
  return lending_value(*kit_, &LendingOverrides::posted_rate_sheet);
}

std::optional<json::Value> KitChatHost::host_posted_los_setup(std::stop_token) {
  return lending_value(*kit_, &LendingOverrides::posted_los_setup);
}

std::optional<json::Value> KitChatHost::host_sample_los_setup(std::stop_token) {
  return lending_value(*kit_, &LendingOverrides::sample_los_setup);
}

chat::LosProviderSetting KitChatHost::host_los_provider(std::stop_token) {
  return lending_value(*kit_, &LendingOverrides::los_provider);
}

// ---- workstation settings ----------------------------------------------------------------------

std::optional<chat::OsUser> KitChatHost::host_os_user(std::stop_token) {
  try {
    sdk::probe_sdk_state_lock(kit_->state);
    if (!kit_->config().os_identity) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return os_user_from(effective_user_record());
}

chat::RecipeRunSettings KitChatHost::recipe_run_settings(std::stop_token) {
  chat::RecipeRunSettings settings;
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

std::optional<std::string> KitChatHost::host_connected_value(std::string_view key,
                                                             std::stop_token) {
  return as_host_error([&]() -> std::optional<std::string> {
    // Only Connected Systems fields are read; the service refuses every other name (provisioned
    // secrets, provider keys) before it touches anything.
    if (!credentials_service::lookup_connected_field(key)) return read_connected_value(*kit_, key);
    // Vault and keychain access may wait long: it runs on the blocking pool.
    return dispatch::run_blocking(
        [kit = kit_, name = std::string(key)] { return read_connected_value(*kit, name); });
  });
}

// ---- outbound HTTP -----------------------------------------------------------------------------

chat::HttpReply KitChatHost::host_connector_http_client(const chat::ConnectorHttpRequest& request,
                                                        std::stop_token stop) {
  ConnectorExchange exchange{request.method, request.url, request.headers, request.body,
                             request.connection_flag};
  return connector_http(exchange, process_extra_ca_bundle(), platform::process_environment(),
                        host_env(), std::move(stop));
}

chat::HttpReply KitChatHost::host_fetch_url(std::string_view url, std::stop_token stop) {
  return recipe_fetch(url, FetchRules(), system_resolver(), platform::process_environment(),
                      host_env(), std::move(stop));
}

chat::HttpReply KitChatHost::host_connector_http_bytes(
    const chat::ConnectorHttpBytesRequest& request, std::stop_token stop) {
  ConnectorExchange exchange{request.method, request.url, request.headers,
                             std::string(request.body.begin(), request.body.end()),
                             request.connection_flag};
  return connector_http(exchange, process_extra_ca_bundle(), platform::process_environment(),
                        host_env(), std::move(stop));
}

}  // namespace norva::chat_host
