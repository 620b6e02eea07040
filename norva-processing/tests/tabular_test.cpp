/*
 * Checks how workbooks and delimited text become one SheetTable per sheet: comma-separated text
 * padded to the sheet's width, a header copied from the first row, and a skipped reason when a
 * sheet is over a limit. Workbook inputs are built from raw XML or by libxlsxwriter and pass
 * through tabulate_workbook_sheets, with check_workbook_limits tried on some of the same bytes for
 * whole-file refusals. Text inputs go through tabulate_delimited_text or its streamed form, which
 * must produce the same text. Delimiter sniffing, decoding, CSV quoting, upload types and page
 * windows are tested directly.
 */
#include "norva-processing/src/tabular.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <random>

#include "norva-json/src/text.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/page_windows.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::processing {
namespace {

using testing::Bytes;
using testing::make_xlsx;
using testing::sheet_xml;

// The text enters the XML as it stands, so callers escape it themselves, as the quoted cell in the
// first test does.
std::string cell(std::string_view ref, std::string_view text) {
  return fmt::format("<c r=\"{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", ref, text);
}

// A workbook written by libxlsxwriter: `sheets` sheets, each filled by `fill`.
Bytes xlsxwriter_book(int sheets, const std::function<void(lxw_worksheet*, int)>& fill) {
  auto path = testing::temp_path("book.xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  for (int i = 0; i < sheets; ++i) fill(workbook_add_worksheet(wb, nullptr), i);
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
  Bytes out = testing::read_file(path);
  std::filesystem::remove(path);
  return out;
}

// Needs the refusal to arrive as a WorkbookReadError with matching kind, reason and text.
// ADD_FAILURE records a missing throw without leaving the test, and an exception of another type
// is not caught here, so it fails the test as well.
void expect_refusal(const std::function<void()>& f, xlsx::Refusal refusal) {
  try {
    f();
    ADD_FAILURE() << "no refusal";
  } catch (const WorkbookReadError& e) {
    EXPECT_EQ(e.kind(), WorkbookReadErrorKind::Refusal);
    EXPECT_EQ(e.refusal(), refusal);
    EXPECT_EQ(e.what(), xlsx::refusal_text(refusal));
  }
}

TEST(TabulateWorkbook, TurnsEachSheetIntoCsvWithItsUsedRange) {
  // The used range is C5 to E9: five rows by three columns, with nothing written for columns A and
  // B or rows 1 to 4. Row 7 has no XML and becomes ",,"; row 9 stores E9 before D9 and must still
  // read ",2,3". The line break in D6 turns into a space, so a sheet row stays one line of text.
  std::string rows = "<row r=\"5\">" + cell("C5", "Name") + cell("D5", "Note") +
                     cell("E5", "Amount") + "</row>" + "<row r=\"6\">" + cell("C6", "a,b") +
                     cell("D6", "line one\nline two") + "<c r=\"E6\"><v>1.5</v></c></row>" +
                     "<row r=\"8\">" + cell("C8", "&quot;quoted&quot;") + "</row>" +
                     "<row r=\"9\"><c r=\"E9\"><v>3</v></c><c r=\"D9\"><v>2</v></c></row>";
  std::vector<SheetTable> tables = tabulate_workbook_sheets(
      make_xlsx({{"First", sheet_xml(rows)}, {"Chart", "", true}, {"Empty", sheet_xml("")}}));
  ASSERT_EQ(tables.size(), 3u);
  const SheetTable& t = tables[0];
  EXPECT_EQ(t.rows, 5u);
  EXPECT_EQ(t.cols, 3u);
  EXPECT_EQ(t.header, (std::vector<std::string>{"Name", "Note", "Amount"}));
  EXPECT_EQ(t.text,
            "Name,Note,Amount\n\"a,b\",line one line two,1.5\n,,\n\"\"\"quoted\"\"\",,\n,2,3");
  // A chart sheet keeps its place and index as an empty table, just like a sheet without cells,
  // and neither counts as skipped.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(tables[i].index, i);
    EXPECT_EQ(tables[i].rows, 0u);
    EXPECT_EQ(tables[i].cols, 0u);
    EXPECT_EQ(tables[i].text, "");
    EXPECT_EQ(tables[i].skipped, std::nullopt);
  }
  EXPECT_EQ(tables[1].name, "Chart");
}

TEST(TabulateWorkbook, SkipsASheetBeyondTheLimitsAndGoesOn) {
  // DKM is column 4 × 676 + 11 × 26 + 13 = 3003. Two stored cells therefore span 3,000 × 3,003 =
  // 9,009,000 cells, so it is the range that breaks the limit and not the data.
  std::string wide =
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3000\"><c "
      "r=\"DKM3000\"><v>1</v></c></row>";
  std::string second = "<row r=\"1\">" + cell("A1", "kept") + "</row>";
  std::vector<SheetTable> tables = tabulate_workbook_sheets(
      make_xlsx({{"Wide", sheet_xml(wide)}, {"Second", sheet_xml(second)}}));
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].skipped, "sheet spans more cells than this reader will hold");
  EXPECT_EQ(tables[0].text, "");
  EXPECT_EQ(tables[1].index, 1u);
  EXPECT_EQ(tables[1].text, "kept");
  EXPECT_EQ(sheet_manifest_json(tables),
            "{\"sheets\":[{\"index\":0,\"name\":\"Wide\",\"rows\":0,\"cols\":0,\"header\":[],"
            "\"skipped\":\"sheet "
            "spans more cells than this reader will "
            "hold\"},{\"index\":1,\"name\":\"Second\",\"rows\":1,\"cols\":1,"
            "\"header\":[\"kept\"]}]}");
}

TEST(TabulateWorkbook, RefusesWhatTheInspectionRefusesAndPassesReaderErrorsOn) {
  Bytes cfb = {0xD0, 0xCF, 0x11, 0xE0, 0, 0, 0, 0};
  expect_refusal([&] { tabulate_workbook_sheets(cfb); }, xlsx::Refusal::Legacy);
  try {
    tabulate_workbook_sheets(testing::bytes_of("plain text"));
    FAIL();
  } catch (const WorkbookReadError& e) {
    EXPECT_EQ(e.kind(), WorkbookReadErrorKind::Reader);
    EXPECT_STREQ(e.what(), "workbook is not a ZIP archive");
  }
}

TEST(WorkbookLimits, AllowSixtyFourSheetsAndARealWorkbook) {
  auto fill = [](lxw_worksheet* ws, int i) {
    worksheet_write_string(ws, 0, 0, "name", nullptr);
    worksheet_write_number(ws, 1, 0, i, nullptr);
  };
  Bytes sixty_four = xlsxwriter_book(64, fill);
  EXPECT_NO_THROW(check_workbook_limits(sixty_four));
  std::vector<SheetTable> tables = tabulate_workbook_sheets(sixty_four);
  ASSERT_EQ(tables.size(), 64u);
  EXPECT_EQ(tables[63].name, "Sheet64");
  EXPECT_EQ(tables[63].text, "name\n63");

  Bytes sixty_five = xlsxwriter_book(65, fill);
  expect_refusal([&] { check_workbook_limits(sixty_five); }, xlsx::Refusal::TooManySheets);
  expect_refusal([&] { tabulate_workbook_sheets(sixty_five); }, xlsx::Refusal::TooManySheets);

  // Cells within a row may come out of order, as D9 does above, but rows may not: row 5 before row
  // 2 is refused.
  Bytes disordered = make_xlsx({{"S", sheet_xml("<row r=\"5\"><c r=\"A5\"><v>1</v></c></row><row "
                                                "r=\"2\"><c r=\"A2\"><v>1</v></c></row>")}});
  expect_refusal([&] { check_workbook_limits(disordered); }, xlsx::Refusal::RowOrder);
}

TEST(DelimitedText, DecodesSniffsAndPadsRaggedRecords) {
  // Semicolons are sniffed and rewritten as commas. The second record has five fields, so the
  // header and the third record are padded to five, and the quoted line break becomes a space.
  std::vector<SheetTable> t =
      tabulate_delimited_text(testing::bytes_of("a;b;c\n1;2;3;4;5\n\"x\ny\";z;w\n"));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].name, "Sheet1");
  EXPECT_EQ(t[0].rows, 3u);
  EXPECT_EQ(t[0].cols, 5u);
  EXPECT_EQ(t[0].header, (std::vector<std::string>{"a", "b", "c", "", ""}));
  EXPECT_EQ(t[0].text, "a,b,c,,\n1,2,3,4,5\nx y,z,w,,");

  std::vector<SheetTable> tsv = tabulate_delimited_text(testing::bytes_of(" lead\ttrail \n"));
  EXPECT_EQ(tsv[0].text, " lead,trail ");

  std::vector<SheetTable> empty = tabulate_delimited_text({});
  EXPECT_EQ(empty[0].rows, 0u);
  EXPECT_EQ(empty[0].cols, 0u);
  EXPECT_TRUE(empty[0].header.empty());
  EXPECT_EQ(empty[0].text, "");
}

TEST(TabulateWorkbook, ACellLongerThanTheReaderHoldsIsTheCellTextRefusal) {
  // Each workbook has one cell past the reader's window (an inline string, a formula's text
  // result in a CDATA section, rich-text runs that pass it only together) and a number after it.
  struct Case {
    std::string_view open;
    std::string_view middle;  // between two halves of the text
    std::string_view close;
  };
  const std::vector<Case> cases = {
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>", "", "</t></is></c>"},
      {"<c r=\"A1\" t=\"str\"><f>A2</f><v><![CDATA[", "", "]]></v></c>"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>", "</t></r><r><t>", "</t></r></is></c>"},
  };
  const std::string refusal(xlsx::refusal_text(xlsx::Refusal::CellText));
  // Two halves pass the budget by about 2 KiB, while one alone stays within it; in the rich-text
  // case it takes both runs to go over.
  const size_t half = xlsx::CELL_TEXT_BUDGET / 2 + 1024;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string rows;
    rows.reserve(2 * half + 256);
    rows.append("<row r=\"1\">").append(cases[i].open).append(half, 'x');
    rows.append(cases[i].middle).append(half, 'x').append(cases[i].close).append("</row>");
    Bytes book = make_xlsx({{"Long", sheet_xml(rows)},
                            {"Next", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}});
    rows = {};
    SCOPED_TRACE(i);
    // The limit check throws for the whole workbook, but tabulation below reports the same reason
    // in skipped and returns a table for both sheets.
    expect_refusal([&] { check_workbook_limits(book); }, xlsx::Refusal::CellText);
    if (i > 0) continue;
    std::vector<SheetTable> tables = tabulate_workbook_sheets(book);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].skipped, refusal);
    EXPECT_EQ(tables[1].skipped, refusal);  // the budget is spent
  }
}

TEST(DelimitedText, CapsTheHeaderItCopiesAndKeepsTheTextWhole) {
  struct Case {
    std::string csv;
    uint64_t budget;
    std::vector<std::string> header;
  };
  // A header field costs its bytes plus one. With 12, alpha (6) and beta (5) leave 1, so gamma is
  // cut to an empty string; with 17 all three fit. In the last case "a" takes 2 and one padding
  // field the last 1, so the header covers two of the four columns.
  std::vector<Case> cases = {
      {"alpha,beta,gamma\n1,2,3", 12, {"alpha", "beta", ""}},
      {"alpha,beta,gamma\n1,2,3", 17, {"alpha", "beta", "gamma"}},
      {"a\xC3\xA9,b\n", 3, {"a"}},  // cut before the two bytes of the accented letter
      {"\"x\ny\",b\n1,2,3,4", 3, {"x "}},
      {"a\n1,2,3,4", 3, {"a", ""}},
  };
  for (const Case& c : cases) {
    std::vector<SheetTable> t =
        tabulate_delimited_text(testing::bytes_of(c.csv), {.header_bytes = c.budget});
    EXPECT_EQ(t[0].header, c.header) << c.csv;
    EXPECT_EQ(t[0].text, tabulate_delimited_text(testing::bytes_of(c.csv))[0].text) << c.csv;
  }

  // A first row of three megabytes: the manifest copies a megabyte of it.
  std::string csv;
  for (int i = 0; csv.size() < 3'000'000; ++i) csv += fmt::format("column number {},", i);
  csv += "last\n1,2\n";
  std::vector<SheetTable> t = tabulate_delimited_text(testing::bytes_of(csv));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].rows, 2u);
  EXPECT_EQ(t[0].header.front(), "column number 0");
  EXPECT_LT(t[0].header.size(), t[0].cols);
  uint64_t spent = 0;
  for (const std::string& h : t[0].header) spent += h.size() + 1;
  EXPECT_LE(spent, DELIMITED_HEADER_BYTES);
  EXPECT_GT(spent, DELIMITED_HEADER_BYTES - 20);
  EXPECT_LT(sheet_manifest_json(t).size(), DELIMITED_HEADER_BYTES * 2);
  // The last five characters of csv are a line break, "1,2" and the final line break. They are
  // replaced by the second record padded with one comma for each missing column.
  EXPECT_TRUE(t[0].text ==
              csv.substr(0, csv.size() - 5) + "\n1,2" + std::string(t[0].cols - 2, ','));
}

TEST(DelimitedText, RefusesPaddingThatWouldMultiplyTheText) {
  // One wide line over many short ones: padding every record to the widest is a table of
  // rows times columns.
  std::string wide(100'000, ',');
  std::string narrow;
  for (int i = 0; i < 100'000; ++i) narrow += "a\n";
  std::vector<SheetTable> t = tabulate_delimited_text(testing::bytes_of(wide + "\n" + narrow));
  EXPECT_EQ(t[0].skipped, "sheet spans more cells than this reader will hold");
  EXPECT_EQ(t[0].rows, 0u);
  EXPECT_EQ(t[0].cols, 0u);
  EXPECT_TRUE(t[0].header.empty());
  EXPECT_EQ(t[0].text, "");

  // The padding may reach the larger of the limit and the file's size, and no further.
  struct Case {
    std::string csv;
    uint64_t limit;
    bool kept;
  };
  const std::string ragged = "a,b,c,d,e,f,g,h\na\na\na\na\na\n";  // 26 bytes, 35 empty cells
  // With a limit of 34 the larger bound is 34, one short of 35; with 0 it is the 26 bytes. Forty
  // more bytes make the file 66 bytes long, which covers the 35 even with a limit of 0.
  std::vector<Case> cases = {
      {ragged, 35, true},
      {ragged, 34, false},
      {ragged, 0, false},
      {std::string(40, 'x') + ragged, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<SheetTable> r =
        tabulate_delimited_text(testing::bytes_of(c.csv), {.padding_cells = c.limit});
    EXPECT_EQ(!r[0].skipped, c.kept) << c.limit << ": " << c.csv;
  }
}

TEST(DelimitedText, ReadsInChunksAsItWouldWhole) {
  // Long texts whose chunks end inside characters: surrogate pairs in UTF-16, sequences in
  // UTF-8 with a byte order mark and faults in it; every form gives the UTF-8 reading.
  std::string utf8 = "name;note\nxx;";  // the emoji run starts on an odd UTF-16 unit
  for (int i = 0; i < 40'000; ++i) utf8 += "\xF0\x9F\x98\x80";
  utf8 += '\n';
  for (int i = 0; utf8.size() < 400'000; ++i)
    utf8 += fmt::format("{};caf\xC3\xA9 \xF0\x9F\x98\x80{}\n", i, std::string(i % 7, 'x'));
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = static_cast<uint8_t>(utf8[i]);
    // The lead byte gives the length, and the mask keeps its payload: 5, 4 or 3 bits for 2, 3 or 4
    // bytes. This relies on utf8 being built from whole characters.
    size_t n = cp < 0x80 ? 1 : cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
    if (n > 1) cp &= 0x3F >> (n - 1);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its top ten bits give D83D and its low ten DE00.
      units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  auto utf16 = [&](bool little) {
    Bytes out = little ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
    for (char16_t u : units) {
      uint8_t hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u);
      out.push_back(little ? lo : hi);
      out.push_back(little ? hi : lo);
    }
    return out;
  };
  const SheetTable expected = tabulate_delimited_text(testing::bytes_of(utf8))[0];
  EXPECT_EQ(expected.cols, 2u);
  for (const Bytes& bytes : {utf16(true), utf16(false), testing::bytes_of("\xEF\xBB\xBF" + utf8)}) {
    EXPECT_TRUE(decode_text_bytes(bytes) == utf8);
    SheetTable t = tabulate_delimited_text(bytes)[0];
    EXPECT_TRUE(t.text == expected.text);
    EXPECT_EQ(t.header, expected.header);
  }

  // Not UTF-8 after its mark: each fault becomes U+FFFD exactly as in one reading of the whole.
  std::mt19937 random(7);
  std::string faulty;
  // A cut-off sequence may meet a lone continuation byte that completes it, E2 82 then 80 for
  // example, so the outcome depends on neighbours and can't be judged part by part.
  const std::vector<std::string> parts = {
      "a",    ",",        "\n",       "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\x80", "\xE2\x82", "\xF0\x9F", "\xFF",     "\xC3"};
  while (faulty.size() < 1'000'000) faulty += parts[random() % parts.size()];
  // (One mark is dropped before the test for UTF-8; the second one chooses UTF-8 again.)
  EXPECT_TRUE(decode_text_bytes(testing::bytes_of("\xEF\xBB\xBF\xEF\xBB\xBF" + faulty)) ==
              json::utf8_lossy(faulty));
}

TEST(DelimitedText, AStreamedTableWritesTheSameTextInPiecesAsOftenAsAsked) {
  std::string csv = "id,note\n";
  for (int i = 0; csv.size() < 300'000; ++i)
    csv += fmt::format("{},\"a, \"\"b\"\"\nc\"{}\n", i, i % 3 ? "" : ",x");
  const Bytes bytes = testing::bytes_of(csv);
  const SheetTable whole = tabulate_delimited_text(bytes)[0];
  const SheetTable streamed = tabulate_delimited_stream(bytes)[0];
  EXPECT_TRUE(streamed.text.empty());
  ASSERT_TRUE(streamed.streamed);
  EXPECT_EQ(streamed.streamed->size, whole.text.size());
  EXPECT_EQ(streamed.header, whole.header);
  EXPECT_EQ(std::make_pair(streamed.rows, streamed.cols), std::make_pair(whole.rows, whole.cols));
  // Writing twice shows that write starts from the beginning when called again; more than two
  // pieces shows the text is not handed over whole.
  for (int round = 0; round < 2; ++round) {
    std::string text;
    size_t pieces = 0;
    streamed.streamed->write([&](std::string_view piece) {
      ++pieces;
      text += piece;
    });
    EXPECT_GT(pieces, 2u);
    EXPECT_TRUE(text == whole.text);
  }
}

TEST(DelimitedText, SniffsTheDelimiterOfTheFirstNonBlankLine) {
  // The most frequent candidate wins and a comma wins ties: three semicolons against three commas
  // give a comma, four against three a semicolon. Lines of spaces alone count as blank.
  std::vector<std::pair<std::string, char>> cases = {
      {"a;b;c;d,e,f,g", ','}, {"a;b;c;d;e,f,g,h", ';'}, {"\n  \r\na|b|c,d", '|'},
      {"a\tb,c", ','},        {"a\tb\tc,d", '\t'},      {"", ','},
      {"plain", ','},         {"a|b;c;d", ';'}};
  for (const auto& [text, delimiter] : cases) EXPECT_EQ(sniff_delimiter(text), delimiter) << text;
}

TEST(DelimitedText, DecodesUtf8Utf16AndWindows1252) {
  EXPECT_EQ(decode_text_bytes(testing::bytes_of("\xEF\xBB\xBF"
                                                "caf\xC3\xA9")),
            "caf\xC3\xA9");
  EXPECT_EQ(decode_text_bytes(Bytes{0xFF, 0xFE, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}),
            "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_text_bytes(Bytes{0xFE, 0xFF, 0, 'h', 0, 'i'}), "hi");
  EXPECT_EQ(decode_text_bytes(Bytes{'h', 0, 'i', 0}),
            std::string("h\0i\0", 4));  // no mark: no UTF-16
  // 80 is the euro sign in windows-1252; 81 has no character there and passes through as U+0081.
  EXPECT_EQ(decode_text_bytes(Bytes{'c', 'a', 'f', 0xE9, ' ', 0x80, 0x81}),
            "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81");
  // Two faults, two U+FFFD: a high surrogate with no partner, then a single byte that can't fill a
  // unit.
  EXPECT_EQ(decode_text_bytes(Bytes{0xFF, 0xFE, 0x00, 0xD8, 'a'}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DelimitedText, QuotesFieldsAsRfc4180) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},   {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out);
}

TEST(Uploads, TellTabularFilesAndWorkbooksByTypeOrName) {
  // Either the type or the name is enough, with the letter case of the extension ignored, and a
  // workbook counts as tabular too.
  EXPECT_TRUE(is_workbook_upload("application/octet-stream", "Report.XLSX"));
  EXPECT_TRUE(is_tabular_upload("application/octet-stream", "Report.XLSX"));
  EXPECT_TRUE(is_workbook_upload(kXlsxMimeType, "data"));
  EXPECT_TRUE(is_tabular_upload("text/csv", "data"));
  EXPECT_FALSE(is_workbook_upload("text/csv", "data.csv"));
  EXPECT_TRUE(is_tabular_upload("text/plain", "data.TSV"));
  EXPECT_FALSE(is_tabular_upload("application/pdf", "scan.pdf"));
}

TEST(PageWindows, CutsPagesIntoOverlappingWindows) {
  using W = std::vector<PageWindow>;
  // Windows hold zero-based first and last pages and advance by chunk less overlap: 10 pages by 4
  // with overlap 1 step by 3 and end once page 9 is covered.
  EXPECT_EQ(check_chunk_config(10, 4, 1), (W{{0, 3}, {3, 6}, {6, 9}}));
  EXPECT_EQ(check_chunk_config(10, 4, 0), (W{{0, 3}, {4, 7}, {8, 9}}));
  EXPECT_EQ(check_chunk_config(3, 20, 0), (W{{0, 2}}));
  EXPECT_EQ(check_chunk_config(4, 3, 2), (W{{0, 2}, {1, 3}}));
  // No pages means no windows, even with a chunk size of zero, which is an error when there are
  // pages.
  EXPECT_EQ(check_chunk_config(0, 0, 0), W{});
  // An overlap equal to the chunk would advance by zero pages, so it is refused like an empty
  // chunk.
  for (auto [chunk, overlap, text] : std::vector<std::tuple<uint32_t, uint32_t, std::string>>{
           {0, 0, "invalid chunk config: chunk_pages must be greater than zero"},
           {4, 4, "invalid chunk config: overlap_pages must be smaller than chunk_pages"}}) {
    try {
      check_chunk_config(10, chunk, overlap);
      ADD_FAILURE();
    } catch (const ProcessingError& e) {
      EXPECT_EQ(e.kind(), ProcessingErrorKind::InvalidChunkConfig);
      EXPECT_EQ(e.what(), text);
    }
  }
}

}  // namespace
}  // namespace norva::processing
