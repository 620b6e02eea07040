// `run_recipe`: starts one of a user assistant's recipes from the chat. With `form` true it
// draws the recipe's input form (built from the PARAMS of its script and prefilled with the
// values the agent has); the person's submission comes back as a call with the form's token and
// the values, which runs the recipe. Without a form it runs the recipe at once in the chat's
// source notebook (or its own notebook when none is selected) and reports the first 16 outputs
// with as much of their content as one result carries.
//
// The tool is built per user assistant with the assistant's recipe keys (never empty) and joins
// its tool set directly: its requirement names no agent.
//
// Threads: any; a call blocks on the host for the whole run. Failures: the host's catalog read,
// a bundle that is not JSON, a failing script header check, the source notebook read and an
// output read; everything else is a text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/tool.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::recipe_tools {

inline constexpr size_t kRunOutputsListed = 16;
inline constexpr size_t kRunContentBudget = 49152;
inline constexpr size_t kOutputContentLimit = 24576;
inline constexpr size_t kPrefillChars = 500;

// "f", the nanoseconds since the Unix epoch (0 before it) and the process-wide form counter
// shared with the other form-drawing tools, both in decimal.
std::string form_token(platform::Env& env);

// The input key of a submitted field key: the key itself when it has 1 to 64 ASCII letters,
// digits and "_"; none otherwise.
std::optional<std::string> form_key_to_input(std::string_view field_key);

// The recipe's input form, or the text that says why none is drawn.
chat::ToolOutput draw_recipe_form(platform::Env& env, std::string_view recipe_key,
                                  std::string_view name,
                                  const std::vector<recipe_check::ParamDecl>& params,
                                  const std::map<std::string, std::string>& values);

chat::ToolHandle make_run_recipe(std::vector<std::string> recipe_keys);

}  // namespace norva::recipe_tools
