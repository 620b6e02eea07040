/*
 * Gathers the component's tools into one constant table, pairing each tool's name with the
 * function that makes it, and hands that table to the caller as a list.
 */
#include "norva-los-tools/src/tools.hpp"

#include "norva-los-tools/src/pin_applications.hpp"
#include "norva-los-tools/src/sync1_get_application.hpp"
#include "norva-los-tools/src/sync1_get_credit.hpp"
#include "norva-los-tools/src/sync1_get_crosssells.hpp"
#include "norva-los-tools/src/sync1_get_decision.hpp"
#include "norva-los-tools/src/sync1_get_files.hpp"
#include "norva-los-tools/src/sync1_get_funding_requirements.hpp"
#include "norva-los-tools/src/sync1_search_applications.hpp"
#include "norva-los-tools/src/sync1_send_comment.hpp"

namespace norva::los_tools {

namespace {

// A tool missing here is not in the list, even if its header is included. The entries stand in
// alphabetical order.
constexpr chat::ToolEntry kTools[] = {
    {"pin_applications", make_pin_applications},
    {"sync1_get_application", make_sync1_get_application},
    {"sync1_get_credit", make_sync1_get_credit},
    {"sync1_get_crosssells", make_sync1_get_crosssells},
    {"sync1_get_decision", make_sync1_get_decision},
    {"sync1_get_files", make_sync1_get_files},
    {"sync1_get_funding_requirements", make_sync1_get_funding_requirements},
    {"sync1_search_applications", make_sync1_search_applications},
    {"sync1_send_comment", make_sync1_send_comment},
};

}  // namespace

// The table has static storage, so a list that refers to it stays valid for the whole run.
chat::ToolList los_tools() noexcept { return kTools; }

}  // namespace norva::los_tools
