// The records of the `reports` family: the parameters of reports.render and its reply.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <string>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::reports {

// Parameters of reports.render: the template text and the data it is rendered with.
struct RenderParams {
  std::string source;
  json::Value data;  // defaulted: null
};
const json::RecordDesc& record_desc(const RenderParams*);

// The reply of reports.render.
struct RenderedReport {
  std::string html;
};
const json::RecordDesc& record_desc(const RenderedReport*);

}  // namespace norva::reports
