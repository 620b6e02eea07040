// Importing the accounts of a zone folder into notebooks: the check that this computer can
// process documents, the creation of the accounts' notebooks with their zone origin and their
// library folder, the rollback to the trash, the hand-over to the zone import thread, and that
// thread, which stages each account's documents into its notebook and runs the automatic
// processing pass on it.
//
// import_into_notebooks runs one import at a time, process-wide (the zone import gate, held from
// the scan to the hand-over): a second caller waits, then plans again and finds the first one's
// accounts already claimed or given notebooks. It comes back as soon as the notebooks and the
// folder are there and the job has been queued; the activity list (zones.hpp) shows its progress.
//
// The zone import thread ("norva-zone-import") is started by the first job and serves the
// process; it takes jobs one after the other, watches each job's stop flag and the run time's
// stop signal between documents, releases each account's claim when it is done with it, and
// moves a notebook it made but cannot reach to the trash. The kit a job works on is the caller's
// (hosts borrow it): the kit's end stops its jobs between documents and waits for them.
//
// Errors: ImportZoneError for the refusals the user reads; SdkError and the notebook
// components' errors for everything else (the host turns those into one generic text).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-import-zones/src/scan.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::import_zones {

// None when this computer can process the documents an import stages: the processing settings
// name a mode that exists (not payload text with ladder none, which reads nothing), and when
// that mode needs page images, the PDF engine renders them. Otherwise the refusal, naming the
// setting.
std::optional<std::string> check_intake_processing_mode(sdk::NorvaKit& kit);

// Logs "import zone: {error}" as a warning and answers the refusal "{text} The app log has the
// details.".
ImportZoneError zone_import_error_text(std::string_view text, std::string_view error);

// Moves the notebook to the trash.
void trash_zone_notebook(sdk::NorvaKit& kit, std::string_view notebook_id);

// The local date and time as "2024-03-07 14:05".
std::string import_folder_name(platform::Env& env);

// The steps an import may have done differently (tests make one fail): the creation of a
// notebook (none: the notebooks service's) and the processing check (none:
// check_intake_processing_mode).
struct ZoneImportSteps {
  std::function<notebooks::NotebookSummary(sdk::NorvaKit&, std::string_view name,
                                           std::optional<std::string_view> product_id)>
      create_notebook;
  std::function<std::optional<std::string>(sdk::NorvaKit&)> check_processing;
};

// Makes a notebook for each group without one (named after its account, with the product, its
// zone origin in an artifact "zone_import" and in its metadata), appending each new id to
// `created` as soon as it exists, then the library folder `folder_name` holding the new ones.
// Answers whether a folder was made; `groups` get their notebook ids.
bool import_zone_into_notebook(sdk::NorvaKit& kit, const ZoneImportPlan& plan,
                               std::vector<AccountGroup>& groups,
                               std::optional<std::string> product_id,
                               const std::string& folder_name, std::vector<std::string>& created,
                               const ZoneImportSteps& steps = {});

// The import of a zone folder's accounts into notebooks; answers the plan of what is filed,
// with the library folder when one was made.
ZoneImportPlan import_into_notebooks(const std::shared_ptr<sdk::NorvaKit>& kit,
                                     const ZoneImportRequest& request,
                                     const ZoneImportSteps& steps = {});

}  // namespace norva::import_zones
