/*
 * Finds the newest version in a script's syntax tree and works out the one that follows. The text
 * form of newest_changelog_version parses the script and passes the tree to the other form, which
 * walks the top-level statements and reads each CHANGELOG value with first_entry_version.
 * next_recipe_version needs no tree: it works on two strings and reads the old counter with
 * read_counter.
 */
#include "norva-recipe-check/src/changelog.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>

#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe-check/src/tree.hpp"
#include "norva-starlark/src/error.hpp"

namespace norva::recipe_check {

namespace {

namespace syn = starlark::syntax;
using syn::Kind;

std::optional<std::string> first_entry_version(const syn::Expr& value) {
  if (value.kind != Kind::List) return std::nullopt;
  const auto& list = static_cast<const syn::ListExpr&>(value);
  if (list.elems.empty() || list.elems.front()->kind != Kind::Dict) return std::nullopt;
  for (const auto& entry : static_cast<const syn::DictExpr&>(*list.elems.front()).entries) {
    // Entries that are not pairs of strings are passed over, not refused.
    if (entry.key->kind != Kind::StringLit || entry.value->kind != Kind::StringLit) continue;
    if (static_cast<const syn::StringLit&>(*entry.key).value != "version") continue;
    return static_cast<const syn::StringLit&>(*entry.value).value;
  }
  return std::nullopt;
}

std::optional<uint32_t> read_counter(std::string_view text) {
  // from_chars accepts no plus sign, so one is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "3a" gives none, and so does 4294967296, which is out of
  // range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> newest_changelog_version(const syn::File& file) {
  std::optional<std::string> version;
  for (const auto& stmt : file.stmts) {
    if (stmt->kind != Kind::Assign) continue;
    const auto& assign = static_cast<const syn::AssignStmt&>(*stmt);
    if (assign.augmented || assign.lhs->kind != Kind::Ident ||
        static_cast<const syn::Ident&>(*assign.lhs).name != "CHANGELOG") {
      continue;
    }
    // Assigned even when the result is none, so a later CHANGELOG = [] hides an earlier version.
    version = first_entry_version(*assign.rhs);
  }
  return version;
}

std::optional<std::string> newest_changelog_version(std::string_view script) {
  std::optional<tree::ParsedScript> parsed;
  try {
    parsed.emplace(script_module_names(script), script, starlark::Dialect::recipe());
  } catch (const starlark::Error& error) {
    throw DalvoCheckError(DalvoCheckErrorKind::Syntax, error.what(), std::current_exception());
  }
  return newest_changelog_version(parsed->file());
}

std::string next_recipe_version(std::string_view previous, std::string_view date) {
  const size_t dot = previous.rfind('.');
  // With the date "day", "day.3" leads to "day.4", while "day.x" has no counter and leads to
  // "day.1".
  if (dot != std::string_view::npos && previous.substr(0, dot) == date) {
    if (const std::optional<uint32_t> counter = read_counter(previous.substr(dot + 1))) {
      const uint32_t next =
          *counter == std::numeric_limits<uint32_t>::max() ? *counter : *counter + 1;
      return fmt::format("{}.{}", date, next);
    }
  }
  return fmt::format("{}.1", date);
}

}  // namespace norva::recipe_check
