/*
 * Runs the PDF render probe on the blocking pool and turns its optional error text into the reply,
 * where no error means the renderer is available.
 */
#include "norva-notebooks/src/pdf_renderer.hpp"

#include <fmt/format.h>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-processing/src/renderer_probe.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks {

const json::RecordDesc& record_desc(const RendererStatus*) {
  static const norva::NoDestructor<json::RecordDesc> d(json::record<RendererStatus>(
      "RendererStatus", {
                            json::field<&RendererStatus::available>("available"),
                            json::field<&RendererStatus::error>("error", json::optional_omitted),
                        }));
  return *d;
}

std::string pdf_renderer(dispatch::Call& call) {
  RendererStatus status;
  try {
    // The environment is captured by reference, so it has to stay alive until the task has
    // delivered its result. Only BlockingTaskError is turned into a call failure here; other
    // exceptions pass on to the caller.
    status.error = dispatch::run_blocking(
        [&env = call.kit.env()] { return processing::probe_pdf_renderer(false, {.env = env}); });
  } catch (const dispatch::BlockingTaskError& e) {
    throw dispatch::CallFailure::message(fmt::format("PDF engine probe failed: {}", e.what()));
  }
  status.available = !status.error.has_value();
  return dispatch::reply(status);
}

}  // namespace norva::notebooks
