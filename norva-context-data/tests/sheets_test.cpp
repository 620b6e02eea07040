// Sheet tables for context data: numeric texts, the suggested header row, column naming, the
// step run under the import limits, named sheets and previews.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-context-data/src/sheets.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"

namespace norva::context_data {
namespace {

using processing::TableRow;
using processing::TableSheet;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<ImportStep> steps_of(std::string_view json) {
  return processing::parse_import_steps(json);
}

TEST(LooksNumeric, NumbersOnceSymbolsAndSpacesAreGone) {
  const std::pair<const char*, bool> cases[] = {
      {"$1,250.00", true}, {"12 %", true},       {"-3.5e2", true}, {"0x1F", true},
      {" 1 000 ", true},   {"1\u00a0000", true}, {".5", true},     {"5.", true},
      {"0b101", true},     {"0o17", true},       {"0x+ff", true},  {"1e-400", true},
      {"N/A", false},      {"12-31", false},     {"0x", false},    {"0x+", false},
      {"0x-1", false},     {"1.2.3", false},     {"", false},      {" $ ", false},
      {"inf", false},      {"NaN", false},       {"1e400", false}, {"0x1ffffffffffffffff", false},
      {"e5", false},       {".", false},         {"0b102", false}, {"1e", false},
  };
  for (const auto& [text, numeric] : cases) EXPECT_EQ(looks_numeric(text), numeric) << text;
}

TableRow row(std::initializer_list<const char*> cells) {
  TableRow out;
  for (const char* c : cells) {
    if (c == nullptr) {
      out.emplace_back();
    } else {
      out.emplace_back(c);
    }
  }
  return out;
}

TEST(SheetTables, HeaderRowSuggestedColumnsNamedAndDataRowsKept) {
  // A title row, a blank row, the header (with a blank and repeated names), two data rows with
  // an empty row between them.
  TableSheet sheet{"Loans",
                   {row({"Rate sheet for 2024"}),
                    {},
                    row({"id", nullptr, "id", " id_2 ", "id"}),
                    row({"1", "2", "3"}),
                    {},
                    row({nullptr, nullptr, nullptr, nullptr, "x", "y"})}};
  EXPECT_EQ(suggest_header_row(sheet.rows), 3u);
  SheetTable table = build_sheet_table(sheet, std::nullopt);
  EXPECT_EQ(table.header_row, 3u);
  EXPECT_EQ(table.table.columns,
            (std::vector<std::string>{"id", "Column_2", "id_2", "id_2_2", "id_3", "Column_6"}));
  ASSERT_EQ(table.row_count, 2u);
  EXPECT_EQ(table.table.row_numbers, (std::vector<uint64_t>{4, 6}));
  EXPECT_EQ(table.table.rows[0].size(), 6u);
  EXPECT_EQ(table.table.rows[1][5], "y");

  // A given header row is used where it fits the sheet; 0 or one past the rows is suggested.
  EXPECT_EQ(build_sheet_table(sheet, 4).header_row, 4u);
  EXPECT_EQ(build_sheet_table(sheet, 6).header_row, 6u);
  EXPECT_EQ(build_sheet_table(sheet, 7).header_row, 3u);
  EXPECT_EQ(build_sheet_table(sheet, 0).header_row, 3u);
  EXPECT_EQ(build_sheet_table(TableSheet{"Empty", {}}, 5).header_row, 1u);

  // Numbers alone make no header: the first row as full as the fullest is taken.
  EXPECT_EQ(suggest_header_row(std::vector<TableRow>{row({"1"}), row({"1", "2"}), row({"3", "4"})}),
            2u);
  EXPECT_EQ(suggest_header_row(std::vector<TableRow>{{}, {}}), 1u);
}

SheetTable table_of(std::vector<std::string> columns, std::vector<TableRow> rows) {
  SheetTable t;
  t.name = "Sheet1";
  t.table.columns = std::move(columns);
  for (size_t i = 0; i < rows.size(); ++i) t.table.row_numbers.push_back(i + 2);
  t.table.rows = std::move(rows);
  return t;
}

std::string failure(std::variant<StepRun, std::string> ran) {
  if (auto* text = std::get_if<std::string>(&ran)) return *text;
  return "ran";
}

TEST(StepRun, StepsRunInOrderUnderTheLimits) {
  SheetTable t = table_of({"a", "b"}, {row({"x", " 1 "}), row({nullptr, "2"})});
  auto ran = run_import_steps(t, steps_of(R"([{"op":"fillDown","column":"a"},{"op":"trim"}])"));
  ASSERT_TRUE(std::holds_alternative<StepRun>(ran));
  const StepRun& run = std::get<StepRun>(ran);
  EXPECT_EQ(run.table.table.rows[1][0], "x");
  EXPECT_EQ(run.table.table.rows[0][1], "1");
  ASSERT_EQ(run.reports.size(), 2u);
  EXPECT_EQ(json::to_json(run.reports[1]),
            R"({"op":"trim","column":"","changed":1,"unmatched":0,"examples":[]})");

  // No steps: the table as it was, its row count set.
  t.row_count = 0;
  auto none = run_import_steps(t, {});
  EXPECT_EQ(std::get<StepRun>(none).table.row_count, 2u);
  EXPECT_TRUE(std::get<StepRun>(none).reports.empty());

  // 50 steps run; 51 are refused before the first.
  std::string steps = "[";
  for (int i = 0; i < 50; ++i)
    steps += std::string(i ? "," : "") + R"({"op":"fillDown","column":"a"})";
  auto fifty = run_import_steps(t, steps_of(steps + "]"));
  EXPECT_EQ(std::get<StepRun>(fifty).reports.size(), 50u);
}

TEST(StepRun, AFailingStepOrLimitNamesTheStepAndDropsTheReports) {
  SheetTable t = table_of({"a", "b"}, {row({"x", "05/03/2024"})});
  std::string fifty_one = "[";
  for (int i = 0; i < 51; ++i) fifty_one += std::string(i ? "," : "") + R"({"op":"trim"})";
  EXPECT_EQ(failure(run_import_steps(t, steps_of(fifty_one + "]"))),
            "at most 50 steps can run on one import");
  EXPECT_EQ(failure(run_import_steps(
                t, steps_of(R"([{"op":"trim"},{"op":"fillDown","column":"a"},)"
                            R"({"op":"parseDates","column":"b","format":"MM/YYYY"}])"))),
            "Step 3 (parseDates): the date format \"MM/YYYY\" needs a year, a month and a day");
  EXPECT_EQ(failure(run_import_steps(t, steps_of(R"([{"op":"fillDown","column":"z"}])"))),
            "Step 1 (fillDown): there is no column \"z\"; the columns are a, b");

  // A split that passes 16384 columns fails after the step.
  std::vector<std::string> columns;
  for (int i = 0; i < 16384; ++i) columns.push_back(fmt::format("c{}", i));
  SheetTable wide = table_of(columns, {TableRow(16384)});
  EXPECT_EQ(
      failure(run_import_steps(
          wide,
          steps_of(R"([{"op":"splitColumn","column":"c0","separator":",","into":["c0","n"]}])"))),
      "Step 1 (splitColumn): the sheet would have more than 16384 columns");
  wide.table.columns.pop_back();
  for (TableRow& r : wide.table.rows) r.pop_back();
  EXPECT_EQ(
      failure(run_import_steps(
          wide,
          steps_of(R"([{"op":"splitColumn","column":"c0","separator":",","into":["c0","n"]}])"))),
      "ran");
}

TEST(NamedSheets, ExactNamesAndPinnedHeaderRows) {
  const std::vector<uint8_t> csv = bytes_of("title\nid,amount\n1,2\n");
  EXPECT_TRUE(read_named_sheet(csv, "data.txt", "Sheet1", std::nullopt));
  EXPECT_FALSE(read_named_sheet(csv, "data.txt", "sheet1", std::nullopt));
  EXPECT_EQ(read_named_sheet(csv, "data.txt", "Sheet1", std::nullopt)->header_row, 2u);

  // A pin beyond the sheet's rows falls back to the suggested row; another sheet's pin is not
  // this one's.
  SheetList list = preview_sheets(csv, "data.csv", 10, SheetPin{"Sheet1", 9});
  ASSERT_EQ(list.sheets.size(), 1u);
  EXPECT_EQ(list.sheets[0].header_row, 2u);
  EXPECT_EQ(preview_sheets(csv, "data.csv", 10, SheetPin{"Sheet1", 1}).sheets[0].header_row, 1u);
  EXPECT_EQ(preview_sheets(csv, "data.csv", 10, SheetPin{"Other", 1}).sheets[0].header_row, 2u);
  EXPECT_EQ(
      json::to_json(list),
      R"({"sheetNames":["Sheet1"],"sheets":[{"name":"Sheet1","columns":["id","amount"],)"
      R"("sampleRows":[{"amount":"2","id":"1"}],"totalRows":1,"suggestedKeyColumns":["id","amount"],)"
      R"("headerRow":2}]})");
  EXPECT_EQ(first_missing_column(std::vector<std::string>{"id", "x", "y"}, list.sheets[0].columns),
            "x");
}

TEST(ScanSheet, LimitsHeldWhileReadingCountOnlyTheRowsBelowTheHeader) {
  // Two title rows above a header, then 4 rows of 3 columns: 12 cells, 4 bytes of text each row.
  const std::vector<uint8_t> csv =
      bytes_of("title\nmore title words\nid,a,b\n1,x,yy\n2,x,yy\n3,x,yy\n4,x,yy\n");
  auto scan = [&](std::optional<uint64_t> header, ImportLimits limits) {
    processing::SheetRowReader rows = processing::SheetRowReader::delimited(csv);
    return scan_sheet(rows, header, limits);
  };
  auto refusal = [&](std::optional<uint64_t> header, ImportLimits limits) -> std::string {
    try {
      scan(header, limits);
      return "read";
    } catch (const processing::TableReadError& e) {
      EXPECT_EQ(e.kind(), processing::TableReadErrorKind::Limit);
      return e.what();
    }
  };
  const SheetScan whole = scan(std::nullopt, {12, 16});
  EXPECT_EQ(whole.header_row, 3u);
  EXPECT_EQ(whole.columns, (std::vector<std::string>{"id", "a", "b"}));
  EXPECT_EQ(whole.data_rows, 4u);
  EXPECT_EQ(whole.data_text, 16u);
  EXPECT_EQ(refusal(std::nullopt, {11, 16}), "the sheet would have more than 11 cells");
  EXPECT_EQ(refusal(std::nullopt, {12, 15}), "the sheet would grow past 256 MB of text");
  // Read from the first row as header, the title rows' width counts and the rows below them do.
  EXPECT_EQ(refusal(1, {12, 100}), "the sheet would have more than 12 cells");
  EXPECT_EQ(scan(1, {18, 100}).data_rows, 6u);
  // A header row past the sheet's end is the suggested one, limits and all.
  EXPECT_EQ(scan(99, {12, 16}).header_row, 3u);
  EXPECT_EQ(refusal(99, {11, 16}), "the sheet would have more than 11 cells");
}

}  // namespace
}  // namespace norva::context_data
