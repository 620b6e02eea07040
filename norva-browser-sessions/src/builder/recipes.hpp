// The pieces the builder's saves rely on: the order of version texts, today's version stamp,
// the recipe bundle a save publishes, and the JSON form of a recipe's header declarations.
//
// Pure functions of what they are given; any thread.
// Failures throw browser::EngineError, which the family answers as the kit error Automation.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace norva::browser_sessions {

// Whether version `a` ("2026.12.15.2", parts unsigned 64-bit decimals) comes after `b`. An
// unreadable `b` comes before every readable version; an unreadable `a` comes after nothing.
bool is_later_version(std::string_view a, std::string_view b);

// The UTC date of `now` as "%Y.%m.%d".
std::string recording_date_stamp(std::chrono::system_clock::time_point now);

// The compact JSON text of the bundle a save publishes: the script, its newest changelog
// version (or "1"), what it requires by the reach check, created at `now`, sealed. Throws
// EngineError "the recipe does not parse: {}".
std::string prepare_recipe_save(std::string_view script, std::string_view name,
                                std::chrono::system_clock::time_point now);

// The header declarations of a recipe text as compact JSON (`dalvo`, `domains`, `params`,
// `connectors`, `context`). Throws EngineError with the header reader's message.
std::string script_declarations(std::string_view script);

}  // namespace norva::browser_sessions
