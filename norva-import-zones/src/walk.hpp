// The walk of a zone folder: what a folder of an import zone holds, read without following any
// link and within fixed limits, and the rule that finds the account number a document belongs
// to.
//
// Limits: folders more than kWalkDepth levels below the walked folder are counted, not read; the
// walk stops at kWalkDocumentLimit documents or after kWalkEntryLimit entries (the flag is set
// only when there was more to read). Entries are read in byte order of their names.
//
// What counts: a document is a regular file of a type the import takes (PDF, PNG, JPEG, TIFF,
// XLSX and CSV, by the name's extension) of at most kWalkFileLimit bytes. A name beginning with
// "." is hidden; a symbolic link is never followed; an entry that cannot be read (or is neither
// a file nor a folder) is unreadable: all three are counted together and skipped.
//
// Threads: any; blocking file work (run it on the blocking pool). Writes nothing. Throws
// ImportZoneError (zones.hpp) when the folder cannot be resolved or listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-import-zones/src/zone_host.hpp"
#include "norva-import-zones/src/zones.hpp"

namespace norva::import_zones {

inline constexpr unsigned kWalkDepth = 3;
inline constexpr uint64_t kWalkDocumentLimit = 5000;
inline constexpr uint64_t kWalkEntryLimit = 100000;
// The largest file the import takes: the largest staged file.
extern const uint64_t kWalkFileLimit;

// The account number in a file or folder name: its first run of 5 to 20 ASCII digits that
// stands alone (a run of more digits is no account number), as written, leading zeros kept;
// for a file, its extension is left out. None when there is no such run.
std::optional<std::string> account_number_in_name(std::string_view name);

// A document the walk found.
struct WalkedDocument {
  std::string relative;        // below the walked folder, "/" between names
  std::filesystem::path path;  // where it lies
  std::string file_name;
  uint64_t size = 0;
  std::optional<std::string> account;
};

struct FolderWalk {
  ZoneFolderSummary summary;
  std::vector<WalkedDocument> documents;  // in walk order
  bool stopped() const noexcept { return summary.document_limit_hit || summary.entry_limit_hit; }
};

// Walks the zone's folder or its subfolder. A document's account is the account number of the
// nearest folder above it that carries one (the subfolder's own names included, the zone's
// root not), else the one of its own name.
FolderWalk walk_zone_folder(const Zone& zone, const std::optional<std::string>& subfolder);

}  // namespace norva::import_zones
