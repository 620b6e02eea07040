// Import zones: the folders from which accounts are imported in batches, saved as a JSON list
// under the runtime-state key "importZones", and the process-wide list of running zone imports.
//
// The zone importer itself is not part of this system yet, so the activity list stays empty;
// its readers and the stop flag are here for it.
//
// Threads: any. Saved-list changes run under the kit's state lock; the activity list has a
// lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-json/src/record.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::hq_sync {

inline constexpr size_t kZoneNameLimit = 60;
inline constexpr size_t kZoneLimit = 50;
inline constexpr uint64_t kBatchSizeMin = 10;
inline constexpr uint64_t kBatchSizeMax = 500;
inline constexpr uint64_t kBatchSizeDefault = 50;

struct Zone {
  std::string id;
  std::string name;
  std::string root;
};
const json::RecordDesc& record_desc(const Zone*);

struct ZoneImportProgress {
  std::string id;
  std::string zone_name;
  std::string folder_name;
  uint64_t total = 0;
  uint64_t done = 0;
  uint64_t failed = 0;
  uint64_t skipped_documents = 0;
  bool stopped = false;
  bool cancelled = false;
  bool finished = false;
  std::string started_at;
};
const json::RecordDesc& record_desc(const ZoneImportProgress*);

// An import-zone refusal; what() is the sentence the user reads (the kit's ImportZone error).
class ImportZoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name trimmed, 1 to 60 characters without control or invisible formatting characters.
// Throws ImportZoneError.
std::string check_zone_name(std::string_view name);

// Why a zone folder cannot be imported from.
struct ZoneUnreachable {
  std::string path;
};
struct ZoneSubfolderNotPlain {};
struct ZoneNoSuchFolder {
  std::string path;
};
using ZoneFolderError = std::variant<ZoneUnreachable, ZoneSubfolderNotPlain, ZoneNoSuchFolder>;
std::string describe_zone_folder_error(const ZoneFolderError& error);
// The folder to import from: the zone's root, or the subfolder inside it.
std::variant<std::filesystem::path, ZoneFolderError> resolve_zone_path(
    const Zone& zone, const std::optional<std::string>& subfolder);

// The saved zones (empty without a runtime-state store; an unparsable list is stored aside
// under "importZones.unreadable" and read as empty).
std::vector<Zone> load_import_zones_locked(sdk::NorvaKit& kit);
// Appends the zone under the kit's state lock (50 at most, names unique without regard to
// case). Throws ImportZoneError, RuntimeStateDisabled or the store's error.
Zone add_import_zone_locked(sdk::NorvaKit& kit, Zone zone);
// Removes the zone with that id; true when one was removed.
bool update_import_zones(sdk::NorvaKit& kit, std::string_view id);

// The running and finished zone imports of the process, in the order they started.
std::vector<ZoneImportProgress> zone_import_activity();
// Tells the first unfinished import with that id to stop; true when one was found.
bool cancel_zone_import(std::string_view id);

// The stored batch size when it is a number from 10 to 500, else 50.
uint64_t read_import_batch_size(sdk::NorvaKit& kit);
// Stores the size (a null value for 50). Throws ImportZoneError outside 10 to 500.
uint64_t store_import_batch_size(sdk::NorvaKit& kit, uint64_t size);

// The current UTC time as RFC 3339 text ending in "+00:00", with the fewest fractional digits
// (0, 3, 6 or 9) that show it exactly.
std::string runtime_state_now();

}  // namespace norva::hq_sync
