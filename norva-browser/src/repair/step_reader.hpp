// Reading a recipe text's browser steps back: the top-level calls on `browser`, alone or as an
// assigned value, whose arguments are stated plainly (string literals, param("…") inputs,
// numbers). Anything else is refused with a text that sends the person to the Source view.
// Calls inside def, if and for bodies are neither read nor refused.
//
// Pure functions; any thread. Failures throw EngineError with the text the builder shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace norva::browser {

// The default wait and download limit of a step that names none.
inline constexpr uint64_t kDefaultWaitTimeoutMs = 15000;
inline constexpr uint64_t kDefaultDownloadMaxBytes = 52428800;

// The browser steps of a whole recipe text, in source order; the first step that cannot be read
// refuses the whole text.
std::vector<BrowserAction> parse_browser_step_call(std::string_view script);

// The callee `browser.NAME` of a top-level statement (an expression statement or an assigned
// value), or none.
const starlark::syntax::CallExpr* browser_step_call(const starlark::syntax::Stmt& stmt);

// The text of positional argument `index`: a string literal, or "{name}" for param("name").
std::string read_string_argument(const std::vector<const starlark::syntax::Expr*>& positional,
                                 std::string_view function, size_t index);

// (role, name[, nth]) as a tuple or list of literals, or none.
std::optional<Locator> read_click_tuple(const starlark::syntax::Expr& expr);
std::optional<int64_t> integer_literal_value(const starlark::syntax::Expr& expr);
std::optional<std::string> string_literal_value(const starlark::syntax::Expr& expr);

// The JSON value of a literal expression (None, True, False, numbers, strings, tuples, lists,
// dicts with string keys, the later of a repeated key kept).
json::Value eval_recipe_literal(const starlark::syntax::Expr& expr);

}  // namespace norva::browser
