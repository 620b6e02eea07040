// The method groups of the `lending` family: the loan-origination setup and rate sheets (kept in
// the kit's lending slot, lending_overrides.hpp), and the application of a guide session with
// its review for sending.
//
// Each function is one method after its parameters were decoded: it runs its steps, blocking,
// and answers the reply's JSON text; every failure leaves as the kit's Lending error (error.hpp)
// unless it already is a kit error. No lock is held across a wait: the slot's lock only while
// one value is copied in or out.
//
// Threads: the call pool, any number at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-lending/src/records.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/id_check/record.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/opening/record.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::lending {

// Small steps the methods share.
// Who made a change: "member" without a staff identity, else {"staff": identity}.
json::Value actor_value(const std::optional<std::string>& staff);
// The adapter of `provider`; Lending error "{} is not a loan system this build can submit to".
const loan_application::LosAdapter& require_los_adapter(std::string_view provider);
// None when `sheet` (written out as text) is a usable rate sheet, else the failure's text.
std::optional<std::string> check_rate_sheet_value(const json::Value& sheet);
// The problems of a setup's JSON (empty when usable).
std::vector<std::string> check_los_setup_value(const json::Value& setup);
loan_application::LosSetup copy_los_setup(const loan_application::LosSetup& setup);
json::Value optional_text_value(const std::optional<std::string>& text);
// Appends an entry of `kind` on the lane "host" to the notebook's interaction log; a failure to
// append it is not reported.
void append_log(sdk::NorvaKit& kit, std::string_view notebook_id, std::string_view kind,
                json::Value entry);
// The opening's picked products, needed fields and asked consents as its review shows them.
loan_application::OpeningSummary opening_summary(const loan_application::Opening& opening,
                                                 const loan_application::ProductCatalog& catalog);
// The catalog's consents the picked products ask for, in catalog order.
std::vector<std::string> selected_product_consents(const loan_application::Opening& opening,
                                                   const loan_application::ProductCatalog& catalog);
// Whether a picked product the catalog offers requires membership.
bool any_product_requires_membership(const loan_application::Opening& opening,
                                     const loan_application::ProductCatalog& catalog);
// The "id-check" widget of a check as {primitive, data}; null when the widget check refuses it.
json::Value id_check_card(const loan_application::IdCheck& check);
// Where identity checks are set up, the notebook's check (refreshed) must have passed; throws
// LendingError with the step's texts otherwise.
void check_id_check_passed(const chat::ChatContext& context);

// Setup and rates.
std::string lending_catalog(sdk::NorvaKit& kit);
std::string los_setup_form(sdk::NorvaKit& kit, const SetupFormParams& params);
std::string set_los_provider(sdk::NorvaKit& kit, const LosProviderParams& params);
std::string set_posted_los_setup(sdk::NorvaKit& kit, const SetupParams& params);
std::string set_sample_los_setup(sdk::NorvaKit& kit, const SetupParams& params);
std::string check_los_setup_method(sdk::NorvaKit& kit, const CheckSetupParams& params);
std::string test_los_setup(sdk::NorvaKit& kit, const TestSetupParams& params);
std::string set_posted_rates(sdk::NorvaKit& kit, const SampleRatesParams& params);
std::string set_sample_rates(sdk::NorvaKit& kit, const SampleRatesParams& params);
std::string check_rates(sdk::NorvaKit& kit, const CheckRatesParams& params);

// The application of a session.
std::string lending_notebook(sdk::NorvaKit& kit, const SessionParams& params);
std::string get_application(sdk::NorvaKit& kit, const SessionParams& params);
std::string update_application(sdk::NorvaKit& kit, const UpdateParams& params);
std::string prepare_submission(sdk::NorvaKit& kit, const SessionParams& params);
std::string submit(sdk::NorvaKit& kit, const SubmitParams& params);

// Account opening of a member-guide session (opening.cpp).
std::string get_opening(sdk::NorvaKit& kit, const SessionParams& params);
std::string prepare_opening(sdk::NorvaKit& kit, const SessionParams& params);
std::string submit_opening(sdk::NorvaKit& kit, const SubmitParams& params);

// Identity checks (opening.cpp).
std::string id_check(sdk::NorvaKit& kit, const SessionParams& params);
std::string dev_complete_id_check(sdk::NorvaKit& kit, const DevIdCheckParams& params);

}  // namespace norva::lending
