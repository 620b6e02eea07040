/*
 * Wraps Node-API value creation so that callers get the napi_value as the return value, while a
 * failed string, boolean, number, Buffer or object goes through check with a text saying what
 * could not be made. The two js_buffer overloads differ in who holds the bytes: the span one
 * copies them, and the vector one hands over its memory, turning to the span one when it has none
 * or the run time refuses it. call_reporting_throws runs a JavaScript function instead of making a
 * value, and it is noexcept, so it works from statuses.
 */
#include "norva-node/src/lib/values.hpp"

#include "norva-node/src/lib/js_error.hpp"

#include <memory>
#include <utility>

namespace norva::node {

napi_value js_string(napi_env env, std::string_view text) {
  napi_value out = nullptr;
  // The length is passed explicitly, so `text` need not end in a null character and may hold one
  // inside.
  check(napi_create_string_utf8(env, text.data(), text.size(), &out),
        "Failed to create a JavaScript string");
  return out;
}

napi_value js_undefined(napi_env env) {
  napi_value out = nullptr;
  napi_get_undefined(env, &out);
  return out;
}

void call_reporting_throws(napi_env env, napi_value function, std::span<napi_value> args) noexcept {
  if (napi_call_function(env, js_undefined(env), function, args.size(), args.data(), nullptr) ==
      napi_pending_exception) {
    napi_value exception = nullptr;
    // The exception has to be taken out of the environment first: while one is pending, most
    // Node-API calls that can run JavaScript refuse to work.
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
      napi_fatal_exception(env, exception);
    }
  }
}

napi_value js_null(napi_env env) {
  napi_value out = nullptr;
  napi_get_null(env, &out);
  return out;
}

napi_value js_bool(napi_env env, bool value) {
  napi_value out = nullptr;
  check(napi_get_boolean(env, value, &out), "Failed to create a JavaScript boolean");
  return out;
}

napi_value js_u32(napi_env env, uint32_t value) {
  napi_value out = nullptr;
  check(napi_create_uint32(env, value, &out), "Failed to create a JavaScript number");
  return out;
}

napi_value js_buffer(napi_env env, std::span<const uint8_t> bytes) {
  napi_value out = nullptr;
  void* copy = nullptr;
  check(napi_create_buffer_copy(env, bytes.size(), bytes.data(), &copy, &out),
        "Failed to create a Buffer");
  return out;
}

napi_value js_buffer(napi_env env, std::vector<uint8_t>&& bytes) {
  // An empty vector has no memory to hand over.
  if (bytes.empty()) return js_buffer(env, std::span<const uint8_t>());
  // The vector object goes to the heap because the Buffer outlives this call. Moving it keeps the
  // same storage, so held->data() is the caller's memory. The finalizer gets `held` as its hint,
  // and deleting it frees the bytes with it.
  auto* held = new std::vector<uint8_t>(std::move(bytes));
  napi_value out = nullptr;
  const napi_status status = napi_create_external_buffer(
      env, held->size(), held->data(),
      [](napi_env, void*, void* hint) { delete static_cast<std::vector<uint8_t>*>(hint); }, held,
      &out);
  // With this status the finalizer will not run, so the vector still belongs to this function; the
  // unique_ptr frees it even when the copy throws.
  if (status == napi_no_external_buffers_allowed) {
    const std::unique_ptr<std::vector<uint8_t>> owned(held);  // refused before it was taken
    return js_buffer(env, std::span<const uint8_t>(*owned));
  }
  // Any other failure may already have handed the memory to the finalizer: it is not freed here.
  check(status, "Failed to create a Buffer");
  return out;
}

napi_value js_pair_object(napi_env env, const char* first_name, napi_value first,
                          const char* second_name, napi_value second) {
  napi_value object = nullptr;
  check(napi_create_object(env, &object), "Failed to create object");
  // With only the name and the value set, and no method, getter or setter, each descriptor makes a
  // plain data property.
  const napi_property_descriptor props[2] = {
      {first_name, nullptr, nullptr, nullptr, nullptr, first, napi_default_jsproperty, nullptr},
      {second_name, nullptr, nullptr, nullptr, nullptr, second, napi_default_jsproperty, nullptr},
  };
  check(napi_define_properties(env, object, 2, props), "Failed to define properties");
  return object;
}

}  // namespace norva::node
