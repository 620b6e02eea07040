// NorvaNodeBridge: the constructor and the methods that need no open kit (PDF helpers,
// secrets and vault, the API key, companions, host configuration, model calls). openNorvaKit
// is in open_kit.cpp.
#include <optional>
#include <string>

#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/facade/pending.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"

namespace norva::node {

namespace {

// The promise of a bridge method, after its arguments are converted: checks `this`, then runs
// `work` on `pool`.
template <class Work, class ToJs>
napi_value bridge_promise(const Call& c, Pool pool, ErrorMapper mapper, Work work, ToJs to_js) {
  auto self = receiver<NodeBridgeNative>(c.env, c.self);
  return spawn_promise(c.env, SpawnOptions{pool, mapper, c.self, std::move(self.borrow)},
                       std::move(work), std::move(to_js));
}

NodeBridgeNative* check_this(const Call& c) {
  return receiver<NodeBridgeNative>(c.env, c.self).native;
}

std::string arg_string(const Call& c, size_t i) { return to_string(c.env, c.arg(i)); }
std::optional<std::string> arg_optional_string(const Call& c, size_t i) {
  return to_optional_string(c.env, c.arg(i));
}

napi_value string_to_js(napi_env env, std::string& s) { return js_string(env, s); }
napi_value optional_string_to_js(napi_env env, std::optional<std::string>& s) {
  return s ? js_string(env, *s) : js_null(env);
}
napi_value bool_to_js(napi_env env, bool& b) { return js_bool(env, b); }
napi_value undefined_to_js(napi_env env) { return js_undefined(env); }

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
  std::string profiles = arg_string(c, 1);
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

// ---- secrets and vault (blocking pool) ----------------------------------------------------

napi_value bridge_clear_secret(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string name = arg_string(c, 1);
  std::optional<std::string> dir = arg_optional_string(c, 2);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service), name = std::move(name), dir = std::move(dir)] {
        pending::clear_secret(service, name, dir);
      },
      undefined_to_js);
}

napi_value bridge_connected_store_available(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string dir = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service), dir = std::move(dir)] {
        return pending::connected_store_available(service, dir);
      },
      bool_to_js);
}

napi_value bridge_create_vault(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string dir = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service), dir = std::move(dir)] {
        return pending::create_vault(service, dir);
      },
      string_to_js);
}

napi_value bridge_delete_vault(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string dir = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service), dir = std::move(dir)] {
        pending::delete_vault(service, dir);
      },
      undefined_to_js);
}

napi_value bridge_get_secret(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string name = arg_string(c, 1);
  std::optional<std::string> dir = arg_optional_string(c, 2);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service), name = std::move(name), dir = std::move(dir)] {
        return pending::get_secret(service, name, dir);
      },
      optional_string_to_js);
}

napi_value bridge_set_secret(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string name = arg_string(c, 1);
  std::string value = arg_string(c, 2);
  std::optional<std::string> dir = arg_optional_string(c, 3);
  return bridge_promise(c, Pool::Blocking, map_keychain_error,
                        [service = std::move(service), name = std::move(name),
                         value = std::move(value), dir = std::move(dir)] {
                          pending::set_secret(service, name, value, dir);
                        },
                        undefined_to_js);
}

napi_value bridge_vault_status(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string dir = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service), dir = std::move(dir)] {
        return pending::vault_status(service, dir);
      },
      string_to_js);
}

// ---- the product API key (blocking pool) --------------------------------------------------

napi_value bridge_clear_norva_api_key(const Call& c) {
  std::string service = arg_string(c, 0);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service)] { pending::clear_api_key(service); }, undefined_to_js);
}

napi_value bridge_get_norva_api_key(const Call& c) {
  std::string service = arg_string(c, 0);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service)] { return pending::get_api_key(service); },
      optional_string_to_js);
}

napi_value bridge_norva_api_keychain_available(const Call& c) {
  std::string service = arg_string(c, 0);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service)] { return pending::api_keychain_available(service); },
      bool_to_js);
}

napi_value bridge_set_norva_api_key(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string key = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_keychain_error,
      [service = std::move(service), key = std::move(key)] { pending::set_api_key(service, key); },
      undefined_to_js);
}

// ---- companions (blocking pool) -----------------------------------------------------------

napi_value bridge_companions_active(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string dir = arg_string(c, 1);
  std::string companions = arg_string(c, 2);
  return bridge_promise(c, Pool::Blocking, map_companion_error,
                        [service = std::move(service), dir = std::move(dir),
                         companions = std::move(companions)] {
                          return pending::companions_active(service, dir, companions);
                        },
                        optional_string_to_js);
}

napi_value bridge_companions_add(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string dir = arg_string(c, 1);
  std::string companions = arg_string(c, 2);
  std::string companion = arg_string(c, 3);
  return bridge_promise(c, Pool::Blocking, map_companion_error,
                        [service = std::move(service), dir = std::move(dir),
                         companions = std::move(companions), companion = std::move(companion)] {
                          return pending::companions_add(service, dir, companions, companion);
                        },
                        string_to_js);
}

napi_value bridge_companions_list(const Call& c) {
  std::string companions = arg_string(c, 0);
  return bridge_promise(
      c, Pool::Blocking, map_companion_error,
      [companions = std::move(companions)] { return pending::companions_list(companions); },
      string_to_js);
}

napi_value bridge_companions_remove(const Call& c) {
  std::string service = arg_string(c, 0);
  std::string dir = arg_string(c, 1);
  std::string companions = arg_string(c, 2);
  std::string id = arg_string(c, 3);
  return bridge_promise(c, Pool::Blocking, map_companion_error,
                        [service = std::move(service), dir = std::move(dir),
                         companions = std::move(companions), id = std::move(id)] {
                          pending::companions_remove(service, dir, companions, id);
                        },
                        undefined_to_js);
}

napi_value bridge_companions_set_active(const Call& c) {
  std::string companions = arg_string(c, 0);
  std::optional<std::string> id = arg_optional_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_companion_error,
      [companions = std::move(companions), id = std::move(id)] {
        pending::companions_set_active(companions, id);
      },
      undefined_to_js);
}

// ---- host configuration (blocking pool) ---------------------------------------------------

napi_value bridge_doctor_host_config_json(const Call& c) {
  std::string app = arg_string(c, 0);
  std::string folder = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_plain_error,
      [app = std::move(app), folder = std::move(folder)] {
        return pending::doctor_host_config_json(app, folder);
      },
      string_to_js);
}

napi_value bridge_load_host_config_json(const Call& c) {
  std::string app = arg_string(c, 0);
  return bridge_promise(
      c, Pool::Blocking, map_plain_error,
      [app = std::move(app)] { return pending::load_host_config_json(app); }, string_to_js);
}

napi_value bridge_resolve_host_config_json(const Call& c) {
  std::string app = arg_string(c, 0);
  std::string folder = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_plain_error,
      [app = std::move(app), folder = std::move(folder)] {
        return pending::resolve_host_config_json(app, folder);
      },
      string_to_js);
}

napi_value bridge_update_host_config_json(const Call& c) {
  std::string app = arg_string(c, 0);
  std::string patch = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Blocking, map_plain_error,
      [app = std::move(app), patch = std::move(patch)] {
        return pending::update_host_config_json(app, patch);
      },
      string_to_js);
}

// ---- model calls outside a chat (call pool) -----------------------------------------------

napi_value bridge_complete_inference_json(const Call& c) {
  std::string options = arg_string(c, 0);
  std::string request = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Call, map_plain_error,
      [options = std::move(options), request = std::move(request)] {
        return pending::complete_inference_json(options, request);
      },
      string_to_js);
}

napi_value bridge_stream_inference_json(const Call& c) {
  std::string options = arg_string(c, 0);
  std::string request = arg_string(c, 1);
  return bridge_promise(
      c, Pool::Call, map_plain_error,
      [options = std::move(options), request = std::move(request)] {
        return pending::stream_inference_json(options, request);
      },
      string_to_js);
}

}  // namespace norva::node
