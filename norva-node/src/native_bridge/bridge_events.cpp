#include "norva-node/src/native_bridge/bridge_events.hpp"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/js_error.hpp"
#include "norva-node/src/lib/values.hpp"

namespace norva::node {

namespace {

using native_host::BridgeEvent;
using Type = BridgeEvent::Type;

// A plain object with data properties defined in the order given.
napi_value js_object(napi_env env,
                     std::initializer_list<std::pair<const char*, napi_value>> members) {
  napi_value object = nullptr;
  check(napi_create_object(env, &object), "Failed to create object");
  std::vector<napi_property_descriptor> props;
  props.reserve(members.size());
  for (const auto& [name, value] : members) {
    props.push_back(
        {name, nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr});
  }
  check(napi_define_properties(env, object, props.size(), props.data()),
        "Failed to define properties");
  return object;
}

// The call_js of the thread-safe function: owns the queued event.
void deliver(napi_env env, napi_value on_event, void*, void* data) {
  std::unique_ptr<BridgeEvent> event(static_cast<BridgeEvent*>(data));
  if (env == nullptr || on_event == nullptr) return;  // the function is being torn down
  try {
    napi_value args[2] = {nullptr, nullptr};
    size_t argc = 2;
    try {
      args[0] = js_null(env);
      args[1] = bridge_event_to_js(env, *event);
    } catch (const AddonError& e) {
      args[0] = make_js_error(env, e);
      argc = 1;
    }
    // What onEvent throws is reported like any uncaught exception rather than lost.
    call_reporting_throws(env, on_event, std::span(args, argc));
  } catch (...) {
    // Nothing can be reported from here; the event is dropped.
  }
}

}  // namespace

napi_value bridge_event_to_js(napi_env env, const BridgeEvent& event) {
  switch (event.type) {
    case Type::Open:
      return js_object(env, {{"type", js_string(env, "open")},
                             {"conn", js_u32(env, event.conn)},
                             {"peer", js_string(env, event.peer)},
                             {"verified", js_bool(env, event.verified)}});
    case Type::Frame:
      return js_object(env, {{"type", js_string(env, "frame")},
                             {"conn", js_u32(env, event.conn)},
                             {"body", js_string(env, event.body)}});
    case Type::Close:
      return js_object(env, {{"type", js_string(env, "close")}, {"conn", js_u32(env, event.conn)}});
    case Type::Refused:
      return js_object(
          env, {{"type", js_string(env, "refused")}, {"reason", js_string(env, event.reason)}});
    case Type::Error: break;
  }
  return js_object(env,
                   {{"type", js_string(env, "error")}, {"message", js_string(env, event.message)}});
}

native_host::BridgeEventSink make_bridge_event_sink(napi_env env, napi_value on_event) {
  auto callback = std::make_shared<CallbackArg>(env, on_event, CallbackArg::Hold::Weak, deliver);
  return [callback](BridgeEvent event) {
    try {
      auto queued = std::make_unique<BridgeEvent>(std::move(event));
      if (callback->queue(queued.get())) queued.release();
    } catch (...) {
      // Out of memory: the event is dropped rather than the server thread ended.
    }
  };
}

}  // namespace norva::node
