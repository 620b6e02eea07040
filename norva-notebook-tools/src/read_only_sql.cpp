#include "norva-notebook-tools/src/read_only_sql.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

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
  if (text.find(';') != std::string_view::npos) return "Only one SQL statement is allowed";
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

}  // namespace norva::notebook_tools
