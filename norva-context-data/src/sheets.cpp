#include "norva-context-data/src/sheets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-processing/src/xlsx/saturating.hpp"

namespace norva::context_data {

namespace {

using processing::ImportSheet;
using processing::TableRow;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The digits of a 0x, 0o or 0b number after its prefix: one "+" allowed, then one or more
// digits of the base whose value fits 64 bits.
bool prefixed_number(std::string_view digits, int base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// A decimal floating-point text: an optional sign, digits with an optional fraction (at least
// one digit in all), an optional exponent; true when its value is finite.
bool finite_decimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t mantissa = i;
  size_t integer_digits = 0;
  size_t leading_zeros = 0;  // of the integer part, before its first other digit
  while (i < text.size() && is_digit(text[i])) {
    if (integer_digits == leading_zeros && text[i] == '0') ++leading_zeros;
    ++integer_digits;
    ++i;
  }
  size_t fraction_digits = 0;
  size_t fraction_zeros = 0;  // of the fraction, before its first other digit
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      if (fraction_digits == fraction_zeros && text[i] == '0') ++fraction_zeros;
      ++fraction_digits;
      ++i;
    }
  }
  if (integer_digits + fraction_digits == 0) return false;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;
    while (i < text.size() && is_digit(text[i])) {
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
      ++i;
    }
    if (i == start) return false;
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // from_chars takes no "+".
  std::string_view number = text.substr(mantissa);
  if (text[0] == '-') number = text;
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc()) return std::isfinite(value);
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: too large (infinite) or too small (zero, finite) by the position of the first
  // significant digit.
  const int64_t significant = integer_digits > leading_zeros
                                  ? static_cast<int64_t>(integer_digits - leading_zeros)
                                  : -static_cast<int64_t>(fraction_zeros);
  return significant + exponent <= 0;
}

// The number of cells of the longest row.
size_t widest(std::span<const TableRow> rows) {
  size_t width = 0;
  for (const TableRow& row : rows) width = std::max(width, row.size());
  return width;
}

// The bytes of every present cell.
uint64_t text_bytes(const ImportSheet& sheet) {
  uint64_t total = 0;
  for (const processing::ImportRow& row : sheet.rows) {
    for (const processing::ImportCell& cell : row) {
      if (cell) total = processing::xlsx::sat_add(total, cell->size());
    }
  }
  return total;
}

// What the table breaks after a step, in the order the limits are checked.
std::optional<std::string> limit_passed(const ImportSheet& sheet) {
  if (sheet.columns.size() > processing::kTableColumnLimit) {
    return fmt::format("the sheet would have more than {} columns", processing::kTableColumnLimit);
  }
  if (processing::xlsx::sat_mul(sheet.rows.size(), sheet.columns.size()) >
      processing::kStepCellLimit) {
    return fmt::format("the sheet would have more than {} cells", processing::kStepCellLimit);
  }
  if (text_bytes(sheet) > processing::kStepTextLimit) {
    return std::string("the sheet would grow past 256 MB of text");
  }
  return std::nullopt;
}

}  // namespace

bool looks_numeric(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (cp == '$' || cp == '%' || cp == ',' || json::is_unicode_white_space(cp)) continue;
    for (size_t i = start; i < pos; ++i) {
      const char c = text[i];
      kept += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  if (kept.empty()) return false;
  const std::string_view t = kept;
  if (t.starts_with("0x")) return prefixed_number(t.substr(2), 16);
  if (t.starts_with("0o")) return prefixed_number(t.substr(2), 8);
  if (t.starts_with("0b")) return prefixed_number(t.substr(2), 2);
  return finite_decimal(t);
}

uint64_t suggest_header_row(std::span<const TableRow> rows) {
  const size_t width = widest(rows);
  const size_t looked_at = std::min(rows.size(), kHeaderSuggestionRows);
  std::vector<std::pair<size_t, size_t>> counts;  // present cells, of them not numeric
  size_t fullest = 0;
  for (size_t i = 0; i < looked_at; ++i) {
    size_t present = 0;
    size_t words = 0;
    const TableRow& row = rows[i];
    for (size_t j = 0; j < std::min(width, row.size()); ++j) {
      if (!row[j]) continue;
      ++present;
      if (!looks_numeric(*row[j])) ++words;
    }
    counts.emplace_back(present, words);
    fullest = std::max(fullest, present);
  }
  if (fullest == 0) return 1;
  const size_t needed = std::max<size_t>(2, (7 * fullest + 9) / 10);
  for (size_t i = 0; i < counts.size(); ++i) {
    const auto [present, words] = counts[i];
    if (present >= needed && present < 2 * words) return i + 1;
  }
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i].first == fullest) return i + 1;
  }
  return 1;
}

std::vector<std::string> name_header_columns(std::span<const TableRow> rows, uint64_t header_row) {
  const size_t width = widest(rows);
  const TableRow* header =
      header_row >= 1 && header_row <= rows.size() ? &rows[header_row - 1] : nullptr;
  std::vector<std::string> names;
  names.reserve(width);
  std::set<std::string, std::less<>> taken;
  for (size_t j = 0; j < width; ++j) {
    std::string name;
    if (header != nullptr && j < header->size() && (*header)[j]) {
      name = std::string(json::trim_unicode(*(*header)[j]));
    }
    if (name.empty()) name = fmt::format("Column_{}", j + 1);
    // The second "id" is "id_2", the third "id_3", and so on past the names already taken.
    std::string unique = name;
    for (uint64_t count = 2; taken.contains(unique); ++count) {
      unique = fmt::format("{}_{}", name, count);
    }
    taken.insert(unique);
    names.push_back(std::move(unique));
  }
  return names;
}

SheetTable build_sheet_table(processing::TableSheet sheet, std::optional<uint64_t> header_row) {
  SheetTable out;
  out.name = std::move(sheet.name);
  const uint64_t row_limit = std::max<uint64_t>(sheet.rows.size(), 1);
  out.header_row = header_row && *header_row >= 1 && *header_row <= row_limit
                       ? *header_row
                       : suggest_header_row(sheet.rows);
  out.table.columns = name_header_columns(sheet.rows, out.header_row);
  const size_t width = out.table.columns.size();
  for (size_t i = out.header_row; i < sheet.rows.size(); ++i) {
    TableRow& row = sheet.rows[i];
    if (std::none_of(row.begin(),
                     row.begin() + static_cast<std::ptrdiff_t>(std::min(width, row.size())),
                     [](const processing::TableCell& cell) { return cell.has_value(); })) {
      continue;
    }
    row.resize(width);
    out.table.rows.push_back(std::move(row));
    out.table.row_numbers.push_back(i + 1);
  }
  out.row_count = out.table.rows.size();
  return out;
}

SheetTables read_sheet_tables(std::span<const uint8_t> bytes, std::string_view file_name,
                              std::optional<uint64_t> header_row) {
  SheetTables out;
  for (processing::TableSheet& sheet : processing::read_table(bytes, file_name)) {
    out.sheet_names.push_back(sheet.name);
    out.tables.push_back(build_sheet_table(std::move(sheet), header_row));
  }
  return out;
}

std::optional<SheetTable> read_named_sheet(std::span<const uint8_t> bytes,
                                           std::string_view file_name, std::string_view sheet_name,
                                           std::optional<uint64_t> header_row) {
  for (processing::TableSheet& sheet : processing::read_table(bytes, file_name)) {
    if (sheet.name == sheet_name) return build_sheet_table(std::move(sheet), header_row);
  }
  return std::nullopt;
}

std::variant<StepRun, std::string> run_import_steps(SheetTable table,
                                                    std::span<const ImportStep> steps) {
  if (steps.size() > kMaxImportSteps) {
    return fmt::format("at most {} steps can run on one import", kMaxImportSteps);
  }
  StepRun run;
  run.reports.reserve(steps.size());
  for (size_t n = 0; n < steps.size(); ++n) {
    auto failed = [&](std::string_view text) {
      return fmt::format("Step {} ({}): {}", n + 1, processing::import_step_op(steps[n]), text);
    };
    std::variant<ImportStepReport, std::string> done =
        processing::apply_import_step(table.table, steps[n]);
    if (const auto* text = std::get_if<std::string>(&done)) return failed(*text);
    if (std::optional<std::string> text = limit_passed(table.table)) return failed(*text);
    run.reports.push_back(std::move(std::get<ImportStepReport>(done)));
  }
  table.row_count = table.table.rows.size();
  run.table = std::move(table);
  return run;
}

processing::TablePreview preview_sheet_table(const SheetTable& table, size_t sample_count) {
  processing::HeaderedTable headered;
  headered.name = table.name;
  headered.columns = table.table.columns;
  const size_t kept =
      std::min(table.table.rows.size(), std::max(sample_count, processing::kKeyScoreRows));
  headered.rows.assign(table.table.rows.begin(),
                       table.table.rows.begin() + static_cast<std::ptrdiff_t>(kept));
  headered.total_rows = table.row_count;
  headered.header_row = table.header_row;
  return processing::sheet_preview(std::move(headered), sample_count);
}

SheetList preview_sheets(std::span<const uint8_t> bytes, std::string_view file_name,
                         size_t sample_count, const std::optional<SheetPin>& pin) {
  SheetList list;
  for (processing::TableSheet& sheet : processing::read_table(bytes, file_name)) {
    std::optional<uint64_t> header_row;
    if (pin && sheet.name == pin->sheet_name) header_row = pin->header_row;
    list.sheets.push_back(
        preview_sheet_table(build_sheet_table(std::move(sheet), header_row), sample_count));
    list.sheet_names.push_back(list.sheets.back().name);
  }
  return list;
}

std::optional<std::string> first_missing_column(std::span<const std::string> names,
                                                std::span<const std::string> columns) {
  for (const std::string& name : names) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) return name;
  }
  return std::nullopt;
}

}  // namespace norva::context_data
