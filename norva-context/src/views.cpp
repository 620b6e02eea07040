/*
 * Turns table sources into SQL views by choosing a name for each, writing its CREATE VIEW
 * statement and settling clashes between names. plan_source_views sorts the sources, labels and
 * names them in that order, and takes the column split from create_source_view.
 * view_takeover_refusal runs the same planner twice, with and without a proposed source, to see
 * whether an existing view would change its name. Names depend on the planning order, so a change
 * to the sort or to the naming renames views in files that already exist.
 */
#include "norva-context/src/views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"

namespace norva::context {

namespace {

// Spelled out as ranges so that the result does not depend on the locale, as std::isalnum would.
bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first eight ASCII letters and digits of `id`, in their own letter case.
std::string id_tag(std::string_view id) {
  std::string out;
  for (const char c : id) {
    // Ids with fewer kept characters give a shorter tag. For example, "3f2a-91Bc-77" gives
    // "3f2a91Bc".
    if (out.size() == 8) break;
    if (is_ascii_alnum(c)) out += c;
  }
  return out;
}

// Escapes text for a single-quoted SQL literal: "O'Brien" becomes "O''Brien". The caller adds the
// outer quotes.
std::string doubled_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

// A gap is written only when another kept character follows, so the label adds no leading or
// trailing "_": "  Rate -- Sheet! " gives "v_rate_sheet". An underscore in the label counts as a
// gap too, so "a__b" gives "v_a_b".
std::string source_view_name(std::string_view label, std::string_view source_id) {
  std::string out = "v_";
  bool wrote = false;
  bool gap = false;
  // Bytes of a non-ASCII character are never letters or digits, so walking bytes treats each
  // such character as one of the "other" characters.
  for (const char c : label) {
    if (!is_ascii_alnum(c)) {
      gap = true;
      continue;
    }
    if (gap && wrote) out += '_';
    out += ascii_lower(c);
    wrote = true;
    gap = false;
  }
  if (!wrote) return "v_source_" + id_tag(source_id);
  return out;
}

// The result points into name or role, so both must outlive it. A role is returned untrimmed,
// which does no harm to the view name because blanks are gaps there.
std::string_view source_view_label(std::string_view name, const std::optional<std::string>& role) {
  if (role && !json::is_blank(*role)) return *role;
  return name;
}

SourceViewStatement create_source_view(std::string_view view_name, std::string_view source_id,
                                       std::span<const std::string> column_names) {
  SourceViewStatement out;
  std::string select = "key_value";
  // The search set is given its length of 3 because its last character is a NUL, at which a plain
  // literal would end.
  for (const std::string& column : column_names) {
    // A NUL cannot stand in SQL text at all: SQLite reads a statement only up to it.
    if (column.empty() ||
        column.find_first_of(std::string_view("\"\\\0", 3)) != std::string::npos) {
      out.skipped.push_back(column);
      continue;
    }
    // The column stands at two levels of quoting: "driver's age" becomes '$."driver''s age"' in
    // the JSON path, and "driver's age" as the alias. A double quote or backslash would upset one
    // of them, hence the skip above.
    select += fmt::format(", json_extract(data, '$.\"{}\"') AS \"{}\"",
                          doubled_single_quotes(column), column);
    out.columns.push_back(column);
  }
  // view_name goes in unescaped, so it must hold no double quote; planned names consist of ASCII
  // letters, digits and "_". With no usable column the view still has key_value.
  out.sql = fmt::format("CREATE VIEW \"{}\" AS SELECT {} FROM context_data WHERE source_id = '{}'",
                        view_name, select, doubled_single_quotes(source_id));
  return out;
}

std::vector<SourceView> plan_source_views(std::vector<SourceViewInput> inputs) {
  // The order decides who keeps the plain name in a clash. Comparing the id last makes it
  // independent of the input order, so repeated plans give the same names.
  std::stable_sort(inputs.begin(), inputs.end(),
                   [](const SourceViewInput& a, const SourceViewInput& b) {
                     const bool a_role = a.role.has_value();
                     const bool b_role = b.role.has_value();
                     if (a_role != b_role) return a_role;
                     if (a.name != b.name) return a.name < b.name;
                     return a.id < b.id;
                   });
  std::set<std::string, std::less<>> taken;
  std::vector<SourceView> plan;
  plan.reserve(inputs.size());
  for (SourceViewInput& input : inputs) {
    std::string name = source_view_name(source_view_label(input.name, input.role), input.id);
    // "Rates" and "rates!" both want v_rates. "Rates" sorts first in byte order and keeps it; the
    // other, with id "e5f6a7b8-01", becomes v_rates_e5f6a7b8.
    if (taken.contains(name)) name += "_" + id_tag(input.id);
    taken.insert(name);
    // Built while name and input.id still hold their texts, which are moved out below. The SQL
    // itself is not kept; sync_views makes it again.
    SourceViewStatement statement = create_source_view(name, input.id, input.column_names);
    SourceView view;
    view.view = std::move(name);
    view.source_id = std::move(input.id);
    if (input.role && !json::is_blank(*input.role)) view.role = std::move(input.role);
    view.columns = std::move(statement.columns);
    view.skipped = std::move(statement.skipped);
    plan.push_back(std::move(view));
  }
  return plan;
}

std::vector<std::string> view_column_names(std::string_view column_names_json) {
  try {
    return json::parse_text<std::vector<std::string>>(column_names_json);
  } catch (const json::Error&) {
    // Unreadable column names do not stop the plan: the source still gets a view, with key_value
    // alone.
    return {};
  }
}

std::optional<std::string> view_takeover_refusal(std::span<const SourceRecord> sources,
                                                 std::string_view name,
                                                 const std::optional<std::string>& role) {
  std::vector<SourceViewInput> inputs;
  for (const SourceRecord& source : sources) {
    if (source.is_blob()) continue;
    // The test on role keeps two absent roles from counting as equal.
    if (role && source.role == role) return std::nullopt;
    inputs.push_back(SourceViewInput{source.id, source.name, view_column_names(source.column_names),
                                     source.role});
  }
  const std::vector<SourceView> before = plan_source_views(inputs);
  std::vector<SourceViewInput> with_new = inputs;
  // No columns are needed, since view names do not depend on them. The id marks the new entry, and
  // the loop below looks up existing ids only.
  with_new.push_back(SourceViewInput{"new-source", std::string(name), {}, role});
  std::map<std::string, std::string, std::less<>> after;
  for (SourceView& view : plan_source_views(std::move(with_new))) {
    after[std::move(view.source_id)] = std::move(view.view);
  }
  // Say "Rates" has no role and owns v_rates. A new source with the role "rates" sorts first and
  // takes that name, which pushes the old view to a suffixed one, so it is refused. A new "rates"
  // without a role sorts after "Rates", gets the suffix itself and passes.
  for (const SourceView& view : before) {
    const auto moved = after.find(view.source_id);
    if (moved == after.end() || moved->second == view.view) continue;
    std::string_view holder = "another source";
    for (const SourceViewInput& input : inputs) {
      if (input.id == view.source_id) holder = input.name;
    }
    return fmt::format(
        "A source named \"{}\"{} would take the {} view from \"{}\", and anything reading that "
        "view would silently switch to the new data. Choose a different name{}.",
        name, role ? fmt::format(" with role \"{}\"", *role) : std::string(), view.view, holder,
        role ? " or role" : "");
  }
  return std::nullopt;
}

bool is_history_table(std::string_view table) noexcept {
  constexpr std::string_view kTables[] = {"context_source_versions", "context_version_rows"};
  for (const std::string_view name : kTables) {
    if (table.size() != name.size()) continue;
    bool same = true;
    // Only the argument is folded, as the listed names are lower-case already. The size check
    // above keeps table[i] in range.
    for (size_t i = 0; i < name.size() && same; ++i) same = ascii_lower(table[i]) == name[i];
    if (same) return true;
  }
  return false;
}

}  // namespace norva::context
