// The session file's floor of a chat turn for the chat.run benchmark, in bare SQLite calls on the
// host's worker pool, settled as callJson settles.
//
// prepareFloor(template, done, sessionId) reads, once and untimed, what a service turn wrote into
// `done` (norva::bench::prepare_floor) and answers how many artifacts and records that is;
// runFloor(path) then stores that turn again in `path` at the least it takes
// (norva::bench::run_floor).
#include <node_api.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-chat-service/bench/session_floor.hpp"

namespace {

using norva::bench::FloorPlan;

FloorPlan* the_plan = nullptr;

// ---- Node-API

std::string string_arg(napi_env env, napi_value value) {
  size_t length = 0;
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::string out(length, '\0');
  napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
  return out;
}

napi_value prepare_floor(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  try {
    auto plan = std::make_unique<FloorPlan>(norva::bench::prepare_floor(
        string_arg(env, argv[0]), string_arg(env, argv[1]), string_arg(env, argv[2])));
    delete the_plan;
    the_plan = plan.release();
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
  put("userRows", the_plan->user_side.size());
  put("afterRows", the_plan->after_loop.size());
  put("calls", the_plan->calls.size());
  return counts;
}

struct Work {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::string path;
  std::string error;
};

void execute(napi_env, void* data) {
  auto* w = static_cast<Work*>(data);
  try {
    norva::bench::run_floor(w->path, *the_plan);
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
  delete w;
}

napi_value run_floor_async(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  auto* w = new Work();
  w->path = string_arg(env, argv[0]);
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
