// Import zones: the folders from which accounts are imported in batches, saved as a JSON list
// under the runtime-state key "importZones", the lookup of a zone by id or name, the folder an
// import reads, and the process-wide list of zone imports with their progress (the activity
// list), which the zone importer (importer.hpp) fills.
//
// Threads: any. Saved-list reads and changes run under the kit's lock of zone list changes (a
// slot of this component), a change from its read of the list to its write; the activity list
// has a lock of its own, held only while an entry is added, changed or read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::import_zones {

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
  std::optional<std::string> folder_name;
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

// Finds the zone by id (the reference trimmed), falling back to the first zone whose name matches
// it case-insensitively; throws ImportZoneError 'There is no import zone "{}".' with the trimmed
// reference.
const Zone& find_import_zone(const std::vector<Zone>& zones, std::string_view reference);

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
// The folder to import from: the zone's root, or the subfolder inside it. The subfolder is a
// relative path without ".." whose canonical form stays inside the zone's root (a link that
// leads out of the zone is refused as not plain).
std::variant<std::filesystem::path, ZoneFolderError> resolve_zone_path(
    const Zone& zone, const std::optional<std::string>& subfolder);

// The saved zones (empty without a runtime-state store; an unparsable list is stored aside
// under "importZones.unreadable" and read as empty).
std::vector<Zone> load_import_zones_locked(sdk::NorvaKit& kit);
// Appends the zone (50 at most, names unique without regard to case), holding the kit's lock of
// zone list changes from the read of the list to its write, so that two changes never lose one
// another. Throws ImportZoneError, RuntimeStateDisabled or the store's error.
Zone add_import_zone_locked(sdk::NorvaKit& kit, Zone zone);
// Removes the zone with that id (under the same lock); true when one was removed.
bool update_import_zones(sdk::NorvaKit& kit, std::string_view id);

// The running and finished zone imports of the process, in the order they started.
std::vector<ZoneImportProgress> zone_import_activity();
// Tells the first unfinished import with that id to stop; true when one was found.
bool cancel_zone_import(std::string_view id);

// The activity list keeps at most this many entries; finished ones make room for new ones.
inline constexpr size_t kActivityLimit = 20;

// A new entry of the activity list (a new id, zero counts, started now) with its stop flag.
// While the list holds more than kActivityLimit entries, the oldest finished entry leaves it;
// unfinished entries never do.
struct RegisteredImport {
  std::string id;
  std::shared_ptr<std::atomic<bool>> cancel;
};
RegisteredImport register_import_progress(std::string zone_name,
                                          std::optional<std::string> folder_name, uint64_t total,
                                          platform::Env& env);
// Changes the entry with that id (nothing when it has left the list) and wakes the waiters.
void update_import_progress(std::string_view id,
                            const std::function<void(ZoneImportProgress&)>& change);
// Waits up to `timeout` for the activity list to change; true when it did.
bool wait_import_progress(std::chrono::milliseconds timeout);

// The accounts being imported now, process-wide, by account key (zone_account_key): an import
// claims its accounts when it hands them to the zone import thread, which releases each one when
// it is done with it. A plan lists a claimed account as being imported now.
std::string zone_account_key(std::string_view zone_id, std::string_view account);
std::vector<std::string> claim_import_accounts(std::vector<std::string> keys);
void release_import_account(std::string_view key);
bool import_account_claimed(std::string_view key);

// The stored batch size when it is a number from 10 to 500, else 50.
uint64_t read_import_batch_size(sdk::NorvaKit& kit);
// Stores the size (a null value for 50). Throws ImportZoneError outside 10 to 500.
uint64_t store_import_batch_size(sdk::NorvaKit& kit, uint64_t size);

// Now, in UTC, as RFC 3339 ending "+00:00", using only as many fraction digits (0, 3, 6 or 9) as
// it takes to be exact.
std::string runtime_state_now(platform::Env& env);

}  // namespace norva::import_zones
