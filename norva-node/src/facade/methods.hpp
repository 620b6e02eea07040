// The C++ bodies of the JavaScript surface, one per method, getter and module function. The
// table that registers them is surface.cpp; each body follows the calling protocol of
// lib/call.hpp.
#pragma once

#include <exception>
#include <utility>

#include "norva-node/src/facade/errors.hpp"
#include "norva-node/src/lib/call.hpp"

namespace norva::node {

// Runs synchronous work on the JavaScript thread; a failure is thrown as the AddonError that
// `mapper` makes of it.
template <class F>
auto run_sync(ErrorMapper mapper, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    throw mapper(std::current_exception());
  }
}

// Module functions.
napi_value start_native_bridge_server(const Call& c);
napi_value lock_workspace(const Call& c);
napi_value redirect_stdio_to_file(const Call& c);
// The command line's progress line, which each log line written to standard error draws again
// after itself (the bytes that draw it; null or "" for none).
napi_value set_terminal_status_line(const Call& c);

// NorvaKitHandle.
napi_value kit_call_bytes_json(const Call& c);
napi_value kit_call_json(const Call& c);
napi_value kit_call_json_with_bytes(const Call& c);
napi_value kit_call_stream_json(const Call& c);
napi_value kit_cancel_chat(const Call& c);
napi_value kit_register_browser_transport(const Call& c);

// NorvaNodeBridge (its promise methods are promise_method<> instances in surface.cpp).
napi_value bridge_constructor(napi_env env, napi_callback_info info);
napi_value bridge_cinch_pdf(const Call& c);
napi_value bridge_count_pdf_pages(const Call& c);
napi_value bridge_crate_name(const Call& c);
napi_value bridge_extract_pdf_frames_json(const Call& c);
napi_value bridge_open_norva_kit(const Call& c);
napi_value bridge_profile_pdf_json(const Call& c);
napi_value bridge_read_pdf_metadata_json(const Call& c);
napi_value bridge_render_pdf_page(const Call& c);
napi_value bridge_split_pdf_range(const Call& c);

// NativeBridgeServer.
napi_value server_address(const Call& c);
napi_value server_close(const Call& c);
napi_value server_close_connection(const Call& c);
napi_value server_send(const Call& c);

// WorkspaceLockHandle.
napi_value lock_release(const Call& c);

}  // namespace norva::node
