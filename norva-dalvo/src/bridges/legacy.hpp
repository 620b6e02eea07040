// Old-style globals: the flat global functions recipe scripts called before the
// `norva` namespace existed. Each is an older name of a `norva` member (or, for `connect`, of
// the built-in tool that the connector functions call) and runs the same body; it keeps its own
// parameter names, and a member that names itself in its messages gets the global's name (the
// spec's name) as its caller name. Every evaluation's globals hold them, whatever the script's
// header says; a script that declares DALVO is refused by the checker when it uses one.
//
// The table is built once per process, in registration order. The globals run on the evaluating
// thread with the run state bound (run_state.hpp).
#pragma once

#include "norva-dalvo/src/bridges/primitives.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

// The legacy globals in registration order, each spec named by its global name.
const MemberTable& legacy_globals();

// Sets every legacy global in `module`.
void add_legacy_globals(starlark::Module& module);

}  // namespace norva::dalvo
