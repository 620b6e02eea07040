// Sync1 applications over the work queue: the Sync1 queues of the intake routing, the file
// listing of an application, its enqueue as a "sync1_application" work item, and the intake
// that brings its files into a notebook.
//
// Queues. `list_sync1_queues` takes the Sync1 rules in routing order; a rule without a name
// (nothing left once folded), without productKey or recipeKey, without a filter, with a filter
// the search body builder refuses, or whose folded name is already used by an earlier Sync1
// rule, is skipped with that refusal as the reason.
//
// Enqueue. The dedup key is "sync1:{application id}:{file ids in listing order, joined by
// ","}", so the same files are a duplicate and a new file makes a new item; the payload is the
// Sync1 request {applicationId, fileIds, queue}. A queue that no Sync1 rule names is stored
// "unroutable"; an application without files is ignored (nothing stored).
//
// Intake. See intake_sync1_application. Flags of the notebook: "application_id",
// "connector_op", "pii" (once, when the intake makes the notebook), "sync1_file_ids",
// "last_fetched_at" (each intake that stages), "sync1_reviewed_file_ids" (after a started run).
// Listed file names, which come from outside, are reduced to a plain file name before staging.
//
// Errors: kit errors; refusals are WorkflowRun with their texts ("Sync1 application ids are
// numeric (got `{}`)", "Sync1 has no application {}", "Sync1 file listing: {}", "notebook {} is
// processing other files; this Sync1 intake will run once it finishes", "intake refused: file {}
// on Sync1 application {} could not be downloaded, so nothing was brought in ({})").
// Threads: a worker thread; every step blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "norva-import-zones/src/intake.hpp"
#include "norva-import-zones/src/routing.hpp"
#include "norva-json/src/value.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::work_queue {
class IntakeNotebookKeeper;
struct ItemKind;
}  // namespace norva::work_queue

namespace norva::lending {

struct Sync1Queue {
  std::string name;
  json::Value filter;
  std::optional<std::string> skip_reason;
};
std::vector<Sync1Queue> list_sync1_queues(const std::vector<import_zones::QueueRule>& routing);

struct Sync1File {
  std::string id;
  std::string file_name;
  std::string name;
  std::string upload_date;
};
class Sync1Source;

// None when Sync1 has no such application. Through the kit's source, or through `source`, held
// by the caller for the calls that belong together.
std::optional<std::vector<Sync1File>> fetch_sync1_application_files(
    sdk::NorvaKit& kit, std::string_view application_id);
std::optional<std::vector<Sync1File>> fetch_sync1_application_files(
    Sync1Source& source, std::string_view application_id);

// The part after the last "/" or "\", control characters removed, blanks and leading dots
// trimmed, at most 200 bytes on a character boundary; "sync1-file-{id}" when nothing is left.
std::string clean_intake_file_name(std::string_view name, std::string_view file_id);

std::set<std::string> read_notebook_flag_set(sdk::NorvaKit& kit, std::string_view notebook_id,
                                             std::string_view name);

// The written IntakeOutcome; the listing through the kit's source, or through `source`.
std::string check_and_enqueue_sync1_application(sdk::NorvaKit& kit, std::string_view queue,
                                                std::string_view application_id);
std::string check_and_enqueue_sync1_application(sdk::NorvaKit& kit, Sync1Source& source,
                                                std::string_view queue,
                                                std::string_view application_id);

struct Sync1IntakeRequest {
  std::string application_id;
  std::optional<std::string> product_key = std::nullopt;
  std::optional<std::string> product_id = std::nullopt;
  std::optional<std::string> recipe_key = std::nullopt;
  std::optional<std::string> notebook_id = std::nullopt;
  std::optional<std::vector<std::string>> file_ids = std::nullopt;
  json::Value params = json::Value(json::Value::Object{});
};

using Sync1IntakeOutcome = import_zones::LoanIntakeOutcome;
using import_zones::loan_intake_result_json;

Sync1IntakeOutcome intake_sync1_application(sdk::NorvaKit& kit, const Sync1IntakeRequest& request,
                                            work_queue::IntakeNotebookKeeper& keeper);

// The work-item kind "sync1_application" and the enqueue of `workQueue.enqueueSync1`.
work_queue::ItemKind sync1_application_item_kind();

}  // namespace norva::lending
