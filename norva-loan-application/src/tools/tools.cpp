#include "norva-loan-application/src/tools/tools.hpp"

#include "norva-loan-application/src/rates/lookup_rates_tool.hpp"

namespace norva::loan_application {

namespace {

constexpr chat::ToolEntry kTools[] = {
    {"lookup_rates", make_lookup_rates},
};

}  // namespace

chat::ToolList loan_application_tools() noexcept { return kTools; }

}  // namespace norva::loan_application
