// The planning scan of a zone import: which accounts of a zone folder get a new notebook, which
// notebooks lack some of their documents, which accounts are imported already or being imported
// now, and which listed accounts the folder has no documents for. Writes nothing.
//
// A notebook belongs to an account of a zone when its metadata holds the zone origin
// (kZoneOriginKey) that the import wrote when it made the notebook; a notebook in the trash
// belongs to none. A document is in its notebook when a staged file of that name is.
//
// Threads: any; blocks on the walk and on the notebooks it opens. The walk runs on the run
// time's blocking pool when the caller runs under one (a call-pool or worker thread), else on
// the caller's thread.
//
// Errors: ImportZoneError for the zone and folder refusals; SdkError and the notebook
// components' errors for the stores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-import-zones/src/walk.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::import_zones {

// The notebook metadata key of the zone origin, the same object as the "zone_import" artifact:
// {"account", "createdAt", "subfolder", "zoneId", "zoneName"}, `created_at` the time of the
// import as platform::format_rfc3339_utc writes it.
inline constexpr std::string_view kZoneOriginKey = "norva.zoneImport";
json::Value zone_import_provenance(std::string_view zone_id, std::string_view zone_name,
                                   std::string_view subfolder, std::string_view account,
                                   std::string_view created_at);

// One account to fill: its key (zone_account_key), name, notebook when it has one, and the
// documents to stage into it.
struct AccountGroup {
  std::string key;
  std::string account;
  std::optional<std::string> notebook_id;
  std::vector<WalkedDocument> documents;
};

struct ZoneScan {
  ZoneImportPlan plan;
  std::vector<AccountGroup> groups;  // the accounts of plan.accounts, in that order
};

// The walk of a zone folder, on the blocking pool when there is a run time; a walk task that
// failed itself (the run time shut down) is the refusal "The zone scan stopped: {}".
FolderWalk walk_zone(const Zone& zone, const std::optional<std::string>& subfolder);

ZoneScan run_zone_scan(sdk::NorvaKit& kit, const ZoneImportRequest& request);

}  // namespace norva::import_zones
