// The report templates: the one process-wide template registry that reports render with, its
// report helpers, and the text helpers behind them.
//
// The registry holds the engine's own helpers (template.hpp) and then the report helpers, added
// in this order: `findByKey`, `eq`, `ne`, `subtract`, `multiply`, `divide`, `join`, `add`,
// `mul`, `max`, `wrapLine1`, `wrapLine2`, `truncateValue`, `reportAsset`, `icon` (our `eq` and
// `ne` take the place of the engine's). All but icon
// and reportAsset are value helpers whose arguments are typed; errors name them by their
// internal names (find_by_key, max_int, wrap_line1, ...). icon and reportAsset write markup
// (report_markup.hpp).
//
// Threads: the registry is made once, on first use, and only read afterwards; renders may run
// on any thread at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norva-json/src/value.hpp"
#include "norva-reports/src/template.hpp"

namespace norva::reports {

// Renders `source` with `data` as its root context through report_registry(). Throws
// TemplateError.
std::string render_report_template(std::string_view source, const json::Value& data);

// The process-wide registry, made by register_report_helpers() on first use; never destroyed.
const Registry& report_registry();

// A new registry with the engine's helpers and the report helpers.
Registry register_report_helpers();

// Two display lines of `text` at most `width` characters wide (a negative width counts as 0):
// the words of the text, single-spaced; the first line takes words while they fit (always at
// least one); the rest, cut with truncate_with_ellipsis, is the second line, if any.
std::pair<std::string, std::optional<std::string>> wrap_two_lines(std::string_view text,
                                                                  int64_t width);

// `text` when it has at most `n` characters; else its first n - 1 characters and "…", or "…"
// alone when n is below 2.
std::string truncate_with_ellipsis(std::string_view text, size_t n);

}  // namespace norva::reports
