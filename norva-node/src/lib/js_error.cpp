/*
 * Turns an AddonError into a JavaScript Error and throws it. throw_into() builds the value with
 * make_js_error(), which takes the text of `code` from status_name(). PromiseJob::settle() calls
 * make_js_error() directly, because a rejection needs the value without a throw. Nothing is kept
 * between calls, and a failure to build the Error shows only as a null result.
 */
#include "norva-node/src/lib/js_error.hpp"

namespace norva::node {

const char* status_name(napi_status status) noexcept {
  switch (status) {
    case napi_ok: return "Ok";
    case napi_invalid_arg: return "InvalidArg";
    case napi_object_expected: return "ObjectExpected";
    case napi_string_expected: return "StringExpected";
    case napi_name_expected: return "NameExpected";
    case napi_function_expected: return "FunctionExpected";
    case napi_number_expected: return "NumberExpected";
    case napi_boolean_expected: return "BooleanExpected";
    case napi_array_expected: return "ArrayExpected";
    case napi_generic_failure: return "GenericFailure";
    case napi_pending_exception: return "PendingException";
    case napi_cancelled: return "Cancelled";
    case napi_escape_called_twice: return "EscapeCalledTwice";
    case napi_handle_scope_mismatch: return "HandleScopeMismatch";
    case napi_callback_scope_mismatch: return "CallbackScopeMismatch";
    case napi_queue_full: return "QueueFull";
    case napi_closing: return "Closing";
    case napi_bigint_expected: return "BigintExpected";
    case napi_date_expected: return "DateExpected";
    case napi_arraybuffer_expected: return "ArrayBufferExpected";
    case napi_detachable_arraybuffer_expected: return "DetachableArraybufferExpected";
    case napi_would_deadlock: return "WouldDeadlock";
    case napi_no_external_buffers_allowed: return "NoExternalBuffersAllowed";
    case napi_cannot_run_js: return "CannotRunJs";
  }
  // Reached by a value outside the cases above, such as a status that a later Node.js adds.
  return "Unknown";
}

napi_value make_js_error(napi_env env, const AddonError& error) {
  // Stays null without a status, and napi_create_error() then makes an Error that has no `code`.
  napi_value code = nullptr;
  if (error.status()) {
    const char* name = status_name(*error.status());
    napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &code);
  }
  napi_value message = nullptr;
  const std::string& text = error.message();  // whole, NUL characters included
  napi_create_string_utf8(env, text.data(), text.size(), &message);
  napi_value result = nullptr;
  napi_create_error(env, code, message, &result);
  return result;
}

void throw_into(napi_env env, const AddonError& error) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  // The first failure wins: when two functions fail to register in init_module(), the second call
  // ends here and the first error stays.
  if (pending) return;
  napi_value value = make_js_error(env, error);
  if (value != nullptr) napi_throw(env, value);
}

}  // namespace norva::node
