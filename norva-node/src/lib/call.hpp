// The calling protocol of every method and module function, and the shape of the surface
// table (facade/surface.cpp) that module initialisation defines.
//
// Each entry of the table names a C++ function `napi_value f(const Call&)`. The common entry
// point reads the arguments and `this`, calls it, and turns whatever it throws into a
// synchronous JavaScript exception (an AddonError keeps its status as `code`). So a method
// body converts its arguments left to right, then recovers `this` with receiver<T>(), then
// works or starts its promise; the first failure ends the call.
#pragma once

#include <node_api.h>

#include <array>
#include <cstdint>
#include <span>

#include "norva-node/src/lib/classes.hpp"

namespace norva::node {

// Room for the largest declared argument count; missing arguments read as `undefined`, extra
// ones are not looked at.
inline constexpr size_t kMaxArgs = 4;

struct Call {
  napi_env env;
  napi_value self;
  std::array<napi_value, kMaxArgs> args;

  napi_value arg(size_t i) const { return args[i]; }
};

using CallImpl = napi_value (*)(const Call& call);

struct Member {
  enum class Kind : uint8_t { Method, Getter };
  const char* name;
  Kind kind;
  CallImpl impl;
};

struct ClassSpec {
  ClassId id;
  napi_callback constructor;        // only NorvaNodeBridge has one; null refuses `new`
  std::span<const Member> members;  // in ascending byte order of their names
};

struct FunctionSpec {
  const char* name;
  CallImpl impl;
};

// The surface, in registration order.
std::span<const FunctionSpec> module_functions();
std::span<const ClassSpec> module_classes();
// The functions that the command line's module (libnorva_node_cli.node) defines besides.
std::span<const FunctionSpec> command_line_functions();

// Defines the surface on `exports` for one environment, then the `extra` functions, and starts
// what the environment needs. A failure is thrown into the environment, and what comes after it
// is still defined.
napi_value init_module(napi_env env, napi_value exports, std::span<const FunctionSpec> extra = {});

}  // namespace norva::node
