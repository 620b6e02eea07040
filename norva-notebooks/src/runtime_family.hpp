// The `runtime` family: runtime.pdfRenderer, whether PDFium renders on this host. The probe
// (processing/renderer_probe.hpp) renders a known-good page on the blocking pool and answers
// {"available": true} or {"available": false, "error": "the pdfium rasterizer failed: ..."}; a
// blocking task that fails is the message "PDF engine probe failed: {}". The family's other
// methods answer as unknown methods until their subsystems are built.
#pragma once

#include <optional>
#include <string>

#include "norva-dispatch/src/family.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::notebooks {

// The reply of runtime.pdfRenderer; `error` is left out when there is none.
struct RendererStatus {
  bool available = false;
  std::optional<std::string> error = std::nullopt;
};
const json::RecordDesc& record_desc(const RendererStatus*);

// The handler of runtime.pdfRenderer, for a runtime table that serves it beside other methods.
std::string pdf_renderer(dispatch::Call& call);

extern const dispatch::FamilyTable kRuntimeFamily;

}  // namespace norva::notebooks
