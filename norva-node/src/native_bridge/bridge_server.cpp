// startNativeBridgeServer and the NativeBridgeServer class over the bridge server of
// norva-native-host.
//
// Starting and closing do file work and wait for the server's thread, so they run on the call
// pool; send and closeConnection only queue and run on the JavaScript thread. The program that
// bridge clients must run (unless trustUnsignedHost) is the installed native host of the
// platform's trust settings; JavaScript has no say in it.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "norva-native-host/src/bridge_server.hpp"
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"
#include "norva-node/src/native_bridge/bridge_events.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::node {

napi_value start_native_bridge_server(const Call& c) {
  native_host::BridgeServerOptions options;
  {
    ObjectReader reader(c.env, c.arg(0), "NativeBridgeOptions");
    options.user_data_dir = reader.required_string("userDataDir");
    options.address = reader.optional_string("address");
    options.trust_unsigned_host = reader.optional_bool("trustUnsignedHost").value_or(false);
  }
  // The bridge serves the whole process, outside any kit: its timers run on the real clocks.
  options.env = &platform::default_env();
  native_host::BridgeEventSink sink = make_bridge_event_sink(c.env, c.arg(1));
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_plain_error, nullptr, {}},
      [options = std::move(options), sink = std::move(sink)]() mutable {
        return native_host::BridgeServer::start(std::move(options), std::move(sink));
      },
      // If the instance can't be made the promise rejects; the server keeps running, as it does
      // when the instance is collected without close().
      [](napi_env env, native_host::BridgeServer& server) {
        return new_instance(env, std::make_unique<BridgeServerNative>(server));
      });
}

napi_value server_address(const Call& c) {
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  return js_string(c.env, self.native->server().address());
}

napi_value server_close(const Call& c) {
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  native_host::BridgeServer server = self.native->server();
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_plain_error, c.self, std::move(self.borrow)},
      [server] { server.close(); }, [](napi_env env) { return js_undefined(env); });
}

napi_value server_close_connection(const Call& c) {
  const uint32_t connection = to_u32(c.env, c.arg(0));
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  run_sync(map_plain_error, [&] { self.native->server().close_connection(connection); });
  return js_undefined(c.env);
}

napi_value server_send(const Call& c) {
  const uint32_t connection = to_u32(c.env, c.arg(0));
  std::string body = to_string(c.env, c.arg(1));
  auto self = receiver<BridgeServerNative>(c.env, c.self);
  return js_bool(c.env, run_sync(map_plain_error,
                                 [&] { return self.native->server().send(connection, body); }));
}

}  // namespace norva::node
