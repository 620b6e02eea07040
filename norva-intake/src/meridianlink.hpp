// The MeridianLink loan intake: one LoansPQ loan's documents brought into a notebook, and the
// "review_request" work-item kind that runs it for an e-mail notice.
//
// Steps: the processing-mode check and the product; the loan (get_loan through the connector
// gate; none is "loanNotFound"); its documents (GetAppDocs, with the groups asked for; none is
// "noDocuments"); a document whose content did not decode refuses the whole loan before anything
// is made; the notebook (the one given, else a new "MeridianLink loan {n}" with the flags
// `loan_number` and `app_type`); the documents whose SHA-256 the notebook's staged files lack,
// staged under plain file names and ingested; the recipe run when a recipe key is given.
//
// Errors: kit errors; refusals are WorkflowRun ("intake refused: document {} of loan {} could
// not be read ({}), so nothing was brought in"), connector failures as the gate throws them.
// Threads: a worker thread; every step blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-import-zones/src/intake.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::sdk {
class NorvaKit;
}
namespace norva::work_queue {
class IntakeNotebookKeeper;
struct ItemKind;
}  // namespace norva::work_queue

namespace norva::intake {

struct LoanIntakeRequest {
  std::string loan_number;
  std::string app_type;
  std::vector<std::string> document_types = {"UPLOADED"};
  std::optional<std::string> product_id = std::nullopt;
  std::optional<std::string> product_key = std::nullopt;
  std::optional<std::string> recipe_key = std::nullopt;
  std::optional<std::string> notebook_id = std::nullopt;
  json::Value params = json::Value(json::Value::Object{});
};

// `keeper` receives the events; none drops them.
import_zones::LoanIntakeOutcome intake_meridianlink_loan(sdk::NorvaKit& kit,
                                                         const LoanIntakeRequest& request,
                                                         work_queue::IntakeNotebookKeeper* keeper);

// The work-item kind "review_request".
work_queue::ItemKind review_request_item_kind();

// The dedup-key prefix of one loan's review items: "review:{APPTYPE}:{appNum}:".
std::string review_key_prefix(std::string_view app_type, std::string_view app_num);

}  // namespace norva::intake
