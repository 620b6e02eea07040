// The tool bridges: how Dalvo scripts run the run's built-in recipe tools.
//
// `call_primitive` is the one way a member runs a tool by name: it finds the first tool of the
// run with that exact name and runs it with the run's host, run context and stop token, blocking
// the evaluating thread until the tool is done. The members of `norva.seeing` and
// `norva.thinking`, and the globals `agent` and `agent_many`, are thin shims over it: their one
// argument becomes the tool's JSON input and the tool's JSON answer becomes the script's value.
//
// The member tables are built once per process. The members and call_primitive run on the
// evaluating thread with the run state bound (run_state.hpp). Failures: the tool's own error
// unchanged; DalvoError Run with the primitive-unavailable text when the run has no tool of
// that name; the interpreter's encoding error for an argument without a JSON form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-dalvo/src/tree.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-recipe/src/tool.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

// Runs the run's first tool named `name` with `input`; answers its JSON result, or throws its
// error unchanged, or the primitive-unavailable text when the run has no such tool.
json::Value call_primitive(std::string_view name, const json::Value& input);

// The text of a missing tool: for "agent" and "agent_batch" the explanation that this host does
// not provide the primitive (naming the tool and its script name, `agent` or `agent_many`); for
// any other name "unknown primitive: {}".
std::string primitive_unavailable_text(std::string_view name);

// When a script names `agent` or `agent_many` but `tools` has no such tool, takes the rendered
// resolution error `text` and gives the primitive-unavailable text followed by
// " Resolution refuses any reference, even in a branch that may not run, so nothing was run.";
// for anything else, none.
std::optional<std::string> explain_missing_primitive(std::string_view text,
                                                     const recipe::RecipeTools& tools);

// Converts `argument` to JSON, runs the tool `tool` on it and converts its answer back.
starlark::Value member_primitive_shim(starlark::Thread& thread, std::string_view tool,
                                      const starlark::Value& argument);

// Build the tables of `norva.seeing` (extract, derive, assemble) and of `norva.thinking` (ask,
// agent, swarm), each member named by its own name (tree.hpp keeps the built tables).
MemberTable seeing_member_table();
MemberTable thinking_member_table();

// Sets the globals `agent` (when some tool of `tools` is named "agent") and `agent_many` (when
// some tool is named "agent_batch") in `module`.
void add_agent_primitives(starlark::Module& module, const recipe::RecipeTools& tools);

}  // namespace norva::dalvo
