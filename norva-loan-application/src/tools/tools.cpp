/*
 * Gathers the chat tools of the opening, rate, application and identity-check code into one fixed
 * table of names and maker functions, which loan_application_tools hands to the chat.
 */
#include "norva-loan-application/src/tools/tools.hpp"

#include "norva-loan-application/src/id_check/tools.hpp"
#include "norva-loan-application/src/opening/tools.hpp"
#include "norva-loan-application/src/rates/lookup_rates_tool.hpp"
#include "norva-loan-application/src/tools/application_tools.hpp"

namespace norva::loan_application {

namespace {

// Each entry holds a maker, not a tool, so listing the table builds nothing.
constexpr chat::ToolEntry kTools[] = {
    {"lookup_rates", make_lookup_rates},
    {"update_opening", make_update_opening},
    {"select_products", make_select_products},
    {"get_opening", make_get_opening},
    {"set_consent", make_set_consent},
    {"get_application", make_get_application},
    {"update_application", make_update_application},
    {"show_on_screen", make_show_on_screen},
    {"submission_status", make_submission_status},
    {"create_id_check", make_create_id_check},
    {"get_id_check", make_get_id_check},
};

}  // namespace

// The returned list refers to kTools, whose static storage outlives any caller.
chat::ToolList loan_application_tools() noexcept { return kTools; }

}  // namespace norva::loan_application
