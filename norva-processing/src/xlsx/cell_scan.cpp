/*
 * Streams each worksheet through a visitor that charges every cell against running limits, and
 * turns cell values into text. Control runs from the workbook scan to the sheet scan, into
 * Workbook::read_sheet and back through ScanVisitor to account_sheet_cell, whose first refusal
 * stops the read. The text budget is passed by reference, so it drains across sheets, while each
 * sheet gets a new state seeded with the totals of the sheets before it. The text functions are
 * separate from the scan and share append_cell_text.
 */
#include "norva-processing/src/xlsx/cell_scan.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "norva-processing/src/xlsx/saturating.hpp"

namespace norva::processing::xlsx {

namespace {

// Holds references only, so the state, the budget and the shared strings must outlive the read.
// Returning false on a refusal makes the reader stop, so `refusal` still holds the reason when
// read_sheet returns.
class ScanVisitor final : public SheetVisitor {
 public:
  ScanVisitor(const SharedStrings& shared, SheetScanState& state, uint64_t& budget)
      : shared_(shared), state_(state), budget_(budget) {}

  bool cell(uint32_t row, uint32_t col, const Cell& value) override {
    refusal =
        account_sheet_cell(state_, row, col, value, cell_text_length(value, shared_), budget_);
    return !refusal;
  }
  // False here only stops further merged ranges from being reported; cells keep coming.
  bool merged(const MergedRange&) override { return false; }

  std::optional<Refusal> refusal;

 private:
  const SharedStrings& shared_;
  SheetScanState& state_;
  uint64_t& budget_;
};

uint64_t number_text_length(double x) noexcept {
  if (!std::isfinite(x) || x == 0) return 0;
  double a = std::fabs(x);
  // number_text writes no exponent, so far-out magnitudes become long texts: 1e300 takes 301
  // digits and is charged 300 + 20 = 320. Numbers of ordinary size are charged nothing.
  if (a < 0.0000001 || a >= 1e21)
    return static_cast<uint64_t>(std::floor(std::fabs(std::log10(a)))) + 20;
  return 0;
}

}  // namespace

uint64_t cell_text_length(const Cell& value, const SharedStrings& shared) noexcept {
  switch (value.kind) {
    case Cell::Kind::String:
    case Cell::Kind::DateTimeIso:
    case Cell::Kind::DurationIso: return value.text.size();
    case Cell::Kind::SharedString:
      return value.shared < shared.size() ? shared.at(value.shared).size() : 0;
    case Cell::Kind::Float:
    case Cell::Kind::DateTime: return number_text_length(value.number);
    default: return 0;
  }
}

std::optional<Refusal> account_sheet_cell(SheetScanState& s, uint32_t row, uint32_t col,
                                          const Cell& value, uint64_t text_length,
                                          uint64_t& budget) {
  // Leaves before any state changes, so empty cells neither widen the span nor set the first row.
  if (value.kind == Cell::Kind::Empty) return std::nullopt;
  // Cells of the same row may follow each other. Because rows never go back, `row - first_row`
  // below cannot wrap.
  if (s.has_first_row && row < s.last_row) return Refusal::RowOrder;
  if (!s.has_first_row) {
    s.has_first_row = true;
    s.first_row = row;
  }
  s.min_col = s.has_min_col ? std::min(s.min_col, col) : col;
  s.has_min_col = true;
  s.max_col = std::max(s.max_col, col);
  s.last_row = row;
  s.cells = sat_add(s.cells, 1);

  // The budget stops at zero when drawn down, so its earlier value is kept for the test at the
  // end. A text that uses up exactly what is left is refused: with 5 left, 4 bytes pass and 5 do
  // not.
  uint64_t remembered = budget;
  budget = budget > text_length ? budget - text_length : 0;

  uint64_t base = s.from_column_a ? 0 : s.min_col;
  uint64_t extra = s.from_column_a ? s.first_row : 0;
  // The span is the rectangle the cells cover. With first row 2, row 4 and columns 1 to 3 it is 3
  // * 3 = 9; counted from column A it is 3 * 4 plus 2 for the rows above the first, so 14.
  s.span = sat_add(sat_mul(uint64_t{row} - s.first_row + 1, uint64_t{s.max_col} - base + 1), extra);

  if (s.cells > MAX_SHEET_CELLS || s.span > MAX_SHEET_CELLS) return Refusal::SheetCells;
  if (sat_add(s.prev_span, s.span) > MAX_SHEET_CELLS ||
      sat_add(s.prev_cells, s.cells) > MAX_SHEET_CELLS) {
    return Refusal::WorkbookCells;
  }
  if (remembered <= text_length) return Refusal::CellText;
  return std::nullopt;
}

std::optional<Refusal> scan_sheet_cells(Workbook& workbook, size_t index, SheetScanState& state,
                                        uint64_t& budget) {
  // read_sheet throws for sheets of another kind, so they are passed over before it is called.
  if (workbook.sheets().at(index).kind != SheetKind::Worksheet) return std::nullopt;
  // shared_strings() may load the table here, outside the try, so a failure in that part reaches
  // the caller as an XlsxError.
  ScanVisitor visitor(workbook.shared_strings(), state, budget);
  try {
    workbook.read_sheet(index, visitor);
  } catch (const XlsxError& e) {
    // One cell beyond what the reader holds has spent the whole budget.
    if (e.kind() != XlsxErrorKind::CellTooLarge) throw;
    budget = 0;
    return Refusal::CellText;
  }
  return visitor.refusal;
}

std::optional<Refusal> check_table_workbook_cells(Workbook& workbook) {
  const size_t count = workbook.sheets().size();
  if (count > MAX_WORKBOOK_SHEETS) return Refusal::TooManySheets;
  uint64_t budget = CELL_TEXT_BUDGET;
  uint64_t spans = 0, cells = 0;
  for (size_t i = 0; i < count; ++i) {
    SheetScanState state;
    state.from_column_a = true;
    state.prev_span = spans;
    state.prev_cells = cells;
    try {
      if (auto refusal = scan_sheet_cells(workbook, i, state, budget)) return refusal;
    } catch (const XlsxError&) {
      // This also covers a shared strings part that fails to load, because the scan of the first
      // worksheet is what loads it.
      return Refusal::SheetUnreadable;
    }
    spans = sat_add(spans, state.span);
    cells = sat_add(cells, state.cells);
  }
  return std::nullopt;
}

std::string_view cell_error_text(CellErrorCode code) noexcept {
  switch (code) {
    case CellErrorCode::Div0: return "#DIV/0!";
    case CellErrorCode::NA: return "#N/A";
    case CellErrorCode::Name: return "#NAME?";
    case CellErrorCode::Null: return "#NULL!";
    case CellErrorCode::Num: return "#NUM!";
    case CellErrorCode::Ref: return "#REF!";
    case CellErrorCode::Value: return "#VALUE!";
    case CellErrorCode::GettingData: return "#DATA!";
  }
  return "#N/A";
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Whole values skip the rounding and so keep all their digits, even beyond fifteen.
  if (value != std::trunc(value)) {
    // Fifteen significant digits, as a spreadsheet shows them (0.1 + 0.2 reads 0.3).
    char sci[40];
    auto written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
    double rounded = 0;
    if (written.ec == std::errc() && std::from_chars(sci, written.ptr, rounded).ec == std::errc())
      value = rounded;
  }
  // The longest results fit: the largest double has 309 digits, and the smallest, about 5e-324,
  // takes 326 characters.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

std::optional<std::string> excel_date_text(double serial, bool duration, bool date1904) {
  // The bound also keeps the millisecond count within int64_t: 10,000,000 * 86,400,000 is 8.64e14.
  if (!std::isfinite(serial) || std::fabs(serial) > 10'000'000) return std::nullopt;
  if (duration) {
    // Whole seconds, the fraction dropped toward zero (after rounding away float noise).
    double seconds = std::round(serial * 86'400.0 * 1e6) / 1e6;
    int64_t total = static_cast<int64_t>(std::trunc(seconds));
    uint64_t magnitude = total < 0 ? static_cast<uint64_t>(-total) : static_cast<uint64_t>(total);
    // Hours are not folded into days: 1.5 is 129,600 seconds and reads 36:00:00, and -0.5 reads
    // -12:00:00.
    return fmt::format("{}{:02}:{:02}:{:02}", total < 0 ? "-" : "", magnitude / 3600,
                       magnitude / 60 % 60, magnitude % 60);
  }
  using namespace std::chrono;
  constexpr int64_t kDayMs = 86'400'000;
  int64_t ms = std::llround(serial * static_cast<double>(kDayMs));
  // Rounds down for negative serials too, so `in_day` stays between 0 and one day. Serial -0.25 is
  // -21,600,000 ms, which gives day -1 and 64,800,000 ms into it, 18:00:00.
  int64_t day = ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
  int64_t in_day = ms - day * kDayMs;
  sys_days base;
  if (date1904) {
    base = sys_days(year{1904} / January / 1);
  } else if (day >= 1 && day < 60) {
    // Before the spreadsheet's phantom 29 February 1900, serial 1 is 1 January 1900.
    base = sys_days(year{1899} / December / 31);
  } else {
    // From serial 61 on this base gives the calendar date, 61 being 1 March 1900. Serial 60 reads
    // 1900-02-28, as 59 does from the base above.
    base = sys_days(year{1899} / December / 30);
  }
  year_month_day date{base + days{day}};
  if (!date.ok()) return std::nullopt;
  int64_t secs = in_day / 1000;
  int h = static_cast<int>(secs / 3600), m = static_cast<int>(secs / 60 % 60),
      s = static_cast<int>(secs % 60);
  std::string day_text =
      fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  // Tested before midnight is, so serial 0 reads 00:00:00 and not a date; 0.5 reads 12:00:00.
  if (date == year_month_day{year{1899} / December / 30})
    return fmt::format("{:02}:{:02}:{:02}", h, m, s);
  // Only midnight itself is a date alone: a time a fraction of a second past it still shows
  // its (whole-second) clock, 00:00:00.
  if (in_day == 0) return day_text;
  return fmt::format("{} {:02}:{:02}:{:02}", day_text, h, m, s);
}

bool append_cell_text(std::string& out, const Cell& value, const SharedStrings& shared) {
  size_t before = out.size();
  switch (value.kind) {
    case Cell::Kind::Empty: return false;
    case Cell::Kind::Float: out += number_text(value.number); break;
    case Cell::Kind::DateTime:
      // A serial with no date text still shows, as its plain number.
      if (auto text = excel_date_text(value.number, value.duration, value.date1904))
        out += *text;
      else
        out += number_text(value.number);
      break;
    case Cell::Kind::Int: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.integer);
      out.append(buf, end);
      break;
    }
    case Cell::Kind::String:
    case Cell::Kind::DateTimeIso:
    case Cell::Kind::DurationIso: out += value.text; break;
    case Cell::Kind::SharedString:
      if (value.shared < shared.size()) out += shared.at(value.shared);
      break;
    case Cell::Kind::Bool: out += value.boolean ? "true" : "false"; break;
    case Cell::Kind::Error: out += cell_error_text(value.error); break;
  }
  // An empty text, or a shared index beyond the table, has added nothing and so counts as none.
  return out.size() > before;
}

std::optional<std::string> cell_text(const Cell& value, const SharedStrings& shared) {
  std::string out;
  if (!append_cell_text(out, value, shared)) return std::nullopt;
  return out;
}

}  // namespace norva::processing::xlsx
