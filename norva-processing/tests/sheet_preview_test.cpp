/*
 * Checks the sheet preview on small workbooks built in memory: the helpers write row and cell XML,
 * the fixture packs it into .xlsx bytes, and preview_sheets turns those into column titles, text
 * rows and a truncated flag. The tests cover number formatting, blank rows, merged ranges, the row
 * limit passed as second argument, and the cell budget shared by the sheets of one workbook. Files
 * that can't be previewed are matched by their exact messages.
 */
#include "norva-processing/src/sheet_preview.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::processing {
namespace {

using testing::Bytes;
using testing::make_xlsx;
using testing::sheet_xml;

// The text goes into the XML unescaped, so callers must pass it free of markup characters. (3,
// "A", "Name") gives cell A3.
std::string text_cell(uint32_t row, std::string_view col, std::string_view text) {
  return fmt::format("<c r=\"{}{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", col, row, text);
}

std::string numbered_rows(uint32_t first, uint32_t count) {
  std::string rows;
  for (uint32_t r = first; r < first + count; ++r)
    rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c></row>", r);
  return rows;
}

using PreviewRows = std::vector<std::vector<std::string>>;

// Exponents begin at 1e21 upward and below 0.000001: 1e20 is written out in full while 1e-7 keeps
// its exponent. Negative zero loses its sign.
TEST(SheetPreview, WritesNumbersAsScriptsDo) {
  std::vector<std::pair<double, std::string>> cases = {{1.5, "1.5"},
                                                       {100, "100"},
                                                       {1e21, "1e+21"},
                                                       {1e20, "100000000000000000000"},
                                                       {0.000001, "0.000001"},
                                                       {1e-7, "1e-7"},
                                                       {-2.5, "-2.5"},
                                                       {0.0, "0"},
                                                       {-0.0, "0"},
                                                       {NAN, "NaN"},
                                                       {-INFINITY, "-Infinity"},
                                                       {123456789.125, "123456789.125"},
                                                       {1.2345e-20, "1.2345e-20"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_cell_value(value), text) << value;
}

// Rows 3, 4 and 6 hold cells. The width is three, A to C, because D6 is a formula whose stored
// result is 0 and does not widen the sheet; B4, of the same kind, shows as an empty string.
TEST(SheetPreview, ShowsTheFirstRowAsColumnsAndLeavesEmptyRowsOut) {
  std::string rows =
      "<row r=\"3\">" + text_cell(3, "A", "Name") + text_cell(3, "C", "Total") + "</row>" +
      "<row r=\"4\"><c r=\"A4\"><v>1</v></c><c r=\"B4\"><f>0*1</f><v>0</v></c></row>" +
      "<row r=\"6\"><c r=\"A6\"><v>2</v></c><c r=\"D6\"><f>A1*0</f><v>0</v></c></row>";
  std::vector<SheetPreview> sheets = preview_sheets(make_xlsx({{"S", sheet_xml(rows)}}), 5000);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].columns,
            (std::vector<std::string>{"", "", ""}));  // row 1 is empty; D6 is a blank formula
  EXPECT_EQ(sheets[0].rows, (PreviewRows{{"Name", "", "Total"}, {"1", "", ""}, {"2", "", ""}}));
  EXPECT_FALSE(sheets[0].truncated);
  EXPECT_EQ(json::to_json(sheets[0]),
            "{\"name\":\"S\",\"columns\":[\"\",\"\",\"\"],\"rows\":[[\"Name\",\"\",\"Total\"],["
            "\"1\",\"\",\"\"],"
            "[\"2\",\"\",\"\"]],\"truncated\":false}");
}

// A2:C3 spreads "Total" over two rows though row 3 has no XML of its own. C9:A8 names its corners
// in reverse and covers no text: it must be accepted and add no rows.
TEST(SheetPreview, FillsMergedRanges) {
  std::string rows = "<row r=\"1\">" + text_cell(1, "A", "H1") + text_cell(1, "B", "H2") +
                     text_cell(1, "C", "H3") + "</row><row r=\"2\">" + text_cell(2, "A", "Total") +
                     "</row><row r=\"5\"><c r=\"A5\"><v>9</v></c></row>";
  Bytes book = make_xlsx(
      {{"S",
        sheet_xml(
            rows,
            "<mergeCells><mergeCell ref=\"A2:C3\"/><mergeCell ref=\"C9:A8\"/></mergeCells>")}});
  std::vector<SheetPreview> sheets = preview_sheets(book, 5000);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].columns, (std::vector<std::string>{"H1", "H2", "H3"}));
  EXPECT_EQ(sheets[0].rows,
            (PreviewRows{{"Total", "Total", "Total"}, {"Total", "Total", "Total"}, {"9", "", ""}}));
}

TEST(SheetPreview, StopsAtTheRowLimit) {
  // One extra row is written for the titles, so 5,000 data rows fit exactly and 6,000 are cut. The
  // last row kept is sheet row 5001 in both cases.
  for (auto [data_rows, truncated] :
       std::vector<std::pair<uint32_t, bool>>{{6000, true}, {5000, false}}) {
    std::vector<SheetPreview> sheets =
        preview_sheets(make_xlsx({{"S", sheet_xml(numbered_rows(1, data_rows + 1))}}), 5000);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows.size(), 5000u);
    EXPECT_EQ(sheets[0].truncated, truncated) << data_rows;
    EXPECT_EQ(sheets[0].rows.back(), std::vector<std::string>{"5001"});
  }
}

TEST(SheetPreview, SharesItsBudgetsAcrossTheWorkbook) {
  // 2,000 columns × 1,001 rows passes the two-million-cell budget: the first sheet is cut, the
  // next ones are not read at all.
  std::string wide;
  // Column BXX is number 2 × 676 + 24 × 26 + 24 = 2000, so two stored cells make a row 2,000 wide.
  for (uint32_t r = 1; r <= 1001; ++r)
    wide += fmt::format(
        "<row r=\"{0}\"><c r=\"A{0}\"><v>1</v></c><c r=\"BXX{0}\"><v>2</v></c></row>", r);
  std::string small = "<row r=\"1\">" + text_cell(1, "A", "x") + "</row>";
  std::vector<SheetPreview> sheets = preview_sheets(
      make_xlsx(
          {{"Wide", sheet_xml(wide)}, {"Next", sheet_xml(small)}, {"Last", sheet_xml(small)}}),
      5000);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_TRUE(sheets[0].truncated);
  // At 2,000 cells a row the budget holds 1,000 rows, and the titles take one of them.
  EXPECT_LT(sheets[0].rows.size(), 1000u);
  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(sheets[i].truncated);
    EXPECT_TRUE(sheets[i].columns.empty());
    EXPECT_TRUE(sheets[i].rows.empty());
  }
}

TEST(SheetPreview, RefusesWorkbooksWithTheirTexts) {
  // Returns the message, or "previewed" when nothing is thrown, which matches no expected text.
  auto text_of = [](const Bytes& b) {
    try {
      preview_sheets(b, 5000);
    } catch (const SheetPreviewError& e) {
      return std::string(e.what());
    }
    return std::string("previewed");
  };
  EXPECT_EQ(text_of(Bytes{0xD0, 0xCF, 0x11, 0xE0, 0, 0}),
            "the workbook can't be previewed: legacy .xls and password-protected workbooks are not "
            "read here; save "
            "the file as an unprotected .xlsx or as .csv");
  EXPECT_EQ(text_of(testing::bytes_of("a,b\n1,2\n")), "the file is not an .xlsx workbook");
  std::string merges = "<mergeCells>";
  // One range more than the 100,000 allowed; they don't overlap, as each lies on its own row.
  for (int i = 0; i < 100'001; ++i) merges += fmt::format("<mergeCell ref=\"A{0}:B{0}\"/>", i + 1);
  merges += "</mergeCells>";
  EXPECT_EQ(text_of(make_xlsx({{"S", sheet_xml("", merges)}})),
            "the workbook can't be previewed: a sheet has more than 100000 merged ranges");
  EXPECT_EQ(sheet_rows_missing_error("norva.notebook.sheets.read", "Q1", "book.xlsx"),
            "norva.notebook.sheets.read: sheet Q1 of book.xlsx has no stored rows.");
}

}  // namespace
}  // namespace norva::processing
