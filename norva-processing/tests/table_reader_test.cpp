/*
 * Checks read_table, which takes a file's bytes and name and returns sheets of rows whose cells
 * are optional strings. Delimited text is written inline as literals, while workbooks come from
 * libxlsxwriter through a temporary file, from raw sheet XML, or from an existing book with one
 * entry rewritten. The results are flattened by grid into a string so a whole sheet is compared at
 * once, and refusals are caught by read_error so their kind and message can be checked. The last
 * test also runs the row reader over the same bytes twice, with a rewind between the passes.
 */
#include "norva-processing/src/table_reader.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <functional>
#include <random>

#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::processing {
namespace {

using testing::Bytes;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The rows as "|"-separated cells, "-" for an absent one, one row a line.
std::string grid(const TableSheet& sheet) {
  std::string out;
  for (const TableRow& row : sheet.rows) {
    // Rows are walked to their own length, not to a common width, so ragged records stay visible
    // and a row without cells becomes a bare line break.
    for (size_t j = 0; j < row.size(); ++j) {
      if (j > 0) out += '|';
      out += row[j] ? *row[j] : "-";
    }
    out += '\n';
  }
  return out;
}

// Returns a copy of the error the read raises. When the read succeeds it throws, outside the try
// block, so the calling test fails instead of going on with no error to inspect.
TableReadError read_error(const Bytes& bytes, std::string_view name) {
  try {
    read_table(bytes, name);
  } catch (const TableReadError& e) {
    return e;
  }
  throw std::runtime_error("the file was read");
}

TEST(ReadTable, DelimitedText) {
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    const char* grid;
  };
  // Some expected grids turn on small rules. Blank lines at the start or in the middle give empty
  // rows, but one at the very end gives none. A trailing comma adds an absent last field, and a
  // pair of quotes with nothing inside is absent as well. Text after a closing quote joins the
  // field, so "c"d reads as cd, while an unclosed quote is kept as a plain character and the
  // commas and line breaks after it still split.
  const Case cases[] = {
      {"upper-case name, semicolons", "ACCOUNTS.CSV", "id;name\n1;Ann\n", "id|name\n1|Ann\n"},
      {"tabs", "list.tsv", "a\tb\tc,d\n", "a|b|c,d\n"},
      {"empty file", "x.csv", "", ""},
      {"blank lines are kept as rows", "x.csv", "a,b\n\n\nc,d\n\n", "a|b\n\n\nc|d\n"},
      {"blank lines with CRLF", "x.csv", "\r\na\r\n\r\n\r\nb\r\n", "\na\n\n\nb\n"},
      {"lines of CRs alone", "x.csv", "a\r\r\nb\r\rc", "a\n\nb\nc\n"},
      {"empty fields are absent, spaces are kept", "x.csv", ",  ,x,", "-|  |x|-\n"},
      {"quoted fields", "x.csv", "\"a,b\",\"c\"\"d\"\n\"line\nbreak\",\"\"",
       "a,b|c\"d\nline\nbreak|-\n"},
      {"quotes inside or after a field", "x.csv", "a\"b,\"c\"d,\"\"\"\"", "a\"b|cd|\"\n"},
      {"a quote never closed keeps the lines after it", "x.csv", "\"open,x\nnext,y\n",
       "\"open|x\nnext|y\n"},
      {"records of differing lengths", "x.csv", "a\nb,c,d\n", "a\nb|c|d\n"},
      {"a byte order mark", "x.txt",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9\n",
       "caf\xC3\xA9\n"},
      {"windows-1252", "x.txt", "caf\xE9\n", "caf\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TableSheet> sheets = read_table(text_bytes(c.text), c.file);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Sheet1");
    EXPECT_EQ(grid(sheets[0]), c.grid);
  }
}

TEST(ReadTable, AtMost16384FieldsInARecord) {
  // 16,383 commas followed by z make 16,384 fields, the widest record allowed. One more comma
  // below makes 16,385, and the error reports that count.
  std::string fields(16383, ',');
  std::vector<TableSheet> sheets = read_table(text_bytes("a\n" + fields + "z\n"), "wide.csv");
  ASSERT_EQ(sheets[0].rows.size(), 2u);
  EXPECT_EQ(sheets[0].rows[1].size(), 16384u);
  EXPECT_EQ(sheets[0].rows[1].back(), "z");

  TableReadError e = read_error(text_bytes("a\n" + fields + ",z\nb\n"), "wide.csv");
  EXPECT_EQ(e.kind(), TableReadErrorKind::TooManyColumns);
  EXPECT_EQ(e.columns(), 16385u);
  EXPECT_STREQ(e.what(), "the file has 16385 columns; at most 16384 can be imported");
}

// ---- workbooks -------------------------------------------------------------------------------

// A workbook written by libxlsxwriter through `fill`.
Bytes table_book(const std::function<void(lxw_workbook*)>& fill) {
  auto path = testing::temp_path("book.xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  fill(wb);
  // workbook_close writes the file and frees the workbook, so the bytes can be read back from here
  // on and wb must not be used again.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
  Bytes out = testing::read_file(path);
  std::filesystem::remove(path);
  return out;
}

// The workbook with `edit` applied to the text of one of its entries.
Bytes patch_entry(const Bytes& book, std::string_view entry,
                  const std::function<void(std::string&)>& edit) {
  zip_error_t error;
  // The zero tells libzip not to free the buffer: it still belongs to book, which must outlive the
  // archive.
  zip_source_t* src = zip_source_buffer_create(book.data(), book.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) throw std::runtime_error("zip_open_from_source failed");
  std::vector<testing::Entry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // Entries that don't match are copied unchanged, and the whole archive is then packed anew. A
    // name that matches nothing gives an unedited book with no error.
    if (st.name == entry) edit(data);
    entries.push_back({st.name, std::move(data)});
  }
  zip_close(za);
  return testing::zip_of(entries);
}

Bytes values_book() {
  return table_book([](lxw_workbook* wb) {
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_format* stamp = workbook_add_format(wb);
    format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss");
    lxw_format* time = workbook_add_format(wb);
    format_set_num_format(time, "hh:mm:ss");
    lxw_format* elapsed = workbook_add_format(wb);
    format_set_num_format(elapsed, "[h]:mm:ss");

    // Rows and columns count from zero here, so (0, 4) is cell E1. The date cells hold plain
    // serial numbers, and their formats decide the text: 45000 reads as 2023-03-15 and 0.75 as
    // 18:00:00.
    lxw_worksheet* values = workbook_add_worksheet(wb, "Values");
    worksheet_write_number(values, 0, 0, 3.0, nullptr);
    worksheet_write_number(values, 0, 1, 0.1 + 0.2, nullptr);
    worksheet_write_number(values, 0, 2, 45000, date);
    worksheet_write_number(values, 0, 3, 45000.5, stamp);
    worksheet_write_number(values, 0, 4, 0.75, time);
    // 37.5 hours as a fraction of days. The brackets in [h] keep hours from wrapping at 24, so it
    // reads 37:30:00.
    worksheet_write_number(values, 0, 5, 37.5 / 24, elapsed);
    worksheet_write_boolean(values, 0, 6, 1, nullptr);
    worksheet_write_string(values, 0, 7, "text", nullptr);
    // A formula whose stored result is an empty string comes out as an absent cell.
    worksheet_write_formula_str(values, 0, 8, "=\"\"", nullptr, "");

    lxw_worksheet* hidden = workbook_add_worksheet(wb, "Hidden");
    worksheet_write_string(hidden, 0, 0, "secret", nullptr);
    worksheet_hide(hidden);

    lxw_chartsheet* chart_sheet = workbook_add_chartsheet(wb, "Chart");
    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
    chart_add_series(chart, nullptr, "=Values!$A$1:$B$1");
    chartsheet_set_chart(chart_sheet, chart);

    lxw_worksheet* range = workbook_add_worksheet(wb, "Range");
    // The first cell is C5. The grid must still begin at A1, with four empty rows above and two
    // absent cells before "a".
    worksheet_write_string(range, 4, 2, "a", nullptr);
    worksheet_write_string(range, 4, 3, "b", nullptr);
    worksheet_write_string(range, 5, 2, "c", nullptr);

    workbook_add_worksheet(wb, "Empty");
  });
}

TEST(ReadTable, WorkbookSheetsAndCellTexts) {
  std::vector<TableSheet> sheets = read_table(values_book(), "book.xlsx");
  ASSERT_EQ(sheets.size(), 4u);  // the chart sheet is left out
  EXPECT_EQ(sheets[0].name, "Values");
  EXPECT_EQ(grid(sheets[0]),
            "3|0.3|2023-03-15|2023-03-15 12:00:00|18:00:00|37:30:00|true|text|-\n");
  EXPECT_EQ(sheets[1].name, "Hidden");
  EXPECT_EQ(grid(sheets[1]), "secret\n");
  EXPECT_EQ(sheets[2].name, "Range");
  EXPECT_EQ(grid(sheets[2]), "\n\n\n\n-|-|a|b\n-|-|c|-\n");
  EXPECT_EQ(sheets[3].name, "Empty");
  EXPECT_TRUE(sheets[3].rows.empty());
}

TEST(ReadTable, WorkbookUnderAnyName) {
  // A workbook named like text is still a workbook; an old binary one is refused by name.
  EXPECT_EQ(read_table(values_book(), "data.txt").size(), 4u);
  EXPECT_EQ(read_table(values_book(), "export.CSV").size(), 4u);
  // The eight bytes are the signature of an OLE compound file, the container of .xls. They
  // outweigh the .csv name, and the message is the one for workbooks.
  Bytes ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  ole.resize(4096, 0);
  TableReadError legacy = read_error(ole, "old.csv");
  EXPECT_EQ(legacy.kind(), TableReadErrorKind::Refused);
  EXPECT_STREQ(legacy.what(),
               "could not read the workbook: legacy .xls and password-protected workbooks are not "
               "read here; save the file as an unprotected .xlsx or as .csv");

  TableReadError not_a_book = read_error(testing::zip_of({{"hello.txt", "hi"}}), "book.xlsx");
  EXPECT_EQ(not_a_book.kind(), TableReadErrorKind::Reader);
  EXPECT_STREQ(not_a_book.what(),
               "could not read the workbook: workbook has no workbook part (xl/workbook.xml)");
}

TEST(ReadTable, The1904DateSystem) {
  Bytes book = table_book([](lxw_workbook* wb) {
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_format* stamp = workbook_add_format(wb);
    format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Dates");
    worksheet_write_number(ws, 0, 0, 45000, date);
    worksheet_write_number(ws, 0, 1, 45000.25, stamp);
  });
  Bytes patched = patch_entry(book, "xl/workbook.xml", [](std::string& xml) {
    const size_t at = xml.find("<workbookPr");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "<workbookPr", so the attribute lands right after the element's name.
    xml.insert(at + 11, " date1904=\"1\"");
  });
  EXPECT_EQ(grid(read_table(book, "b.xlsx")[0]), "2023-03-15|2023-03-15 06:00:00\n");
  // The same serials land 1,462 days later when counted from 1904: 45000 moves from 2023-03-15 to
  // 2027-03-16, and the time of day stays.
  EXPECT_EQ(grid(read_table(patched, "b.xlsx")[0]), "2027-03-16|2027-03-16 06:00:00\n");
}

TEST(ReadTable, MergedRegions) {
  Bytes book = table_book([](lxw_workbook* wb) {
    lxw_worksheet* merged = workbook_add_worksheet(wb, "Merged");
    worksheet_merge_range(merged, 0, 0, 1, 2, "top", nullptr);  // A1:C2
    worksheet_write_string(merged, 2, 3, "x", nullptr);

    // Used range B3:D5; regions above, below, right of and left of it, and one past its width.
    lxw_worksheet* edges = workbook_add_worksheet(wb, "Edges");
    worksheet_write_string(edges, 2, 1, "b3", nullptr);
    worksheet_write_string(edges, 4, 3, "d5", nullptr);
    // The three regions outside the used range must not enlarge it, so the grid still ends at row
    // 5 and column D.
    worksheet_merge_range(edges, 0, 0, 0, 1, "", nullptr);      // A1:B1
    worksheet_merge_range(edges, 7, 1, 8, 2, "", nullptr);      // B8:C9
    worksheet_merge_range(edges, 2, 5, 2, 6, "", nullptr);      // F3:G3
    worksheet_merge_range(edges, 3, 0, 3, 1, "", nullptr);      // A4:B4
    // A4 is the region's first cell and is empty, so B4 must read as absent even though it stores
    // text.
    worksheet_write_string(edges, 3, 1, "hidden", nullptr);     // under A4:B4
    // Clipped at the used width: D4 shows "wide", and E4 and F4 are not added.
    worksheet_merge_range(edges, 3, 3, 3, 5, "wide", nullptr);  // D4:F4
  });
  std::vector<TableSheet> sheets = read_table(book, "m.xlsx");
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(grid(sheets[0]), "top|top|top|-\ntop|top|top|-\n-|-|-|x\n");
  EXPECT_EQ(grid(sheets[1]), "\n\n-|b3|-|-\n-|-|-|wide\n-|-|-|d5\n");
}

TEST(ReadTable, MoreMergedRegionsThanTheReaderHolds) {
  std::string merges = "<mergeCells>";
  for (int i = 0; i < 1'000'001; ++i) merges += "<mergeCell ref=\"A1:B1\"/>";
  merges += "</mergeCells>";
  Bytes book = testing::make_xlsx(
      {{"S", testing::sheet_xml(
                 "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>v</t></is></c></row>", merges)}});
  TableReadError e = read_error(book, "m.xlsx");
  EXPECT_EQ(e.kind(), TableReadErrorKind::Refused);
  EXPECT_STREQ(
      e.what(),
      "could not read the workbook: workbook has more merged regions than this reader will "
      "hold");
}

TEST(ReadTable, TextThatIsNotUtf8IsDecodedAPieceAtATimeAsItWouldBeWhole) {
  // Fields of every kind, some crossing the decoder's chunks: quoted ones holding line breaks,
  // CRLF and doubled quotes, empty and blank lines, lines of CRs alone, and a quote never closed.
  std::mt19937 random(3);
  // A fixed seed and a plain remainder give the same text on every run, so a failure can be
  // repeated. The comma is listed twice to make field breaks more frequent.
  const std::vector<std::string> pieces = {"a",
                                           "caf\xC3\xA9",
                                           ",",
                                           ",",
                                           "\n",
                                           "\r\n",
                                           "\r\r\n",
                                           "\"q,\r\nr\"",
                                           "\"x\"\"y\"",
                                           "\n\n",
                                           "\"",
                                           "  ",
                                           "\xC3\xA9t\xC3\xA9"};
  std::string utf8 = "id,name,note\n";
  while (utf8.size() < 600'000) utf8 += pieces[random() % pieces.size()];
  utf8 += "\n\"never closed,z\nlast,row\n";
  // The same text as windows-1252 (é is E9) and as UTF-16LE with its mark.
  Bytes w1252;
  Bytes utf16 = {0xFF, 0xFE};
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Everything but é is ASCII here, so one byte becomes one unit. é takes two UTF-8 bytes but a
    // single unit, E9, hence the extra step of i.
    uint16_t unit = static_cast<uint8_t>(utf8[i]);
    if (utf8.compare(i, 2, "\xC3\xA9") == 0) {
      unit = 0xE9;
      ++i;
    }
    w1252.push_back(static_cast<uint8_t>(unit));
    utf16.push_back(static_cast<uint8_t>(unit));
    utf16.push_back(static_cast<uint8_t>(unit >> 8));
  }
  const std::string expected = grid(read_table(text_bytes(utf8), "a.csv")[0]);
  EXPECT_GT(expected.size(), 100'000u);
  for (const Bytes& bytes : {w1252, utf16}) {
    EXPECT_TRUE(grid(read_table(bytes, "a.csv")[0]) == expected);
    // Read twice by the row reader, sizes the second time: the same rows and sizes.
    SheetRowReader rows = SheetRowReader::delimited(bytes);
    TableRowView row;
    std::vector<std::pair<size_t, uint64_t>> sizes;
    while (rows.next(row)) sizes.emplace_back(row.size(), row.text.size());
    rows.rewind();
    SheetRowReader::RowSize size;
    size_t n = 0;
    while (rows.next_size(size)) {
      // Stops before sizes[n++] can run past the end if the second pass yields more rows; the
      // check after the loop catches fewer.
      ASSERT_LT(n, sizes.size());
      EXPECT_EQ(std::make_pair(size.cells, size.text), sizes[n++]);
    }
    EXPECT_EQ(n, sizes.size());
  }
}

}  // namespace
}  // namespace norva::processing
