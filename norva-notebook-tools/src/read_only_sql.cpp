#include "norva-notebook-tools/src/read_only_sql.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::array<std::string_view, 13> kForbiddenKeywords = {
    "insert", "update", "delete", "replace", "create",         "drop",     "alter",
    "attach", "detach", "pragma", "vacuum",  "load_extension", "writefile"};

bool is_word_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trimmed of Unicode white space, without one final ";", ASCII letters lowered.
std::string prepared(std::string_view sql) {
  std::string_view text = json::trim_unicode(sql);
  if (text.ends_with(';')) text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::string> forbidden_word(std::string_view lower) {
  size_t at = 0;
  while (at < lower.size()) {
    if (!is_word_char(lower[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < lower.size() && is_word_char(lower[end])) ++end;
    const std::string_view word = lower.substr(at, end - at);
    for (std::string_view keyword : kForbiddenKeywords) {
      if (word == keyword) return std::string(word);
    }
    if (word.starts_with("pragma_")) return std::string(word);
    at = end;
  }
  return std::nullopt;
}

// Where the quoted text or comment that starts at `at` ends (the index after it, or the end of
// the text when it is never closed); `at` itself when nothing starts there. Quoted text is a
// string literal ('...'), an identifier ("...", `...` or [...]), a doubled closing quote standing
// for itself; comments run from "--" to the end of the line and from "/*" to "*/".
size_t skip_quoted(std::string_view text, size_t at) {
  const char c = text[at];
  const auto find_from = [&](std::string_view close, size_t from) {
    const size_t end = text.find(close, from);
    return end == std::string_view::npos ? text.size() : end + close.size();
  };
  if (c == '\'' || c == '"' || c == '`') {
    size_t end = at + 1;
    while (true) {
      end = find_from(std::string_view(&c, 1), end);
      if (end < text.size() && text[end] == c) {
        ++end;  // a doubled quote
        continue;
      }
      return end;
    }
  }
  if (c == '[') return find_from("]", at + 1);
  if (text.substr(at).starts_with("--")) return find_from("\n", at + 2);
  if (text.substr(at).starts_with("/*")) return find_from("*/", at + 2);
  return at;
}

// Whether a ";" stands outside quoted text and comments: the end of one statement.
bool has_statement_end(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ';') return true;
    const size_t next = skip_quoted(text, at);
    at = next == at ? at + 1 : next;
  }
  return false;
}

// The digits after the last top-level LIMIT keyword (possibly none), or none without one.
std::optional<std::string_view> last_top_level_limit(std::string_view lower) {
  std::optional<std::string_view> digits;
  int depth = 0;
  size_t at = 0;
  while (at < lower.size()) {
    const char c = lower[at];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '\'') {
      // A literal runs to the next quote that is not doubled.
      ++at;
      while (at < lower.size()) {
        if (lower[at] == '\'') {
          if (at + 1 < lower.size() && lower[at + 1] == '\'') {
            at += 2;
            continue;
          }
          break;
        }
        ++at;
      }
    } else if (depth == 0 && lower.substr(at).starts_with("limit") &&
               (at == 0 || !is_word_char(lower[at - 1])) &&
               (at + 5 == lower.size() || !is_word_char(lower[at + 5]))) {
      size_t start = at + 5;
      while (start < lower.size() && is_ascii_space(lower[start])) ++start;
      size_t end = start;
      while (end < lower.size() && is_digit(lower[end])) ++end;
      digits = lower.substr(start, end - start);
      at += 5;
      continue;
    }
    ++at;
  }
  return digits;
}

}  // namespace

std::optional<std::string> find_write_keyword(std::string_view sql) {
  std::string_view text = json::trim_unicode(sql);
  if (text.empty()) return "SQL must not be empty";
  if (text.ends_with(';')) text.remove_suffix(1);
  if (has_statement_end(text)) return "Only one SQL statement is allowed";
  const std::string lower = prepared(sql);
  if (!lower.starts_with("select") && !lower.starts_with("with")) {
    return "Only SELECT and WITH queries are allowed";
  }
  if (std::optional<std::string> word = forbidden_word(lower)) {
    return fmt::format("SQL contains a forbidden keyword: {}", *word);
  }
  return std::nullopt;
}

std::optional<std::string> guard_read_only_sql(std::string_view sql) {
  if (std::optional<std::string> refusal = find_write_keyword(sql)) return refusal;
  const std::string lower = prepared(sql);
  const std::optional<std::string_view> digits = last_top_level_limit(lower);
  if (!digits) return std::string(kMissingLimitText);
  int64_t limit = 0;
  const std::from_chars_result read =
      std::from_chars(digits->data(), digits->data() + digits->size(), limit);
  if (digits->empty() || read.ec != std::errc{}) {
    return fmt::format("LIMIT must be a literal integer no greater than {}", kSqlLimitCap);
  }
  if (limit < 1 || limit > kSqlLimitCap) {
    return fmt::format("LIMIT must be between 1 and {}", kSqlLimitCap);
  }
  return std::nullopt;
}

sqlite::QueryLane& chat_tool_sql_lane() {
  static NoDestructor<sqlite::QueryLane> lane(sqlite::QueryLane::Sizes{4, 4});
  return *lane;
}

}  // namespace norva::notebook_tools
