// A script's view of its run, and its web access: `norva.run.param(name)` and `norva.run.user()`
// tell a script about its run, and `norva.connectors.web.get(url)` fetches a URL through the host's
// egress rule. The legacy globals `param`, `officer` and `fetch` run the same bodies.
//
// The tables are built once per process (tree.hpp); the members run on the evaluating thread
// with the run state bound (run_state.hpp). Failures: `param` for a name the header does not
// declare; `get` with the host's fetch message unchanged; `user` never fails.
#pragma once

#include <string_view>

#include "norva-dalvo/src/tree.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

MemberTable run_member_table();  // norva.run: param, user
MemberTable web_member_table();  // norva.connectors.web: get

// The legacy globals param, officer and fetch.
MemberTable run_legacy_rows();

// The bound value of the declared parameter `name` (None for an optional one left out);
// `caller` names the member in the message of an undeclared name.
starlark::Value param_member(starlark::Thread& thread, std::string_view caller,
                             std::string_view name);

}  // namespace norva::dalvo
