/*
 * Turns JavaScript arguments into C++ values and holds on to the ones that outlast a single read.
 * Plain conversions check the type, copy the value out and throw AddonError on a mismatch.
 * BufferArg instead keeps a reference and reads the bytes in place, while CallbackArg shares a
 * small locked State with Node's finalizer so that other threads can queue calls or let go at any
 * time. ObjectReader builds on the plain conversions and adds the object's type and key to their
 * errors.
 */
#include "norva-node/src/lib/convert.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "norva-node/src/lib/js_error.hpp"

namespace norva::node {

const char* type_name(napi_valuetype type) noexcept {
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "boolean";
    case napi_number: return "number";
    case napi_string: return "string";
    case napi_symbol: return "symbol";
    case napi_object: return "object";
    case napi_function: return "function";
    case napi_external: return "external";
    case napi_bigint: return "bigint";
  }
  return "unknown";
}

napi_valuetype type_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  // Unlike JavaScript's typeof, Node-API reports null as a type of its own, which is_nullish() and
  // ObjectReader depend on.
  check(napi_typeof(env, value, &type), "Failed to read the type of a JavaScript value");
  return type;
}

bool is_nullish(napi_env env, napi_value value) {
  const napi_valuetype type = type_of(env, value);
  return type == napi_undefined || type == napi_null;
}

namespace {

// The value as conversion errors show it: its type, and for numbers and booleans its value.
std::string describe(napi_env env, napi_value value) {
  // Runs while an error text is being built. The type is known before each read, so those statuses
  // are not looked at; 1.5 gives "number 1.5", while an object gives just "object".
  const napi_valuetype type = type_of(env, value);
  if (type == napi_number) {
    double d = 0;
    napi_get_value_double(env, value, &d);
    return fmt::format("number {}", d);
  }
  if (type == napi_boolean) {
    bool b = false;
    napi_get_value_bool(env, value, &b);
    return b ? "boolean true" : "boolean false";
  }
  return type_name(type);
}

}  // namespace

std::string to_string(napi_env env, napi_value value) {
  // Most texts (method names, small parameters) are short: one call reads them whole into a
  // buffer on the stack. A longer text stops the copy at most four bytes (one character) short
  // of the buffer's end, so a copy that ends earlier than that is the whole text.
  char small[256];
  size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, value, small, sizeof small, &length);
  if (status != napi_ok) {
    throw AddonError(status, fmt::format("Failed to convert JavaScript value `{}` into a string",
                                         describe(env, value)));
  }
  // The call copies at most 255 bytes and a terminator. A length of 251 is therefore the whole
  // text, while 252 to 255 may be a cut one and is read again.
  if (length + 4 < sizeof small) return std::string(small, length);
  // With no buffer the call only reports the full length in bytes, without the terminator.
  status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  check(status, "Failed to read a JavaScript string");
  std::string out(length, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null.
  status = napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
  check(status, "Failed to read a JavaScript string");
  out.resize(length);
  return out;
}

std::optional<std::string> to_optional_string(napi_env env, napi_value value) {
  if (is_nullish(env, value)) return std::nullopt;
  return to_string(env, value);
}

uint32_t to_u32(napi_env env, napi_value value) {
  const napi_valuetype type = type_of(env, value);
  // Only the type is checked, not the range: fractions are dropped and larger values wrap, so
  // 4294967297 reads as 1. A caller that needs a range must test it.
  if (type != napi_number) {
    throw AddonError(
        napi_number_expected,
        fmt::format("Failed to convert a JavaScript {} into a number (unsigned 32-bit)",
                    type_name(type)));
  }
  uint32_t out = 0;
  check(napi_get_value_uint32(env, value, &out), "Failed to read a JavaScript number");
  return out;
}

std::optional<uint32_t> to_optional_u32(napi_env env, napi_value value) {
  if (is_nullish(env, value)) return std::nullopt;
  return to_u32(env, value);
}

bool to_bool(napi_env env, napi_value value) {
  bool out = false;
  // No truthiness is applied: 0, an empty string or null fails instead of reading as false.
  const napi_status status = napi_get_value_bool(env, value, &out);
  if (status != napi_ok) {
    throw AddonError(status, fmt::format("Failed to convert a JavaScript {} into a boolean",
                                         type_name(type_of(env, value))));
  }
  return out;
}

// ---- BufferArg ----------------------------------------------------------------------------

BufferArg::BufferArg(napi_env env, napi_value value) : env_(env) {
  check(napi_create_reference(env, value, 1, &ref_), "Failed to create reference from Buffer");
  void* data = nullptr;
  // Asked first: some Node versions abort the process, instead of failing, when
  // napi_get_buffer_info is given anything but a buffer.
  bool is_buffer = false;
  napi_status status = napi_is_buffer(env, value, &is_buffer);
  // Gives a non-buffer the same exit as a failed call, so the reference is dropped in one place.
  if (status == napi_ok && !is_buffer) status = napi_invalid_arg;
  if (status == napi_ok) status = napi_get_buffer_info(env, value, &data, &size_);
  if (status != napi_ok) {
    // The destructor does not run when a constructor throws, so the reference must be deleted by
    // hand.
    napi_delete_reference(env, ref_);
    ref_ = nullptr;
    throw AddonError(status, "Failed to get Buffer pointer and length");
  }
  data_ = static_cast<const uint8_t*>(data);
}

// The moved-from object keeps its pointer and size but no longer holds the buffer alive; read the
// bytes through the new object only.
BufferArg::BufferArg(BufferArg&& other) noexcept
    : env_(other.env_),
      ref_(std::exchange(other.ref_, nullptr)),
      data_(other.data_),
      size_(other.size_) {}

BufferArg::~BufferArg() {
  if (ref_ != nullptr) napi_delete_reference(env_, ref_);
}

// ---- CallbackArg --------------------------------------------------------------------------

// Shared by the owner and Node's finalizer of the thread-safe function, so that the owner never
// releases a function Node has already torn down.
struct CallbackArg::State {
  // Guards `finalized` and each use of `tsfn` after construction.
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;
  bool finalized = false;
};

void CallbackArg::finalize(napi_env, void* data, void*) {
  auto* state = static_cast<std::shared_ptr<State>*>(data);
  {
    std::lock_guard lock((*state)->mutex);
    (*state)->finalized = true;
  }
  // Done after the lock is released, because this may be the last share of the State and would
  // destroy the mutex with it.
  delete state;
}

CallbackArg::CallbackArg(napi_env env, napi_value value, Hold hold,
                         napi_threadsafe_function_call_js call_js)
    : state_(std::make_shared<State>()) {
  napi_value name = nullptr;
  check(napi_create_string_utf8(env, "norva-node callback", NAPI_AUTO_LENGTH, &name),
        "Failed to create a thread-safe function");
  // Node gets a share of its own on the heap, so the State outlives this object until the
  // finalizer has run.
  auto* finalize_data = new std::shared_ptr<State>(state_);
  // The 0 leaves the queue unbounded; the 1 is the single thread count that the destructor gives
  // back.
  const napi_status status = napi_create_threadsafe_function(
      env, value, nullptr, name, 0, 1, finalize_data, finalize, nullptr, call_js, &state_->tsfn);
  if (status != napi_ok) {
    // Node did not take the function on, so no finalizer will free this share.
    delete finalize_data;
    throw AddonError(status, "Failed to create a thread-safe function from the callback");
  }
  // Affects only whether the event loop stays alive; queued items are still delivered while it
  // runs.
  if (hold == Hold::Weak) napi_unref_threadsafe_function(env, state_->tsfn);
}

CallbackArg::CallbackArg(CallbackArg&& other) noexcept : state_(std::move(other.state_)) {}

bool CallbackArg::queue(void* data) const noexcept {
  // A moved-from object has no State.
  if (!state_) return false;
  // The lock keeps Node's finalizer from tearing the function down during the call.
  std::lock_guard lock(state_->mutex);
  if (state_->finalized) return false;
  return napi_call_threadsafe_function(state_->tsfn, data, napi_tsfn_nonblocking) == napi_ok;
}

// A snapshot: the function may be torn down right after the return, so a caller about to queue
// must go by the result of queue().
bool CallbackArg::live() const noexcept {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->finalized;
}

CallbackArg::~CallbackArg() {
  if (!state_) return;
  // Held to the end of the body, so it is released before the member state_, and perhaps the mutex
  // in it, is destroyed.
  std::lock_guard lock(state_->mutex);
  if (!state_->finalized) napi_release_threadsafe_function(state_->tsfn, napi_tsfn_release);
}

// ---- ObjectReader -------------------------------------------------------------------------

ObjectReader::ObjectReader(napi_env env, napi_value value, std::string_view type_name)
    : env_(env), object_(value), type_name_(type_name) {
  // Null has its own type and is refused here, while a function passes because it can carry
  // properties. The type name is kept as a view, so its text must outlive the reader.
  const napi_valuetype type = type_of(env, value);
  if (type != napi_object && type != napi_function) {
    throw AddonError(napi_object_expected, "Failed to get property");
  }
}

napi_value ObjectReader::get(const char* key) {
  napi_value value = nullptr;
  check(napi_get_named_property(env_, object_, key, &value), "Failed to get property");
  // Only undefined becomes a null pointer. A JavaScript null is passed on, so optional_bool()
  // fails on it with "Failed to convert a JavaScript null into a boolean on" the type and key,
  // where to_optional_u32() would read it as absent.
  return type_of(env_, value) == napi_undefined ? nullptr : value;
}

void ObjectReader::rethrow_on_key(const char* key) {
  try {
    // Rethrows the exception being handled, so this may only be called from inside a catch block;
    // outside one, the program would terminate.
    throw;
  } catch (const AddonError& e) {
    throw AddonError(e.status(), fmt::format("{} on {}.{}", e.what(), type_name_, key));
  }
}

std::string ObjectReader::required_string(const char* key) {
  napi_value value = get(key);
  if (value == nullptr) throw AddonError(napi_invalid_arg, fmt::format("Missing field `{}`", key));
  try {
    return to_string(env_, value);
  } catch (const AddonError&) {
    rethrow_on_key(key);
  }
}

std::optional<std::string> ObjectReader::optional_string(const char* key) {
  napi_value value = get(key);
  if (value == nullptr) return std::nullopt;
  try {
    return to_string(env_, value);
  } catch (const AddonError&) {
    rethrow_on_key(key);
  }
}

std::optional<bool> ObjectReader::optional_bool(const char* key) {
  napi_value value = get(key);
  // Keeps a key that is not given distinct from an explicit false.
  if (value == nullptr) return std::nullopt;
  try {
    return to_bool(env_, value);
  } catch (const AddonError&) {
    rethrow_on_key(key);
  }
}

}  // namespace norva::node
