#include "norva-plugins-service/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::plugins_service {

using json::defaulted;
using json::field;

const json::RecordDesc& record_desc(const KeyParams*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<KeyParams>("KeyParams", {field<&KeyParams::key>("key")}));
  return *d;
}

const json::RecordDesc& record_desc(const PathParams*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<PathParams>("PathParams", {field<&PathParams::path>("path")}));
  return *d;
}

const json::RecordDesc& record_desc(const CatalogInstallParams*) {
  using T = CatalogInstallParams;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "CatalogInstallParams", {field<&T::key>("key"), field<&T::hq>("", json::flatten)}));
  return *d;
}

const json::RecordDesc& record_desc(const PluginTrustJson*) {
  using T = PluginTrustJson;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "PluginTrust",
      {field<&T::kind>("kind"), field<&T::key_id>("key_id", json::optional_omitted)}));
  return *d;
}

const json::RecordDesc& record_desc(const PluginRecord*) {
  using T = PluginRecord;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("PluginRecord", {
                                          field<&T::key>("key"),
                                          field<&T::name>("name"),
                                          field<&T::description>("description"),
                                          field<&T::version>("version"),
                                          field<&T::tint>("tint"),
                                          field<&T::icon>("icon"),
                                          field<&T::base_agent_key>("baseAgentKey"),
                                          field<&T::sha256>("sha256"),
                                          field<&T::trust>("trust"),
                                          field<&T::path>("path"),
                                          field<&T::installed_at>("installedAt"),
                                          field<&T::grants>("grants"),
                                          field<&T::skills>("skills"),
                                      }));
  return *d;
}

const json::RecordDesc& record_desc(const PluginCatalogEntry*) {
  using T = PluginCatalogEntry;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "PluginCatalogEntry", {
                                field<&T::key>("key"),
                                field<&T::name>("name"),
                                field<&T::description>("description", defaulted),
                                field<&T::version>("version"),
                                field<&T::base_agent_key>("baseAgentKey", defaulted),
                                field<&T::size_bytes>("sizeBytes", defaulted),
                                field<&T::min_app_version>("minAppVersion", defaulted),
                                field<&T::signer_key_id>("signerKeyId", defaulted),
                                field<&T::published_at>("publishedAt", defaulted),
                            }));
  return *d;
}

const json::RecordDesc& record_desc(const PluginCatalogList*) {
  using T = PluginCatalogList;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("Listing", {field<&T::plugins>("plugins", defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const ResolvedPlugin*) {
  using T = ResolvedPlugin;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("ResolvedPlugin", {
                                            field<&T::entry>("", json::flatten),
                                            field<&T::download_url>("downloadUrl"),
                                            field<&T::sha256>("sha256"),
                                            field<&T::visibility>("visibility", json::defaulted),
                                        }));
  return *d;
}

const json::RecordDesc& record_desc(const PluginCatalogListing*) {
  using T = PluginCatalogListing;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "PluginCatalogListing", {
                                  field<&T::entry>("", json::flatten),
                                  field<&T::installed_version>("installedVersion", json::optional),
                                  field<&T::update_available>("updateAvailable"),
                              }));
  return *d;
}

}  // namespace norva::plugins_service
