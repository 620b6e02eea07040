/*
 * Builds the diagnostic text of errors from parts that are already formatted. tuple and fields
 * join a name with its payloads, quoted prepares raw text for them, and cause turns a wrapped
 * exception into such a payload. In the pretty form each level indents the lines of the value it
 * receives, so nesting needs no depth argument.
 */
#include "norva-error/src/debug_form.hpp"

#include <cstdio>

#include "norva-error/src/error.hpp"

namespace norva::debug {

namespace {

void append_hex_escape(std::string& out, unsigned c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
  out += buffer;
}

// `value` with every line after its first indented by four spaces more.
std::string indented(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    out.push_back(c);
    // A value nested twice passes through here twice and ends up eight spaces in. Line feeds
    // inside quoted text are already escaped, so they add no indentation.
    if (c == '\n') out += "    ";
  }
  return out;
}

// Appends `s` with its control characters escaped (see quoted); `in_quotes` also escapes the
// double quote and the backslash, and writes a tab as "\t" rather than as it is.
void append_escaped(std::string& out, std::string_view s, bool in_quotes) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
      case '\\':
        if (in_quotes) out.push_back('\\');
        out.push_back(static_cast<char>(c));
        continue;
      case '\t': out += in_quotes ? "\\t" : "\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // C1 control characters (U+0080 to U+009F).
      append_hex_escape(out, static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Has to find exactly what append_escaped escapes outside quotes, because log_line_text returns
// the text unchanged when this says false.
bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
  }
  return false;
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s, true);
  out.push_back('"');
  return out;
}

std::string log_line_text(std::string_view text) {
  if (!has_control_character(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  append_escaped(out, text, false);
  return out;
}

std::string tuple(std::string_view name, std::string_view payload, bool pretty) {
  std::string out(name);
  if (pretty) {
    out += "(\n    ";
    out += indented(payload);
    out += ",\n)";
  } else {
    out += "(";
    out += payload;
    out += ")";
  }
  return out;
}

std::string fields(std::string_view name, std::initializer_list<Field> items, bool pretty) {
  std::string out(name);
  out += pretty ? " {\n" : " { ";
  bool first = true;
  for (const Field& item : items) {
    if (pretty) {
      out += "    ";
      out += item.name;
      out += ": ";
      out += indented(item.value);
      out += ",\n";
    } else {
      if (!first) out += ", ";
      out += item.name;
      out += ": ";
      out += item.value;
    }
    first = false;
  }
  out += pretty ? "}" : " }";
  return out;
}

std::string cause(const std::exception_ptr& cause, bool pretty) {
  // Checked first because rethrowing a null exception_ptr is undefined. The norva::Error handler
  // below must precede the std::exception one, its base, or debug_text would not be reached.
  if (!cause) return "None";
  try {
    std::rethrow_exception(cause);
  } catch (const norva::Error& e) {
    return e.debug_text(pretty);
  } catch (const std::exception& e) {
    return quoted(e.what());
  } catch (...) {
    return "unknown";
  }
}

}  // namespace norva::debug
