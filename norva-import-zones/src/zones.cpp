/*
 * Saved zones are one JSON list in the runtime-state store: a change loads the whole list, edits
 * it in memory and writes it back under a per-kit lock. Two process-wide singletons with locks of
 * their own sit beside it, one listing imports with their progress and one holding the account
 * keys now claimed. An import registers an entry and then reports by id, while other threads copy
 * the list, wait for a change or raise the entry's shared stop flag. Resolving a zone folder gives
 * either a path or a typed error, which a separate function puts into words.
 */
#include "norva-import-zones/src/zones.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <set>
#include <system_error>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::import_zones {

namespace {

constexpr std::string_view kZonesKey = "importZones";
// Keeps the raw text of the last list that failed to parse; the next failure replaces it.
constexpr std::string_view kZonesUnreadableKey = "importZones.unreadable";
constexpr std::string_view kBatchSizeKey = "importZones.batchSize";

// Covers control characters, zero-width and direction marks, invisible operators, the byte order
// mark and tag characters. With them, two names that look the same could compare as different.
bool is_refused_name_point(uint32_t cp) noexcept {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x061C || cp == 0x180E || cp == 0xFEFF ||
         (cp >= 0xE0000 && cp <= 0xE007F);
}

struct ActiveImport {
  ZoneImportProgress progress;
  // Shared with the caller that registered the import, so the flag stays valid after the entry has
  // left the list.
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Each change raises changes_ under the mutex and notifies after releasing it, so a woken waiter
// does not at once block on a lock the notifier still holds.
class ZoneActivity {
 public:
  std::vector<ZoneImportProgress> list() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    std::vector<ZoneImportProgress> out;
    out.reserve(imports_.size());
    for (const ActiveImport& active : imports_) out.push_back(active.progress);
    return out;
  }

  bool cancel(std::string_view id) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      // A finished entry does not match, so cancelling it returns false. Only the flag is raised
      // here: the import has to notice it, and progress.cancelled stays as it was.
      const auto found = std::find_if(imports_.begin(), imports_.end(), [&](const auto& a) {
        return a.progress.id == id && !a.progress.finished;
      });
      if (found == imports_.end()) return false;
      found->cancel->store(true);
      ++changes_;
    }
    changed_.notify_all();
    return true;
  }

  void add(ActiveImport entry) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      // Appending before trimming keeps the entries in start order with the newest at the back, so
      // the search from the front meets the oldest finished one first.
      imports_.push_back(std::move(entry));
      // The oldest finished entries make room; unfinished ones always stay.
      while (imports_.size() > kActivityLimit) {
        const auto finished = std::find_if(imports_.begin(), imports_.end(),
                                           [](const auto& a) { return a.progress.finished; });
        // With nothing finished the list stays above the limit; without this break, erase would be
        // given end(), which is undefined.
        if (finished == imports_.end()) break;
        imports_.erase(finished);
      }
      ++changes_;
    }
    changed_.notify_all();
  }

  // The callback runs with the mutex held, so it should be brief and not call back into this list.
  // The count rises even when no entry has that id, so a wake does not prove that an entry
  // changed.
  void update(std::string_view id, const std::function<void(ZoneImportProgress&)>& change)
      EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      for (ActiveImport& active : imports_) {
        if (active.progress.id == id) change(active.progress);
      }
      ++changes_;
    }
    changed_.notify_all();
  }

  // Changes made before the call do not count, only those after `seen` is read. Comparing counts
  // rather than trusting the wake means a spurious wake goes back to waiting for the rest of the
  // timeout.
  bool wait(std::chrono::milliseconds timeout) NO_THREAD_SAFETY_ANALYSIS {
    // Locked by hand because wait_for itself unlocks and relocks the mutex it is given, which a
    // scoped guard would not express to the thread-safety analysis.
    mutex_.lock();
    const uint64_t seen = changes_;
    const bool changed = changed_.wait_for(
        mutex_, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS { return changes_ != seen; });
    mutex_.unlock();
    return changed;
  }

 private:
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<ActiveImport> imports_ GUARDED_BY(mutex_);
  uint64_t changes_ GUARDED_BY(mutex_) = 0;
};

ZoneActivity& activity() {
  static NoDestructor<ZoneActivity> list;
  return *list;
}

// Call with the zone list lock held, since a list that does not parse leads to writes. Only
// json::Error is handled; errors of the store reach the caller.
std::vector<Zone> load_zones(runtime_state::RuntimeStateStore& store, platform::Env& env) {
  std::optional<std::string> stored = store.get_runtime_state_value(kZonesKey);
  if (!stored) return {};
  try {
    return json::parse_params<std::vector<Zone>>(*stored);
  } catch (const json::Error&) {
    // The copy is written before the list is cleared, so if this write throws, the text is still
    // under its own key.
    store.upsert_runtime_state_value(kZonesUnreadableKey, *stored, runtime_state_now(env));
    store.upsert_runtime_state_value(kZonesKey, std::nullopt, runtime_state_now(env));
    return {};
  }
}

void save_zones(runtime_state::RuntimeStateStore& store, const std::vector<Zone>& zones,
                platform::Env& env) {
  if (zones.empty()) {
    store.upsert_runtime_state_value(kZonesKey, std::nullopt, runtime_state_now(env));
  } else {
    store.upsert_runtime_state_value(kZonesKey, json::value_to_json(zones), runtime_state_now(env));
  }
}

}  // namespace

// The pointer parameter only selects the overload by type and is never read. The quoted names are
// the keys of the saved JSON, so renaming one changes the stored format.
const json::RecordDesc& record_desc(const Zone*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<Zone>("Zone", {
                                     json::field<&Zone::id>("id"),
                                     json::field<&Zone::name>("name"),
                                     json::field<&Zone::root>("root"),
                                 }));
  return *d;
}

const json::RecordDesc& record_desc(const ZoneImportProgress*) {
  using P = ZoneImportProgress;
  static const NoDestructor<json::RecordDesc> d(json::record<P>(
      "ZoneImportProgress", {
                                json::field<&P::id>("id"),
                                json::field<&P::zone_name>("zoneName"),
                                json::field<&P::folder_name>("folderName", json::optional),
                                json::field<&P::total>("total"),
                                json::field<&P::done>("done"),
                                json::field<&P::failed>("failed"),
                                json::field<&P::skipped_documents>("skippedDocuments"),
                                json::field<&P::stopped>("stopped"),
                                json::field<&P::cancelled>("cancelled"),
                                json::field<&P::finished>("finished"),
                                json::field<&P::started_at>("startedAt"),
                            }));
  return *d;
}

// Trimming comes first, so blanks around the name do not use up the limit: 58 letters between two
// pairs of spaces count as 58 and pass. The trimmed text is what callers should save.
std::string check_zone_name(std::string_view name) {
  const std::string_view trimmed = json::trim_unicode(name);
  const size_t count = json::char_count(trimmed);
  bool clean = true;
  for (size_t pos = 0; pos < trimmed.size() && clean;) {
    // next_code_point moves pos forward, which is why the loop has no step. A tab inside "A\tB" is
    // 0x09, within the first refused range, and ends the loop.
    clean = !is_refused_name_point(json::next_code_point(trimmed, pos));
  }
  if (count < 1 || count > kZoneNameLimit || !clean) {
    throw ImportZoneError(
        fmt::format("A zone needs a name of 1 to {} characters.", kZoneNameLimit));
  }
  return std::string(trimmed);
}

std::string describe_zone_folder_error(const ZoneFolderError& error) {
  if (const auto* unreachable = std::get_if<ZoneUnreachable>(&error)) {
    return fmt::format(
        "\"{}\" isn't reachable from this computer. Check the drive is connected, or use its "
        "network path.",
        unreachable->path);
  }
  if (std::holds_alternative<ZoneSubfolderNotPlain>(error)) {
    return "A subfolder must be a plain relative path inside the zone, without \"..\" or a "
           "drive.";
  }
  // The two other alternatives have returned by now, so std::get finds its type. A fourth
  // alternative added to the variant would throw here until it gets a branch. The path is the
  // zone's root, as resolve_zone_path fills it in.
  return fmt::format("There is no folder by that name in \"{}\".",
                     std::get<ZoneNoSuchFolder>(error).path);
}

// The checks go from the subfolder's text to its existence to its real location, and each needs
// the one before it. The result is the joined path, not the canonical one.
std::variant<std::filesystem::path, ZoneFolderError> resolve_zone_path(
    const Zone& zone, const std::optional<std::string>& subfolder) {
  const std::filesystem::path root(zone.root);
  std::error_code ec;
  // The error_code overload reports a missing drive or denied access as false instead of throwing.
  if (!std::filesystem::is_directory(root, ec)) return ZoneUnreachable{zone.root};
  if (!subfolder || subfolder->empty()) return root;
  const std::filesystem::path relative(*subfolder);
  // On Windows "C:docs" counts as relative because it has no root directory, so the root name is
  // tested as well.
  bool plain = relative.is_relative() && !relative.has_root_name();
  // Whole components are compared: "a..b" passes, while "a/../b" is refused even though it would
  // end up inside the zone.
  for (const auto& part : relative) plain = plain && part != "..";
  // Elsewhere than Windows a drive prefix is an ordinary file name to the path class, so it is
  // refused by its text.
  if (plain && subfolder->size() >= 2 && (*subfolder)[1] == ':') plain = false;
  if (!plain) return ZoneSubfolderNotPlain{};
  // Joined only after the checks, because operator/ drops the root when its right side is
  // absolute.
  const std::filesystem::path folder = root / relative;
  if (!std::filesystem::is_directory(folder, ec)) return ZoneNoSuchFolder{zone.root};
  // A link on the way may lead anywhere: the folder's real place must lie inside the root's.
  const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
  if (ec) return ZoneUnreachable{zone.root};
  const std::filesystem::path real_folder = std::filesystem::canonical(folder, ec);
  if (ec) return ZoneNoSuchFolder{zone.root};
  // Compares component by component, which a text prefix would get wrong. With root /data/zone,
  // the folder /data/zone/a uses up the whole root and passes; a link to /data/zone2 differs at
  // "zone" and is refused.
  const auto [root_end, folder_at] =
      std::mismatch(real_root.begin(), real_root.end(), real_folder.begin(), real_folder.end());
  if (root_end != real_root.end()) return ZoneSubfolderNotPlain{};
  return folder;
}

namespace {

// The kit's lock of zone list changes: a change reads the list, then writes it whole.
struct ZoneListChanges {
  Mutex mutex;
};

}  // namespace

std::vector<Zone> load_import_zones_locked(sdk::NorvaKit& kit) {
  sdk::probe_sdk_state_lock(kit.state);
  // Reading may put an unreadable list aside, a write of its own.
  const MutexLock lock(kit.slot<ZoneListChanges>().mutex);
  runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
  // Without a store, reading gives an empty list, whereas the changes below go through
  // runtime_state(), which throws then.
  if (store == nullptr) return {};
  return load_zones(*store, kit.env());
}

// The name is stored as given, so check_zone_name has to be applied beforehand. With 49 zones
// saved one more fits; with 50 it is refused before names are compared.
Zone add_import_zone_locked(sdk::NorvaKit& kit, Zone zone) {
  sdk::probe_sdk_state_lock(kit.state);
  const MutexLock lock(kit.slot<ZoneListChanges>().mutex);
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  std::vector<Zone> zones = load_zones(store, kit.env());
  if (zones.size() >= kZoneLimit) {
    throw ImportZoneError(
        fmt::format("There are already {} import zones; remove one first.", kZoneLimit));
  }
  const std::string wanted = platform::unicode_lower(zone.name);
  for (const Zone& existing : zones) {
    if (platform::unicode_lower(existing.name) == wanted) {
      throw ImportZoneError(fmt::format("There is already a zone named \"{}\".", zone.name));
    }
  }
  zones.push_back(zone);
  save_zones(store, zones, kit.env());
  return zone;
}

bool update_import_zones(sdk::NorvaKit& kit, std::string_view id) {
  sdk::probe_sdk_state_lock(kit.state);
  const MutexLock lock(kit.slot<ZoneListChanges>().mutex);
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  std::vector<Zone> zones = load_zones(store, kit.env());
  const auto kept =
      std::remove_if(zones.begin(), zones.end(), [&](const Zone& zone) { return zone.id == id; });
  // Must be read before the erase, which invalidates `kept`. When nothing matched, the list is not
  // written.
  const bool removed = kept != zones.end();
  zones.erase(kept, zones.end());
  if (removed) save_zones(store, zones, kit.env());
  return removed;
}

std::vector<ZoneImportProgress> zone_import_activity() { return activity().list(); }

bool cancel_zone_import(std::string_view id) { return activity().cancel(id); }

RegisteredImport register_import_progress(std::string zone_name,
                                          std::optional<std::string> folder_name, uint64_t total,
                                          platform::Env& env) {
  ActiveImport entry;
  entry.progress.id = env.new_uuid();
  entry.progress.zone_name = std::move(zone_name);
  entry.progress.folder_name = std::move(folder_name);
  entry.progress.total = total;
  entry.progress.started_at = runtime_state_now(env);
  entry.cancel = std::make_shared<std::atomic<bool>>(false);
  // Copies the id and shares the flag before the entry is moved away; afterwards entry.progress.id
  // would have no dependable value.
  RegisteredImport registered{entry.progress.id, entry.cancel};
  activity().add(std::move(entry));
  return registered;
}

void update_import_progress(std::string_view id,
                            const std::function<void(ZoneImportProgress&)>& change) {
  activity().update(id, change);
}

bool wait_import_progress(std::chrono::milliseconds timeout) { return activity().wait(timeout); }

namespace {

// Claims are not counted: a key claimed twice is held once, and a single release frees it.
class ImportClaims {
 public:
  void claim(const std::vector<std::string>& keys) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    keys_.insert(keys.begin(), keys.end());
  }
  void release(std::string_view key) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (const auto found = keys_.find(key); found != keys_.end()) keys_.erase(found);
  }
  bool contains(std::string_view key) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return keys_.contains(key);
  }

 private:
  Mutex mutex_;
  // The transparent comparator lets a string_view be looked up without building a string.
  std::set<std::string, std::less<>> keys_ GUARDED_BY(mutex_);
};

ImportClaims& claims() {
  static NoDestructor<ImportClaims> set;
  return *set;
}

}  // namespace

std::string zone_account_key(std::string_view zone_id, std::string_view account) {
  // The zone id is part of the key, so the same account in two zones makes two claims, such as
  // "z1/10001" and "z2/10001".
  return fmt::format("{}/{}", zone_id, account);
}

// Hands the keys back so the caller can release each later. A key already held is accepted without
// notice; import_account_claimed has to be asked beforehand.
std::vector<std::string> claim_import_accounts(std::vector<std::string> keys) {
  claims().claim(keys);
  return keys;
}

void release_import_account(std::string_view key) { claims().release(key); }

bool import_account_claimed(std::string_view key) { return claims().contains(key); }

// The result refers into `zones`, so that vector must outlive it and stay unchanged. All ids are
// tried before any name, so an id match wins over an earlier zone whose name is the same text.
const Zone& find_import_zone(const std::vector<Zone>& zones, std::string_view reference) {
  const std::string_view wanted = json::trim_unicode(reference);
  for (const Zone& zone : zones) {
    if (zone.id == wanted) return zone;
  }
  const std::string lowered = platform::unicode_lower(wanted);
  for (const Zone& zone : zones) {
    if (platform::unicode_lower(zone.name) == lowered) return zone;
  }
  throw ImportZoneError(fmt::format("There is no import zone \"{}\".", wanted));
}

uint64_t read_import_batch_size(sdk::NorvaKit& kit) {
  sdk::probe_sdk_state_lock(kit.state);
  runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
  if (store == nullptr) return kBatchSizeDefault;
  const std::optional<std::string> stored = store->get_runtime_state_value(kBatchSizeKey);
  if (!stored) return kBatchSizeDefault;
  uint64_t size = 0;
  const char* end = stored->data() + stored->size();
  auto [ptr, ec] = std::from_chars(stored->data(), end, size);
  // The whole text must be a number in range. "120" gives 120; "120x" stops before the end, "5" is
  // below the minimum and an overflowing number sets ec, so these three give 50.
  if (ec != std::errc() || ptr != end || size < kBatchSizeMin || size > kBatchSizeMax) {
    return kBatchSizeDefault;
  }
  return size;
}

uint64_t store_import_batch_size(sdk::NorvaKit& kit, uint64_t size) {
  if (size < kBatchSizeMin || size > kBatchSizeMax) {
    throw ImportZoneError(
        fmt::format("An import batch is {} to {} accounts.", kBatchSizeMin, kBatchSizeMax));
  }
  sdk::probe_sdk_state_lock(kit.state);
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  // The default is stored as no value, so a later change of kBatchSizeDefault also reaches kits
  // that were set to it.
  if (size == kBatchSizeDefault) {
    store.upsert_runtime_state_value(kBatchSizeKey, std::nullopt, runtime_state_now(kit.env()));
  } else {
    store.upsert_runtime_state_value(kBatchSizeKey, std::to_string(size),
                                     runtime_state_now(kit.env()));
  }
  return size;
}

std::string runtime_state_now(platform::Env& env) {
  return platform::format_rfc3339_utc(env.now());
}

}  // namespace norva::import_zones
