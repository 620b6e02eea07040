// A tiny Node-API addon for the benchmark of callJson: the barest promise-returning call that
// Node-API offers (async work on the host's worker pool that does nothing), settled the way
// callJson settles (a string, or an Error with code GenericFailure).
#include <node_api.h>

#include <string>

namespace {

// One per call: start allocates it, the pending async work carries it as its data pointer, and
// complete frees it once the promise is settled.
struct Work {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::string text;
  bool reject = false;
};

// Empty so that only the trip through the worker pool is paid for; Node-API still requires an
// execute callback.
void execute(napi_env, void*) {}

// Node runs this back on the JavaScript thread, so values may be created here and the deferred
// settled.
void complete(napi_env env, napi_status, void* data) {
  auto* w = static_cast<Work*>(data);
  napi_value value = nullptr;
  if (w->reject) {
    napi_value code = nullptr;
    napi_value message = nullptr;
    napi_create_string_utf8(env, "GenericFailure", NAPI_AUTO_LENGTH, &code);
    const std::string text = "unknown norva-sdk method: " + w->text;
    napi_create_string_utf8(env, text.data(), text.size(), &message);
    // The second argument becomes the error's code property; for the text "a.b" the message reads
    // "unknown norva-sdk method: a.b".
    napi_create_error(env, code, message, &value);
    napi_reject_deferred(env, w->deferred, value);
  } else {
    napi_create_string_utf8(env, w->text.data(), w->text.size(), &value);
    napi_resolve_deferred(env, w->deferred, value);
  }
  napi_delete_async_work(env, w->work);
  delete w;
}

napi_value start(napi_env env, napi_callback_info info, bool reject) {
  size_t argc = 1;
  napi_value argv[1];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  auto* w = new Work();
  w->reject = reject;
  size_t length = 0;
  // With a null buffer this only reports the length in bytes, without the terminator.
  napi_get_value_string_utf8(env, argv[0], nullptr, 0, &length);
  w->text.resize(length);
  // For "abc" length is 3 and the call gets room for 4, as the terminator lands on the string's
  // own closing NUL.
  napi_get_value_string_utf8(env, argv[0], w->text.data(), length + 1, &length);
  napi_value promise = nullptr;
  napi_create_promise(env, &w->deferred, &promise);
  napi_value name = nullptr;
  napi_create_string_utf8(env, "bareAsync", NAPI_AUTO_LENGTH, &name);
  napi_create_async_work(env, nullptr, name, execute, complete, w, &w->work);
  // Queued last, since complete reads the deferred and the work handle from w.
  napi_queue_async_work(env, w->work);
  return promise;
}

napi_value bare_async(napi_env env, napi_callback_info info) { return start(env, info, false); }
napi_value bare_async_reject(napi_env env, napi_callback_info info) {
  return start(env, info, true);
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value fn = nullptr;
  napi_create_function(env, "bareAsync", NAPI_AUTO_LENGTH, bare_async, nullptr, &fn);
  napi_set_named_property(env, exports, "bareAsync", fn);
  // fn can be reused because exports already holds the first function.
  napi_create_function(env, "bareAsyncReject", NAPI_AUTO_LENGTH, bare_async_reject, nullptr, &fn);
  napi_set_named_property(env, exports, "bareAsyncReject", fn);
  return exports;
}
