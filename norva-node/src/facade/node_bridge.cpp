// NorvaNodeBridge: the constructor, crateName and the PDF helpers (synchronous). The promise
// methods are made from their functions in surface.cpp; openNorvaKit is in open_kit.cpp.
#include <optional>
#include <string>

#include "norva-node/src/lib/entry.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/facade/pending.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"

namespace norva::node {

namespace {

NodeBridgeNative* check_this(const Call& c) {
  return receiver<NodeBridgeNative>(c.env, c.self).native;
}

}  // namespace

napi_value bridge_constructor(napi_env env, napi_callback_info info) {
  if (factory_running()) return nullptr;
  try {
    napi_value self = nullptr;
    size_t argc = 0;
    check(napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr),
          "Failed to initialize napi function call.");
    attach_native(env, self, std::make_unique<NodeBridgeNative>(),
                  "Failed to initialize class `constructor`");
    return self;
  } catch (const AddonError& e) {
    throw_into(env, e);
    return nullptr;
  }
}

// ---- PDF helpers (synchronous, on the JavaScript thread) ----------------------------------

napi_value bridge_cinch_pdf(const Call& c) {
  BufferArg pdf(c.env, c.arg(0));
  std::string profiles = to_string(c.env, c.arg(1));
  check_this(c);
  pending::CinchResult result =
      run_sync(map_plain_error, [&] { return pending::cinch_pdf(pdf.bytes(), profiles); });
  return js_pair_object(c.env, "metadataJson", js_string(c.env, result.metadata_json),
                        "optimizedPdf", js_buffer(c.env, result.optimized_pdf));
}

napi_value bridge_count_pdf_pages(const Call& c) {
  BufferArg pdf(c.env, c.arg(0));
  check_this(c);
  return js_u32(c.env, run_sync(map_plain_error, [&] { return pending::count_pdf_pages(pdf.bytes()); }));
}

napi_value bridge_crate_name(const Call& c) {
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "crateName");
  return js_string(c.env, "norva-node");
}

napi_value bridge_extract_pdf_frames_json(const Call& c) {
  BufferArg pdf(c.env, c.arg(0));
  const uint32_t page = to_u32(c.env, c.arg(1));
  check_this(c);
  return js_string(c.env, run_sync(map_plain_error, [&] {
                     return pending::extract_pdf_frames_json(pdf.bytes(), page);
                   }));
}

napi_value bridge_profile_pdf_json(const Call& c) {
  BufferArg pdf(c.env, c.arg(0));
  check_this(c);
  return js_string(c.env,
                   run_sync(map_plain_error, [&] { return pending::profile_pdf_json(pdf.bytes()); }));
}

napi_value bridge_read_pdf_metadata_json(const Call& c) {
  BufferArg pdf(c.env, c.arg(0));
  check_this(c);
  return js_string(c.env, run_sync(map_plain_error,
                                   [&] { return pending::read_pdf_metadata_json(pdf.bytes()); }));
}

napi_value bridge_render_pdf_page(const Call& c) {
  BufferArg pdf(c.env, c.arg(0));
  const uint32_t page = to_u32(c.env, c.arg(1));
  const std::optional<uint32_t> dpi = to_optional_u32(c.env, c.arg(2));
  check_this(c);
  std::optional<Bytes> image = run_sync(
      map_plain_error, [&] { return pending::render_pdf_page(pdf.bytes(), page, dpi); });
  return image ? js_buffer(c.env, *image) : js_null(c.env);
}

napi_value bridge_split_pdf_range(const Call& c) {
  BufferArg pdf(c.env, c.arg(0));
  const uint32_t start = to_u32(c.env, c.arg(1));
  const uint32_t end = to_u32(c.env, c.arg(2));
  check_this(c);
  return js_buffer(c.env, run_sync(map_plain_error, [&] {
                     return pending::split_pdf_range(pdf.bytes(), start, end);
                   }));
}

}  // namespace norva::node
