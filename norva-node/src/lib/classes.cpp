/*
 * Ties JavaScript objects to the C++ values behind them and tracks the borrows of those values.
 * new_instance() runs the class constructor kept for the environment and passes the fresh object
 * to attach_native(), which hands the value to the object's finalizer and tags the object. In the
 * other direction, unwrap_instance() returns the stored pointer only once the tag matches. The
 * borrow state sits in plain fields of the Native, without a lock, so borrows must be taken and
 * released on the JavaScript thread.
 */
#include "norva-node/src/lib/classes.hpp"

#include <fmt/format.h>

#include "norva-node/src/lib/env.hpp"
#include "norva-node/src/lib/js_error.hpp"

namespace norva::node {

namespace {

struct ClassInfo {
  const char* name;
  const char* native_type;
  napi_type_tag tag;
};

// Fixed for the life of the process and distinct per class.
constexpr ClassInfo kClasses[kClassCount] = {
    {"NorvaKitHandle", "norva::node::KitHandle", {0x6e6f7276614b6974ULL, 0x48616e646c650001ULL}},
    {"NorvaNodeBridge", "norva::node::NodeBridge", {0x6e6f7276614e6f64ULL, 0x6542726964670002ULL}},
    {"NativeBridgeServer",
     "norva::node::BridgeServer",
     {0x6e6f72766142726bULL, 0x5365727665720003ULL}},
    {"WorkspaceLockHandle",
     "norva::node::WorkspaceLock",
     {0x6e6f727661576f72ULL, 0x6b4c6f636b000004ULL}},
};

// The enum value is the row number, so kClasses must keep the order of ClassId: BridgeServer is 2
// and finds the third row, "NativeBridgeServer". A new class needs its row at the same position
// and a larger kClassCount.
const ClassInfo& info(ClassId id) noexcept { return kClasses[static_cast<size_t>(id)]; }

// One flag per thread, so a factory call in one worker's environment is not seen by a constructor
// running in another.
thread_local bool t_factory_running = false;

// `data` is the Native pointer that attach_native() gave to napi_wrap; the virtual destructor
// frees the derived value.
void finalize_native(napi_env, void* data, void*) { delete static_cast<Native*>(data); }

}  // namespace

const char* class_name(ClassId id) noexcept { return info(id).name; }
const char* native_type_name(ClassId id) noexcept { return info(id).native_type; }
const napi_type_tag& class_tag(ClassId id) noexcept { return info(id).tag; }

bool factory_running() noexcept { return t_factory_running; }

// ---- borrows ------------------------------------------------------------------------------

SharedBorrow::SharedBorrow(Native* native) {
  if (native == nullptr) throw AddonError::generic("Cannot borrow a null native value");
  // Refused before the increment, since a wrapped count would read as 0 and let an exclusive
  // borrow in beside the shared ones.
  if (native->shared_borrows_ == UINT32_MAX) {
    throw AddonError::generic("native shared borrow count overflow");
  }
  ++native->shared_borrows_;
  native_ = native;
}

SharedBorrow& SharedBorrow::operator=(SharedBorrow&& other) noexcept {
  // Without this test a self-move would lower a count of 1 to 0 yet keep the pointer, and the
  // destructor would then wrap the count to 4294967295.
  if (this != &other) {
    if (native_ != nullptr) --native_->shared_borrows_;
    native_ = std::exchange(other.native_, nullptr);
  }
  return *this;
}

SharedBorrow::~SharedBorrow() {
  // Null after a move or abandon(), when there is no count to give back.
  if (native_ != nullptr) --native_->shared_borrows_;
}

ExclusiveBorrow::ExclusiveBorrow(Native* native) : native_(native) {
  if (native == nullptr) throw AddonError::generic("Cannot borrow a null native value");
  // A throw here leaves the object unconstructed, so its destructor does not run and cannot clear
  // the flag of the borrow already active.
  if (native->exclusive_ || native->shared_borrows_ != 0) {
    throw AddonError::generic(
        "The same native value cannot be borrowed mutably while another borrow is active");
  }
  native->exclusive_ = true;
}

// Needs no null test: the constructor refuses null and the class cannot be moved.
ExclusiveBorrow::~ExclusiveBorrow() { native_->exclusive_ = false; }

// ---- instances ----------------------------------------------------------------------------

Native* unwrap_instance(napi_env env, napi_value self, ClassId id) {
  void* raw = nullptr;
  napi_status status = napi_unwrap(env, self, &raw);
  if (status != napi_ok) {
    throw AddonError(status, fmt::format("Failed to unwrap exclusive reference of `{}` type from "
                                         "napi value",
                                         class_name(id)));
  }
  // The pointer has not been dereferenced yet: an object wrapped as another class also unwraps,
  // and only the tag tells them apart.
  bool matches = false;
  status = napi_check_object_type_tag(env, self, &class_tag(id), &matches);
  if (status != napi_ok) throw AddonError(status, "type tag check failed");
  if (!matches) {
    throw AddonError(napi_invalid_arg,
                     fmt::format("Value is not an instance of class `{}`", class_name(id)));
  }
  return static_cast<Native*>(raw);
}

void attach_native(napi_env env, napi_value object, std::unique_ptr<Native> native,
                   const char* wrap_failure) {
  // Read now, because `native` is empty after release() and the tag is still to be set.
  const ClassId id = native->class_id();
  check(napi_wrap(env, object, native.get(), finalize_native, nullptr, nullptr), wrap_failure);
  native.release();  // owned by the object's finalizer
  // If tagging fails the value is not freed here, since the finalizer already owns it; the
  // untagged object is then refused by unwrap_instance().
  check(napi_type_tag_object(env, object, &class_tag(id)),
        "Failed to tag object with class identity");
}

namespace {

// Scoped to the constructor call, so the flag is down again before the status is examined or an
// error is thrown.
struct FactoryFlag {
  FactoryFlag() { t_factory_running = true; }
  ~FactoryFlag() { t_factory_running = false; }
};

}  // namespace

napi_value new_instance(napi_env env, std::unique_ptr<Native> native) {
  const ClassId id = native->class_id();
  napi_ref ref = EnvState::of(env).constructor(id);
  // No constructor was kept for this class in this environment; `native` is freed as the exception
  // leaves.
  if (ref == nullptr) {
    throw AddonError(napi_invalid_arg,
                     fmt::format("Failed to get constructor of class `{}` while converting the "
                                 "result to a JavaScript value",
                                 class_name(id)));
  }
  napi_value constructor = nullptr;
  if (napi_get_reference_value(env, ref, &constructor) != napi_ok || constructor == nullptr) {
    throw AddonError::generic(
        fmt::format("Failed to get constructor reference of class `{}`", native_type_name(id)));
  }
  napi_value object = nullptr;
  napi_status status = napi_ok;
  {
    FactoryFlag flag;
    status = napi_new_instance(env, constructor, 0, nullptr, &object);
  }
  if (status != napi_ok) {
    throw AddonError(status, fmt::format("Failed to construct class `{}`", native_type_name(id)));
  }
  const std::string wrap_failure =
      fmt::format("Failed to wrap native object of class `{}`", native_type_name(id));
  attach_native(env, object, std::move(native), wrap_failure.c_str());
  return object;
}

}  // namespace norva::node
