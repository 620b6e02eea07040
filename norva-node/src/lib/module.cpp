#include <dlfcn.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <napi.h>
#include <memory>
#include <vector>

#include "norva-node/src/lib/call.hpp"
#include "norva-node/src/lib/entry.hpp"
#include "norva-node/src/lib/env.hpp"
#include "norva-node/src/lib/js_error.hpp"

namespace norva::node {

namespace {

// The one entry point of every method, getter and module function; `data` is its Entry.
napi_value enter(napi_env env, napi_callback_info info) {
  try {
    Call call{env, nullptr, {}};
    size_t argc = kMaxArgs;
    void* data = nullptr;
    const napi_status status =
        napi_get_cb_info(env, info, &argc, call.args.data(), &call.self, &data);
    if (status != napi_ok) throw AddonError(status, "Failed to initialize napi function call.");
    return run_entry(*static_cast<const Entry*>(data), call);
  } catch (const AddonError& e) {
    throw_into(env, e);
  } catch (const Napi::Error& e) {
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) e.ThrowAsJavaScriptException();
  } catch (...) {
    throw_into(env, AddonError::generic(current_exception_text()));
  }
  return nullptr;
}

void* as_data(const char* name, CallImpl impl) {
  return const_cast<Entry*>(&entry_for(name, impl));
}

// Classes without a constructor of their own: `new` from JavaScript is refused; the factory
// path passes (the instance is then wrapped by new_instance()).
napi_value refusing_constructor(napi_env env, napi_callback_info) {
  if (factory_running()) return nullptr;
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

void throw_init_failure(napi_env env, const std::string& message, napi_status status) {
  throw_into(env, AddonError(status, message));
  // Initialisation goes on with the next item; the error stays pending for the loader.
}

void define_function(napi_env env, napi_value exports, const FunctionSpec& spec) {
  napi_value fn = nullptr;
  napi_status status = napi_create_function(env, spec.name, NAPI_AUTO_LENGTH, enter,
                                            as_data(spec.name, spec.impl), &fn);
  if (status != napi_ok) {
    throw_init_failure(env, fmt::format("Failed to register function `{}`", spec.name), status);
    return;
  }
  status = napi_set_named_property(env, exports, spec.name, fn);
  if (status != napi_ok) {
    throw_init_failure(env, fmt::format("Failed to register export `{}`", spec.name), status);
  }
}

void define_class(napi_env env, napi_value exports, EnvState& state, const ClassSpec& spec) {
  std::vector<napi_property_descriptor> props;
  props.reserve(spec.members.size());
  for (const Member& m : spec.members) {
    napi_property_descriptor d{};
    d.utf8name = m.name;
    d.attributes = napi_default_jsproperty;
    if (m.kind == Member::Kind::Getter) {
      d.getter = enter;
      d.data = as_data(m.name, m.impl);
    } else if (napi_create_function(env, m.name, NAPI_AUTO_LENGTH, enter, as_data(m.name, m.impl),
                                    &d.value) != napi_ok) {
      throw_init_failure(env, fmt::format("Failed to register class `{}`", class_name(spec.id)),
                         napi_generic_failure);
      return;
    }
    props.push_back(d);
  }
  const char* name = class_name(spec.id);
  napi_value cls = nullptr;
  napi_status status =
      napi_define_class(env, name, NAPI_AUTO_LENGTH,
                        spec.constructor != nullptr ? spec.constructor : refusing_constructor,
                        nullptr, 0, nullptr, &cls);
  // The members go on the prototype as plain functions and accessors rather than through the
  // class definition, whose methods V8 guards with a receiver signature: calling one on another
  // object must reach the addon's own `this` check and its texts.
  napi_value prototype = nullptr;
  if (status == napi_ok) status = napi_get_named_property(env, cls, "prototype", &prototype);
  if (status == napi_ok)
    status = napi_define_properties(env, prototype, props.size(), props.data());
  napi_ref ref = nullptr;
  if (status == napi_ok) status = napi_create_reference(env, cls, 1, &ref);
  if (status == napi_ok) status = napi_set_named_property(env, exports, name, cls);
  if (status != napi_ok) {
    throw_init_failure(env, fmt::format("Failed to register class `{}`", name), status);
    return;
  }
  state.keep_constructor(spec.id, ref);
}

}  // namespace

namespace {

// Once per process, before anything runs: keeps the addon's code mapped for the life of the
// process (a worker that loaded it may be torn down while process-wide threads still run that
// code; RTLD_NODELETE makes the loader ignore the unload), and starts OpenSSL without its
// at-exit clean-up (pool threads may still use it while the process exits). That first call
// binds OpenSSL: in a Node.js that carries its own copy, to that copy, without mapping a library
// (norva-platform/src/openssl_library.cpp).
void prepare_process() {
  static const bool prepared = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&prepare_process), &info) != 0 && info.dli_fname) {
      // A second reference to ourselves with RTLD_NODELETE; it is never closed.
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return true;
  }();
  (void)prepared;
}

}  // namespace

napi_value init_module(napi_env env, napi_value exports, std::span<const FunctionSpec> extra) {
  prepare_process();
  for (const FunctionSpec& f : module_functions()) define_function(env, exports, f);
  for (const FunctionSpec& f : extra) define_function(env, exports, f);
  EnvState* state = nullptr;
  try {
    state = &EnvState::create(env);
  } catch (const AddonError& e) {
    throw_into(env, e);
    return exports;
  }
  for (const ClassSpec& c : module_classes()) define_class(env, exports, *state, c);
  try {
    state->start();
  } catch (const AddonError& e) {
    throw_into(env, e);
  }
  return exports;
}

}  // namespace norva::node
