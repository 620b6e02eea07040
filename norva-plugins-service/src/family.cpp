#include "norva-plugins-service/src/family.hpp"

#include "norva-dispatch/src/replies.hpp"
#include "norva-json/src/record.hpp"
#include "norva-plugins-service/src/plugin_errors.hpp"
#include "norva-plugins-service/src/records.hpp"
#include "norva-plugins-service/src/service.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::plugins_service {

namespace {

std::string list(dispatch::Call& call) { return dispatch::reply(list_plugins(call.kit)); }

std::string get(dispatch::Call& call) {
  auto p = json::parse_params<KeyParams>(call.params);
  return dispatch::reply(get_plugin(call.kit, p.key));
}

std::string install(dispatch::Call& call) {
  auto p = json::parse_params<PathParams>(call.params);
  return dispatch::reply(install_plugin(call.kit, std::filesystem::path(p.path), false));
}

std::string install_from_catalog(dispatch::Call& call) {
  auto p = json::parse_params<CatalogInstallParams>(call.params);
  const ResolvedPlugin resolved = fetch_plugin_catalog_entry(p.key, p.hq, call.kit.env());
  return dispatch::reply(install_plugin_from_catalog(call.kit, p.key, resolved, p.hq));
}

std::string remove(dispatch::Call& call) {
  auto p = json::parse_params<KeyParams>(call.params);
  remove_plugin(call.kit, p.key);
  return dispatch::reply_null();
}

std::string catalog(dispatch::Call& call) {
  auto hq = json::parse_params<sdk::HqConnection>(call.params);
  return dispatch::reply(plugin_catalog(call.kit, hq));
}

constexpr dispatch::Method kMethods[] = {
    {"plugins.list", list},       {"plugins.get", get},
    {"plugins.install", install}, {"plugins.installFromCatalog", install_from_catalog},
    {"plugins.remove", remove},   {"plugins.catalog", catalog},
};

}  // namespace

const dispatch::FamilyTable kPluginsFamily{
    .name = "plugins", .json = kMethods, .translate = translate_plugin_errors};

}  // namespace norva::plugins_service
