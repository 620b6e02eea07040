/*
 * Handlers that parse a call's JSON parameters, do the work and answer with JSON. One opens the
 * notebook and hands it to the preparation of pending files; the other works on the decoded bytes
 * alone and opens no notebook. In page counting, bad base64 and a failed blocking task are call
 * failures, while content that cannot be counted is a normal reply.
 */
#include "norva-notebooks/src/staged/processing_methods.hpp"

#include <fmt/format.h>

#include "norva-crypto/src/error.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/processing/pending_files.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/quarn_jobs.hpp"

namespace norva::notebooks {

std::string processing_prepare_pending_files(dispatch::Call& call) {
  auto p = json::parse_params<NotebookIdParams>(call.params);
  ProcessingHandle handle = open_processing_handle(bind_notebook_handle(call.kit, p.notebook_id));
  // A FileProfileError reaches the caller through the family's table.
  prepare_pending_files_for_processing(handle, std::nullopt, {.env = call.kit.env()});
  return dispatch::reply_null();
}

std::string processing_pdf_page_count(dispatch::Call& call) {
  auto p = json::parse_params<PdfPageCountParams>(call.params);
  std::vector<uint8_t> content;
  try {
    content = decode_content_base64("processing.pdfPageCount", p.content_base64);
  } catch (const crypto::Base64Error& error) {
    throw dispatch::CallFailure::invalid_params(
        fmt::format("processing.pdfPageCount: base64 decode failed: {}", error.what()));
  }
  PdfPageCount count;
  try {
    count.page_count = dispatch::run_blocking([&]() -> std::optional<uint32_t> {
      // The size test has to come first, because the view reads four bytes whatever the content
      // holds. The marker must stand at byte 0.
      if (content.size() <= 3 ||
          std::string_view(reinterpret_cast<const char*>(content.data()), 4) != "%PDF")
        return std::nullopt;
      try {
        const uint32_t pages = processing::run_page_count(content, {.env = call.kit.env()});
        // A count of 0 falls through to nullopt, the same answer as for a ProcessingError.
        if (pages > 0) return pages;
      } catch (const processing::ProcessingError&) {
        // not countable: no page count
      }
      return std::nullopt;
    });
  } catch (const dispatch::BlockingTaskError& e) {
    // Only a failure of the blocking task itself ends here; the lambda has already turned the
    // engine's ProcessingError into a missing count.
    throw dispatch::CallFailure::message(fmt::format("processing.pdfPageCount: {}", e.what()));
  }
  return dispatch::reply(count);
}

}  // namespace norva::notebooks
