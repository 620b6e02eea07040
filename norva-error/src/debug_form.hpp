// The diagnostic form of the system's errors, for logs and diagnosis only, never shown to users.
// A variant is written as its name alone (`InvalidInstallId`), with one payload as
// `Name(payload)` (`NotebookNotFound("nb-1")`), or with named fields as
// `Name { field: value, ... }`. The pretty form has the same structure but puts each payload or
// field on its own line, four spaces in, with a trailing comma; a nested value keeps its own
// lines, indented once more.
//
// Plain functions of their arguments; any thread.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace norva::debug {

// `text` in double quotes: backslash, double quote, tab, carriage return, line feed and NUL as
// their escapes, other C0 and C1 control characters and DEL as "\u{hex}", everything else as it
// is.
std::string quoted(std::string_view text);

// `text` as one log line shows it: its control characters (but the tab) escaped as `quoted`
// escapes them, so that a text quoted from outside (a peer's error, a file name) can neither
// break the line in two, forge another, nor drive the terminal; everything else as it is.
std::string log_line_text(std::string_view text);

// `name(payload)`.
std::string tuple(std::string_view name, std::string_view payload, bool pretty);

struct Field {
  std::string_view name;
  std::string value;  // already in the diagnostic form
};
// `name { a: x, b: y }`.
std::string fields(std::string_view name, std::initializer_list<Field> items, bool pretty);

// A wrapped error: a norva::Error in its own diagnostic form (Error::debug_text), any other
// exception's text quoted, "None" for a null pointer.
std::string cause(const std::exception_ptr& cause, bool pretty);

}  // namespace norva::debug
