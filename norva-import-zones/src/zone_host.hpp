// The host interface of import zones as the import tools reach them, with the records it
// exchanges: the approved zones, the walk of a zone folder, the plan of an import and the import
// into notebooks. The kit's host object serves it (norva-chat-host/src/host_import_zones.cpp);
// reach it with `host.service<ZoneHost>()`. The walk, the scan and the importer of this
// component answer the same records.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp); all four
// operations refuse in a conversation with a notebook scope before anything else. Records are
// plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace norva::import_zones {

struct ZoneName {
  std::string id;
  std::string name;
};

struct ZoneImportRequest {
  std::string zone;
  std::optional<std::string> subfolder;
  std::optional<std::vector<std::string>> accounts;
  std::optional<std::string> product_key;
};

// A folder directly inside a scanned zone folder: its documents and accounts, and whether the
// walk read all of it (it stopped before the end, or folders in it lay too deep).
struct ZoneSubfolder {
  std::string name;
  uint64_t documents = 0;
  uint64_t accounts = 0;
  bool complete = true;
};

// A document of a scanned folder: its path below the scanned folder ("/" between names) and the
// account number its folders or its name carry.
struct ZoneDocument {
  std::string name;
  std::optional<std::string> account;
};

// An account of a scanned folder and its number of documents.
struct ZoneAccount {
  std::string name;
  uint64_t documents = 0;
};

// What the walk of a zone folder found (ZoneHost::host_preview_zone_folder).
struct ZoneFolderSummary {
  std::string zone_name;
  std::string subfolder;  // empty for the zone's whole folder
  uint64_t documents = 0;
  uint64_t total_bytes = 0;
  uint64_t unmatched_documents = 0;  // documents without an account number
  uint64_t skipped_type = 0;         // files of a type the import does not take
  uint64_t skipped_hidden = 0;       // hidden, linked or unreadable entries
  uint64_t skipped_large = 0;        // files too large to import
  uint64_t too_deep = 0;             // folders below the depth limit, not read
  bool document_limit_hit = false;
  bool entry_limit_hit = false;
  std::vector<ZoneSubfolder> folders;       // by name
  std::vector<ZoneDocument> document_list;  // in walk order
  std::vector<ZoneAccount> accounts;        // by name
};

// One account of an import plan: its name, its notebook when it has one already, its
// documents in the folder and how many of them that notebook lacks (all of them for a new one).
struct ImportAccount {
  std::string name;
  std::optional<std::string> existing_notebook;
  uint64_t documents = 0;
  uint64_t missing = 0;
};

// The plan of an import from a zone folder, or what an import filed.
struct ZoneImportPlan {
  std::string zone_id;
  std::string zone_name;
  std::string subfolder;
  std::vector<ImportAccount> accounts;
  std::vector<std::string> already_imported;          // every document in its notebook already
  std::vector<std::string> left_out;                  // being imported right now
  std::vector<std::string> listed_without_documents;  // asked for, but the folder has none
  bool stopped_at_limit = false;                      // the walk stopped at one of its limits
  std::optional<std::string> library_folder;          // set by an import that made one
  uint64_t unmatched_documents = 0;
  uint64_t batch_limit = 0;  // 0: the default of 50
  bool warning = false;      // the planner advises against drawing the Import form
};

class ZoneHost {
 public:
  static constexpr std::string_view kServiceName = "Import zones";

  virtual ~ZoneHost() = default;

  virtual std::vector<ZoneName> host_list_import_zones(std::stop_token stop) = 0;
  virtual ZoneFolderSummary host_preview_zone_folder(std::string_view zone,
                                                     std::optional<std::string_view> subfolder,
                                                     std::stop_token stop) = 0;
  virtual ZoneImportPlan host_plan_zone_import(const ZoneImportRequest& request,
                                               std::stop_token stop) = 0;
  virtual ZoneImportPlan host_import_into_notebooks(const ZoneImportRequest& request,
                                                    std::stop_token stop) = 0;
};

}  // namespace norva::import_zones
