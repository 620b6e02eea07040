/*
 * Binds two JSON methods to the intake code: each reads its typed parameters from the call, runs
 * one function and returns that function's result as JSON text.
 */
#include "norva-intake/src/family.hpp"

#include "norva-intake/src/meridianlink.hpp"
#include "norva-intake/src/notice.hpp"
#include "norva-intake/src/records.hpp"
#include "norva-json/src/record.hpp"

namespace norva::intake {

namespace {

using dispatch::Call;

std::string meridianlink(Call& call) {
  const auto p = json::parse_params<IntakeParams>(call.params);
  LoanIntakeRequest request{.loan_number = p.loan_number,
                            .app_type = p.app_type,
                            .product_id = p.product_id,
                            .product_key = p.product_key,
                            .recipe_key = p.recipe_key};
  // The request's own default list of groups stays in force unless the caller gives one; a given
  // list replaces it whole.
  if (p.document_types) request.document_types = *p.document_types;
  // No keeper is passed, because a direct call has no work item on which to record progress.
  return import_zones::loan_intake_result_json(
      intake_meridianlink_loan(call.kit, request, nullptr));
}

std::string parse_notification(Call& call) {
  const auto p = json::parse_params<ParseParams>(call.params);
  return parsed_message_json(parse_sync1_notice(p.subject, p.body));
}

constexpr dispatch::Method kJson[] = {
    {"intake.meridianlink", meridianlink},
    {"intake.parseNotification", parse_notification},
};

}  // namespace

const dispatch::FamilyTable kIntakeFamily{.name = "intake", .json = kJson};

}  // namespace norva::intake
