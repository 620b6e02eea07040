// NorvaKitHandle: the JSON calls and the other methods on an open kit.
#include <optional>
#include <string>

#include "norva-dispatch/src/router.hpp"
#include "norva-node/src/facade/json_calls.hpp"
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"

namespace norva::node {

napi_value kit_call_json(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::optional<std::string> params = to_optional_string(c.env, c.arg(1));
  auto self = receiver<KitHandleNative>(c.env, c.self);
  std::shared_ptr<sdk::NorvaKit> kit = self.native->kit();
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_sdk_error, c.self, std::move(self.borrow)},
      [kit = std::move(kit), method = std::move(method), params = std::move(params)] {
        return call_json(*kit, method, params, dispatch::dispatch_method);
      },
      [](napi_env env, std::string& reply) { return js_string(env, reply); });
}

namespace {

napi_value string_to_js(napi_env env, std::string& reply) { return js_string(env, reply); }

}  // namespace

napi_value kit_call_bytes_json(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::string params = to_optional_string(c.env, c.arg(1)).value_or("{}");
  auto self = receiver<KitHandleNative>(c.env, c.self);
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_sdk_error, c.self, std::move(self.borrow)},
      [kit = self.native->kit(), method = std::move(method), params = std::move(params)] {
        return pending::call_bytes_json(*kit, method, params);
      },
      [](napi_env env, std::optional<pending::BytesReply>& reply) {
        if (!reply) return js_null(env);
        return js_pair_object(env, "metaJson", js_string(env, reply->meta_json), "bytes",
                              js_buffer(env, reply->bytes));
      });
}

napi_value kit_call_json_with_bytes(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::string params = to_optional_string(c.env, c.arg(1)).value_or("{}");
  BufferArg buffer(c.env, c.arg(2));
  auto self = receiver<KitHandleNative>(c.env, c.self);
  Bytes payload(buffer.bytes().begin(), buffer.bytes().end());  // the one copy
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_sdk_error, c.self, std::move(self.borrow)},
      [kit = self.native->kit(), method = std::move(method), params = std::move(params),
       payload = std::move(payload)] {
        return pending::call_json_with_bytes(*kit, method, params, payload);
      },
      string_to_js);
}

napi_value kit_call_stream_json(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::string params = to_string(c.env, c.arg(1));  // no default at this boundary
  auto self = receiver<KitHandleNative>(c.env, c.self);
  auto events = std::make_shared<CallbackArg>(c.env, c.arg(2), CallbackArg::Hold::Referenced);
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_sdk_error, c.self, std::move(self.borrow)},
      [kit = self.native->kit(), method = std::move(method), params = std::move(params), events] {
        return pending::call_stream_json(*kit, method, params);
      },
      string_to_js);
}

napi_value kit_cancel_chat(const Call& c) {
  std::string session = to_string(c.env, c.arg(0));
  receiver<KitHandleNative>(c.env, c.self);  // the registry of running turns is process-wide
  return js_bool(c.env, pending::cancel_running_turn(session));
}

napi_value kit_register_browser_transport(const Call& c) {
  auto self = receiver<KitHandleNative>(c.env, c.self);
  CallbackArg transport(c.env, c.arg(0), CallbackArg::Hold::Weak);
  run_sync(map_sdk_error, [&] { pending::install_browser_transport(*self.native->kit()); });
  return js_undefined(c.env);
}

}  // namespace norva::node
