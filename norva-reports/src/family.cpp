#include "norva-reports/src/family.hpp"

#include <fmt/format.h>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-reports/src/records.hpp"
#include "norva-reports/src/report_templates.hpp"

namespace norva::reports {

namespace {

std::string render(dispatch::Call& call) {
  const auto params = json::parse_params<RenderParams>(call.params);
  RenderedReport reply;
  try {
    reply.html = render_report_template(params.source, params.data);
  } catch (const TemplateError& e) {
    throw dispatch::CallFailure::message(fmt::format("report render failed: {}", e.message()));
  }
  return dispatch::reply(reply);
}

constexpr dispatch::Method kJsonMethods[] = {
    {"reports.render", render},
};

}  // namespace

const dispatch::FamilyTable kReportsFamily{.name = "reports", .json = kJsonMethods};

}  // namespace norva::reports
