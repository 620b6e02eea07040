// The four JavaScript classes of the addon: their identities, the native values behind their
// instances, the check of `this`, and the factory through which the addon makes instances.
//
// Each instance wraps a single Native, released by the finalizer once JavaScript garbage-collects
// the object, and bears its class's type tag. A method recovers its Native from `this` with
// receiver(): unwrap, tag check, then a borrow that keeps the value in use for as long as the
// call needs it (a promise call keeps its borrow, and a reference to `this`, until it settles).
// Everything here runs on the JavaScript thread.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace norva::node {

enum class ClassId : uint8_t { KitHandle, NodeBridge, BridgeServer, WorkspaceLock };
inline constexpr size_t kClassCount = 4;

// "NorvaKitHandle", "NorvaNodeBridge", "NativeBridgeServer", "WorkspaceLockHandle".
const char* class_name(ClassId id) noexcept;
// The full name of the native type behind the class, for the factory's failure texts.
const char* native_type_name(ClassId id) noexcept;
const napi_type_tag& class_tag(ClassId id) noexcept;

class Native {
 public:
  virtual ~Native() = default;
  virtual ClassId class_id() const noexcept = 0;

 private:
  friend class SharedBorrow;
  friend class ExclusiveBorrow;
  uint32_t shared_borrows_ = 0;
  bool exclusive_ = false;
};

// A shared (read) borrow of a Native; released when destroyed (on the JavaScript thread).
class SharedBorrow {
 public:
  SharedBorrow() = default;
  explicit SharedBorrow(Native* native);  // throws AddonError
  ~SharedBorrow();
  SharedBorrow(SharedBorrow&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}
  SharedBorrow& operator=(SharedBorrow&& other) noexcept;
  SharedBorrow(const SharedBorrow&) = delete;

  // Forgets the native value without touching it: for a call that is dropped without settling
  // because its environment is gone (the value may already be freed).
  void abandon() noexcept { native_ = nullptr; }

 private:
  Native* native_ = nullptr;
};

// An exclusive borrow; fails while any other borrow is active.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(Native* native);  // throws AddonError
  ~ExclusiveBorrow();
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  Native* native_;
};

// Unwraps `self` and checks that it is an instance of `id`. Throws AddonError:
// "Failed to unwrap exclusive reference of `{}` type from napi value", "type tag check failed",
// "Value is not an instance of class `{}`" (InvalidArg).
Native* unwrap_instance(napi_env env, napi_value self, ClassId id);

// `this` as the native value of class T, borrowed shared.
template <class T>
struct Receiver {
  T* native;
  SharedBorrow borrow;
};
template <class T>
Receiver<T> receiver(napi_env env, napi_value self) {
  Native* native = unwrap_instance(env, self, T::kClass);
  return {static_cast<T*>(native), SharedBorrow(native)};
}

// Wraps `native` into `object` with a finalizer that frees it, and tags the object.
void attach_native(napi_env env, napi_value object, std::unique_ptr<Native> native,
                   const char* wrap_failure);

// The factory path: a new instance of the native value's class, made through the class's
// constructor kept for this environment. Throws AddonError; `native` is dropped on failure.
napi_value new_instance(napi_env env, std::unique_ptr<Native> native);

// True while new_instance() runs the class's JavaScript constructor on this thread.
bool factory_running() noexcept;

}  // namespace norva::node
