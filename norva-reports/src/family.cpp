/*
 * Answers reports.render by reading the parameters into a record, rendering the template and
 * writing the reply record as JSON; kReportsFamily exposes the method table to the dispatcher.
 */
#include "norva-reports/src/family.hpp"

#include <fmt/format.h>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-json/src/record.hpp"
#include "norva-reports/src/records.hpp"
#include "norva-reports/src/report_templates.hpp"

namespace norva::reports {

namespace {

std::string render(dispatch::Call& call) {
  // Stays outside the try block, so a parameter error keeps its own form and is not reworded as a
  // render failure.
  const auto params = json::parse_params<RenderParams>(call.params);
  RenderedReport reply;
  try {
    reply.html = render_report_template(params.source, params.data);
  } catch (const TemplateError& e) {
    throw dispatch::CallFailure::message(fmt::format("report render failed: {}", e.message()));
  }
  // The reply is written into room for the page and a few escapes, in one allocation.
  std::string out;
  // For a page of 800 bytes this reserves 800 + 100 + 16 = 916.
  out.reserve(reply.html.size() + reply.html.size() / 8 + 16);
  json::Writer writer(out);
  json::write(writer, reply);
  return out;
}

constexpr dispatch::Method kJsonMethods[] = {
    {"reports.render", render},
};

}  // namespace

const dispatch::FamilyTable kReportsFamily{.name = "reports", .json = kJsonMethods};

}  // namespace norva::reports
