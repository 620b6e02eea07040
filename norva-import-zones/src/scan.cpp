/*
 * Plans an import by comparing the documents a folder walk found with the notebooks this zone
 * filled before. The documents are grouped by account, narrowed to the requested accounts, and
 * each account is then checked for a running import and for files already staged. An account with
 * something left to stage enters the plan and the groups in the same pass, which keeps those two
 * lists parallel.
 */
#include "norva-import-zones/src/scan.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <variant>

#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/upload_gate.hpp"

namespace norva::import_zones {

namespace {

// The notebook of each account of the zone: its origin in the metadata, outside the trash.
std::map<std::string, std::string> zone_notebooks(sdk::NorvaKit& kit, std::string_view zone_id) {
  notebooks::NotebooksService service(kit);
  std::set<std::string> trashed;
  // The trash is read first so that a trashed notebook cannot stand for its account; without
  // another notebook, that account is planned as a new one.
  for (const auto& preference : service.list_trashed()) trashed.insert(preference.notebook_id);
  std::map<std::string, std::string> by_account;
  for (const notebooks::NotebookSummary& summary : service.list()) {
    const auto origin = summary.metadata.find(std::string(kZoneOriginKey));
    if (origin == summary.metadata.end() || trashed.contains(summary.id)) continue;
    try {
      const json::Value value = json::parse(origin->second);
      const json::Value* zone = value.find("zoneId");
      const json::Value* account = value.find("account");
      if (!zone || !account || !zone->as_string() || !account->as_string()) continue;
      // The zone id decides and not the zone name stored beside it. The same account number in two
      // zones therefore leads to two separate notebooks.
      if (zone->as_string()->view() != zone_id) continue;
      // When two notebooks carry the same origin, the first one listed is kept and the later one
      // is ignored.
      by_account.try_emplace(std::string(account->as_string()->view()), summary.id);
    } catch (const json::Error&) {
      // Metadata that is not an origin belongs to no account.
    }
  }
  return by_account;
}

// Only names are gathered, so a file whose content changed under an unchanged name still counts as
// staged.
std::set<std::string> staged_names(sdk::NorvaKit& kit, const std::string& notebook_id) {
  std::set<std::string> names;
  for (notebooks::StagedFile& file :
       notebooks::list_notebook_staged_files(notebooks::bind_notebook_handle(kit, notebook_id))) {
    names.insert(std::move(file.file_name));
  }
  return names;
}

}  // namespace

json::Value zone_import_provenance(std::string_view zone_id, std::string_view zone_name,
                                   std::string_view subfolder, std::string_view account,
                                   std::string_view created_at) {
  json::Value value = json::Value::object();
  value["account"] = json::Value(std::string(account));
  value["createdAt"] = json::Value(std::string(created_at));
  value["subfolder"] = json::Value(std::string(subfolder));
  value["zoneId"] = json::Value(std::string(zone_id));
  value["zoneName"] = json::Value(std::string(zone_name));
  return value;
}

FolderWalk walk_zone(const Zone& zone, const std::optional<std::string>& subfolder) {
  if (!dispatch::current_runtime()) return walk_zone_folder(zone, subfolder);
  // A refusal of the walk comes back as its text; anything else that ends the task is the
  // task's own failure.
  std::variant<FolderWalk, std::string> walked;
  try {
    walked = dispatch::run_blocking([&]() -> std::variant<FolderWalk, std::string> {
      try {
        return walk_zone_folder(zone, subfolder);
      } catch (const ImportZoneError& e) {
        return std::string(e.what());
      }
    });
  } catch (const dispatch::BlockingTaskError& e) {
    throw ImportZoneError(fmt::format("The zone scan stopped: {}", e.what()));
  }
  // The refusal is thrown again on the caller's thread as the same type, so callers handle it
  // alike with and without a run time.
  if (auto* refusal = std::get_if<std::string>(&walked)) throw ImportZoneError(*refusal);
  return std::move(std::get<FolderWalk>(walked));
}

ZoneScan run_zone_scan(sdk::NorvaKit& kit, const ZoneImportRequest& request) {
  const std::vector<Zone> zones = load_import_zones_locked(kit);
  const Zone zone = find_import_zone(zones, request.zone);
  FolderWalk walk = walk_zone(zone, request.subfolder);

  ZoneScan scan;
  ZoneImportPlan& plan = scan.plan;
  plan.zone_id = zone.id;
  plan.zone_name = zone.name;
  plan.subfolder = request.subfolder.value_or("");
  plan.unmatched_documents = walk.summary.unmatched_documents;
  plan.stopped_at_limit = walk.stopped();
  // An import of part of an account's documents would look complete: no form for it.
  plan.warning = plan.stopped_at_limit;

  std::map<std::string, std::vector<WalkedDocument>> by_account;
  for (WalkedDocument& document : walk.documents) {
    // Documents without an account are left out here and show up only in the unmatched count. The
    // map orders accounts as text and not as numbers: "100000" comes before "20000".
    if (document.account) by_account[*document.account].push_back(std::move(document));
  }
  // No list means every account found, while an empty list leaves none.
  if (request.accounts) {
    const std::set<std::string> wanted(request.accounts->begin(), request.accounts->end());
    std::erase_if(by_account, [&](const auto& entry) { return !wanted.contains(entry.first); });
    std::set<std::string> listed;
    for (const std::string& name : *request.accounts) {
      // The map is already narrowed to the wanted names, so a name not in it had no documents. The
      // insert drops repeats: "12345" listed twice without documents is reported once.
      if (!by_account.contains(name) && listed.insert(name).second) {
        plan.listed_without_documents.push_back(name);
      }
    }
  }

  const std::map<std::string, std::string> notebooks = zone_notebooks(kit, zone.id);
  for (auto& [account, documents] : by_account) {
    AccountGroup group{zone_account_key(zone.id, account), account, std::nullopt, {}};
    // Asked before the notebook is opened, so an account being filled right now is not compared
    // with a half-staged list of files.
    if (import_account_claimed(group.key)) {
      plan.left_out.push_back(account);
      continue;
    }
    // Both counts start at the full number, which is right for a new notebook. For an existing one
    // only the missing count is lowered later: with 8 documents, 5 of them staged, the entry says
    // 8 documents and 3 missing.
    ImportAccount entry{account, std::nullopt, documents.size(), documents.size()};
    if (const auto found = notebooks.find(account); found != notebooks.end()) {
      const std::set<std::string> staged = staged_names(kit, found->second);
      // Staging stores the name trimmed (processing::check_readable_pdf), so compare that form.
      std::erase_if(documents, [&](const auto& d) {
        return staged.contains(processing::sanitize_upload_name(d.file_name));
      });
      if (documents.empty()) {
        plan.already_imported.push_back(account);
        continue;
      }
      entry.existing_notebook = found->second;
      entry.missing = documents.size();
      group.notebook_id = found->second;
    }
    // By now the list holds only what is still to be staged. It is moved out last, after the
    // counts have been taken from it.
    group.documents = std::move(documents);
    plan.accounts.push_back(std::move(entry));
    scan.groups.push_back(std::move(group));
  }
  return scan;
}

}  // namespace norva::import_zones
