/*
 * Carries a script value to a built-in tool and back: the value becomes JSON, the tool is found by
 * name among the run's tools and run to its end, and its JSON answer becomes a script value. The
 * member tables and the agent globals are specs whose bodies enter this path with a fixed tool
 * name. The lookup happens at call time on the run state bound to the thread, so one spec can
 * serve runs with different tools. The remaining code words the errors for a missing tool, either
 * at a call or when a script's names are resolved.
 */
#include "norva-dalvo/src/bridges/primitives.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <utility>

#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/run_state.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;

// Ties the name a tool is looked up by to the global a script writes. They differ for
// `agent_batch`, which a script calls as `agent_many`.
struct PrimitiveName {
  std::string_view tool;
  std::string_view script;
};

// The tools a script calls as globals, and the names it calls them by.
constexpr std::array<PrimitiveName, 2> kPrimitiveNames = {{
    {"agent", "agent"},
    {"agent_batch", "agent_many"},
}};

bool has_tool(const recipe::RecipeTools& tools, std::string_view name) {
  return recipe::find_recipe_tool(tools, name) != nullptr;
}

// A member of one required parameter of any value that runs `tool`; `doc` has its lines joined
// by line feeds.
std::shared_ptr<const sl::NativeSpec> shim_spec(std::string name, std::string parameter,
                                                std::string_view tool, std::string_view doc) {
  // The lambda keeps `tool` as a view, not a copy, so its text must outlive the spec. The callers
  // here pass string literals, which do.
  return make_member(std::move(name), doc, {required_param(std::move(parameter))},
                     [tool](sl::Thread& thread, const sl::Arguments& args) {
                       return member_primitive_shim(thread, tool, args[0]);
                     });
}

const std::shared_ptr<const sl::NativeSpec>& agent_many_global() {
  static const NoDestructor<std::shared_ptr<const sl::NativeSpec>> spec(
      shim_spec("agent_many", "input", "agent_batch",
                "Independent agent steps, run together. Takes `{\"requests\": [ \u2026same inputs "
                "as agent() ]}`\n"
                "and returns their results in order \u2014 a chunked ask costs one chunk's wall "
                "clock."));
  return *spec;
}

// The global `agent`, which has no docstring.
const std::shared_ptr<const sl::NativeSpec>& agent_global_spec() {
  static const NoDestructor<std::shared_ptr<const sl::NativeSpec>> spec(
      std::make_shared<const sl::NativeSpec>(
          sl::NativeSpec{"agent",
                         "",
                         {required_param("input")},
                         [](sl::Thread& thread, const sl::Arguments& args) {
                           return member_primitive_shim(thread, "agent", args[0]);
                         }}));
  return *spec;
}

}  // namespace

// Member names and tool names are separate: `derive` runs the tool `derive_extraction`. The
// members exist whatever tools the run has, so a missing tool shows only when one is called.
MemberTable seeing_member_table() {
  return {
      shim_spec("extract", "spec", "extract",
                "Read the facts `spec` names off the notebook's documents: group by "
                "`authoritativeDoc`,\n"
                "pick each document, and ask the model for the literal values."),
      shim_spec("derive", "request", "derive_extraction",
                "Derive an extraction spec from a request's free-text rules and the "
                "document types\n"
                "the packet holds; feed the result to `extract`."),
      shim_spec("assemble", "result", "assemble",
                "Fold an extraction result into the nested `pkg` object a recipe's "
                "checks read.\n"
                "Deterministic: no model, no host."),
  };
}

// `ask` runs `llm` and `swarm` runs `agent_batch`, so `swarm` and the global `agent_many` reach
// the same tool.
MemberTable thinking_member_table() {
  return {
      shim_spec("ask", "input", "llm",
                "Run an authored prompt over declared inputs, optionally against a "
                "JSON schema."),
      shim_spec("agent", "input", "agent",
                "The agent loop: the model gathers documents on demand and answers "
                "`instruction`."),
      shim_spec("swarm", "input", "agent_batch",
                "Independent agent steps run together: `{\"requests\": [ \u2026agent "
                "inputs\u2026 ]}`, results in order."),
  };
}

std::string primitive_unavailable_text(std::string_view name) {
  for (const PrimitiveName& primitive : kPrimitiveNames) {
    // Compared with the tool name, not the script name: "agent_batch" gets the long explanation,
    // while "agent_many" falls through to "unknown primitive: agent_many".
    if (primitive.tool != name) continue;
    return fmt::format(
        "this recipe uses the {} primitive ({}() in a Starlark recipe), which this Norva host "
        "does not provide: it needs the chat runtime, which builds such as the NuGet SDK leave "
        "out. For a single model call with no tools use llm instead, or run the recipe in the "
        "Norva desktop app.",
        primitive.tool, primitive.script);
  }
  return fmt::format("unknown primitive: {}", name);
}

json::Value call_primitive(std::string_view name, const json::Value& input) {
  DalvoRunState& state = current_run_state();
  const recipe::RecipeTool* tool = recipe::find_recipe_tool(state.tools, name);
  if (tool == nullptr) throw DalvoError(DalvoErrorKind::Run, primitive_unavailable_text(name));
  // The lambda holds `input`, `tool` and `state` by reference, which works because this call
  // blocks until the tool has finished.
  return state.runtime->block_on(
      [&](std::stop_token stop) { return tool->run(*state.host, state.run, input, stop); });
}

std::optional<std::string> explain_missing_primitive(std::string_view text,
                                                     const recipe::RecipeTools& tools) {
  for (const PrimitiveName& primitive : kPrimitiveNames) {
    // The backticks are part of the needle, so the search for `agent` does not match an error
    // about `agent_many`.
    const std::string needle = fmt::format("Variable `{}` not found", primitive.script);
    if (text.find(needle) == std::string_view::npos) continue;
    // With the tool present, the unresolved name has some other cause, and the interpreter's own
    // error is left to stand.
    if (has_tool(tools, primitive.tool)) continue;
    return fmt::format(
        "{} Resolution refuses any reference, even in a branch that may not run, so nothing was "
        "run.",
        primitive_unavailable_text(primitive.tool));
  }
  return std::nullopt;
}

sl::Value member_primitive_shim(sl::Thread& thread, std::string_view tool,
                                const sl::Value& argument) {
  // Converted before the tool is looked up, so an argument without a JSON form fails first, even
  // when the tool is missing too.
  const json::Value input = value_to_json(thread, argument);
  const json::Value answer = call_primitive(tool, input);
  return json_to_value(thread, answer);
}

void add_agent_primitives(sl::Module& module, const recipe::RecipeTools& tools) {
  // Without the tool the global stays unset, so a script that names it fails at resolution, before
  // running. `explain_missing_primitive` turns that error into a helpful text.
  if (has_tool(tools, "agent")) {
    module.set("agent", sl::new_native(module.heap(), agent_global_spec()));
  }
  if (has_tool(tools, "agent_batch")) {
    module.set("agent_many", sl::new_native(module.heap(), agent_many_global()));
  }
}

}  // namespace norva::dalvo
