// runtime.pdfRenderer, whether PDFium renders on this host (served by the `runtime` table of
// norva-hq-sync/src/families/runtime.hpp). The probe
// (processing/renderer_probe.hpp) renders a known-good page on the blocking pool and answers
// {"available": true} or {"available": false, "error": "the pdfium rasterizer failed: ..."}; a
// blocking task that fails is the message "PDF engine probe failed: {}".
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

// The handler of runtime.pdfRenderer.
std::string pdf_renderer(dispatch::Call& call);

}  // namespace norva::notebooks
