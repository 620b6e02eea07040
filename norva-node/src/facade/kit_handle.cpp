// NorvaKitHandle: the JSON calls and the other methods on an open kit.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norva-browser-sessions/src/state.hpp"
#include "norva-chat-service/src/registry.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-node/src/facade/errors.hpp"
#include "norva-node/src/facade/json_calls.hpp"
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/facade/stream_task.hpp"
#include "norva-node/src/families.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/env.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::node {

napi_value kit_call_json(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::optional<std::string> params = to_optional_string(c.env, c.arg(1));
  auto self = receiver<KitHandleNative>(c.env, c.self);
  std::shared_ptr<sdk::NorvaKit> kit = self.native->kit();
  // A method of the query lane runs there when it gets a place; without one it is refused
  // (on the call pool, at once).
  Pool pool = Pool::Call;
  std::optional<dispatch::QueryTicket> ticket;
  std::optional<std::string> refusal;
  const dispatch::Lane lane = dispatch::json_lane(addon_families(), method);
  if (lane == dispatch::Lane::Host) pool = Pool::Host;
  if (lane == dispatch::Lane::HostInOrder) pool = Pool::HostInOrder;
  if (lane == dispatch::Lane::Query) {
    if (auto runtime = dispatch::current_runtime()) {
      ticket = runtime->admit_query();
      if (ticket) {
        pool = Pool::Query;
      } else {
        refusal = runtime->query_lane_full_text();
      }
    }
  }
  return spawn_promise(
      c.env, SpawnOptions{pool, map_sdk_error, c.self, std::move(self.borrow)},
      [kit = std::move(kit), method = std::move(method), params = std::move(params),
       ticket = std::move(ticket), refusal = std::move(refusal)]() -> Outcome<std::string> {
        if (refusal) return AddonError::generic(*refusal);
        return call_json(*kit, method, params, route_addon_json);
      },
      [](napi_env env, std::string& reply) { return js_string(env, reply); });
}

namespace {

napi_value string_to_js(napi_env env, std::string& reply) { return js_string(env, reply); }

Outcome<std::string> reply_outcome(dispatch::FacadeReply reply) {
  if (!reply.ok()) return sdk_reply_to_js_error(reply.error());
  return std::move(reply).json();
}

// Calls function(null, text) on the JavaScript thread. What it throws is reported like any
// uncaught exception, and the caller goes on; nothing else can be reported from there.
void call_with_text(napi_env env, napi_value function, const std::string& text) noexcept {
  try {
    napi_value args[2] = {js_null(env), js_string(env, text)};
    call_reporting_throws(env, function, args);
  } catch (...) {
    // The text could not be made: it is dropped.
  }
}

// The events of one streaming call on their way to onEvent, in the order they came. The first
// event queued while none is on its way rings the function once; the JavaScript thread then hands
// over every event queued by the time it runs, so that a burst of events (the pieces of text of
// one network read) wakes it once, not once each. The call's promise settles only once every
// event has been handed over: the reply travels to JavaScript by another queue, and would
// otherwise overtake the stream's last events.
class StreamEvents : public std::enable_shared_from_this<StreamEvents> {
 public:
  // Pool thread: queues `event`, ringing `function` when no ring is on its way. When the function
  // is gone, what is queued is dropped.
  void add(std::string event, const CallbackArg& function) EXCLUDES(mutex_) {
    bool ring = false;
    {
      const MutexLock lock(mutex_);
      queued_.push_back(std::move(event));
      ring = !ringing_;
      ringing_ = true;
    }
    if (!ring) return;
    auto* self = new std::shared_ptr<StreamEvents>(shared_from_this());
    if (function.queue(self)) return;
    delete self;
    {
      const MutexLock lock(mutex_);
      queued_.clear();
      ringing_ = false;
    }
    idle_.notify_all();
  }
  // Blocks the calling (pool) thread until every queued event was handed over, or dropped when
  // Node tears the function down.
  void wait() NO_THREAD_SAFETY_ANALYSIS {
    mutex_.lock();
    idle_.wait(mutex_, [this]() NO_THREAD_SAFETY_ANALYSIS {
      return queued_.empty() && !ringing_ && !handing_;
    });
    mutex_.unlock();
  }
  // JavaScript thread, when a ring arrives: every event queued so far, to hand over now; the
  // next event queued rings again.
  std::vector<std::string> take() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    std::vector<std::string> taken = std::exchange(queued_, {});
    ringing_ = false;
    handing_ = true;
    return taken;
  }
  // JavaScript thread: what take() answered was handed over (or dropped).
  void handed() EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      handing_ = false;
    }
    idle_.notify_all();
  }

 private:
  Mutex mutex_;
  std::condition_variable_any idle_;
  std::vector<std::string> queued_ GUARDED_BY(mutex_);
  bool ringing_ GUARDED_BY(mutex_) = false;  // a ring is queued and has not taken the events yet
  bool handing_ GUARDED_BY(mutex_) = false;  // the JavaScript thread is handing a batch over
};

// The call_js of a streaming call's event function: a ring of its StreamEvents, which hands
// every event queued so far to onEvent(null, text), in order.
void deliver_events(napi_env env, napi_value on_event, void*, void* data) {
  const std::unique_ptr<std::shared_ptr<StreamEvents>> ring(
      static_cast<std::shared_ptr<StreamEvents>*>(data));
  StreamEvents& events = **ring;
  const std::vector<std::string> batch = events.take();
  struct HandedOver {
    StreamEvents& events;
    ~HandedOver() { events.handed(); }
  } handed_over{events};
  if (env == nullptr || on_event == nullptr) return;  // the function is being torn down
  // What onEvent throws is reported; the stream goes on.
  for (const std::string& text : batch) call_with_text(env, on_event, text);
}

}  // namespace

KitHandleNative::~KitHandleNative() {
  if (!kit_) return;
  if (auto runtime = dispatch::current_runtime()) {
    // The task owns the share; a run time that refuses it destroys the task (and the share)
    // right here instead.
    runtime->post_blocking([kit = std::move(kit_)]() mutable { kit.reset(); });
  }
}

dispatch::FacadeReply route_addon_json(sdk::NorvaKit& kit, std::string_view method,
                                       std::string_view params) {
  return dispatch::route_json(addon_families(), kit, method, params);
}

napi_value kit_call_bytes_json(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::string params = to_optional_string(c.env, c.arg(1)).value_or("{}");
  auto self = receiver<KitHandleNative>(c.env, c.self);
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_sdk_error, c.self, std::move(self.borrow)},
      [kit = self.native->kit(), method = std::move(method), params = std::move(params)] {
        dispatch::BytesOutcome outcome =
            dispatch::route_bytes(addon_families(), *kit, method, params);
        if (outcome.error) {
          return Outcome<std::optional<dispatch::BytesReply>>(
              sdk_reply_to_js_error(*outcome.error));
        }
        return Outcome<std::optional<dispatch::BytesReply>>(std::move(outcome.reply));
      },
      [](napi_env env, std::optional<dispatch::BytesReply>& reply) {
        if (!reply) return js_null(env);
        return js_pair_object(env, "metaJson", js_string(env, reply->meta_json), "bytes",
                              js_buffer(env, std::move(reply->bytes)));
      });
}

napi_value kit_call_json_with_bytes(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::string params = to_optional_string(c.env, c.arg(1)).value_or("{}");
  // Read in place on the pool: the promise keeps the Buffer referenced until it settles, and the
  // gate keeps its memory from going with the environment while the call reads it.
  BufferArg buffer(c.env, c.arg(2));
  const std::span<const uint8_t> payload = buffer.bytes();
  auto self = receiver<KitHandleNative>(c.env, c.self);
  const Pool pool = dispatch::with_bytes_lane(addon_families(), method) == dispatch::Lane::Host
                        ? Pool::Host
                        : Pool::Call;
  return spawn_promise(
      c.env, SpawnOptions{pool, map_sdk_error, c.self, std::move(self.borrow), buffer.release()},
      [kit = self.native->kit(), method = std::move(method), params = std::move(params), payload,
       gate = EnvState::of(c.env).borrow_gate()]() -> Outcome<std::string> {
        const BorrowGate::Reading reading(*gate);
        if (!reading) return AddonError::generic("the addon's run time is not running");
        return reply_outcome(
            dispatch::route_with_borrowed_bytes(addon_families(), *kit, method, params, payload));
      },
      string_to_js);
}

napi_value kit_call_stream_json(const Call& c) {
  std::string method = to_string(c.env, c.arg(0));
  std::string params = to_string(c.env, c.arg(1));  // no default at this boundary
  auto self = receiver<KitHandleNative>(c.env, c.self);
  auto events =
      std::make_shared<CallbackArg>(c.env, c.arg(2), CallbackArg::Hold::Referenced, deliver_events);
  auto task = std::make_shared<CallStreamTask>(std::move(method), std::move(params),
                                               self.native->kit(), std::move(events));
  return spawn_promise(
      c.env, SpawnOptions{Pool::Call, map_sdk_error, c.self, std::move(self.borrow)},
      [task = std::move(task)]() -> Outcome<std::string> {
        Outcome<CallStreamTask::Started> started = task->start();
        if (auto* refused = std::get_if<AddonError>(&started)) return std::move(*refused);
        const auto& [method, params] = std::get<CallStreamTask::Started>(started);
        auto queued = std::make_shared<StreamEvents>();
        dispatch::EventSink sink = [events = task->events(), queued](std::string event) {
          queued->add(std::move(event), *events);
        };
        dispatch::FacadeReply reply =
            dispatch::route_stream(addon_families(), task->kit(), method, params, sink);
        queued->wait();
        return reply_outcome(std::move(reply));
      },
      string_to_js);
}

napi_value kit_cancel_chat(const Call& c) {
  std::string session = to_string(c.env, c.arg(0));
  receiver<KitHandleNative>(c.env, c.self);  // the registry of running turns is process-wide
  return js_bool(c.env, chat_service::cancel_running_turn(session));
}

namespace {

// The call_js of a browser transport: owns the queued request and calls transport(null, text).
void deliver_browser_request(napi_env env, napi_value transport, void*, void* data) {
  std::unique_ptr<std::string> request(static_cast<std::string*>(data));
  if (env == nullptr || transport == nullptr) return;  // the function is being torn down
  // What the transport throws is reported; a request it did not take waits for its deadline.
  call_with_text(env, transport, *request);
}

// The desktop application's browser host, reached through a weak thread-safe function: a send
// only queues the text for the JavaScript thread.
class JsBrowserTransport final : public browser::HostTransport {
 public:
  explicit JsBrowserTransport(CallbackArg function) : function_(std::move(function)) {}
  bool connected() const noexcept override { return function_.live(); }
  void send(std::string request) noexcept override {
    try {
      auto owned = std::make_unique<std::string>(std::move(request));
      if (function_.queue(owned.get())) owned.release();
    } catch (...) {
      // Out of memory: the request is lost and goes on to its deadline.
    }
  }

 private:
  CallbackArg function_;
};

}  // namespace

napi_value kit_register_browser_transport(const Call& c) {
  auto self = receiver<KitHandleNative>(c.env, c.self);
  auto transport = std::make_shared<JsBrowserTransport>(
      CallbackArg(c.env, c.arg(0), CallbackArg::Hold::Weak, deliver_browser_request));
  run_sync(map_sdk_error, [&] {
    browser_sessions::set_browser_transport(*self.native->kit(), std::move(transport));
  });
  return js_undefined(c.env);
}

}  // namespace norva::node
