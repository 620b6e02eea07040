/*
 * Brings the settled drops of a watched folder into notebooks, one pass per job run. The walk's
 * documents are grouped into drops with a fingerprint, which is compared with the map kept in the
 * runtime state under the job's id. A drop that differs gets a notebook or reuses its own, has its
 * new documents staged, may start the recipe, and is then written to the map. The steps depend on
 * that order: the map entry comes last, so an exception before it leaves the drop to be taken
 * again.
 */
#include "norva-intake/src/watch_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "norva-catalog/src/catalog.hpp"
#include "norva-connectors/src/loan_system/sync1/files.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-import-zones/src/intake.hpp"
#include "norva-import-zones/src/walk.hpp"
#include "norva-import-zones/src/zones.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-work-queue/src/job_config.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::intake {

namespace {

using work_queue::refuse;

// Measured back from the run's start. With a start of 12:00:00, a document modified at 11:59:00
// counts as settled and one from 11:59:01 does not.
constexpr std::chrono::seconds kSettleTime{60};

struct WatchedDrop {
  std::string fingerprint;
  std::string notebook_id;
};
const json::RecordDesc& record_desc(const WatchedDrop*) {
  static const norva::NoDestructor<json::RecordDesc> d(json::record<WatchedDrop>(
      "WatchedDrop", {json::field<&WatchedDrop::fingerprint>("fingerprint"),
                      json::field<&WatchedDrop::notebook_id>("notebookId")}));
  return *d;
}
using WatchedMap = std::map<std::string, WatchedDrop>;

// Points into the FolderWalk's documents, so the walk must outlive every Drop made from it.
struct DropDocument {
  const import_zones::WalkedDocument* document;
  std::chrono::system_clock::time_point modified;
};
struct Drop {
  std::string name;
  bool folder = false;
  std::vector<DropDocument> documents;
  std::string fingerprint;
};

WatchFolderConfig read_config(const runtime_state::Job& job) {
  return work_queue::read_job_config<WatchFolderConfig>(work_queue::job_config_value(job));
}

std::string watched_key(std::string_view job_id) { return fmt::format("job:{}:watched", job_id); }

WatchedMap read_watched(sdk::NorvaKit& kit, std::string_view job_id) {
  const std::optional<std::string> text =
      kit.runtime_state().get_runtime_state_value(watched_key(job_id));
  // No stored map means a first run: every drop is treated as new.
  if (!text) return {};
  try {
    return json::parse_text<WatchedMap>(*text);
  } catch (const std::exception&) {
    return {};  // an unreadable map takes every drop again; staging skips what is there
  }
}

// The modification time of the entry itself (a link is never followed).
std::chrono::system_clock::time_point modified_at(const std::filesystem::path& path) {
  struct stat info {};
  // A failed lstat gives the epoch, which passes the settle test and puts a time of 0 in the
  // fingerprint; once the file can be read again its real time makes the drop look changed.
  if (::lstat(path.c_str(), &info) != 0) return {};
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Groups by the first path component and returns the drops in name order, since they pass through
// a std::map. That order decides which drops a full run takes first.
std::vector<Drop> group_drops(const import_zones::FolderWalk& walk) {
  std::map<std::string, Drop> drops;
  for (const import_zones::WalkedDocument& document : walk.documents) {
    // "Smith/w2/a.pdf" goes to the folder drop "Smith"; "a.pdf" has no slash and is a drop of its
    // own.
    const size_t slash = document.relative.find('/');
    const std::string name =
        slash == std::string::npos ? document.relative : document.relative.substr(0, slash);
    Drop& drop = drops[name];
    drop.name = name;
    drop.folder = slash != std::string::npos;
    drop.documents.push_back({&document, modified_at(document.path)});
  }
  std::vector<Drop> out;
  for (auto& [name, drop] : drops) {
    for (const DropDocument& d : drop.documents) {
      // One line per document, such as "Smith/a.pdf", 1536 and the time in nanoseconds, split by
      // tabs. Lines follow the walk's order, so adding, removing, renaming or reordering documents
      // changes the text. Changing this format makes every known drop look changed once.
      drop.fingerprint += fmt::format(
          "{}\t{}\t{}\n", d.document->relative, d.document->size,
          std::chrono::duration_cast<std::chrono::nanoseconds>(d.modified.time_since_epoch())
              .count());
    }
    out.push_back(std::move(drop));
  }
  return out;
}

// Only a file drop loses its extension: the file "Smith.v2.pdf" gives "Smith.v2", while a folder
// "Smith.v2" keeps its whole name.
std::string notebook_name(const Drop& drop) {
  if (drop.folder) return drop.name;
  const std::string stem = std::filesystem::path(drop.name).stem().string();
  return stem.empty() ? drop.name : stem;
}

// Stages the drop's documents that the notebook lacks; answers how many.
uint64_t stage_drop(sdk::NorvaKit& kit, const std::string& notebook_id, const Drop& drop) {
  // Starts with the hashes already staged in the notebook and grows with each document accepted
  // below, so a failed insert covers both a known document and a second copy within the same drop.
  std::set<std::string> hashes;
  for (const notebooks::StagedFile& staged :
       notebooks::list_notebook_staged_files(notebooks::bind_notebook_handle(kit, notebook_id)))
    hashes.insert(staged.content_hash);
  std::vector<import_zones::FileToStage> files;
  size_t position = 0;
  for (const DropDocument& d : drop.documents) {
    // Counted before any skip, so a fallback name follows the document's place in the drop: the
    // third is "document-3" even when the first two are skipped.
    ++position;
    const platform::FileRead read =
        platform::read_regular_file(d.document->path, import_zones::kWalkFileLimit);
    if (!read.ok()) continue;  // gone or changed into something else: the next run looks again
    if (!hashes.insert(crypto::sha256_hex(read.bytes)).second) continue;
    files.push_back(
        {connectors::plain_file_name(d.document->file_name, fmt::format("document-{}", position)),
         std::vector<uint8_t>(read.bytes.begin(), read.bytes.end())});
  }
  if (files.empty()) return 0;
  return import_zones::ingest_staged_files(kit, notebook_id, files).size();
}

}  // namespace

const json::RecordDesc& record_desc(const WatchFolderConfig*) {
  using json::default_none;
  using json::field;
  using T = WatchFolderConfig;
  static const norva::NoDestructor<json::RecordDesc> d(
      json::record<T>("WatchFolderConfig", {
                                               field<&T::folder_path>("folderPath"),
                                               field<&T::product_id>("productId", default_none),
                                               field<&T::product_key>("productKey", default_none),
                                               field<&T::recipe_key>("recipeKey", default_none),
                                           }));
  return *d;
}

work_queue::JobRunOutcome run_watch_folder_job(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                               const work_queue::JobCredentials&) {
  const WatchFolderConfig config = read_config(job);
  // Taken before the walk, so a file written while the walk runs is newer than the settle limit
  // and waits.
  const auto start = kit.env().now();
  // The mode, the product and the path are checked before the loop, so a refusal here creates no
  // notebook and leaves the map as it was.
  import_zones::require_intake_processing_mode(kit);
  std::string product_id;
  {
    catalog::CatalogService catalog = catalog::CatalogService::for_kit(kit);
    product_id = catalog.resolve_intake_product(config.product_id, config.product_key);
  }
  if (!std::filesystem::path(config.folder_path).is_absolute())
    refuse("A watch folder must be a full folder path, as the folder picker returns it.");
  import_zones::FolderWalk walk;
  try {
    walk = import_zones::walk_zone_folder({job.id, job.name, config.folder_path}, std::nullopt);
  } catch (const import_zones::ImportZoneError& e) {
    refuse(e.what());
  }

  WatchedMap watched = read_watched(kit, job.id);
  uint64_t taken = 0, unchanged = 0, arriving = 0, waiting = 0;
  for (const Drop& drop : group_drops(walk)) {
    const auto known = watched.find(drop.name);
    // Tested before the settle time and the limit, so a drop already taken counts as unchanged
    // even after the run has reached its limit.
    if (known != watched.end() && known->second.fingerprint == drop.fingerprint) {
      ++unchanged;
      continue;
    }
    // One recent document holds back the whole drop. A modification time in the future also counts
    // as recent.
    const bool settling =
        std::any_of(drop.documents.begin(), drop.documents.end(),
                    [&](const DropDocument& d) { return d.modified > start - kSettleTime; });
    if (settling) {
      ++arriving;
      continue;
    }
    // Goes on instead of leaving the loop, so the summary counts the rest: with 25 new settled
    // drops, 20 are taken and 5 are waiting.
    if (taken == kWatchDropsPerRun) {
      ++waiting;
      continue;
    }
    std::string notebook_id;
    if (known != watched.end()) {
      notebook_id = known->second.notebook_id;
    } else {
      notebook_id = notebooks::NotebooksService(kit).create(notebook_name(drop), product_id).id;
    }
    const uint64_t staged = stage_drop(kit, notebook_id, drop);
    // A new drop starts the recipe even if nothing was staged; a changed one only when new content
    // arrived. A file merely touched alters the fingerprint, but its hash is known, so staged is 0
    // and no recipe starts.
    if (config.recipe_key && (staged > 0 || known == watched.end())) {
      try {
        (void)import_zones::start_intake_run(kit, notebook_id, config.product_key,
                                             *config.recipe_key, json::Value(json::Value::Object{}),
                                             nullptr);
      } catch (const std::exception&) {
        // The drop is still taken: its documents are in the notebook.
      }
    }
    // The fingerprint dates from the walk, so a document altered during staging differs from it at
    // the next run. Nothing here removes entries: a drop that leaves the folder and returns
    // changed goes to its old notebook.
    watched[drop.name] = WatchedDrop{drop.fingerprint, notebook_id};
    // The whole map is saved after each drop, not once at the end, so an exception on a later drop
    // does not lose the ones already taken.
    kit.runtime_state().upsert_runtime_state_value(watched_key(job.id),
                                                   json::value_to_json(watched),
                                                   platform::format_utc_millis(kit.env().now()));
    ++taken;
  }
  return {"done", fmt::format("took {} drops, {} unchanged, {} still arriving, {} waiting for the "
                              "next run",
                              taken, unchanged, arriving, waiting)};
}

}  // namespace norva::intake
