/*
 * Checks the path from XML tokens to accepted cells, one layer at a time: the pull reader's
 * events, whole workbooks read through a visitor, the text made from numbers and dates, and the
 * limits applied while cells are counted. Workbooks are built in memory by the fixture, opened
 * with Workbook::open and read sheet by sheet into Collect, which keeps the cells and merged
 * ranges for comparison. Rows and columns are zero-based in the results but one-based in the sheet
 * XML, so cell A1 appears as 0, 0. The scan tests carry a SheetScanState and a text budget from
 * call to call, so the order of their calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "norva-processing/src/xlsx/cell_scan.hpp"
#include "norva-processing/src/xlsx/workbook.hpp"
#include "norva-processing/src/xlsx/xml_pull.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::processing::xlsx {
namespace {

using testing::Bytes;
using testing::make_xlsx;
using testing::sheet_xml;

// ---- XML pull reader -------------------------------------------------------------------------

// Serves a text a few bytes at a time, so every token crosses window boundaries.
class DribbleSource final : public XmlSource {
 public:
  DribbleSource(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  size_t read(char* out, size_t capacity) override {
    // Hands out at most step_ bytes even when the caller has room for more. Since pos_ never
    // passes the end of the text, the subtraction cannot wrap, and the call after the last byte
    // returns 0.
    size_t n = std::min({capacity, step_, text_.size() - pos_});
    std::memcpy(out, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t step_;
  size_t pos_ = 0;
};

// Flattens the event stream into one string, so a single comparison covers order, names, offsets,
// attributes and decoded text. Start tags show the qualified name and end tags the local one,
// which is why x:a opens as "x:a" and closes as "a".
std::string events(XmlPullReader& r) {
  std::string out;
  for (;;) {
    switch (r.next()) {
      case XmlPullReader::Event::Eof: return out;
      case XmlPullReader::Event::Start:
        out += fmt::format("<{}@{}-{}", r.name(), r.token_begin(), r.token_end());
        for (const auto& a : r.attributes()) out += fmt::format(" {}={}", a.name, a.raw_value);
        out += ">";
        break;
      case XmlPullReader::Event::End:
        out += fmt::format("</{}@{}>", r.local_name(), r.token_end());
        break;
      case XmlPullReader::Event::Text: out += fmt::format("[{}]", r.text()); break;
    }
  }
}

TEST(XmlPullReader, ReadsTheSameEventsWholeAndStreamedAcrossWindowBoundaries) {
  const std::string xml =
      "<?xml version=\"1.0\"?><!-- note --><x:a k=\"v>w\" "
      "j='2'><b/>t&amp;&#x41;&#66;<![CDATA[<raw>&amp;]]>"
      "</x:a ><c></c>";
  // Offsets count from the start of the document: the declaration takes 21 bytes and the comment
  // 13, so the first tag begins at 34. The self-closing b gives a start and an end that share
  // offset 57. References in plain text are decoded to "t&AB", while the CDATA section is an event
  // of its own and keeps "&amp;" as written.
  const std::string expected =
      "<x:a@34-53 k=v>w j=2><b@53-57></b@57>[t&AB][<raw>&amp;]</a@103><c@103-106></c@110>";
  XmlPullReader whole(xml);
  EXPECT_EQ(events(whole), expected);
  // Step 1 splits every multi-byte token; 64 cuts the 110-byte document into two reads.
  for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
    DribbleSource source(xml, step);
    XmlPullReader streamed(source);
    EXPECT_EQ(events(streamed), expected) << "step " << step;
  }
}

TEST(XmlPullReader, RefusesDocumentTypesUnknownEntitiesAndOversizedTokens) {
  for (std::string_view bad : {"<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>", "<x>&e;</x>", "<x",
                               "<x a='1></x>", "<x>&#0;</x>"}) {
    XmlPullReader r(bad);
    EXPECT_THROW(
        {
          while (r.next() != XmlPullReader::Event::Eof) r.text();
        },
        XmlError)
        << bad;
  }
  // The text of 5000 characters arrives 100 at a time and exceeds the cap of 1024. This loop does
  // not ask for the text, so next() itself has to throw.
  DribbleSource source("<x>" + std::string(5000, 'a') + "</x>", 100);
  XmlPullReader capped(source, 1024);
  EXPECT_THROW(
      {
        while (capped.next() != XmlPullReader::Event::Eof) {
        }
      },
      XmlError);
}

// ---- the reader --------------------------------------------------------------------------------

struct Seen {
  uint32_t row;
  uint32_t col;
  std::string text;  // cell_text, or "-" for none
  bool formula;
};

// Turns each cell into text during the visit, looking shared strings up in the workbook. It holds
// a reference, so the workbook must outlive it.
class Collect final : public SheetVisitor {
 public:
  explicit Collect(Workbook& wb) : wb_(wb) {}
  bool cell(uint32_t row, uint32_t col, const Cell& v) override {
    cells.push_back({row, col, cell_text(v, wb_.shared_strings()).value_or("-"), v.formula});
    return true;
  }
  bool merged(const MergedRange& m) override {
    merges.push_back(m);
    return true;
  }
  std::vector<Seen> cells;
  std::vector<MergedRange> merges;

 private:
  Workbook& wb_;
};

TEST(XlsxReader, ReadsEveryKindOfCellValue) {
  testing::PackageOptions o;
  // Index 1 joins its two rich text runs, keeps the trailing space and drops the phonetic text,
  // giving "rich ". Index 2 holds escapes: _x000D_ becomes a carriage return and _x005F_ an
  // underscore.
  o.shared_strings =
      "<sst><si><t>plain</t></si><si><r><t>ri</t></r><r><t xml:space=\"preserve\">ch </t></r>"
      "<rPh><t>PHONETIC</t></rPh></si><si><t>a_x000D_b_x005F_x</t></si></sst>";
  // Style indexes 0 to 3. In the last code the backslash makes the d a literal, so it must not
  // turn the number into a date.
  o.styles = testing::styles_xml({0, 14, std::string("[h]:mm:ss"), std::string("0.00\\d")});
  // The third cell of row 1 has no reference and takes the column after B. The final row and its
  // cell have none either and land at 3, 0, right after row 3.
  std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c "
      "t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1.5</v></c><c r=\"B2\" s=\"1\"><v>45322</v></c><c r=\"C2\" "
      "s=\"2\"><v>1.5625</v></c>"
      "<c r=\"D2\" s=\"3\"><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"B3\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"C3\" t=\"inlineStr\"><is><t>in&amp;line</t></is></c><c r=\"D3\" "
      "t=\"str\"><f>A1</f><v>calc</v></c>"
      "<c r=\"E3\" t=\"d\"><v>2024-01-31T10:00:00</v></c><c r=\"F3\"/><c r=\"G3\" "
      "t=\"e\"><v>#SPILL!</v></c></row>"
      "<row><c><v>7</v></c></row>";
  // The range "bogus" is skipped without failing the sheet, which leaves two merges. "C9" is a
  // range of one cell.
  Bytes book =
      make_xlsx({{"Data", sheet_xml(rows,
                                    "<mergeCells><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C9\"/>"
                                    "<mergeCell ref=\"bogus\"/></mergeCells>")}},
                o);
  Workbook wb = Workbook::open(book);
  ASSERT_EQ(wb.sheets().size(), 1u);
  EXPECT_EQ(wb.sheets()[0].name, "Data");
  Collect c(wb);
  wb.read_sheet(0, c);
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> got;
  for (const Seen& s : c.cells) got.emplace_back(s.row, s.col, s.text);
  // With style 1 the serial 45322 reads as a date. With style 2, 1.5625 days are 37.5 hours and
  // read as 37:30:00. The empty F3 is still visited and shows as "-".
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> want = {
      {0, 0, "plain"},      {0, 1, "rich "},    {0, 2, "a\rb_x"}, {1, 0, "1.5"},
      {1, 1, "2024-01-31"}, {1, 2, "37:30:00"}, {1, 3, "2"},      {2, 0, "true"},
      {2, 1, "#DIV/0!"},    {2, 2, "in&line"},  {2, 3, "calc"},   {2, 4, "2024-01-31T10:00:00"},
      {2, 5, "-"},          {2, 6, "#SPILL!"},  {3, 0, "7"}};
  EXPECT_EQ(got, want);
  // Index 10 is D3, after three cells in row 1, four in row 2 and three in row 3.
  EXPECT_TRUE(c.cells[10].formula);
  ASSERT_EQ(c.merges.size(), 2u);
  EXPECT_EQ(c.merges[0].last_row, 1u);
  EXPECT_EQ(c.merges[0].last_col, 1u);
  EXPECT_EQ(c.merges[1].first_row, 8u);
}

TEST(XlsxReader, UsesTheWorkbookDateSystemAndTellsChartSheetsApart) {
  testing::PackageOptions o;
  o.date1904 = true;
  o.styles = testing::styles_xml({0, 14});
  Bytes book =
      make_xlsx({{"Dates", sheet_xml("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>")},
                 {"Chart", "", true}},
                o);
  Workbook wb = Workbook::open(book);
  EXPECT_TRUE(wb.date1904());
  ASSERT_EQ(wb.sheets().size(), 2u);
  // A chart sheet is listed with the others and keeps its index; reading it is what fails, further
  // down.
  EXPECT_EQ(wb.sheets()[1].kind, SheetKind::Chartsheet);
  Collect c(wb);
  wb.read_sheet(0, c);
  ASSERT_EQ(c.cells.size(), 1u);
  // Serial 0 is the first day of the 1904 system.
  EXPECT_EQ(c.cells[0].text, "1904-01-01");
  try {
    wb.read_sheet(1, c);
    FAIL();
  } catch (const XlsxError& e) {
    EXPECT_EQ(e.kind(), XlsxErrorKind::NotWorksheet);
  }
}

TEST(XlsxReader, FailsOnWhatItCannotReadWithItsOwnErrors) {
  struct Case {
    Bytes book;
    XlsxErrorKind kind;
  };
  // Puts one sheet around the given rows without shared strings, so the string index 3 used below
  // points at nothing.
  auto one_sheet = [](std::string rows) { return make_xlsx({{"S", sheet_xml(rows)}}); };
  std::vector<Case> cases = {
      {testing::bytes_of("not a zip"), XlsxErrorKind::NotZip},
      {testing::zip_of({{"hello.txt", "hi"}}), XlsxErrorKind::MissingPart},
      {one_sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>"), XlsxErrorKind::Malformed},
      {one_sheet("<row r=\"1\"><c r=\"1A\"><v>3</v></c></row>"), XlsxErrorKind::Malformed},
      {one_sheet("<row r=\"1\"><c r=\"A1\"><v>three</v></c></row>"), XlsxErrorKind::Malformed},
      {make_xlsx({{"S",
                   "<!DOCTYPE w [<!ENTITY e SYSTEM "
                   "\"file:///etc/passwd\">]><worksheet>&e;</worksheet>"}}),
       XlsxErrorKind::Malformed},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Opening and reading share one try block because the errors belong to different stages.
    // ADD_FAILURE does not leave the test, so the remaining cases still run.
    try {
      Workbook wb = Workbook::open(cases[i].book);
      Collect c(wb);
      for (size_t s = 0; s < wb.sheets().size(); ++s) wb.read_sheet(s, c);
      ADD_FAILURE() << "case " << i << " read";
    } catch (const XlsxError& e) {
      EXPECT_EQ(e.kind(), cases[i].kind) << "case " << i << ": " << e.what();
    }
  }
}

TEST(XlsxReader, StopsASheetThatInflatesBeyondItsDeclaration) {
  // A zip bomb whose header lies: ten megabytes of rows declared as one kilobyte. The reader
  // stops at the declaration, not at the end of the data.
  std::string rows;
  while (rows.size() < 10'000'000) rows += "<row><c><v>1</v></c></row>";
  Bytes book = make_xlsx({{"S", sheet_xml(rows)}});
  // The size is patched after packing, since libzip writes the true one.
  testing::patch_declared_size(book, "xl/worksheets/sheet1.xml", 1000);
  // Opening stands outside the try block: the false size must not matter until the sheet is read.
  Workbook wb = Workbook::open(book);
  Collect c(wb);
  try {
    wb.read_sheet(0, c);
    FAIL();
  } catch (const XlsxError& e) {
    EXPECT_EQ(e.kind(), XlsxErrorKind::PartTooLarge);
    EXPECT_STREQ(
        e.what(),
        "workbook part xl/worksheets/sheet1.xml inflates to more than its archive entry declares");
  }
  // A row is 26 bytes, so fewer than 39 fit in the declared 1000, against more than 380,000 in the
  // data. The bound of 100 leaves some slack.
  EXPECT_LT(c.cells.size(), 100u);
}

// ---- cell text
// -----------------------------------------------------------------------------------

TEST(CellText, NumbersKeepFifteenSignificantDigitsAndNoExponent) {
  // 0.1 + 0.2 is 0.30000000000000004 as a double and rounds to "0.3" at fifteen digits.
  // 123456789012.345678 has twelve digits before the point, which leaves three after it. Negative
  // zero keeps its sign.
  std::vector<std::pair<double, std::string>> cases = {{0.1 + 0.2, "0.3"},
                                                       {42.0, "42"},
                                                       {-0.0, "-0"},
                                                       {1e21, "1000000000000000000000"},
                                                       {1e-10, "0.0000000001"},
                                                       {1234.5, "1234.5"},
                                                       {-2.25, "-2.25"},
                                                       {1.0 / 3.0, "0.333333333333333"},
                                                       {123456789012.345678, "123456789012.346"},
                                                       {INFINITY, "inf"},
                                                       {-INFINITY, "-inf"},
                                                       {NAN, "NaN"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << value;
}

TEST(CellText, DatesTimesAndDurations) {
  struct Case {
    double serial;
    bool duration;
    bool d1904;
    std::optional<std::string> text;
  };
  // A serial below 1 shows a time alone, and a whole one a date alone. Serials 59 and 61 lie on
  // either side of 60, which the 1900 system gives to a 29 February that did not exist. Serial 1
  // is 1904-01-02 in the 1904 system, where counting starts at 0. No text is expected for NaN or
  // for 10,000,001.
  std::vector<Case> cases = {
      {0.5, false, false, "12:00:00"},
      {45322, false, false, "2024-01-31"},
      {45322.75, false, false, "2024-01-31 18:00:00"},
      {1, false, false, "1900-01-01"},
      {59, false, false, "1900-02-28"},
      {61, false, false, "1900-03-01"},
      {10'000'001, false, false, std::nullopt},
      {NAN, false, false, std::nullopt},
      {1.5625, true, false, "37:30:00"},
      {-5.0 / 86400, true, false, "-00:00:05"},
      {1, false, true, "1904-01-02"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(excel_date_text(c.serial, c.duration, c.d1904), c.text) << c.serial;
}

TEST(CellText, NumberFormatsThatShowDates) {
  // Built-in ids are classified without a code: 14 is a date, 46 an elapsed time and 2 a plain
  // decimal. For id 164 the code decides.
  EXPECT_TRUE(classify_number_format(14, std::nullopt).date);
  EXPECT_TRUE(classify_number_format(46, std::nullopt).duration);
  EXPECT_FALSE(classify_number_format(2, std::nullopt).date);
  EXPECT_TRUE(classify_number_format(164, "yyyy-mm-dd").date);
  EXPECT_FALSE(classify_number_format(164, "General").date);
  // Letters inside quotes or in a colour such as [Red] do not count as date fields, though both
  // examples contain a d. Bracketed hours do count, and mean a duration.
  EXPECT_FALSE(classify_number_format(164, "#,##0 \"days\"").date);
  EXPECT_FALSE(classify_number_format(164, "[Red]0.00").date);
  EXPECT_TRUE(classify_number_format(164, "[hh]:mm").duration);
}

// ---- the cell scan
// ---------------------------------------------------------------------------------

Cell number(double x) {
  Cell c;
  c.kind = Cell::Kind::Float;
  c.number = x;
  return c;
}

TEST(CellScan, EnforcesRowOrderSpansAndTheTextBudget) {
  SharedStrings none;
  uint64_t budget = CELL_TEXT_BUDGET;
  SheetScanState s;
  // Rows may skip ahead but not go back: after row 5, row 4 is refused.
  EXPECT_EQ(account_sheet_cell(s, 0, 0, number(1), 0, budget), std::nullopt);
  EXPECT_EQ(account_sheet_cell(s, 5, 3, number(1), 0, budget), std::nullopt);
  EXPECT_EQ(account_sheet_cell(s, 4, 0, number(1), 0, budget), Refusal::RowOrder);
  SheetScanState t;
  EXPECT_EQ(account_sheet_cell(t, 5, 3, number(1), 0, budget), std::nullopt);
  // Within one row the columns may come in any order.
  EXPECT_EQ(account_sheet_cell(t, 5, 0, number(1), 0, budget), std::nullopt);
  // An empty cell is passed over before the order check, so row 2 after row 5 is accepted and the
  // count stays at 2.
  EXPECT_EQ(account_sheet_cell(t, 2, 0, Cell{}, 0, budget), std::nullopt);  // empty: not counted
  EXPECT_EQ(t.cells, 2u);

  SheetScanState span;
  EXPECT_EQ(account_sheet_cell(span, 0, 0, number(1), 0, budget), std::nullopt);
  // The span is the rectangle around the cells, not their number: two cells at opposite corners
  // give 2000 × 4000 = 8,000,000, which is still accepted. One more row would make it 8,004,000.
  EXPECT_EQ(account_sheet_cell(span, 1999, 3999, number(1), 0, budget), std::nullopt);
  EXPECT_EQ(span.span, 8'000'000u);
  EXPECT_EQ(account_sheet_cell(span, 2000, 0, number(1), 0, budget), Refusal::SheetCells);

  SheetScanState carried;
  // Cells carried over from earlier sheets already fill the limit, so the first cell of this sheet
  // is refused on the workbook's account.
  carried.prev_cells = MAX_SHEET_CELLS;
  EXPECT_EQ(account_sheet_cell(carried, 0, 0, number(1), 0, budget), Refusal::WorkbookCells);

  SheetScanState import;
  import.from_column_a = true;
  EXPECT_EQ(account_sheet_cell(import, 1'000'000, 0, number(1), 0, budget), std::nullopt);
  // With from_column_a set, a lone cell at zero-based row 1,000,000 counts the rows above it too.
  EXPECT_EQ(import.span, 1'000'001u);

  // Written without an exponent, 1e300 has 301 digits, so it is charged 320 against the text
  // budget. An ordinary number is charged nothing.
  EXPECT_EQ(cell_text_length(number(1e300), none), 320u);
  EXPECT_EQ(cell_text_length(number(1234.5), none), 0u);

  uint64_t small = 10;
  SheetScanState b;
  Cell text;
  text.kind = Cell::Kind::String;
  text.text = "0123456789";
  // The budget is passed by reference and shared by later calls. A text of 10 against 10 left is
  // already refused and brings the budget to 0, after which even a number of length 0 is turned
  // away.
  EXPECT_EQ(account_sheet_cell(b, 0, 0, text, 10, small),
            Refusal::CellText);  // equal to what is left
  EXPECT_EQ(small, 0u);
  EXPECT_EQ(account_sheet_cell(b, 0, 1, number(5), 0, small), Refusal::CellText);  // nothing left
}

TEST(CellScan, TableImportCountsSheetsFromColumnAAndCallsReaderErrorsUnreadable) {
  std::vector<testing::SheetSpec> sheets;
  for (int i = 0; i < 3; ++i)
    sheets.push_back({fmt::format("S{}", i),
                      sheet_xml("<row r=\"4000000\"><c r=\"A4000000\"><v>1</v></c></row>")});
  Bytes book = make_xlsx(sheets);
  Workbook wb = Workbook::open(book);
  // Each sheet has one cell in row 4,000,000, which spans 4,000,000 cells counted from the top. No
  // sheet is too large by itself; the sum of 12,000,000 over the workbook is what gets refused.
  EXPECT_EQ(check_table_workbook_cells(wb), Refusal::WorkbookCells);  // 4,000,000 × 3 carried spans

  Bytes broken = make_xlsx({{"S", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>x</v></c></row>")}});
  Workbook bad = Workbook::open(broken);
  // The reader throws a Malformed error for a value that is not a number; here the same kind of
  // cell has to come back as a refusal, not as an exception.
  EXPECT_EQ(check_table_workbook_cells(bad), Refusal::SheetUnreadable);
}

}  // namespace
}  // namespace norva::processing::xlsx
