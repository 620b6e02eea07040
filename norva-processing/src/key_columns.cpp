/*
 * Guesses which columns of a table could serve as row keys and builds a preview of the table from
 * that. Column names are tested against key-like patterns, then scored together with how distinct
 * their cells are, and the columns with a positive score are offered best first. The preview
 * combines that ranking with the first rows turned into JSON records. Nothing is kept between
 * calls except the record description, which is built once.
 */
#include "norva-processing/src/key_columns.hpp"

#include <algorithm>
#include <unordered_set>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::processing {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// Expects lower-case text. It must start with a listed word, and what follows must be exactly one
// of that word's endings, either directly or after a single underscore or white space character:
// "loannumber" and "loan number" match, "loan numbers" doesn't.
bool business_key(std::string_view lower) {
  static constexpr std::string_view kFourEndings[] = {"number", "num", "no", "id"};
  static constexpr std::string_view kParcel[] = {"id", "number", "num", "no"};
  static constexpr std::string_view kTwoEndings[] = {"id", "number"};
  struct Word {
    std::string_view word;
    std::span<const std::string_view> endings;
  };
  static constexpr Word kWords[] = {
      {"loan", kFourEndings},    {"account", kFourEndings},   {"parcel", kParcel},
      {"property", kTwoEndings}, {"borrower", kTwoEndings},   {"customer", kFourEndings},
      {"note", kFourEndings},    {"reference", kFourEndings},
  };
  for (const Word& w : kWords) {
    if (!lower.starts_with(w.word)) continue;
    std::string_view rest = lower.substr(w.word.size());
    auto is_ending = [&](std::string_view r) {
      return std::find(w.endings.begin(), w.endings.end(), r) != w.endings.end();
    };
    if (is_ending(rest)) return true;
    // The bare word, such as "account", is no key; this check also keeps front() below off an
    // empty view.
    if (rest.empty()) continue;
    if (rest.front() == '_') {
      if (is_ending(rest.substr(1))) return true;
      continue;
    }
    size_t pos = 0;
    if (json::is_unicode_white_space(json::next_code_point(rest, pos)) &&
        is_ending(rest.substr(pos)))
      return true;
  }
  return false;
}

// White space is replaced one code point at a time, so two spaces give two underscores; other
// characters keep their bytes.
std::string underscored(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t start = pos;
    if (json::is_unicode_white_space(json::next_code_point(name, pos)))
      out += '_';
    else
      out.append(name.substr(start, pos - start));
  }
  return out;
}

}  // namespace

bool is_key_like_column_name(std::string_view name) {
  const std::string lower = platform::unicode_lower(name);
  if (lower == "id") return true;
  // These suffixes need a separator, so "loannumber" gets past them and is left to business_key.
  for (std::string_view suffix : {"_id", "-id", "_num", "_number", "_no", "_code", "_key"}) {
    if (std::string_view(lower).ends_with(suffix)) return true;
  }
  return business_key(lower);
}

std::vector<KeyCandidate> key_column_score(std::span<const std::string> columns,
                                           std::span<const TableRow> rows) {
  std::vector<KeyCandidate> out;
  for (size_t j = 0; j < columns.size(); ++j) {
    const std::string& name = columns[j];
    // The underscored form lets the suffix test see spaced names: "Zip Code" becomes "Zip_Code"
    // and ends in "_code".
    int64_t score =
        is_key_like_column_name(underscored(name)) || is_key_like_column_name(name) ? 10 : 0;
    uint64_t values = 0;
    // The views borrow the cells' text, so the rows must stay unchanged while a column is counted.
    std::unordered_set<std::string_view> distinct;
    for (const TableRow& row : rows) {
      // Rows may be shorter than the header; a missing or absent cell counts neither as a value
      // nor as a duplicate.
      if (j >= row.size() || !row[j]) continue;
      ++values;
      distinct.insert(*row[j]);
    }
    if (values > 0) {
      const double ratio = static_cast<double>(distinct.size()) / static_cast<double>(values);
      // The bounds are strict: 19 distinct out of 20 values is 0.95 and earns 2, not 5.
      if (ratio > 0.95)
        score += 5;
      else if (ratio > 0.8)
        score += 2;
    }
    const std::string lower = platform::unicode_lower(name);
    // Words match anywhere in the name, and each group subtracts once however many of its words
    // occur. A fully distinct "Note ID" scores 10 + 5 - 3 = 12, a fully distinct "Customer Name" 5
    // - 3 = 2.
    if (contains_any(lower, {"description", "desc", "note", "comment", "memo", "address", "name"}))
      score -= 3;
    if (contains_any(lower, {"amount", "balance", "rate", "percent", "total", "sum", "avg"}))
      score -= 3;
    if (contains_any(lower, {"date", "time", "created", "updated", "modified"})) score -= 2;
    if (score > 0) out.push_back({name, score});
  }
  return out;
}

std::vector<std::string> suggest_key_columns(std::span<const std::string> columns,
                                             std::span<const TableRow> rows) {
  // Without rows nothing is suggested, not even a column called "id".
  if (columns.empty() || rows.empty()) return {};
  std::vector<KeyCandidate> candidates =
      key_column_score(columns, rows.first(std::min(rows.size(), kKeyScoreRows)));
  // Stability keeps columns of equal score in table order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const KeyCandidate& a, const KeyCandidate& b) { return a.score > b.score; });
  std::vector<std::string> names;
  names.reserve(candidates.size());
  for (KeyCandidate& c : candidates) names.push_back(std::move(c.column));
  return names;
}

// Takes the rows from first up to but not including end, both clamped to the table; a first at or
// past end gives an empty list.
std::vector<json::Value> sample_row_records(const HeaderedTable& table, size_t first, size_t end) {
  const size_t count = table.rows.size();
  first = std::min(first, count);
  end = std::min(end, count);
  std::vector<json::Value> out;
  for (size_t i = first; i < end; ++i) {
    const TableRow& row = table.rows[i];
    // Cells beyond the header are dropped, and a short row yields a record with fewer keys.
    const size_t n = std::min(row.size(), table.columns.size());
    std::vector<std::pair<std::string, json::Value>> members;
    members.reserve(n);
    for (size_t j = 0; j < n; ++j) {
      members.emplace_back(table.columns[j],
                           row[j] ? json::Value(std::string_view(*row[j])) : json::Value());
    }
    out.emplace_back(json::ValueObject::from_unordered(std::move(members)));
  }
  return out;
}

const json::RecordDesc& record_desc(const TablePreview*) {
  using P = TablePreview;
  static const NoDestructor<json::RecordDesc> d(json::record<P>(
      "TablePreview",
      {
          json::field<&P::name>("name"),
          json::field<&P::columns>("columns"),
          json::field<&P::sample_rows>("sampleRows"),
          json::field<&P::total_rows>("totalRows"),
          json::field<&P::suggested_key_columns>("suggestedKeyColumns"),
          json::field<&P::header_row>("headerRow"),
          json::field<&P::step_report>(
              "stepReport",
              json::FieldOptions{.presence = json::Presence::Defaulted, .omit_empty = true}),
      }));
  return *d;
}

TablePreview sheet_preview(HeaderedTable table, size_t sample_count) {
  TablePreview preview;
  // Samples and suggestions must be computed before the moves below empty the table's name and
  // columns.
  preview.sample_rows = sample_row_records(table, 0, sample_count);
  preview.suggested_key_columns = suggest_key_columns(table.columns, table.rows);
  preview.name = std::move(table.name);
  preview.columns = std::move(table.columns);
  preview.total_rows = table.total_rows;
  preview.header_row = table.header_row;
  return preview;
}

}  // namespace norva::processing
