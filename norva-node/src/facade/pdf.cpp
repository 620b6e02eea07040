// NorvaNodeBridge's PDF helpers. Each is synchronous: it converts its arguments and checks
// `this` on the JavaScript thread, then runs its PDF job, which copies the bytes and works on a
// thread of its own while this thread waits, and converts the result. A job's failure is thrown
// as its display text ("PDF {action} failed: {engine text}").
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/entry.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-quarn/src/context.hpp"
#include "norva-sdk/src/logging.hpp"

namespace norva::node {

namespace {

// The PDF argument. A value that is no Buffer is refused before Node-API is asked for its bytes
// (napi_get_buffer_info aborts the process on other values in some Node versions).
BufferArg pdf_arg(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  bool is_buffer = false;
  if (napi_typeof(env, value, &type) == napi_ok && type == napi_object &&
      napi_is_buffer(env, value, &is_buffer) == napi_ok && is_buffer) {
    return BufferArg(env, value);
  }
  throw AddonError(napi_invalid_arg, type == napi_object
                                         ? "Failed to get Buffer pointer and length"
                                         : "Failed to create reference from Buffer");
}

void check_this(const Call& c) { receiver<NodeBridgeNative>(c.env, c.self); }

// The bridge works for no kit: its PDF jobs read the process's clocks.
quarn::Context process_context() { return {.env = platform::default_env()}; }

}  // namespace

napi_value bridge_cinch_pdf(const Call& c) {
  BufferArg pdf = pdf_arg(c.env, c.arg(0));
  const std::string profiles = to_string(c.env, c.arg(1));
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "cinchPdf");
  quarn::OptimizeReport report = run_sync(map_plain_error, [&] {
    return processing::run_pdf_optimize(pdf.bytes(), processing::parse_page_profiles(profiles),
                                        process_context());
  });
  const std::string metadata = json::to_json(report);
  return js_pair_object(c.env, "metadataJson", js_string(c.env, metadata), "optimizedPdf",
                        js_buffer(c.env, report.output));
}

napi_value bridge_count_pdf_pages(const Call& c) {
  BufferArg pdf = pdf_arg(c.env, c.arg(0));
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "countPdfPages");
  return js_u32(c.env, run_sync(map_plain_error, [&] {
                  return processing::run_page_count(pdf.bytes(), process_context());
                }));
}

napi_value bridge_extract_pdf_frames_json(const Call& c) {
  BufferArg pdf = pdf_arg(c.env, c.arg(0));
  const uint32_t page = to_u32(c.env, c.arg(1));
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "extractPdfFramesJson");
  const std::vector<quarn::PdfFrame> frames = run_sync(map_plain_error, [&] {
    return processing::run_frame_extraction(pdf.bytes(), page, process_context());
  });
  std::string text;
  json::Writer writer(text);
  json::kind_of<std::vector<quarn::PdfFrame>>().write(writer, &frames);
  return js_string(c.env, text);
}

napi_value bridge_profile_pdf_json(const Call& c) {
  BufferArg pdf = pdf_arg(c.env, c.arg(0));
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "profilePdfJson");
  const processing::FileProfile profile = run_sync(
      map_plain_error, [&] { return processing::run_pdf_profile(pdf.bytes(), process_context()); });
  return js_string(c.env, json::to_json(profile));
}

napi_value bridge_read_pdf_metadata_json(const Call& c) {
  BufferArg pdf = pdf_arg(c.env, c.arg(0));
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "readPdfMetadataJson");
  const quarn::PdfInfo info = run_sync(map_plain_error, [&] {
    return processing::run_metadata_read(pdf.bytes(), process_context());
  });
  return js_string(c.env, json::to_json(info));
}

napi_value bridge_render_pdf_page(const Call& c) {
  BufferArg pdf = pdf_arg(c.env, c.arg(0));
  const uint32_t page = to_u32(c.env, c.arg(1));
  const std::optional<uint32_t> dpi = to_optional_u32(c.env, c.arg(2));
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "renderPdfPage");
  const std::optional<std::vector<uint8_t>> image = run_sync(map_plain_error, [&] {
    return processing::run_page_render(pdf.bytes(), page, dpi, process_context());
  });
  return image ? js_buffer(c.env, *image) : js_null(c.env);
}

napi_value bridge_split_pdf_range(const Call& c) {
  BufferArg pdf = pdf_arg(c.env, c.arg(0));
  const uint32_t start = to_u32(c.env, c.arg(1));
  const uint32_t end = to_u32(c.env, c.arg(2));
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "splitPdfRange");
  return js_buffer(c.env, run_sync(map_plain_error, [&] {
                     return processing::run_page_split(pdf.bytes(), start, end, process_context());
                   }));
}

}  // namespace norva::node
