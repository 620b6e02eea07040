/*
 * Turns loosely typed JSON from a caller into the exact shapes a script reads. bind_recipe_params
 * rejects undeclared names, then sends each declared parameter to list_param or string_param,
 * which fall back to the declared default when the value is missing or null. Both fail on a bad
 * value with a message that names the parameter. prefill_rows shapes rows the same way but takes
 * them from an artifact, so it skips what doesn't fit instead of failing.
 */
#include "norva-dalvo/src/params.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "norva-dalvo/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::dalvo {

namespace {

using recipe_check::ColumnDecl;
using recipe_check::ParamDecl;

[[noreturn]] void fail(std::string message) {
  throw DalvoError(DalvoErrorKind::Run, std::move(message));
}

std::string shown(std::string_view s) { return json::debug_quoted(s); }

// Leading and trailing white space removed (as the string's own trim: Unicode white space).
std::string_view trimmed(std::string_view s) { return json::trim_unicode(s); }

// A number is bound as its JSON text, so a caller may pass 7 where the script expects "7".
// Booleans, arrays and objects are refused. The default goes through the same blank check as a
// given value.
std::optional<json::Value> string_param(const ParamDecl& param, const json::Value* given) {
  std::optional<std::string> value;
  if (given == nullptr || given->is_null()) {
    value = param.default_value;
  } else if (const json::String* text = given->as_string()) {
    value = text->str();
  } else if (given->is_number()) {
    value = json::to_string(*given);
  } else {
    fail(fmt::format("parameter {} must be a string, got {}", shown(param.name),
                     json::to_string(*given)));
  }
  // Only the check trims; the bound text keeps its white space. A value of "  " fails for a
  // required parameter, but an optional one binds it unchanged.
  if (value && !(param.required && trimmed(*value).empty())) return json::Value(*value);
  // A value that gets this far is blank and required, so the two conditions cover a blank value
  // and a missing one.
  if (value || param.required) {
    fail(fmt::format("this recipe needs the parameter {} ({})", shown(param.name), param.label));
  }
  // Optional, with neither a value nor a default: the caller then leaves the name unbound.
  return std::nullopt;
}

// Gathers rows from the defaults, an array or a string holding a JSON array, then puts them all
// through one cleaning loop. It needs at least one declared column, because the first column
// decides whether a row is kept.
json::Value list_param(const ParamDecl& param, const json::Value* given) {
  const std::vector<ColumnDecl>& columns = param.list->columns;
  json::Array rows;
  // Remembers where the rows came from: an incomplete default row is dropped quietly, while an
  // incomplete row from the caller is an error.
  bool from_caller = true;
  if (given == nullptr || given->is_null()) {
    from_caller = false;
    for (const auto& row : param.list->default_rows) {
      json::Value::Object cells;
      for (const auto& [column, text] : row) cells.insert_or_assign(column, json::Value(text));
      rows.push_back(json::Value(std::move(cells)));
    }
  } else if (const json::Array* array = given->as_array()) {
    rows = *array;
  } else if (const json::String* text = given->as_string()) {
    json::Value read;
    try {
      read = json::parse(text->view());
    } catch (const std::exception&) {
      fail(fmt::format("parameter {} must be a list of rows", shown(param.name)));
    }
    // Text can be valid JSON and still not be a list, such as an object, so this gives the same
    // message as a parse failure.
    if (!read.is_array())
      fail(fmt::format("parameter {} must be a list of rows", shown(param.name)));
    rows = *read.as_array();
  } else {
    fail(fmt::format("parameter {} must be a list of rows, got {}", shown(param.name),
                     json::to_string(*given)));
  }

  json::Array kept;
  size_t number = 0;
  for (const json::Value& row : rows) {
    // Counts from 1 and includes rows that are later dropped, so the number in a message matches
    // the caller's own list.
    ++number;
    const json::Value::Object* cells = row.as_object();
    if (cells == nullptr) {
      fail(fmt::format("parameter {} row {} must be an object", shown(param.name), number));
    }
    // Undeclared columns are refused before any cell is read, so a misspelled column name is
    // reported instead of its text being lost.
    for (const auto& cell : *cells) {
      const std::string_view key = cell.first.view();
      bool declared = false;
      for (const ColumnDecl& c : columns) declared = declared || c.name == key;
      if (!declared) {
        fail(fmt::format("parameter {} has no column {}", shown(param.name), shown(key)));
      }
    }
    json::Value::Object clean;
    bool any = false;
    for (const ColumnDecl& column : columns) {
      const json::Value* cell = cells->contains(column.name) ? &cells->at(column.name) : nullptr;
      std::string text;
      // A missing or null cell leaves the text empty, and the column is still written below, so a
      // kept row carries every declared column.
      if (cell == nullptr || cell->is_null()) {
      } else if (const json::String* s = cell->as_string()) {
        text = std::string(trimmed(s->view()));
      } else if (cell->is_number()) {
        text = json::to_string(*cell);
      } else {
        fail(fmt::format("parameter {} row {} column {} must be text, got {}", shown(param.name),
                         number, shown(column.name), json::to_string(*cell)));
      }
      // Must come before the next line, which moves the text away.
      any = any || !text.empty();
      clean.insert_or_assign(column.name, json::Value(std::move(text)));
    }
    // With columns name and note, {"name": " ", "note": "x"} has an empty first cell but some
    // text, so it fails when it comes from the caller. {"name": " "} is blank throughout and is
    // dropped from either source.
    if (!clean.at(columns.front().name).as_string()->empty()) {
      kept.push_back(json::Value(std::move(clean)));
    } else if (from_caller && any) {
      fail(fmt::format("{} row {} has no {}. Fill it in or remove the row.", param.label, number,
                       columns.front().label));
    }
  }
  // Tested after blank rows are dropped, so a required list made up only of blank rows fails too.
  // An optional one binds an empty array.
  if (param.required && kept.empty()) {
    fail(fmt::format("this recipe needs at least one row with a {} in {} ({})",
                     columns.front().label, shown(param.name), param.label));
  }
  return json::Value(std::move(kept));
}

}  // namespace

BoundParams bind_recipe_params(const recipe_check::DalvoHeader& header,
                               const json::Value::Object& run_values) {
  for (const auto& entry : run_values) {
    const std::string_view name = entry.first.view();
    bool declared = false;
    for (const ParamDecl& p : header.params) declared = declared || p.name == name;
    if (!declared) fail(fmt::format("this recipe declares no parameter named {}", shown(name)));
  }
  BoundParams bound;
  for (const ParamDecl& param : header.params) {
    // at() is reached only when the name is present; list_param and string_param treat a null
    // pointer like a JSON null.
    const json::Value* given =
        run_values.contains(param.name) ? &run_values.at(param.name) : nullptr;
    if (param.list) {
      bound.insert_or_assign(param.name, list_param(param, given));
    } else if (std::optional<json::Value> value = string_param(param, given)) {
      bound.insert_or_assign(param.name, std::move(*value));
    }
  }
  return bound;
}

// Unlike list_param, this doesn't turn numbers into text: a row whose first column is 7 is
// skipped, and a 7 in a later column becomes empty text. Undeclared columns are left out without
// an error, and kept text is not trimmed.
std::optional<json::Value> prefill_rows(const std::vector<ColumnDecl>& columns,
                                        const json::Value& content) {
  if (columns.empty()) return std::nullopt;
  const json::Value* rows = content.is_object() ? content.find("rows") : nullptr;
  if (rows == nullptr || !rows->is_array()) return std::nullopt;
  json::Array kept;
  for (const json::Value& element : *rows->as_array()) {
    const json::Value::Object* cells = element.as_object();
    if (cells == nullptr) continue;
    const json::Value* first = element.find(columns.front().name);
    if (first == nullptr || !first->is_string() || trimmed(first->as_string()->view()).empty()) {
      continue;
    }
    json::Value::Object row;
    for (const ColumnDecl& column : columns) {
      const json::Value* cell = element.find(column.name);
      row.insert_or_assign(column.name, cell != nullptr && cell->is_string()
                                            ? json::Value(*cell->as_string())
                                            : json::Value(""));
    }
    kept.push_back(json::Value(std::move(row)));
  }
  // No usable row gives no value rather than an empty array, so the caller can tell that there is
  // nothing to prefill.
  if (kept.empty()) return std::nullopt;
  return json::Value(std::move(kept));
}

}  // namespace norva::dalvo
