/*
 * Turns a workbook into text grids by reading each sheet twice. ExtentVisitor first finds the
 * width, the used rows and the merged ranges; RowVisitor then needs these to build the header and
 * data rows and to copy merged texts into the cells they cover. One Budgets object is shared by
 * all the sheets, so what an early sheet spends is gone for the later ones. Both passes go through
 * the same cell-to-text and blank-formula rules, which keeps the measured extent in line with the
 * rows built.
 */
#include "norva-processing/src/sheet_preview.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-processing/src/tabular.hpp"
#include "norva-processing/src/xlsx/cell_scan.hpp"
#include "norva-processing/src/xlsx/workbook.hpp"

namespace norva::processing {

const json::RecordDesc& record_desc(const SheetPreview*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SheetPreview>(
      "SheetPreview", {
                          json::field<&SheetPreview::name>("name"),
                          json::field<&SheetPreview::columns>("columns"),
                          json::field<&SheetPreview::rows>("rows"),
                          json::field<&SheetPreview::truncated>("truncated"),
                      }));
  return *d;
}

std::string sheet_rows_missing_error(std::string_view label, std::string_view sheet,
                                     std::string_view file_name) {
  return fmt::format("{}: sheet {} of {} has no stored rows.", label, sheet, file_name);
}

std::string format_cell_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Negative zero compares equal to 0 too, so it shows without a sign.
  if (value == 0) return "0";
  // The shortest digits that read back as the value, and n with value = 0.d × 10^n.
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that round-trip. The sign is
  // left out here and put back when the output is assembled.
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars doesn't accept a leading plus sign, so "+03" has to become "03" first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int k = static_cast<int>(digits.size());
  // Scientific form has one digit before the point, hence the + 1. For 1234.5 the text is
  // 1.2345e+03, so digits is "12345", k is 5 and n is 4, and the second branch below puts the
  // point after four digits.
  const int n = exponent + 1;

  std::string out = value < 0 ? "-" : "";
  // Whole numbers are padded with zeros up to 21 digits: 1e20 has n = 21 and is written out, while
  // 1e21 has n = 22 and falls through to the exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // For 0.000001 n is -5, which gives five zeros before the 1. For 1e-7 n is -6, which fails the
    // test and leads to the exponent form.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::string preview_cell_text(const xlsx::Cell& value, const xlsx::SharedStrings& shared) {
  using Kind = xlsx::Cell::Kind;
  switch (value.kind) {
    case Kind::Float: return format_cell_value(value.number);
    case Kind::DateTime:
      if (auto text = xlsx::excel_date_text(value.number, value.duration, value.date1904))
        return *text;
      // A value with no date text still shows, as its plain stored number.
      return format_cell_value(value.number);
    default: {
      std::string out;
      xlsx::append_cell_text(out, value, shared);
      return out;
    }
  }
}

namespace {

using xlsx::Cell;
using xlsx::MergedRange;

// A formula cell whose stored result is 0, false or an empty text shows as blank.
bool formula_blank(const Cell& c, const xlsx::SharedStrings& shared) {
  if (!c.formula) return false;
  switch (c.kind) {
    case Cell::Kind::Float:
    case Cell::Kind::DateTime: return c.number == 0;
    case Cell::Kind::Int: return c.integer == 0;
    case Cell::Kind::Bool: return !c.boolean;
    case Cell::Kind::String: return c.text.empty();
    // An index outside the table counts as not blank; the size test must come first so that at()
    // isn't called with it.
    case Cell::Kind::SharedString: return c.shared < shared.size() && shared.at(c.shared).empty();
    default: return false;
  }
}

// First reading: the sheet's width, its used rows and its merged ranges.
class ExtentVisitor final : public xlsx::SheetVisitor {
 public:
  explicit ExtentVisitor(const xlsx::SharedStrings& shared) : shared_(shared) {}

  bool cell(uint32_t row, uint32_t col, const Cell& value) override {
    // Skipped cells answer true so that the reading goes on: a blank cell says nothing about those
    // after it.
    if (col >= kPreviewMaxColumns || formula_blank(value, shared_)) return true;
    if (preview_cell_text(value, shared_).empty()) return true;
    use(row, row, col);
    return true;
  }
  bool merged(const MergedRange& m) override {
    // The count is left one above the limit, and preview_sheets tests for exactly that after the
    // reading. Reversed ranges are counted too, although they are not kept.
    if (++merge_count > kPreviewMaxMergedRanges) return false;
    if (m.first_row > m.last_row || m.first_col > m.last_col) return true;
    merges.push_back(m);
    // A merged range counts as used even when its cells hold no text, so it can widen the grid and
    // extend the used rows.
    use(m.first_row, m.last_row, m.last_col);
    return true;
  }

  std::vector<MergedRange> merges;
  size_t merge_count = 0;
  uint32_t width = 0;
  std::optional<uint32_t> first_used;
  uint32_t last_used = 0;

 private:
  void use(uint32_t first_row, uint32_t last_row, uint32_t last_col) {
    // Turns a zero-based column into a count, capped at kPreviewMaxColumns: last column 3 gives
    // width 4.
    width = std::max(width, std::min<uint32_t>(last_col, kPreviewMaxColumns - 1) + 1);
    first_used = first_used ? std::min(*first_used, first_row) : first_row;
    last_used = std::max(last_used, last_row);
  }
  const xlsx::SharedStrings& shared_;
};

struct Budgets {
  uint64_t cells = kPreviewCellBudget;
  uint64_t text = kPreviewTextBudget;
  bool exhausted() const noexcept { return cells == 0 || text == 0; }
  // Takes `cells` and `text` when both are there; otherwise empties both and answers false.
  bool take(uint64_t c, uint64_t t) {
    if (c > cells || t > text) {
      // Emptying both makes exhausted() true, so preview_sheets gives the remaining sheets only a
      // name and the truncated mark.
      cells = text = 0;
      return false;
    }
    cells -= c;
    text -= t;
    return true;
  }
};

// Second reading: rows in order, the header and the data rows, merged ranges filled out.
class RowVisitor final : public xlsx::SheetVisitor {
 public:
  RowVisitor(const xlsx::SharedStrings& shared, const ExtentVisitor& extent, size_t row_limit,
             Budgets& budgets, SheetPreview& sheet)
      : shared_(shared),
        width_(extent.width),
        data_first_(std::max<uint32_t>(extent.first_used.value_or(0), 1)),
        last_(extent.last_used),
        row_limit_(row_limit),
        budgets_(budgets),
        sheet_(sheet) {
    // Sorted by first row so that finish_row can pick up the ranges with one index that only moves
    // forward.
    for (const MergedRange& m : extent.merges) merges_.push_back({m, std::string()});
    std::stable_sort(merges_.begin(), merges_.end(), [](const Merge& a, const Merge& b) {
      return a.range.first_row < b.range.first_row;
    });
    texts_.assign(width_, std::string());
  }

  bool cell(uint32_t row, uint32_t col, const Cell& value) override {
    if (stopped_ || row > last_) return false;
    // A cell of a later row is the sign that the current row is complete. This relies on cells
    // arriving in ascending row order, since advance_to never goes back.
    if (row != row_) {
      if (!advance_to(row)) return false;
    }
    if (col < width_ && !formula_blank(value, shared_)) {
      texts_[col] = preview_cell_text(value, shared_);
      dirty_ = true;
    }
    return true;
  }
  bool merged(const MergedRange&) override { return false; }

  // Must follow the reading: no later cell arrives to complete the last row, so it is still
  // pending in texts_. The 64-bit sum keeps last_ + 1 from wrapping.
  void finish() {
    if (stopped_) return;
    advance_to(uint64_t{last_} + 1);
  }

 private:
  struct Merge {
    MergedRange range;
    std::string top_left;
  };

  // Finishes the row being filled and every row before `row`.
  bool advance_to(uint64_t row) {
    while (row_ < row) {
      if (!finish_row()) return false;
      ++row_;
      if (dirty_) std::fill(texts_.begin(), texts_.end(), std::string());
      dirty_ = false;
    }
    return true;
  }

  // Answers false so that callers can return it directly and end the reading. A truncated mark
  // already set is kept.
  bool stop(bool truncated) {
    stopped_ = true;
    sheet_.truncated = sheet_.truncated || truncated;
    return false;
  }

  bool finish_row() {
    // Row 0 is the header even when blank. Empty rows between it and the first used row are passed
    // over: if row 4 is the first used one, rows 1 to 3 cost no budget.
    if (row_ > last_ || (row_ > 0 && row_ < data_first_)) return true;
    if (row_ == 0) return header();
    if (sheet_.rows.size() >= row_limit_) return stop(true);
    // Ranges reach this row: note the top-left texts of those starting here.
    while (next_merge_ < merges_.size() && merges_[next_merge_].range.first_row <= row_) {
      // A range that began on row 0 joins here at the first data row, with its text already noted
      // by header(). If it also ended there, the erase below removes it at once.
      active_.push_back(next_merge_++);
    }
    std::erase_if(active_, [&](size_t m) { return merges_[m].range.last_row < row_; });
    uint64_t text = 0;
    for (const std::string& t : texts_) text += t.size();
    // Each active range costs one cell per row on top of the width, so that walking many ranges is
    // paid for even when they copy nothing.
    if (!budgets_.take(width_ + active_.size(), text)) return exhausted();
    for (size_t m : active_) {
      Merge& merge = merges_[m];
      const MergedRange& r = merge.range;
      if (r.first_row == row_)
        merge.top_left = r.first_col < width_ ? texts_[r.first_col] : std::string();
      // The 64-bit counter can't wrap when last_col is the largest 32-bit value; width_ ends the
      // loop.
      for (uint64_t c = r.first_col; c <= r.last_col && c < width_; ++c) {
        if (r.first_row == row_ && c == r.first_col) continue;
        // Copies are charged one by one because merging multiplies text: 1,000 bytes merged over 3
        // columns and 2 rows make 5 copies, 5,000 bytes more.
        if (!budgets_.take(1, merge.top_left.size())) return exhausted();
        texts_[c] = merge.top_left;
        dirty_ = true;
      }
    }
    // Blank rows are dropped and don't count towards row_limit_, but the budget they took stays
    // spent.
    if (std::all_of(texts_.begin(), texts_.end(), [](const std::string& t) { return t.empty(); }))
      return true;
    sheet_.rows.push_back(texts_);
    return true;
  }

  // Merged names are not spread over the header: the text stays in the first column of its range
  // and is only noted for the data rows below.
  bool header() {
    uint64_t text = 0;
    for (const std::string& t : texts_) text += t.size();
    if (!budgets_.take(width_, text)) return exhausted();  // no columns, no rows
    sheet_.columns = texts_;
    for (Merge& m : merges_) {
      if (m.range.first_row == 0 && m.range.first_col < width_)
        m.top_left = texts_[m.range.first_col];
    }
    return true;
  }

  bool exhausted() { return stop(true); }

  const xlsx::SharedStrings& shared_;
  uint32_t width_;
  uint32_t data_first_;
  uint32_t last_;
  size_t row_limit_;
  Budgets& budgets_;
  SheetPreview& sheet_;
  std::vector<Merge> merges_;
  size_t next_merge_ = 0;
  std::vector<size_t> active_;
  std::vector<std::string> texts_;
  uint64_t row_ = 0;
  bool stopped_ = false;
  bool dirty_ = false;  // texts_ holds something to clear
};

}  // namespace

std::vector<SheetPreview> preview_sheets(std::span<const uint8_t> bytes, size_t row_limit) {
  std::optional<xlsx::Workbook> opened;
  try {
    opened.emplace(open_checked_workbook(bytes));
  } catch (const WorkbookReadError& e) {
    // Only a refusal passes the reader's own text on; other failures get the fixed text below.
    if (e.kind() == WorkbookReadErrorKind::Refusal) {
      throw SheetPreviewError(SheetPreviewErrorKind::Refused,
                              fmt::format("the workbook can't be previewed: {}", e.what()),
                              std::current_exception());
    }
    throw SheetPreviewError(SheetPreviewErrorKind::NotWorkbook, "the file is not an .xlsx workbook",
                            std::current_exception());
  }
  xlsx::Workbook& workbook = *opened;
  const xlsx::SharedStrings& shared = workbook.shared_strings();
  Budgets budgets;
  std::vector<SheetPreview> out;
  for (size_t i = 0; i < workbook.sheets().size(); ++i) {
    SheetPreview sheet;
    sheet.name = workbook.sheets()[i].name;
    if (budgets.exhausted()) {
      sheet.truncated = true;
      out.push_back(std::move(sheet));
      continue;
    }
    ExtentVisitor extent(shared);
    try {
      workbook.read_sheet(i, extent);
    } catch (const xlsx::XlsxError&) {
      continue;  // a sheet that cannot be read (a chart sheet among them) is left out
    }
    // Too many ranges end the whole preview, unlike an unreadable sheet, which is just skipped.
    if (extent.merge_count > kPreviewMaxMergedRanges) {
      throw SheetPreviewError(
          SheetPreviewErrorKind::TooManyMerges,
          fmt::format("the workbook can't be previewed: a sheet has more than {} merged ranges",
                      kPreviewMaxMergedRanges));
    }
    RowVisitor rows(shared, extent, row_limit, budgets, sheet);
    try {
      workbook.read_sheet(i, rows);
      rows.finish();
    } catch (const xlsx::XlsxError&) {
      // Rows built before the failure are discarded with the sheet, but their budget is not given
      // back.
      continue;
    }
    out.push_back(std::move(sheet));
  }
  return out;
}

}  // namespace norva::processing
