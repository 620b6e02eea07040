// The host's import zones (import_zones::ZoneHost): the approved zones, the walk of a zone folder,
// the plan of an import and the import into notebooks, over document intake (norva-import-zones).
//
// All four refuse in a conversation with a notebook scope before anything else. The plan and
// the import answer an intake refusal word for word and any other failure with one generic
// text, after a warning in the log (map_import_error).
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-import-zones/src/importer.hpp"
#include "norva-import-zones/src/scan.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-import-zones/src/zones.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_host {

namespace {

using chat::HostError;

constexpr std::string_view kImportZones = "Import zones";
constexpr std::string_view kImportIntoNotebooks = "Importing into new notebooks";

class KitZoneHost final : public import_zones::ZoneHost, HostPart {
 public:
  using HostPart::HostPart;

  std::vector<import_zones::ZoneName> host_list_import_zones(std::stop_token stop) override;
  import_zones::ZoneFolderSummary host_preview_zone_folder(
      std::string_view zone, std::optional<std::string_view> subfolder,
      std::stop_token stop) override;
  import_zones::ZoneImportPlan host_plan_zone_import(const import_zones::ZoneImportRequest& request,
                                                     std::stop_token stop) override;
  import_zones::ZoneImportPlan host_import_into_notebooks(
      const import_zones::ZoneImportRequest& request, std::stop_token stop) override;
};

constexpr std::string_view kPreparationFailed =
    "The import could not be prepared on this computer; the app log has the details.";

// The zones, or the kit error's text.
std::vector<import_zones::Zone> load_zones(sdk::NorvaKit& kit) {
  try {
    return import_zones::load_import_zones_locked(kit);
  } catch (const sdk::SdkError& e) {
    throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
  }
}

// Runs an import step: an intake refusal keeps its words; anything else is logged and becomes
// the generic text.
template <class F>
import_zones::ZoneImportPlan map_import_error(F&& step) {
  try {
    return std::forward<F>(step)();
  } catch (const HostError&) {
    throw;
  } catch (const import_zones::ImportZoneError& e) {
    throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
  } catch (const std::exception& e) {
    sdk::log_warn("norva_chat_host::import_zones", "import zone: an import step failed error={}",
                  e.what());
    throw HostError(std::string(kPreparationFailed), chat::HostErrorKind::Failed,
                    std::current_exception());
  }
}

}  // namespace

std::vector<import_zones::ZoneName> KitZoneHost::host_list_import_zones(std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), kImportZones);
  std::vector<import_zones::ZoneName> names;
  for (import_zones::Zone& zone : load_zones(*kit_)) {
    names.push_back(import_zones::ZoneName{std::move(zone.id), std::move(zone.name)});
  }
  return names;
}

import_zones::ZoneFolderSummary KitZoneHost::host_preview_zone_folder(
    std::string_view zone, std::optional<std::string_view> subfolder, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), kImportZones);
  const std::vector<import_zones::Zone> zones = load_zones(*kit_);
  try {
    const import_zones::Zone& found = import_zones::find_import_zone(zones, zone);
    std::optional<std::string> folder;
    if (subfolder) folder = std::string(*subfolder);
    return import_zones::walk_zone(found, folder).summary;
  } catch (const import_zones::ImportZoneError& e) {
    throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
  }
}

import_zones::ZoneImportPlan KitZoneHost::host_plan_zone_import(
    const import_zones::ZoneImportRequest& request, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), kImportZones);
  return map_import_error([&] {
    import_zones::ZoneImportPlan plan = import_zones::run_zone_scan(*kit_, request).plan;
    plan.batch_limit = import_zones::read_import_batch_size(*kit_);
    return plan;
  });
}

import_zones::ZoneImportPlan KitZoneHost::host_import_into_notebooks(
    const import_zones::ZoneImportRequest& request, std::stop_token) {
  chat::refuse_in_scoped_conversation(scope_.get(), kImportIntoNotebooks);
  return map_import_error([&] { return import_zones::import_into_notebooks(kit_, request); });
}

void serve_import_zones(KitChatHost& host) {
  host.provide<import_zones::ZoneHost>(std::make_shared<KitZoneHost>(host));
}

}  // namespace norva::chat_host
