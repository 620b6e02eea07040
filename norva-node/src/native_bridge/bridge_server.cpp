// startNativeBridgeServer and the NativeBridgeServer class: argument conversion and `this`
// checks. The server itself belongs to the native bridge (pending.hpp).
#include <optional>
#include <string>

#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"

namespace norva::node {

napi_value start_native_bridge_server(const Call& c) {
  pending::NativeBridgeOptions options;
  {
    ObjectReader reader(c.env, c.arg(0), "NativeBridgeOptions");
    options.user_data_dir = reader.required_string("userDataDir");
    options.address = reader.optional_string("address");
    options.trust_unsigned_host = reader.optional_bool("trustUnsignedHost").value_or(false);
  }
  auto events = std::make_shared<CallbackArg>(c.env, c.arg(1), CallbackArg::Hold::Weak);
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_plain_error, nullptr, {}},
      [options = std::move(options), events] {
        return pending::start_native_bridge_server(options);
      },
      [](napi_env env, std::shared_ptr<pending::BridgeServer>& server) {
        return new_instance(env, std::make_unique<BridgeServerNative>(std::move(server)));
      });
}

napi_value server_address(const Call& c) {
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  return js_string(c.env, self.native->server()->address());
}

napi_value server_close(const Call& c) {
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  std::shared_ptr<pending::BridgeServer> server = self.native->server();
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_plain_error, c.self, std::move(self.borrow)},
      [server] { server->close(); }, [](napi_env env) { return js_undefined(env); });
}

napi_value server_close_connection(const Call& c) {
  const uint32_t connection = to_u32(c.env, c.arg(0));
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  run_sync(map_plain_error, [&] { self.native->server()->close_connection(connection); });
  return js_undefined(c.env);
}

napi_value server_send(const Call& c) {
  const uint32_t connection = to_u32(c.env, c.arg(0));
  std::string body = to_string(c.env, c.arg(1));
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  return js_bool(c.env,
                 run_sync(map_plain_error, [&] { return self.native->server()->send(connection, body); }));
}

}  // namespace norva::node
