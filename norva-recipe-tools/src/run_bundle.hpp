// `run_starlark_bundle`: the recipe author's test run. Runs the script of the newest
// "recipe-bundle" artifact of the chat at once against the chat's source notebook, through the
// script run that workflow runs use, with the context roles the caller binds, and reports the
// script's result value and the artifacts the run saved.
//
// The run needs the kit's own host handle (the context's shared host), which only chats that the
// kit runs have; elsewhere the tool says where to run the bundle instead.
//
// Threads: a call-pool or worker thread that may wait for the blocking pool (the script run's
// checks and evaluation run there). Failures: the host's reads of the bundle and the source
// notebook, and the run's own failure with its message; the other outcomes are texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_tools {

inline constexpr size_t kResultChars = 4000;

// One member of `contextRoles`: the pair (role name, trimmed source id), or the refusal text.
std::variant<std::pair<std::string, std::string>, std::string> check_context_roles(
    std::string_view role, const json::Value& value);

chat::ToolHandle make_run_starlark_bundle(chat::ToolVariant variant);

}  // namespace norva::recipe_tools
