// What every member of the Dalvo vocabulary shares: how a member is declared, how it finds its
// run, how it fails, and where in the script it was called.
//
// Members run on the evaluating thread, inside a call of the interpreter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-dalvo/src/run_state.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

// A member's declaration: `doc` as the program writes it (lines joined by line feeds); it is
// stored with one leading space on every line.
std::shared_ptr<const starlark::NativeSpec> make_member(std::string name, std::string_view doc,
                                                        std::vector<starlark::ParamSpec> params,
                                                        starlark::NativeCallback callback);

// The docstring as stored: one leading space on every line, lines joined by a line feed.
std::string member_doc(std::string_view doc);

// Shorthands for parameter specifications.
starlark::ParamSpec required_param(std::string name,
                                   starlark::ParamType type = starlark::ParamType::Any);
starlark::ParamSpec optional_param(std::string name,
                                   starlark::ParamType type = starlark::ParamType::Any);
// A parameter passed by name only.
starlark::ParamSpec named_only_param(std::string name, starlark::ParamType type, bool required);

// The run bound to this thread; a member called with none fails with DalvoError Internal.
inline DalvoRunState& member_run_state() { return current_run_state(); }

// Runs a host operation of the run (`op(host, stop)`) on the run's run time, blocking the
// evaluating thread until it ends; its failure propagates unchanged.
template <class Op>
auto host_call(DalvoRunState& state, Op&& op) {
  return state.runtime->block_on([&](std::stop_token stop) { return op(*state.host, stop); });
}

// Fails the member's call with `message` (the run reports it).
[[noreturn]] void member_fail(std::string message);

// The 1-based line of the innermost script call in progress (the member's own call), if known.
std::optional<uint32_t> member_call_line(starlark::Thread& thread);

}  // namespace norva::dalvo
