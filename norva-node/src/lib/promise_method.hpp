// A promise method made from a plain C++ function, for the common case where the method's
// arguments are strings, optional strings or numbers that the function takes in the same order
// and its result is a string, an optional string (null when absent), a boolean or nothing.
//
//   {"getSecret", K::Method,
//    promise_method<NodeBridgeNative, credentials::get_secret, Pool::Blocking, map_keychain_error>}
//
// follows the calling protocol: the arguments are converted left to right from the function's
// parameter types, `this` is checked as a T, and the function runs on `pool` with its failures
// mapped by `mapper`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "norva-node/src/lib/call.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"

namespace norva::node {

namespace detail {

template <class T>
struct ArgConversion;
template <>
struct ArgConversion<std::string> {
  static std::string read(napi_env env, napi_value v) { return to_string(env, v); }
};
template <>
struct ArgConversion<std::optional<std::string>> {
  static std::optional<std::string> read(napi_env env, napi_value v) {
    return to_optional_string(env, v);
  }
};
template <>
struct ArgConversion<uint32_t> {
  static uint32_t read(napi_env env, napi_value v) { return to_u32(env, v); }
};

struct ResultToJs {
  napi_value operator()(napi_env env) const { return js_undefined(env); }
  napi_value operator()(napi_env env, std::string& s) const { return js_string(env, s); }
  napi_value operator()(napi_env env, std::optional<std::string>& s) const {
    return s ? js_string(env, *s) : js_null(env);
  }
  napi_value operator()(napi_env env, bool& b) const { return js_bool(env, b); }
};

template <class F>
struct Signature;
template <class R, class... Args>
struct Signature<R (*)(Args...)> {
  using Result = R;
  using Decayed = std::tuple<std::remove_cvref_t<Args>...>;
  static constexpr size_t arity = sizeof...(Args);
};

}  // namespace detail

template <class T, auto Fn, Pool OnPool, ErrorMapper Mapper>
napi_value promise_method(const Call& c) {
  using Sig = detail::Signature<decltype(Fn)>;
  static_assert(Sig::arity <= kMaxArgs);
  return [&]<size_t... I>(std::index_sequence<I...>) {
    // Braced initialisation converts left to right.
    typename Sig::Decayed args{
        detail::ArgConversion<std::tuple_element_t<I, typename Sig::Decayed>>::read(c.env,
                                                                                    c.arg(I))...};
    auto self = receiver<T>(c.env, c.self);
    return spawn_promise(
        c.env, SpawnOptions{OnPool, Mapper, c.self, std::move(self.borrow)},
        [args = std::move(args)]() { return std::apply(Fn, args); }, detail::ResultToJs{});
  }
  (std::make_index_sequence<Sig::arity>{});
}

}  // namespace norva::node
