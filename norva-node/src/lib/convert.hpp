// Conversions of JavaScript arguments into C++ values, on the JavaScript thread.
//
// Each conversion throws AddonError with the Node-API status of the failed step and a message
// that names what was found and what was expected. Optional forms read `undefined` and `null` as
// absent. Options objects are read key by key with the ObjectReader, whose failures name the
// object's type and the key ("{} on {}.{}").
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace norva::node {

// "undefined", "null", "boolean", "number", "string", "symbol", "object", "function",
// "external", "bigint".
const char* type_name(napi_valuetype type) noexcept;
napi_valuetype type_of(napi_env env, napi_value value);
bool is_nullish(napi_env env, napi_value value);

std::string to_string(napi_env env, napi_value value);
std::optional<std::string> to_optional_string(napi_env env, napi_value value);
// A JavaScript number read as unsigned 32-bit (-1 reads as 4294967295).
uint32_t to_u32(napi_env env, napi_value value);
std::optional<uint32_t> to_optional_u32(napi_env env, napi_value value);
bool to_bool(napi_env env, napi_value value);

// A Buffer argument, read in place. The reference keeps the caller's buffer alive until this
// object is destroyed, which must happen on the JavaScript thread.
class BufferArg {
 public:
  BufferArg(napi_env env, napi_value value);
  ~BufferArg();
  BufferArg(BufferArg&& other) noexcept;
  BufferArg& operator=(BufferArg&&) = delete;
  BufferArg(const BufferArg&) = delete;

  std::span<const uint8_t> bytes() const noexcept { return {data_, size_}; }
  // Gives up the reference to its new owner (who deletes it on the JavaScript thread).
  napi_ref release() noexcept { return std::exchange(ref_, nullptr); }

 private:
  napi_env env_;
  napi_ref ref_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A function argument wrapped as a thread-safe function with an unbounded queue and one owning
// thread. Referenced callbacks keep the event loop alive while held; weak ones do not. The
// subsystem that uses the callback decides what it queues. It may be released (destroyed) on
// any thread, also after its environment was torn down: Node then has finalized the function,
// and releasing does nothing.
class CallbackArg {
 public:
  enum class Hold { Referenced, Weak };
  // `call_js` runs on the JavaScript thread for each item given to queue(); it is also called
  // with a null env (and function) for every item still queued when Node tears the function
  // down, so that it can free the item. Without it an item calls the function with no arguments.
  CallbackArg(napi_env env, napi_value value, Hold hold,
              napi_threadsafe_function_call_js call_js = nullptr);
  ~CallbackArg();
  CallbackArg(CallbackArg&& other) noexcept;
  CallbackArg& operator=(CallbackArg&&) = delete;
  CallbackArg(const CallbackArg&) = delete;

  // Queues `data` for call_js without blocking (the queue has no bound); any thread. False when
  // the function is gone or closing: nothing was queued and `data` is still the caller's.
  bool queue(void* data) const noexcept;
  // False once Node has torn the function down (its environment ended); any thread.
  bool live() const noexcept;

 private:
  struct State;
  static void finalize(napi_env env, void* data, void* hint);
  std::shared_ptr<State> state_;
};

// Reads the keys of a plain options object through napi_get_named_property; any key whose value
// is not `undefined` is taken as given.
class ObjectReader {
 public:
  // Fails with "Failed to get property" when `value` is not an object.
  ObjectReader(napi_env env, napi_value value, std::string_view type_name);

  // A required key that is not given: "Missing field `{}`" (InvalidArg).
  std::string required_string(const char* key);
  std::optional<std::string> optional_string(const char* key);
  std::optional<bool> optional_bool(const char* key);

 private:
  napi_value get(const char* key);  // null when not given
  [[noreturn]] void rethrow_on_key(const char* key);

  napi_env env_;
  napi_value object_;
  std::string_view type_name_;
};

}  // namespace norva::node
