/*
 * Binds the method names of the lending family to handlers and publishes them as one table. For
 * methods with parameters, the template makes a handler that decodes the call's text into its
 * record type and passes it, with the kit, to a function fixed at compile time. The table also
 * carries the translator that turns failures into the family's error.
 */
#include "norva-lending/src/family.hpp"

#include "norva-json/src/record.hpp"
#include "norva-lending/src/error.hpp"
#include "norva-lending/src/reconcile.hpp"
#include "norva-lending/src/records.hpp"
#include "norva-lending/src/service.hpp"

namespace norva::lending {

namespace {

// A handler that decodes `Params` and runs `run`.
template <class Params, std::string (*Run)(sdk::NorvaKit&, const Params&)>
std::string method(dispatch::Call& call) {
  const Params params = json::parse_params<Params>(call.params);
  return Run(call.kit, params);
}

// Reads no parameters: any text, JSON or not, gets the same answer.
std::string catalog(dispatch::Call& call) { return lending_catalog(call.kit); }

// Several entries share a parameter type: posted and sample rates both decode SampleRatesParams.
// Only the bound function tells such methods apart, so a swapped function would still compile.
constexpr dispatch::Method kJson[] = {
    {"lending.catalog", catalog},
    {"lending.losSetupForm", method<SetupFormParams, los_setup_form>},
    {"lending.setLosProvider", method<LosProviderParams, set_los_provider>},
    {"lending.setPostedLosSetup", method<SetupParams, set_posted_los_setup>},
    {"lending.setSampleLosSetup", method<SetupParams, set_sample_los_setup>},
    {"lending.checkLosSetup", method<CheckSetupParams, check_los_setup_method>},
    {"lending.testLosSetup", method<TestSetupParams, test_los_setup>},
    {"lending.setPostedRates", method<SampleRatesParams, set_posted_rates>},
    {"lending.setSampleRates", method<SampleRatesParams, set_sample_rates>},
    {"lending.checkRates", method<CheckRatesParams, check_rates>},
    {"lending.notebook", method<SessionParams, lending_notebook>},
    {"lending.getApplication", method<SessionParams, get_application>},
    {"lending.updateApplication", method<UpdateParams, update_application>},
    {"lending.prepareSubmission", method<SessionParams, prepare_submission>},
    {"lending.submit", method<SubmitParams, submit>},
    {"lending.reconcileAttempt", method<ReconcileParams, reconcile_attempt>},
    {"lending.getOpening", method<SessionParams, get_opening>},
    {"lending.prepareOpening", method<SessionParams, prepare_opening>},
    {"lending.submitOpening", method<SubmitParams, submit_opening>},
    {"lending.idCheck", method<SessionParams, id_check>},
    {"lending.devCompleteIdCheck", method<DevIdCheckParams, dev_complete_id_check>},
};

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it, a
// const at namespace scope would be local to this source file.
const dispatch::FamilyTable kLendingFamily{
    .name = "lending", .json = kJson, .translate = translate_lending_error};

}  // namespace norva::lending
