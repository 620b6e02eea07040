#include "norva-processing/src/tabular.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "norva-processing/src/error.hpp"
#include "norva-processing/src/page_windows.hpp"
#include "norva-processing/tests/workbook_fixture.hpp"

namespace norva::processing {
namespace {

using testing::Bytes;
using testing::make_xlsx;
using testing::sheet_xml;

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

  Bytes disordered = make_xlsx({{"S", sheet_xml("<row r=\"5\"><c r=\"A5\"><v>1</v></c></row><row "
                                                "r=\"2\"><c r=\"A2\"><v>1</v></c></row>")}});
  expect_refusal([&] { check_workbook_limits(disordered); }, xlsx::Refusal::RowOrder);
}

TEST(DelimitedText, DecodesSniffsAndPadsRaggedRecords) {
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

TEST(DelimitedText, SniffsTheDelimiterOfTheFirstNonBlankLine) {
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
  EXPECT_EQ(decode_text_bytes(Bytes{'c', 'a', 'f', 0xE9, ' ', 0x80, 0x81}),
            "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81");
  EXPECT_EQ(decode_text_bytes(Bytes{0xFF, 0xFE, 0x00, 0xD8, 'a'}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DelimitedText, QuotesFieldsAsRfc4180) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},   {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out);
}

TEST(Uploads, TellTabularFilesAndWorkbooksByTypeOrName) {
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
  EXPECT_EQ(check_chunk_config(10, 4, 1), (W{{0, 3}, {3, 6}, {6, 9}}));
  EXPECT_EQ(check_chunk_config(10, 4, 0), (W{{0, 3}, {4, 7}, {8, 9}}));
  EXPECT_EQ(check_chunk_config(3, 20, 0), (W{{0, 2}}));
  EXPECT_EQ(check_chunk_config(4, 3, 2), (W{{0, 2}, {1, 3}}));
  EXPECT_EQ(check_chunk_config(0, 0, 0), W{});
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
