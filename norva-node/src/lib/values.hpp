// JavaScript values made from results, on the JavaScript thread. Each throws AddonError when
// Node-API fails.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace norva::node {

napi_value js_string(napi_env env, std::string_view text);
napi_value js_undefined(napi_env env);
napi_value js_null(napi_env env);
// Calls `function` with `args` (this undefined). What it throws is reported like any uncaught
// exception (napi_fatal_exception) and the caller goes on; the result is dropped.
void call_reporting_throws(napi_env env, napi_value function, std::span<napi_value> args) noexcept;
napi_value js_bool(napi_env env, bool value);
napi_value js_u32(napi_env env, uint32_t value);
// A new Buffer holding a copy of `bytes`; JavaScript owns it.
napi_value js_buffer(napi_env env, std::span<const uint8_t> bytes);
// A Buffer over `bytes` themselves, without a copy: the vector is moved into the Buffer, which
// frees it when it is collected. A run time that allows no Buffer over outside memory (its
// values live in a cage of their own) gets a copy instead.
napi_value js_buffer(napi_env env, std::vector<uint8_t>&& bytes);
// A plain object with two data properties (writable, enumerable, configurable) defined in one
// step, in the order given. Failures: "Failed to create object", "Failed to define properties".
napi_value js_pair_object(napi_env env, const char* first_name, napi_value first,
                          const char* second_name, napi_value second);

}  // namespace norva::node
