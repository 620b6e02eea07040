/*
 * Turns the sheets of an uploaded file into named columns and data rows, in two readings of the
 * same row reader. scan_sheet must come first: it settles the header row, names the columns and
 * counts what lies below, and its SheetScan then steers for_each_table_piece, which rewinds and
 * hands out padded rows in batches. table_of_sheet joins those batches into one table, while
 * preview_sheets stops after the few rows it needs. StepStream runs the clean-up steps over such
 * batches and keeps totals between them, so run_import_steps can simply feed it a whole table as
 * one piece.
 */
#include "norva-context-data/src/sheets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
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
  // Both tests are needed: "0b12" stops at the "2" without an error, and seventeen hex digits "f"
  // are all consumed but overflow 64 bits.
  return ec == std::errc() && end == digits.data() + digits.size();
}

// True for decimal number text (optional sign, digits and optional fraction with one digit or
// more overall, optional exponent) whose value is finite.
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
  // Words such as "inf" and "nan", which from_chars would accept, end here for want of a digit, as
  // do a lone sign and a lone ".". Past this point the text is not empty, so text[0] below is
  // valid.
  if (integer_digits + fraction_digits == 0) return false;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;
    while (i < text.size() && is_digit(text[i])) {
      // The cap keeps the next multiplication by ten within 64 bits however many exponent digits
      // follow, and it lies far beyond the exponents a double can hold.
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
  // "1e400" gives 1 + 400 = 401, too large, so it is not finite. "1e-400" gives 1 - 400 = -399 and
  // "0.001e-400" gives -2 - 400 = -402; both merely round to zero and still count as numbers.
  return significant + exponent <= 0;
}

// The number of cells of the longest row.
size_t widest(std::span<const TableRow> rows) {
  size_t width = 0;
  for (const TableRow& row : rows) width = std::max(width, row.size());
  return width;
}

}  // namespace

// Builds a copy without currency, percent, comma and white space characters, then tests the whole
// copy. Removal happens anywhere in the text, so "1 250" is read as "1250", and a cell holding
// just "$" leaves nothing and is not numeric.
bool looks_numeric(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (cp == '$' || cp == '%' || cp == ',' || json::is_unicode_white_space(cp)) continue;
    // Copies every byte of the code point, so multi-byte characters stay whole. Lowering ASCII
    // letters lets "0X1F" meet the prefix tests below.
    for (size_t i = start; i < pos; ++i) {
      const char c = text[i];
      kept += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  if (kept.empty()) return false;
  const std::string_view t = kept;
  // The prefix has to come first: "-0x1F" falls through to finite_decimal, which stops at the "x"
  // and refuses it.
  if (t.starts_with("0x")) return prefixed_number(t.substr(2), 16);
  if (t.starts_with("0o")) return prefixed_number(t.substr(2), 8);
  if (t.starts_with("0b")) return prefixed_number(t.substr(2), 2);
  return finite_decimal(t);
}

// Measures the leading rows first, because the threshold depends on the fullest of them, then
// picks from the counts. With a title row of one cell above "Name, Age, City" and "Ann, 30, Oslo",
// the fullest has 3 cells, 3 are needed, and row 2 is the answer.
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
  // Integer arithmetic for 70 % rounded up: a fullest row of 5 cells gives (35 + 9) / 10 = 4. The
  // floor of 2 keeps a lone title cell from qualifying.
  const size_t needed = std::max<size_t>(2, (7 * fullest + 9) / 10);
  for (size_t i = 0; i < counts.size(); ++i) {
    const auto [present, words] = counts[i];
    // Strictly more than half of the cells must be words: 2 of 4 is not enough, 3 of 4 is.
    if (present >= needed && present < 2 * words) return i + 1;
  }
  // Reached, for example, by a sheet with a single column, where no row can have the 2 cells asked
  // for above.
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i].first == fullest) return i + 1;
  }
  return 1;
}

// Gives exactly `width` distinct names, in column order. A null header, a header row shorter than
// the sheet and a cell that is blank after trimming all lead to the generated name.
std::vector<std::string> name_columns(const TableRow* header, size_t width) {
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
    // Generated and suffixed names are checked too: the header "id", "id_2", "id" ends as "id",
    // "id_2", "id_3", since the first candidate for the third column is already taken.
    for (uint64_t count = 2; taken.contains(unique); ++count) {
      unique = fmt::format("{}_{}", name, count);
    }
    taken.insert(unique);
    names.push_back(std::move(unique));
  }
  return names;
}

// A header row of 0 or past the end passes null on, so every column gets a generated name; the
// range test also keeps header_row - 1 from wrapping.
std::vector<std::string> name_header_columns(std::span<const TableRow> rows, uint64_t header_row) {
  const TableRow* header =
      header_row >= 1 && header_row <= rows.size() ? &rows[header_row - 1] : nullptr;
  return name_columns(header, widest(rows));
}

namespace {

// The present rows and their text among the sheet's first rows, as a scan counts them.
struct RowTally {
  // Rows with at least one byte of text; blank rows are not counted here, though they do count
  // towards sheet row numbers.
  uint64_t rows = 0;
  uint64_t text = 0;
};

std::optional<std::string> table_limit_passed(uint64_t rows, uint64_t columns, uint64_t text,
                                              const ImportLimits& limits) {
  // The saturating product cannot wrap round to a small number and slip under the limit. Cells are
  // tested before text, the same order StepStream::feed uses.
  if (processing::xlsx::sat_mul(rows, columns) > limits.cells) {
    return fmt::format("the sheet would have more than {} cells", limits.cells);
  }
  if (text > limits.text) return std::string("the sheet would grow past 256 MB of text");
  return std::nullopt;
}

}  // namespace

// Keeps running tallies over the whole sheet and subtracts the tally up to and including the
// header row, so the data below it is known without storing it. With header row 3, row 2 blank and
// 10 rows in all, that is 9 - 2 = 7 data rows.
SheetScan scan_sheet(processing::SheetRowReader& rows, std::optional<uint64_t> header_row,
                     const std::optional<ImportLimits>& limits) {
  rows.rewind();
  SheetScan out;
  out.name = rows.name();
  // The given header row, 0 for none (a given 0 is none too). Not kept as an optional: g++ 12
  // takes the optional's value for maybe uninitialised where it is read only when set.
  const uint64_t given_row = header_row.value_or(0);
  std::vector<TableRow> first;       // the first rows, for the suggestion
  std::vector<RowTally> before{{}};  // before[i]: the tally of the first i rows, i <= 20
  std::optional<TableRow> given;     // the given header row past the first rows
  RowTally at_given;                 // the tally up to the given header row
  RowTally all;
  uint64_t count = 0;
  size_t width = 0;
  std::optional<uint64_t> chosen;  // the header row, once no later row can change it
  // On a sheet without rows `before` holds just entry 0, so header row 1 gets at_given, which is
  // still all zeros.
  auto tally_to = [&](uint64_t row) { return row < before.size() ? before[row] : at_given; };
  // Must run only when limits are set, as it dereferences them. The tally above the header is
  // fixed while the row count, width and text only grow, so a limit once passed stays passed and
  // the scan can stop early: at 16 columns, that is at data row 1,250,001.
  auto check = [&](uint64_t header) {
    const RowTally above = tally_to(header);
    if (std::optional<std::string> passed =
            table_limit_passed(all.rows - above.rows, width, all.text - above.text, *limits)) {
      throw processing::TableReadError::limit(*passed);
    }
  };
  processing::TableRowView view;
  processing::SheetRowReader::RowSize size;
  for (;;) {
    // Only the rows that may name the columns are read whole; the others are measured.
    const uint64_t number = count + 1;
    // `view` holds the current row only when this is true. Both later uses of view.to_row() fall
    // under the same conditions; widening one of them alone would store a stale row.
    const bool keep = number <= kHeaderSuggestionRows || (given_row != 0 && number == given_row);
    if (keep) {
      if (!rows.next(view)) break;
      size = {view.size(), view.text.size()};
    } else if (!rows.next_size(size)) {
      break;
    }
    ++count;
    width = std::max(width, size.cells);
    if (size.text > 0) {
      ++all.rows;
      all.text = processing::xlsx::sat_add(all.text, size.text);
    }
    if (count <= kHeaderSuggestionRows) {
      first.push_back(view.to_row());
      before.push_back(all);
    }
    if (given_row != 0 && count == given_row) {
      if (count > kHeaderSuggestionRows) given = view.to_row();
      at_given = all;
      // The suggestion looks at no row past these, so it is final now. While a given header row is
      // still ahead nothing is chosen, and the limits wait, because the rows to subtract are not
      // yet known.
      chosen = given_row;
    } else if (!chosen && given_row == 0 && count == kHeaderSuggestionRows) {
      chosen = suggest_header_row(first);
    }
    if (limits && chosen) check(*chosen);
  }
  // The given row lies past the sheet's end (or the sheet is shorter than the suggestion's
  // rows): a sheet without rows reads its one row as the header.
  if (!chosen) {
    chosen = given_row == 1 && count == 0 ? 1 : suggest_header_row(first);
  }
  // The first check for a sheet whose header row was settled only after the loop, such as one of
  // 12 rows or one shorter than the given row.
  if (limits) check(*chosen);
  out.header_row = *chosen;
  const TableRow* header = nullptr;
  if (out.header_row <= first.size()) {
    header = &first[out.header_row - 1];
  } else if (given) {
    header = &*given;
  }
  out.columns = name_columns(header, width);
  // These subtractions cannot go below zero: `above` is an earlier state of the same running
  // totals.
  const RowTally above = tally_to(out.header_row);
  out.data_rows = all.rows - above.rows;
  out.data_text = all.text - above.text;
  return out;
}

// Starts over from the first row, so it may follow a scan on the same reader. Skipped rows still
// advance the number, which keeps it equal to the row's place in the sheet.
void for_each_data_row(
    processing::SheetRowReader& rows, const SheetScan& scan,
    const std::function<bool(const processing::TableRowView& row, uint64_t number)>& on_row) {
  rows.rewind();
  uint64_t number = 0;
  processing::TableRowView view;
  while (rows.next(view)) {
    ++number;
    if (number <= scan.header_row || view.empty()) continue;
    if (!on_row(view, number)) return;
  }
}

void for_each_table_piece(processing::SheetRowReader& rows, const SheetScan& scan,
                          const std::function<bool(ImportSheet&)>& on_piece) {
  constexpr size_t kPieceCells = 65'536;
  constexpr size_t kLeastPieceRows = 16;
  const size_t width = scan.columns.size();
  // 10 columns give 6,553 rows a piece. 16,384 columns would give 4, so the minimum of 16 applies.
  // Dividing by at least 1 covers a sheet without columns.
  const size_t per_piece = std::max(kLeastPieceRows, kPieceCells / std::max<size_t>(width, 1));
  ImportSheet piece;
  piece.columns = scan.columns;
  bool handed = false;
  bool going = true;
  for_each_data_row(rows, scan, [&](const processing::TableRowView& view, uint64_t number) {
    // Every cell starts absent and only those with text are filled, which is what pads short rows
    // to the full width.
    processing::ImportRow& row = piece.rows.emplace_back(width);
    for (size_t j = 0; j < view.size() && j < width; ++j) {
      const std::string_view cell = view.cell(j);
      if (!cell.empty()) row[j].emplace(cell);
    }
    piece.row_numbers.push_back(number);
    if (piece.rows.size() < per_piece) return true;
    handed = true;
    going = on_piece(piece);
    // The callback may have renamed, added or dropped columns in the piece, so the next batch must
    // start again from the scanned ones.
    piece.columns = scan.columns;
    piece.rows.clear();
    piece.row_numbers.clear();
    return going;
  });
  // Hands over the remainder, or one empty piece if nothing was handed at all. When the rows end
  // exactly on a full batch no extra empty piece follows, and after a refusal nothing does.
  if (going && (!piece.rows.empty() || !handed)) on_piece(piece);
}

// ---- the steps over pieces

StepStream::StepStream(std::span<const ImportStep> steps, const ImportLimits& limits)
    : steps_(steps), limits_(limits), failed_at_(steps.size()) {
  // A list that is too long builds no stages, so feed, wants_more and finish each test the step
  // count before they look at the stages. The steps are held as a span, not copied: they must
  // outlive this object, as finish reads them again.
  if (steps.size() > kMaxImportSteps) return;
  stages_.reserve(steps.size());
  for (const ImportStep& step : steps)
    stages_.push_back(Stage{.pass = processing::ImportStepPass(step)});
}

// Takes one piece through the stages in order, adding to each stage's totals. Stages after
// failed_at_ are not run again, but earlier ones are: if step 3 fails on the first piece and step
// 1 on the second, failed_at_ moves from 2 to 0 and step 1 is reported, as it would be over the
// whole table.
void StepStream::feed(ImportSheet& piece) {
  auto stop = [&] {
    piece.rows.clear();
    piece.row_numbers.clear();
  };
  if (steps_.size() > kMaxImportSteps) return stop();
  for (size_t n = 0; n < stages_.size() && n <= failed_at_; ++n) {
    Stage& stage = stages_[n];
    // This step's outcome is final, so the piece goes no further; the stages before it have just
    // had their chance to fail on it.
    if (stage.failure) return stop();
    if (std::optional<std::string> failure = stage.pass.apply(piece)) {
      stage.failure = std::move(failure);
      failed_at_ = n;
      return stop();
    }
    // Rows and text add up over all pieces, since the limits apply to the whole table after this
    // step; the column count is simply that of the latest piece.
    stage.rows += piece.rows.size();
    for (const processing::ImportRow& row : piece.rows) {
      for (const processing::ImportCell& cell : row) {
        if (cell) stage.text = processing::xlsx::sat_add(stage.text, cell->size());
      }
    }
    stage.columns = piece.columns.size();
    if (stage.columns > processing::kTableColumnLimit) {
      stage.failure =
          fmt::format("the sheet would have more than {} columns", processing::kTableColumnLimit);
    } else if (processing::xlsx::sat_mul(stage.rows, stage.columns) > limits_.cells) {
      stage.failure = fmt::format("the sheet would have more than {} cells", limits_.cells);
    }
    // Text past the limit fails the step too, but a later piece may still show more cells (the
    // limit checked first) or the step's own failure: the stage stays open.
    if (stage.failure || stage.text > limits_.text) {
      failed_at_ = n;
      return stop();
    }
  }
  if (failed_at_ < stages_.size()) stop();
}

// Only a final failure of the first step ends the need for pieces. After a later step fails, an
// earlier one may still do so and take its place, and a first step that has passed just the text
// limit may yet get another message.
bool StepStream::wants_more() const noexcept {
  if (steps_.size() > kMaxImportSteps) return false;
  return stages_.empty() || failed_at_ != 0 || !stages_[0].failure;
}

std::variant<std::vector<ImportStepReport>, std::string> StepStream::finish() {
  if (steps_.size() > kMaxImportSteps) {
    return fmt::format("at most {} steps can run on one import", kMaxImportSteps);
  }
  if (failed_at_ < stages_.size()) {
    const Stage& stage = stages_[failed_at_];
    // failed_at_ counts from 0 and the message from 1. A failed stage without a text of its own
    // can only have passed the text limit.
    return fmt::format("Step {} ({}): {}", failed_at_ + 1,
                       processing::import_step_op(steps_[failed_at_]),
                       stage.failure.value_or("the sheet would grow past 256 MB of text"));
  }
  std::vector<ImportStepReport> reports;
  reports.reserve(stages_.size());
  for (Stage& stage : stages_) reports.push_back(stage.pass.take_report());
  return reports;
}

// ---- whole tables

namespace {

// The whole table of a sheet: the scan, then every piece in one.
SheetTable table_of_sheet(processing::SheetRowReader& rows, std::optional<uint64_t> header_row,
                          const std::optional<ImportLimits>& limits) {
  // With limits set this throws for an oversized sheet, before the reservations below ask for
  // memory by its row count.
  const SheetScan scan = scan_sheet(rows, header_row, limits);
  SheetTable out;
  out.name = scan.name;
  out.header_row = scan.header_row;
  out.table.columns = scan.columns;
  out.table.rows.reserve(scan.data_rows);
  out.table.row_numbers.reserve(scan.data_rows);
  for_each_table_piece(rows, scan, [&](ImportSheet& piece) {
    // The rows can be moved out because for_each_table_piece clears the piece after this callback
    // and does not read them again.
    std::move(piece.rows.begin(), piece.rows.end(), std::back_inserter(out.table.rows));
    out.table.row_numbers.insert(out.table.row_numbers.end(), piece.row_numbers.begin(),
                                 piece.row_numbers.end());
    return true;
  });
  out.row_count = out.table.rows.size();
  return out;
}

}  // namespace

SheetTable build_sheet_table(processing::TableSheet sheet, std::optional<uint64_t> header_row) {
  processing::SheetRowReader rows = processing::SheetRowReader::of(std::move(sheet));
  // No limits are applied on this path, unlike the two readers below.
  return table_of_sheet(rows, header_row, std::nullopt);
}

SheetTables read_sheet_tables(std::span<const uint8_t> bytes, std::string_view file_name,
                              std::optional<uint64_t> header_row) {
  SheetTables out;
  // One sheet past a limit throws out of the loop, and the tables built before it are lost with
  // it. Names and tables are added together, so equal positions belong to the same sheet.
  for (processing::SheetRowReader& rows : processing::read_table_rows(bytes, file_name)) {
    out.sheet_names.push_back(rows.name());
    out.tables.push_back(table_of_sheet(rows, header_row, ImportLimits{}));
  }
  return out;
}

std::optional<SheetTable> read_named_sheet(std::span<const uint8_t> bytes,
                                           std::string_view file_name, std::string_view sheet_name,
                                           std::optional<uint64_t> header_row) {
  for (processing::SheetRowReader& rows : processing::read_table_rows(bytes, file_name)) {
    // Sheets with other names are passed over without a scan, so their size cannot make this call
    // fail.
    if (rows.name() == sheet_name) return table_of_sheet(rows, header_row, ImportLimits{});
  }
  return std::nullopt;
}

std::variant<StepRun, std::string> run_import_steps(SheetTable table,
                                                    std::span<const ImportStep> steps) {
  StepStream stream(steps);
  // A single feed is enough, even for a table without rows, whose columns still have to pass the
  // steps. On failure the table, taken by value, is dropped and only the text goes back.
  stream.feed(table.table);
  std::variant<std::vector<ImportStepReport>, std::string> done = stream.finish();
  if (auto* text = std::get_if<std::string>(&done)) return std::move(*text);
  StepRun run;
  run.reports = std::move(std::get<std::vector<ImportStepReport>>(done));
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
  // The total comes from row_count and not from the rows present, because preview_sheets passes a
  // table that holds only its first rows.
  headered.total_rows = table.row_count;
  headered.header_row = table.header_row;
  return processing::sheet_preview(std::move(headered), sample_count);
}

SheetList preview_sheets(std::span<const uint8_t> bytes, std::string_view file_name,
                         size_t sample_count, const std::optional<SheetPin>& pin) {
  SheetList list;
  // Scoring the key columns may need more rows than the sample shows, so the larger of the two is
  // read; preview_sheet_table makes the same choice.
  const size_t kept = std::max(sample_count, processing::kKeyScoreRows);
  for (processing::SheetRowReader& rows : processing::read_table_rows(bytes, file_name)) {
    std::optional<uint64_t> header_row;
    if (pin && rows.name() == pin->sheet_name) header_row = pin->header_row;
    // The table's first rows alone, read after the scan has counted them all.
    const SheetScan scan = scan_sheet(rows, header_row, std::nullopt);
    SheetTable table;
    table.name = scan.name;
    table.header_row = scan.header_row;
    table.table.columns = scan.columns;
    table.row_count = scan.data_rows;
    for_each_table_piece(rows, scan, [&](ImportSheet& piece) {
      for (size_t i = 0; i < piece.rows.size() && table.table.rows.size() < kept; ++i) {
        table.table.rows.push_back(std::move(piece.rows[i]));
      }
      // Answering false ends the second reading as soon as enough rows are held. Wide sheets come
      // in small pieces and may need several rounds.
      return table.table.rows.size() < kept;
    });
    list.sheets.push_back(preview_sheet_table(table, sample_count));
    list.sheet_names.push_back(list.sheets.back().name);
  }
  return list;
}

// The comparison is exact, including letter case; an empty list of names has nothing missing.
std::optional<std::string> first_missing_column(std::span<const std::string> names,
                                                std::span<const std::string> columns) {
  for (const std::string& name : names) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) return name;
  }
  return std::nullopt;
}

}  // namespace norva::context_data
