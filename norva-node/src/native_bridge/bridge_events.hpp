// The path of a bridge server's events to JavaScript.
//
// The server calls its event sink on its own thread. The sink made here queues each event on a
// weak thread-safe function of the `onEvent` callback (an unbounded queue, so the server thread
// never waits for JavaScript, and a running server alone does not keep the event loop alive).
// On the JavaScript thread each event becomes a new plain object, its properties in this order:
//   open     {type: "open", conn, peer, verified}
//   frame    {type: "frame", conn, body}
//   close    {type: "close", conn}
//   refused  {type: "refused", reason}
//   error    {type: "error", message}
// and `onEvent` is called with null and that object, or with the conversion's error alone when
// the object can't be made. `conn` is a number (unsigned 32-bit). An exception thrown by
// `onEvent` is an uncaught exception of the process. Events queued after the environment is torn
// down are dropped.
#pragma once

#include <node_api.h>

#include "norva-native-host/src/bridge_server.hpp"

namespace norva::node {

// JavaScript thread. Throws AddonError when `on_event` is not a function (or the thread-safe
// function can't be made). The sink may be called from any thread and never throws.
native_host::BridgeEventSink make_bridge_event_sink(napi_env env, napi_value on_event);

// The object of one event (the table above). Throws AddonError.
napi_value bridge_event_to_js(napi_env env, const native_host::BridgeEvent& event);

}  // namespace norva::node
