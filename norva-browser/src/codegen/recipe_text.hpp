// Recipe text from a recording: the "recipe.star" a finished recording becomes, written
// character for character, and a new first CHANGELOG entry for an edited recipe.
//
// Pure functions of what they are given; any thread. Failures throw EngineError with the text
// the builder shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::browser {

// The recipe's string literal of `text`: double quotes, `\t`, `\n`, `\r`, `\"`, `\\`, and `\xNN`
// with two lower-case digits for the other control characters and U+007F; the rest as it is.
std::string quote_recipe_string(std::string_view text);

// The literal of a JSON value: None, True, False, numbers as their JSON text, strings quoted,
// "[a, b]", and "{k: v}" with the keys in byte order.
std::string recipe_literal(const json::Value& value);

// `"role", "name"` (the nth is never part of it).
std::string locator_args(const Locator& target);

// ", item" for each extra item, then ", nth = N" when given, then ", label = \"…\"" when
// given; empty when there is nothing.
std::string trailing_keywords(const std::vector<std::string>& extra, std::optional<uint32_t> nth,
                              const std::optional<std::string>& label);

// "2026-12-15" gives "2026.12.15.1".
std::string first_version_from_date(std::string_view date);

// Checks the recording and writes its recipe text, which the recipe check then accepts. Throws
// EngineError: "a recording needs at least one domain", "step {} still needs attention: {}",
// "step {} uses an undeclared parameter {}", "step {} cannot take an input", "a recording must
// start by opening a page", "generated recipe was refused: {}".
std::string write_recording_as_recipe(const Recording& recording);

// The recipe text with a new first CHANGELOG entry {"version", "note"}; everything outside the
// last plain CHANGELOG assignment kept byte for byte (a one-line CHANGELOG goes first when there
// is none). Throws EngineError with the parser's message, or "CHANGELOG is not a list".
std::string append_changelog_entry(std::string_view script, std::string_view version,
                                   std::string_view note);

}  // namespace norva::browser
