/*
 * Reads a zone folder depth first, collects the files the import takes with their account numbers,
 * and counts what it passes over. The walk starts from the account numbers in the subfolder's own
 * names; each folder adds its number to that chain while its contents are read. Folder tallies and
 * a stop flag are shared by all levels, so reaching a limit ends the whole walk. The totals per
 * folder and per account are built afterwards.
 */
#include "norva-import-zones/src/walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <system_error>

#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/upload_gate.hpp"

namespace norva::import_zones {

namespace fs = std::filesystem;

const uint64_t kWalkFileLimit = notebooks::kMaxStagedFileBytes;

namespace {

constexpr size_t kAccountDigitsMin = 5;
constexpr size_t kAccountDigitsMax = 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The file's name without its extension (a leading dot is no extension).
std::string_view stem(std::string_view name) {
  // Only the last extension goes: "a.12345.pdf" gives "a.12345".
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The tally of a folder directly inside the walked one.
struct Tally {
  std::string name;
  uint64_t documents = 0;
  std::set<std::string> accounts;
  bool complete = true;
};

// Serves a single walk, since its counters and stop flag are never reset. It writes into the
// caller's result by reference, so that result must outlive it.
class Walker {
 public:
  explicit Walker(FolderWalk& out) : out_(out) {}

  // Reads `dir`, `depth` levels below the walked folder; `chain` holds the account numbers of
  // the folders above its entries, outermost first.
  void visit(const fs::path& dir, const std::string& relative, unsigned depth, Tally* tally) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::none, ec);
    // The entries are gathered before any is handled, so they can be sorted and a limit cuts at
    // the same place for the same content. A listing that fails midway contributes none of its
    // entries.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    if (ec) {
      if (depth == 0) {
        throw ImportZoneError(fmt::format("The zone's folder could not be read: {}", ec.message()));
      }
      ++out_.summary.skipped_hidden;
      if (tally) tally->complete = false;
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    for (const fs::directory_entry& entry : entries) {
      // The counter spans all levels: entry 100000 is still handled and the next one stops the
      // walk. The entry flag is set only if this limit caused the stop, not when the document
      // limit did so earlier.
      if (stopped_ || ++entries_read_ > kWalkEntryLimit) {
        if (!stopped_) out_.summary.entry_limit_hit = true;
        stopped_ = true;
        if (tally) tally->complete = false;
        return;
      }
      const std::string name = entry.path().filename().string();
      // This reads the status of the link itself; a status that followed it would describe the
      // target, and the link test below would never hold.
      const fs::file_status status = entry.symlink_status(ec);
      if (name.starts_with('.') || ec || fs::is_symlink(status)) {
        ++out_.summary.skipped_hidden;
      } else if (fs::is_directory(status)) {
        folder(entry.path(), name, relative, depth, tally);
      } else if (fs::is_regular_file(status)) {
        file(entry, name, relative, tally);
      } else {
        ++out_.summary.skipped_hidden;
      }
    }
  }

  void push_account(std::optional<std::string> account) { chain_.push_back(std::move(account)); }
  std::deque<Tally>& tallies() { return tallies_; }

 private:
  void folder(const fs::path& path, const std::string& name, const std::string& relative,
              unsigned depth, Tally* tally) {
    // Each folder at the top opens its own tally and deeper ones add to it, so counts roll up to
    // the top folder. Files directly in the walked folder have no tally.
    if (depth == 0) {
      tallies_.push_back(Tally{.name = name});
      tally = &tallies_.back();
    }
    // With a depth limit of 3, a folder found at depth 3 would be the fourth level and is only
    // counted. The tally cannot be null here: depth 0 has just set it and deeper calls inherit it.
    if (depth + 1 > kWalkDepth) {
      ++out_.summary.too_deep;
      tally->complete = false;
      return;
    }
    // A folder without a number still pushes an empty entry, so the pop below always removes this
    // folder's own.
    chain_.push_back(account_number_in_name(name));
    visit(path, relative + name + "/", depth + 1, tally);
    chain_.pop_back();
  }

  void file(const fs::directory_entry& entry, const std::string& name, const std::string& relative,
            Tally* tally) {
    const std::string_view type = processing::mime_type_for_extension(name);
    if (type == "application/octet-stream" || type == "text/plain" || type == "application/json") {
      ++out_.summary.skipped_type;
      return;
    }
    std::error_code ec;
    const uint64_t size = entry.file_size(ec);
    if (ec) {
      ++out_.summary.skipped_hidden;
      return;
    }
    if (size > kWalkFileLimit) {
      ++out_.summary.skipped_large;
      return;
    }
    // Tested after type and size, so only a further acceptable document trips it: exactly 5000
    // documents leave the flag unset, the 5001st sets it.
    if (out_.summary.documents == kWalkDocumentLimit) {
      out_.summary.document_limit_hit = true;
      stopped_ = true;
      if (tally) tally->complete = false;
      return;
    }
    std::optional<std::string> account;
    // The search runs from the innermost folder outwards. "10001/20002/30003.pdf" belongs to
    // 20002, and "misc/30003.pdf" to 30003 because no folder has a number.
    for (auto it = chain_.rbegin(); it != chain_.rend() && !account; ++it) account = *it;
    if (!account) account = account_number_in_name(stem(name));
    ++out_.summary.documents;
    out_.summary.total_bytes += size;
    if (!account) ++out_.summary.unmatched_documents;
    if (tally) {
      ++tally->documents;
      if (account) tally->accounts.insert(*account);
    }
    out_.summary.document_list.push_back(ZoneDocument{relative + name, account});
    out_.documents.push_back(WalkedDocument{relative + name, entry.path(), name, size, account});
  }

  FolderWalk& out_;
  std::vector<std::optional<std::string>> chain_;
  std::deque<Tally> tallies_;  // a deque: the walk keeps pointers to its elements
  uint64_t entries_read_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::optional<std::string> account_number_in_name(std::string_view name) {
  for (size_t at = 0; at < name.size();) {
    if (!is_digit(name[at])) {
      ++at;
      continue;
    }
    // The run is measured whole before it is judged, so 21 digits are skipped and not cut to 20.
    // In "A12-0012345" the run "12" is too short and the result is "0012345".
    size_t end = at;
    while (end < name.size() && is_digit(name[end])) ++end;
    const size_t length = end - at;
    if (length >= kAccountDigitsMin && length <= kAccountDigitsMax) {
      return std::string(name.substr(at, length));
    }
    at = end;
  }
  return std::nullopt;
}

FolderWalk walk_zone_folder(const Zone& zone, const std::optional<std::string>& subfolder) {
  const auto resolved = resolve_zone_path(zone, subfolder);
  if (const auto* error = std::get_if<ZoneFolderError>(&resolved)) {
    throw ImportZoneError(describe_zone_folder_error(*error));
  }
  FolderWalk out;
  out.summary.zone_name = zone.name;
  out.summary.subfolder = subfolder.value_or("");
  Walker walker(out);
  if (subfolder) {
    for (const fs::path& part : fs::path(*subfolder)) {
      // These entries stay for the whole walk. Under the subfolder "12345/2024" a file falls back
      // to 12345, since 2024 has too few digits.
      walker.push_account(account_number_in_name(part.string()));
    }
  }
  walker.visit(std::get<fs::path>(resolved), "", 0, nullptr);

  for (const Tally& tally : walker.tallies()) {
    out.summary.folders.push_back(
        ZoneSubfolder{tally.name, tally.documents, tally.accounts.size(), tally.complete});
  }
  // The map yields the accounts in name order. Their counts and the unmatched documents add up to
  // the total number of documents.
  std::map<std::string, uint64_t> accounts;
  for (const WalkedDocument& document : out.documents) {
    if (document.account) ++accounts[*document.account];
  }
  for (auto& [name, count] : accounts) out.summary.accounts.push_back({name, count});
  return out;
}

}  // namespace norva::import_zones
