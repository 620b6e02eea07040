/*
 * Runs small clean-up steps on an imported sheet, and reads and writes those steps as JSON objects
 * told apart by "op". An ImportStepPass applies one step to the sheet's pieces in row order: its
 * carry takes the last fill text and the running size totals from one piece to the next, and its
 * report adds up over the pieces. A step returns nothing on success, or the message that says why
 * it can't run. Rows and row_numbers are parallel lists, so a step that drops or multiplies rows
 * has to change both alike.
 */
#include "norva-processing/src/import_steps.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-processing/src/two_digit_year.hpp"
#include "norva-processing/src/xlsx/saturating.hpp"

namespace norva::processing {

// ---- JSON forms --------------------------------------------------------------------------------

const json::RecordDesc& record_desc(const FillDownStep*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<FillDownStep>("FillDown", {json::field<&FillDownStep::column>("column")}));
  return *d;
}

// The two texts read as none when left out, which lets drop_rows tell a condition that was not
// given from one given as an empty string; it answers the two with different messages.
const json::RecordDesc& record_desc(const DropRowsStep*) {
  using S = DropRowsStep;
  static const NoDestructor<json::RecordDesc> d(json::record<S>(
      "DropRows", {
                      json::field<&S::column>("column"),
                      json::field<&S::empty>("empty", json::defaulted),
                      json::field<&S::equals>("equals", json::default_none),
                      json::field<&S::starts_with>("startsWith", json::default_none),
                  }));
  return *d;
}

const json::RecordDesc& record_desc(const SplitLinesStep*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<SplitLinesStep>("SplitLines", {json::field<&SplitLinesStep::column>("column")}));
  return *d;
}

const json::RecordDesc& record_desc(const SplitColumnStep*) {
  using S = SplitColumnStep;
  static const NoDestructor<json::RecordDesc> d(
      json::record<S>("SplitColumn", {
                                         json::field<&S::column>("column"),
                                         json::field<&S::separator>("separator"),
                                         json::field<&S::into>("into"),
                                     }));
  return *d;
}

const json::RecordDesc& record_desc(const ParseDatesStep*) {
  using S = ParseDatesStep;
  static const NoDestructor<json::RecordDesc> d(
      json::record<S>("ParseDates", {
                                        json::field<&S::column>("column"),
                                        json::field<&S::format>("format"),
                                    }));
  return *d;
}

const json::RecordDesc& record_desc(const TrimStep*) {
  static const NoDestructor<json::RecordDesc> d(json::record<TrimStep>(
      "Trim", {json::field<&TrimStep::columns>("columns", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const ImportStepReport*) {
  using R = ImportStepReport;
  static const NoDestructor<json::RecordDesc> d(
      json::record<R>("ImportStepReport", {
                                              json::field<&R::op>("op"),
                                              json::field<&R::column>("column"),
                                              json::field<&R::changed>("changed"),
                                              json::field<&R::unmatched>("unmatched"),
                                              json::field<&R::examples>("examples"),
                                          }));
  return *d;
}

namespace {

// The order is a contract: import_step_op indexes this list with the variant's index, and the
// descriptions in step_desc and the type list in read_import_step follow the same order. A new
// step has to go at the same place in all of them, or a step would be written under another one's
// name.
constexpr std::string_view kOps[] = {"fillDown",    "dropRows",   "splitLines",
                                     "splitColumn", "parseDates", "trim"};

const json::TaggedDesc& step_desc() {
  static const NoDestructor<json::TaggedDesc> d(json::TaggedDesc{
      "ImportStep",
      "op",
      json::enumeration("ImportStep", {kOps[0], kOps[1], kOps[2], kOps[3], kOps[4], kOps[5]}),
      {&record_desc(static_cast<const FillDownStep*>(nullptr)),
       &record_desc(static_cast<const DropRowsStep*>(nullptr)),
       &record_desc(static_cast<const SplitLinesStep*>(nullptr)),
       &record_desc(static_cast<const SplitColumnStep*>(nullptr)),
       &record_desc(static_cast<const ParseDatesStep*>(nullptr)),
       &record_desc(static_cast<const TrimStep*>(nullptr))}});
  return *d;
}

}  // namespace

std::string_view import_step_op(const ImportStep& step) noexcept { return kOps[step.index()]; }

// The "op" value picks the entry in step_desc, and the type at the same position in this list is
// the one that gets read.
ImportStep read_import_step(json::Reader& r) {
  return json::read_tagged_variant<FillDownStep, DropRowsStep, SplitLinesStep, SplitColumnStep,
                                   ParseDatesStep, TrimStep>(r, step_desc());
}

std::vector<ImportStep> parse_import_steps(std::string_view json_text) {
  return json::parse_params<std::vector<ImportStep>>(json_text);
}

std::vector<ImportStep> import_steps_from_value(const json::Value& value) {
  return json::read_from_value<std::vector<ImportStep>>(value);
}

void write_import_step(json::Writer& w, const ImportStep& step) {
  // The step's own object with "op" put in front of its keys.
  const std::string fields = std::visit([](const auto& s) { return json::to_json(s); }, step);
  std::string text = "{\"op\":";
  json::append_json_string(text, import_step_op(step));
  // A record without written fields is "{}", two characters long, and then only the brace has to
  // be closed. Otherwise the text from index 1 on is appended, which skips the opening brace and
  // brings the closing one: {"column":"A"} becomes {"op":"fillDown","column":"A"}.
  if (fields.size() > 2) {
    text += ',';
    text.append(fields, 1);
  } else {
    text += '}';
  }
  w.raw_value(text);
}

std::string import_steps_json(std::span<const ImportStep> steps) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const ImportStep& step : steps) write_import_step(w, step);
  w.end_array();
  return out;
}

json::Error steps_invalid_error(const std::exception& failure) {
  return json::Error(json::ErrorKind::Read,
                     fmt::format("the steps aren't valid: {}", exception_text(failure)),
                     std::nullopt);
}

// ---- helpers -----------------------------------------------------------------------------------

std::variant<size_t, std::string> find_import_column(const ImportSheet& sheet,
                                                     std::string_view name) {
  // Names are compared exactly, with case and spaces, and the first of several equal names wins.
  // The message lists the columns there are, so that the step can be corrected from it alone.
  for (size_t i = 0; i < sheet.columns.size(); ++i) {
    if (sheet.columns[i] == name) return i;
  }
  return fmt::format("there is no column \"{}\"; the columns are {}", name,
                     fmt::join(sheet.columns, ", "));
}

void record_unmatched_cell(ImportStepReport& report, uint64_t row_number, std::string_view text) {
  // Counts before the cap on examples is checked, so `unmatched` is the full number even when only
  // the first few cells are quoted.
  ++report.unmatched;
  if (report.examples.size() >= kMaxStepExamples) return;
  size_t pos = 0;
  size_t chars = 0;
  // Steps over whole code points, so the cut never falls inside a multi-byte character. The
  // ellipsis is added only if text is left behind the cut; a cell of exactly kStepExampleChars
  // characters is quoted in full without one.
  while (pos < text.size() && chars < kStepExampleChars) {
    json::next_code_point(text, pos);
    ++chars;
  }
  std::string example = fmt::format("row {}: {}", row_number, text.substr(0, pos));
  if (pos < text.size()) example += "\u2026";
  report.examples.push_back(std::move(example));
}

namespace {

// A cell with no value and a cell of nothing but white space both count as blank, here for
// fillDown and for the empty condition of dropRows.
bool is_blank(const ImportCell& cell) noexcept {
  return !cell || json::trim_unicode(*cell).empty();
}

// Equals and StartsWith compare the raw text without trimming, so " Total" does not start with
// "Total". A cell without a value matches neither of them.
bool matches(const ImportCell& cell, const DropCondition& condition) noexcept {
  switch (condition.kind) {
    case DropCondition::Kind::Empty: return is_blank(cell);
    case DropCondition::Kind::Equals: return cell && *cell == condition.text;
    case DropCondition::Kind::StartsWith: return cell && cell->starts_with(condition.text);
  }
  return false;
}

}  // namespace

uint64_t drop_matching_rows(ImportSheet& sheet, size_t column, const DropCondition& condition) {
  // Closes the gaps in place, in order: `kept` is the next free slot and never runs ahead of `i`.
  // With rows 0 to 3 and row 1 matching, row 2 moves to slot 1 and row 3 to slot 2, and the resize
  // cuts the list to 3. The check before the move keeps a row from being moved onto itself while
  // nothing has been dropped yet.
  size_t kept = 0;
  for (size_t i = 0; i < sheet.rows.size(); ++i) {
    if (matches(sheet.rows[i][column], condition)) continue;
    if (kept != i) {
      sheet.rows[kept] = std::move(sheet.rows[i]);
      sheet.row_numbers[kept] = sheet.row_numbers[i];
    }
    ++kept;
  }
  const uint64_t removed = sheet.rows.size() - kept;
  sheet.rows.resize(kept);
  sheet.row_numbers.resize(kept);
  return removed;
}

namespace {

using Failure = std::optional<std::string>;
using Carry = ImportStepPass::Carry;

// Runs a step body that looks its column up first; a lookup failure is the step's answer.
template <class Body>
Failure with_column(const ImportSheet& sheet, std::string_view name, Body&& body) {
  std::variant<size_t, std::string> found = find_import_column(sheet, name);
  if (auto* message = std::get_if<std::string>(&found)) return std::move(*message);
  return body(std::get<size_t>(found));
}

// ---- fillDown ----

Failure fill_down(ImportSheet& sheet, ImportStepReport& report, Carry& carry, size_t column) {
  // An index is kept, not a copy of the text, so long runs of filled cells cost no extra string. A
  // freshly filled cell does not become the source; the cell it was copied from stays the source
  // until the next non-blank one.
  std::optional<size_t> source;  // the row of this piece holding the last non-blank text
  for (size_t i = 0; i < sheet.rows.size(); ++i) {
    ImportCell& cell = sheet.rows[i][column];
    if (!is_blank(cell)) {
      source = i;
      continue;
    }
    // A source in this piece wins over the text carried from the piece before. Blank cells above
    // the first text of the whole sheet have neither and stay as they are.
    const std::string* text =
        source ? &*sheet.rows[*source][column] : (carry.fill_text ? &*carry.fill_text : nullptr);
    if (text == nullptr) continue;
    // The total counts copied text over the pieces so far and is checked before the copy is made,
    // so a long text above many blank rows is stopped before it fills memory. The addition
    // saturates, so the sum can't wrap around and slip under the limit.
    carry.copied = xlsx::sat_add(carry.copied, text->size());
    if (carry.copied > kStepTextLimit) return "filling down would grow past 256 MB of text";
    cell = *text;
    ++report.changed;
  }
  // Copied out because the next piece needs the text when this one may be gone. A piece with no
  // text of its own leaves the earlier carry in place, so a value can fill down across several
  // blank pieces.
  if (source) carry.fill_text = *sheet.rows[*source][column];
  return std::nullopt;
}

// ---- dropRows ----

Failure drop_rows(ImportSheet& sheet, ImportStepReport& report, const DropRowsStep& step) {
  const int given =
      int{step.empty} + int{step.equals.has_value()} + int{step.starts_with.has_value()};
  // The conditions are checked before the column is looked up, so a malformed step gets this
  // message even when its column is wrong too.
  if (given != 1) return "give exactly one of empty, equals or startsWith";
  if ((step.equals && step.equals->empty()) || (step.starts_with && step.starts_with->empty()))
    return "an empty equals or startsWith would match every row; use empty";
  // Exactly one condition is given at this point, so if neither text is set it is `empty`, and the
  // default-built condition has to stand for that.
  DropCondition condition;
  if (step.equals) {
    condition = {DropCondition::Kind::Equals, *step.equals};
  } else if (step.starts_with) {
    condition = {DropCondition::Kind::StartsWith, *step.starts_with};
  }
  return with_column(sheet, step.column, [&](size_t column) -> Failure {
    report.changed += drop_matching_rows(sheet, column, condition);
    return std::nullopt;
  });
}

// ---- splitLines ----

// The non-empty trimmed lines of a text split at LF (a CR before the LF goes with the trim).
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  size_t start = 0;
  // The loop also runs with `start` at the very end, which handles the part after the last LF;
  // after that part `start` is one past the size and the loop stops. "a\r\n\n b" gives "a" and
  // "b", and an empty text gives no line at all.
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = json::trim_unicode(line);
    if (!line.empty()) on_line(line);
    start = lf + 1;
  }
}

uint64_t cell_bytes(const ImportCell& cell) noexcept { return cell ? cell->size() : 0; }

Failure split_lines(ImportSheet& sheet, ImportStepReport& report, Carry& carry, size_t column) {
  // Sizes first: nothing is copied unless the result, counted over every piece so far, fits.
  std::vector<uint64_t> line_counts(sheet.rows.size(), 0);
  uint64_t rows_here = 0;
  for (size_t i = 0; i < sheet.rows.size(); ++i) {
    const ImportRow& row = sheet.rows[i];
    uint64_t lines = 0;
    if (row[column]) for_each_line(*row[column], [&](std::string_view) { ++lines; });
    line_counts[i] = lines;
    // A row without any line is still kept once, so it counts as one copy.
    const uint64_t copies = std::max<uint64_t>(lines, 1);
    uint64_t others = 0;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c != column) others += cell_bytes(row[c]);
    }
    rows_here = xlsx::sat_add(rows_here, copies);
    carry.rows_after = xlsx::sat_add(carry.rows_after, copies);
    // The other cells are repeated in each copy, while the split cell is counted once because its
    // lines share out its text. A row with 3 lines in a cell of 20 bytes and 10 bytes elsewhere
    // counts as 3 * 10 + 20 = 50. The line breaks and trimmed spaces are counted too, so the
    // figure is an upper bound.
    carry.text_after = xlsx::sat_add(
        carry.text_after, xlsx::sat_add(xlsx::sat_mul(copies, others), cell_bytes(row[column])));
  }
  // Both limits are checked before a row is touched, so a refused split leaves this piece's rows
  // as they were.
  if (xlsx::sat_mul(carry.rows_after, sheet.columns.size()) > kStepCellLimit)
    return fmt::format("splitting would make more than {} cells", kStepCellLimit);
  if (carry.text_after > kStepTextLimit) return "splitting would grow past 256 MB of text";

  std::vector<ImportRow> rows;
  std::vector<uint64_t> numbers;
  rows.reserve(rows_here);
  numbers.reserve(rows_here);
  for (size_t i = 0; i < sheet.rows.size(); ++i) {
    ImportRow& row = sheet.rows[i];
    const uint64_t number = sheet.row_numbers[i];
    // With one line or none the row is moved over without copying. Its cell still ends up trimmed,
    // or without a value if it held only white space, and neither is counted as a change. The line
    // is copied into a string of its own first, because the view points into the cell about to be
    // replaced.
    if (line_counts[i] <= 1) {
      if (row[column]) {
        std::optional<std::string> line;
        for_each_line(*row[column], [&](std::string_view l) { line = std::string(l); });
        row[column] = std::move(line);
      }
      rows.push_back(std::move(row));
      numbers.push_back(number);
      continue;
    }
    // Taking the text out of the row first means each copy below doesn't carry the full text
    // along, and it keeps the views handed to the callback valid. All copies get the number of the
    // row they came from, so later messages still point at the original row.
    const std::string text = std::move(*row[column]);
    for_each_line(text, [&](std::string_view line) {
      ImportRow copy = row;
      copy[column] = std::string(line);
      rows.push_back(std::move(copy));
      numbers.push_back(number);
    });
    // Counts the rows that were added: a cell of 3 lines adds 2.
    report.changed += line_counts[i] - 1;
  }
  sheet.rows = std::move(rows);
  sheet.row_numbers = std::move(numbers);
  return std::nullopt;
}

// ---- splitColumn ----

ImportCell trimmed_part(std::string_view part) {
  part = json::trim_unicode(part);
  if (part.empty()) return std::nullopt;
  return std::string(part);
}

Failure split_column(ImportSheet& sheet, ImportStepReport& report, const SplitColumnStep& step) {
  if (step.separator.empty()) return "the separator is empty";
  if (step.into.size() != 2) return "into must name exactly two columns";
  return with_column(sheet, step.column, [&](size_t column) -> Failure {
    for (const std::string& name : step.into) {
      if (json::trim_unicode(name).empty()) return std::string("into names an empty column");
      // The split column's own name may be used again, since that column is about to be renamed;
      // any other existing name would become ambiguous. All names are checked before the header or
      // a row is changed.
      if (name != step.column &&
          std::find(sheet.columns.begin(), sheet.columns.end(), name) != sheet.columns.end())
        return fmt::format("a column \"{}\" already exists", name);
    }
    if (step.into[0] == step.into[1]) return std::string("into names the same column twice");

    sheet.columns[column] = step.into[0];
    sheet.columns.insert(sheet.columns.begin() + static_cast<std::ptrdiff_t>(column) + 1,
                         step.into[1]);
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
      ImportRow& row = sheet.rows[i];
      ImportCell second;
      if (row[column]) {
        const std::string text = std::move(*row[column]);
        // Splits at the first separator only. With ",", "Smith, John, Jr" gives "Smith" and "John,
        // Jr".
        const size_t at = text.find(step.separator);
        if (at == std::string::npos) {
          record_unmatched_cell(report, sheet.row_numbers[i], text);
          // Without a separator the text goes back untrimmed into the first column, the second
          // stays without a value, and the row is reported as unmatched.
          row[column] = text;
        } else {
          row[column] = trimmed_part(std::string_view(text).substr(0, at));
          second = trimmed_part(std::string_view(text).substr(at + step.separator.size()));
          ++report.changed;
        }
      }
      // Done for every row, also for those without a value or a match, because each row must stay
      // as wide as the header that was extended above.
      row.insert(row.begin() + static_cast<std::ptrdiff_t>(column) + 1, std::move(second));
    }
    return std::nullopt;
  });
}

// ---- parseDates ----

struct DatePiece {
  enum class Kind : uint8_t { Year4, Year2, Month, Day, Literal } kind;
  std::string literal;  // for Literal: one character
};

using CivilDate = std::chrono::year_month_day;

std::string format_problem(std::string_view format) {
  return fmt::format("the date format \"{}\" needs a year, a month and a day", format);
}

// The format as pieces, or the message that refuses it.
std::variant<std::vector<DatePiece>, std::string> compile_date_format(std::string_view format) {
  if (format.empty()) return format_problem(format);
  std::vector<DatePiece> pieces;
  int tokens = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    const std::string_view rest = format.substr(pos);
    struct Token {
      std::string_view text;
      DatePiece::Kind kind;
    };
    // Longer tokens come before their own beginnings, since the first match is taken: with "YY"
    // ahead of "YYYY", a four-digit year would be read as two short ones.
    static constexpr Token kTokens[] = {
        {"YYYY", DatePiece::Kind::Year4}, {"YY", DatePiece::Kind::Year2},
        {"MM", DatePiece::Kind::Month},   {"M", DatePiece::Kind::Month},
        {"DD", DatePiece::Kind::Day},     {"D", DatePiece::Kind::Day},
    };
    const Token* token = nullptr;
    for (const Token& t : kTokens) {
      if (rest.starts_with(t.text)) {
        token = &t;
        break;
      }
    }
    if (token) {
      pieces.push_back({token->kind, {}});
      ++tokens;
      pos += token->text.size();
      continue;
    }
    const size_t start = pos;
    const uint32_t c = json::next_code_point(format, pos);
    // Letters and digits that are no token are refused, where taking them as literals would make a
    // format like "DD mon YYYY" silently match nothing. Anything else, such as a dot, slash or
    // space, becomes a literal that the text must contain at that place.
    if (u_isalnum(static_cast<UChar32>(c))) {
      return fmt::format(
          "the date format \"{}\" uses \"{}\"; use YYYY, YY, MM, M, DD, D and separators, or "
          "excel-serial",
          format, format.substr(start, pos - start));
    }
    pieces.push_back({DatePiece::Kind::Literal, std::string(format.substr(start, pos - start))});
  }
  // Counts the tokens, so "DD MMM YYYY" is refused: its month splits into MM and M, which makes
  // four.
  if (tokens != 3) return format_problem(format);
  return pieces;
}

// Up to `most` ASCII digits at `pos` (at least one), as a number.
std::optional<uint32_t> read_digits(std::string_view text, size_t& pos, size_t most) {
  uint32_t value = 0;
  size_t n = 0;
  // Takes as many digits as it may, so in a pattern without separators the earlier part wins: "MD"
  // on "35" reads month 35 and finds no day. At most four digits are asked for here, so the value
  // can't overflow.
  while (pos < text.size() && n < most && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return value;
}

// The whole text read with the pattern: years of up to four digits (YYYY) or one or two (YY,
// century by the two-digit rule), months and days of one or two.
std::optional<CivilDate> read_with_pattern(std::string_view text,
                                           const std::vector<DatePiece>& pieces) {
  std::optional<int64_t> year;
  std::optional<uint32_t> month;
  std::optional<uint32_t> day;
  size_t pos = 0;
  for (const DatePiece& piece : pieces) {
    switch (piece.kind) {
      case DatePiece::Kind::Literal:
        if (!text.substr(pos).starts_with(piece.literal)) return std::nullopt;
        pos += piece.literal.size();
        break;
      case DatePiece::Kind::Year4:
      case DatePiece::Kind::Year2: {
        const bool four = piece.kind == DatePiece::Kind::Year4;
        std::optional<uint32_t> value = read_digits(text, pos, four ? 4 : 2);
        if (!value || year) return std::nullopt;
        year = four ? int64_t{*value} : full_year_of_two_digits(*value);
        break;
      }
      case DatePiece::Kind::Month:
      case DatePiece::Kind::Day: {
        std::optional<uint32_t> value = read_digits(text, pos, 2);
        std::optional<uint32_t>& slot = piece.kind == DatePiece::Kind::Month ? month : day;
        // A part that already has a value is not overwritten; a second one makes the text fail to
        // match, as it does for the year above.
        if (!value || slot) return std::nullopt;
        slot = value;
        break;
      }
    }
  }
  // Text left over after the pattern is a failure, so "2024-03-05 10:00" does not match YYYY-MM-DD
  // here; parse_dates then tries again with date_word. The check after it refuses days that don't
  // exist, such as 30 February.
  if (pos != text.size() || !year || !month || !day) return std::nullopt;
  const CivilDate date{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{*month},
                       std::chrono::day{*day}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// A spreadsheet serial day (1900 date system, whose day 60 does not exist); the time of day is
// ignored.
std::optional<CivilDate> read_serial(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus, so a leading plus is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // std::from_chars also reads "inf" and "nan", which have to be kept away from the conversion to
  // an integer below.
  if (!std::isfinite(value) || value < 1 || value >= 2958466) return std::nullopt;
  const auto whole = static_cast<int64_t>(std::floor(value));
  if (whole == 60) return std::nullopt;
  using namespace std::chrono;
  // Two bases step around the missing day 60: serial 59 is 1899-12-31 plus 59 days, 1900-02-28,
  // and serial 61 is 1899-12-30 plus 61 days, 1900-03-01, so the dates run on without a gap.
  const sys_days base =
      whole < 60 ? sys_days(year{1899} / December / 31) : sys_days(year{1899} / December / 30);
  return CivilDate{base + days{whole}};
}

std::string date_text(const CivilDate& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The first white-space-separated word of a trimmed text, cut before its first "T".
std::string_view date_word(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = pos;
    if (json::is_unicode_white_space(json::next_code_point(text, pos))) {
      text = text.substr(0, at);
      break;
    }
  }
  return text.substr(0, text.find('T'));
}

Failure parse_dates(ImportSheet& sheet, ImportStepReport& report, const ParseDatesStep& step) {
  return with_column(sheet, step.column, [&](size_t column) -> Failure {
    const bool serial = ascii_iequals(step.format, "excel-serial");
    std::vector<DatePiece> pieces;
    if (!serial) {
      auto compiled = compile_date_format(step.format);
      if (auto* message = std::get_if<std::string>(&compiled)) return std::move(*message);
      pieces = std::move(std::get<std::vector<DatePiece>>(compiled));
    }
    const bool four_digit_year = std::any_of(pieces.begin(), pieces.end(), [](const DatePiece& p) {
      return p.kind == DatePiece::Kind::Year4;
    });
    auto read = [&](std::string_view text) -> std::optional<CivilDate> {
      if (serial) return read_serial(text);
      // The whole text is tried first because a format may contain spaces itself, as "D M YYYY"
      // does; cutting at the first space straight away would break it.
      std::optional<CivilDate> date = read_with_pattern(text, pieces);
      if (!date) date = read_with_pattern(date_word(text), pieces);
      // YYYY also accepts fewer digits, so "05.03.24" would be read as the year 24. Such a date is
      // refused and the cell reported, not stored with a wrong century.
      if (date && four_digit_year &&
          (date->year() < std::chrono::year{1000} || date->year() > std::chrono::year{9999}))
        return std::nullopt;
      return date;
    };
    for (size_t i = 0; i < sheet.rows.size(); ++i) {
      ImportCell& cell = sheet.rows[i][column];
      if (!cell) continue;
      std::optional<CivilDate> date = read(json::trim_unicode(*cell));
      if (!date) {
        record_unmatched_cell(report, sheet.row_numbers[i], *cell);
        continue;
      }
      std::string text = date_text(*date);
      // A cell that already holds the date in its final form is neither rewritten nor counted, so
      // a second run of the step reports no changes.
      if (text != *cell) {
        ++report.changed;
        *cell = std::move(text);
      }
    }
    return std::nullopt;
  });
}

// ---- trim ----

Failure trim(ImportSheet& sheet, ImportStepReport& report, const TrimStep& step) {
  std::vector<size_t> columns;
  // All names are looked up before any cell is changed, so one unknown column leaves the sheet
  // untouched. With no names given, every column is trimmed.
  for (const std::string& name : step.columns) {
    std::variant<size_t, std::string> found = find_import_column(sheet, name);
    if (auto* message = std::get_if<std::string>(&found)) return std::move(*message);
    columns.push_back(std::get<size_t>(found));
  }
  if (step.columns.empty()) {
    for (size_t c = 0; c < sheet.columns.size(); ++c) columns.push_back(c);
  }
  for (ImportRow& row : sheet.rows) {
    for (size_t c : columns) {
      ImportCell& cell = row[c];
      if (!cell) continue;
      const std::string_view trimmed = json::trim_unicode(*cell);
      // Trimming only removes characters, so comparing the lengths is enough to see a change.
      if (trimmed.size() != cell->size()) {
        ++report.changed;
        *cell = std::string(trimmed);
      }
      // Text that is empty after the trim becomes a cell without a value. A cell of spaces has
      // been counted as changed by then; one that was already empty is cleared without being
      // counted.
      if (cell->empty()) cell.reset();
    }
  }
  return std::nullopt;
}

}  // namespace

ImportStepPass::ImportStepPass(const ImportStep& step) : step_(step) {
  report_.op = std::string(import_step_op(step));
  // TrimStep has a list of columns where the others have one, so its names are joined for the
  // report; the text is empty when the step covers all columns.
  std::visit(
      [&](const auto& s) {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, TrimStep>) {
          report_.column = fmt::format("{}", fmt::join(s.columns, ", "));
        } else {
          report_.column = s.column;
        }
      },
      step);
}

// The column is looked up anew in each piece, so every piece has to arrive with the headings the
// step was written for; splitColumn changes them only in the piece it is given. After a failure
// the pass should not be continued, as the carry may already include amounts from the refused
// piece.
std::optional<std::string> ImportStepPass::apply(ImportSheet& piece) {
  struct Visitor {
    ImportSheet& sheet;
    ImportStepReport& report;
    Carry& carry;
    Failure operator()(const FillDownStep& s) const {
      return with_column(sheet, s.column,
                         [&](size_t column) { return fill_down(sheet, report, carry, column); });
    }
    Failure operator()(const DropRowsStep& s) const { return drop_rows(sheet, report, s); }
    Failure operator()(const SplitLinesStep& s) const {
      return with_column(sheet, s.column,
                         [&](size_t column) { return split_lines(sheet, report, carry, column); });
    }
    Failure operator()(const SplitColumnStep& s) const { return split_column(sheet, report, s); }
    Failure operator()(const ParseDatesStep& s) const { return parse_dates(sheet, report, s); }
    Failure operator()(const TrimStep& s) const { return trim(sheet, report, s); }
  };
  return std::visit(Visitor{piece, report_, carry_}, step_);
}

std::variant<ImportStepReport, std::string> apply_import_step(ImportSheet& sheet,
                                                              const ImportStep& step) {
  // Treats the whole sheet as a single piece, so the carry starts empty and the limits apply to
  // this sheet alone.
  ImportStepPass pass(step);
  if (std::optional<std::string> failure = pass.apply(sheet)) return std::move(*failure);
  return pass.take_report();
}

}  // namespace norva::processing

namespace norva::json::detail {

// Hooks ImportStep into the generic JSON code, so that a std::vector of steps can be read by
// parse_import_steps and import_steps_from_value through the same two functions that handle a
// single step.
Kind KindOf<processing::ImportStep>::make() {
  return Kind{
      [](Reader& r, void* out) {
        *static_cast<processing::ImportStep*>(out) = processing::read_import_step(r);
      },
      [](Writer& w, const void* in) {
        processing::write_import_step(w, *static_cast<const processing::ImportStep*>(in));
      },
      [](std::string& out, const void* in) {
        Writer w(out);
        processing::write_import_step(w, *static_cast<const processing::ImportStep*>(in));
      },
      [](const void*) { return false; },
  };
}

}  // namespace norva::json::detail
