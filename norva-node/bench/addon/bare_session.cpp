// The session file's floor of a chat turn for the chat.run benchmark, in bare SQLite calls on the
// host's worker pool, settled as callJson settles.
//
// prepareFloor(template, done, sessionId) reads, once and untimed, what a service turn wrote into
// `done` (norva::bench::prepare_floor) and answers the plan: an object that holds it and says how
// many artifacts and records it writes; runFloor(plan, path) then stores that turn again in
// `path` at the least it takes (norva::bench::run_floor). A plan lives as long as its object.
#include <node_api.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-chat-service/bench/session_floor.hpp"

namespace {

using norva::bench::FloorPlan;

// ---- Node-API

std::string string_arg(napi_env env, napi_value value) {
  size_t length = 0;
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::string out(length, '\0');
  napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
  return out;
}

void delete_plan(napi_env, void* data, void*) { delete static_cast<FloorPlan*>(data); }

napi_value prepare_floor(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  std::unique_ptr<FloorPlan> plan;
  try {
    plan = std::make_unique<FloorPlan>(norva::bench::prepare_floor(
        string_arg(env, argv[0]), string_arg(env, argv[1]), string_arg(env, argv[2])));
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, e.what());
    return nullptr;
  }
  napi_value counts = nullptr;
  napi_create_object(env, &counts);
  const auto put = [&](const char* name, size_t n) {
    napi_value v = nullptr;
    napi_create_uint32(env, static_cast<uint32_t>(n), &v);
    napi_set_named_property(env, counts, name, v);
  };
  put("userRows", plan->user_side.size());
  put("afterRows", plan->after_loop.size());
  put("calls", plan->calls.size());
  if (napi_wrap(env, counts, plan.get(), delete_plan, nullptr, nullptr) != napi_ok) {
    napi_throw_error(env, nullptr, "the plan could not be kept");
    return nullptr;
  }
  plan.release();
  return counts;
}

struct Work {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  napi_ref plan_object = nullptr;  // keeps the plan alive while the work runs
  const FloorPlan* plan = nullptr;
  std::string path;
  std::string error;
};

void execute(napi_env, void* data) {
  auto* w = static_cast<Work*>(data);
  try {
    norva::bench::run_floor(w->path, *w->plan);
  } catch (const std::exception& e) {
    w->error = e.what();
  }
}

void complete(napi_env env, napi_status, void* data) {
  auto* w = static_cast<Work*>(data);
  napi_value value = nullptr;
  if (!w->error.empty()) {
    napi_value message = nullptr;
    napi_create_string_utf8(env, w->error.data(), w->error.size(), &message);
    napi_create_error(env, nullptr, message, &value);
    napi_reject_deferred(env, w->deferred, value);
  } else {
    napi_create_string_utf8(env, "{}", NAPI_AUTO_LENGTH, &value);
    napi_resolve_deferred(env, w->deferred, value);
  }
  napi_delete_async_work(env, w->work);
  napi_delete_reference(env, w->plan_object);
  delete w;
}

napi_value run_floor_async(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  void* plan = nullptr;
  if (argc < 2 || napi_unwrap(env, argv[0], &plan) != napi_ok) {
    napi_throw_error(env, nullptr, "runFloor(plan, path) takes a plan of prepareFloor");
    return nullptr;
  }
  auto* w = new Work();
  w->plan = static_cast<const FloorPlan*>(plan);
  napi_create_reference(env, argv[0], 1, &w->plan_object);
  w->path = string_arg(env, argv[1]);
  napi_value promise = nullptr;
  napi_create_promise(env, &w->deferred, &promise);
  napi_value name = nullptr;
  napi_create_string_utf8(env, "runFloor", NAPI_AUTO_LENGTH, &name);
  napi_create_async_work(env, nullptr, name, execute, complete, w, &w->work);
  napi_queue_async_work(env, w->work);
  return promise;
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value fn = nullptr;
  napi_create_function(env, "prepareFloor", NAPI_AUTO_LENGTH, prepare_floor, nullptr, &fn);
  napi_set_named_property(env, exports, "prepareFloor", fn);
  napi_create_function(env, "runFloor", NAPI_AUTO_LENGTH, run_floor_async, nullptr, &fn);
  napi_set_named_property(env, exports, "runFloor", fn);
  return exports;
}
