/*
 * Checks the import steps that clean up a table: how they are read from JSON, applied to a sheet
 * and written back. Most cases build a small sheet, parse one step, apply it and compare the
 * changed rows and the report as text. A step edits the sheet in place and returns either a report
 * or a refusal message, so the sheet has to be inspected after the call. Other tests cover the
 * limits on growth and on examples, the exact reader messages with their positions, and a written
 * form that must survive being read again.
 */
#include "norva-processing/src/import_steps.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"

namespace norva::processing {
namespace {

// StepRows written with nullptr for an absent cell.
using StepRows = std::vector<std::vector<const char*>>;

// Builds a sheet from literal cells, where a null pointer becomes an absent cell and stays
// distinct from empty or blank text. Rows and row numbers are filled in step, since rows_text
// pairs them by index.
ImportSheet sheet_of(std::vector<std::string> columns, const StepRows& rows) {
  ImportSheet sheet;
  sheet.columns = std::move(columns);
  for (size_t i = 0; i < rows.size(); ++i) {
    ImportRow row;
    for (const char* cell : rows[i]) row.push_back(cell ? ImportCell(cell) : std::nullopt);
    sheet.rows.push_back(std::move(row));
    sheet.row_numbers.push_back(i + 2);  // row 1 holds the header
  }
  return sheet;
}

// Writes a sheet on one line so that a whole result compares as one string. Brackets make spaces
// visible and "-" marks an absent cell: a row numbered 2 with an absent cell and a single space
// gives "2:-[ ] ". The space after each row is part of the expected texts.
std::string rows_text(const ImportSheet& sheet) {
  std::string out;
  for (size_t i = 0; i < sheet.rows.size(); ++i) {
    out += fmt::format("{}:", sheet.row_numbers[i]);
    for (const ImportCell& c : sheet.rows[i]) out += c ? fmt::format("[{}]", *c) : "-";
    out += ' ';
  }
  return out;
}

// The parser takes only a list of steps, so the single step is wrapped in one. A step that can't
// be read throws from here and not from apply_import_step.
ImportStep step_of(std::string_view json) {
  std::vector<ImportStep> steps = parse_import_steps(fmt::format("[{}]", json));
  EXPECT_EQ(steps.size(), 1u);
  return steps.front();
}

// One row of the step table: the input sheet and step, then either the expected rows and report or
// the expected refusal.
struct StepCase {
  const char* name;
  const char* step;
  std::vector<std::string> columns;
  StepRows rows;
  // After a successful step: the rows as rows_text writes them, and the report's JSON.
  const char* rows_after;
  const char* report;
  // When this is set, rows_after and report aren't compared, which is why the refused cases leave
  // them empty.
  const char* error = nullptr;  // the message of a refused step instead
};

// Blank cells, absent or only spaces, are filled from above with the text as it stands, so "x "
// keeps its space. Row conditions compare untrimmed text: " N/A" survives equals "N/A", and an
// absent cell equals nothing. An empty of false or an equals of null counts as not given. Split
// lines are trimmed and blank ones dropped; the new rows share the source row's number, and a row
// counts as changed only when it yields several, so "  x  " is trimmed but not counted.
TEST(ImportSteps, ApplyEachStep) {
  const std::string hundred(100, 'x');
  // A cell without the separator stays in the first new column and is reported as unmatched;
  // absent cells aren't. Dates already in the target form count as neither changed nor unmatched.
  // Two-digit years turn at 69: 68 gives 2068 and 69 gives 1969. Serial days count from 1 for
  // 1900-01-01, but that system has a 29 February 1900 that never existed, so 59 is 28 February,
  // 60 is refused and 61 is 1 March. Fractions are times of day: 45000.75 gives the same date as
  // 45000.
  const StepCase cases[] = {
      {"fill down leaves leading blanks and copies untrimmed text",
       R"({"op":"fillDown","column":"A"})",
       {"A"},
       {{nullptr}, {" "}, {"x "}, {nullptr}, {"  "}, {"y"}, {nullptr}},
       "2:- 3:[ ] 4:[x ] 5:[x ] 6:[x ] 7:[y] 8:[y] ",
       R"({"op":"fillDown","column":"A","changed":3,"unmatched":0,"examples":[]})"},
      {"drop rows: empty false is no condition",
       R"({"op":"dropRows","column":"A","empty":false,"equals":"N/A"})",
       {"A"},
       {{"N/A"}, {" N/A"}, {nullptr}, {"b"}},
       "3:[ N/A] 4:- 5:[b] ",
       R"({"op":"dropRows","column":"A","changed":1,"unmatched":0,"examples":[]})"},
      {"drop rows equal to one space only",
       R"({"op":"dropRows","column":"A","equals":" "})",
       {"A"},
       {{" "}, {"  "}, {nullptr}},
       "3:[  ] 4:- ",
       R"({"op":"dropRows","column":"A","changed":1,"unmatched":0,"examples":[]})"},
      {"drop empty rows: blank and absent, not text",
       R"({"op":"dropRows","column":"B","empty":true})",
       {"A", "B"},
       {{"1", "   "}, {"2", nullptr}, {"3", " Closed"}},
       "4:[3][ Closed] ",
       R"({"op":"dropRows","column":"B","changed":2,"unmatched":0,"examples":[]})"},
      {"drop rows starting with a text; absent cells never match",
       R"({"op":"dropRows","column":"A","startsWith":"#","equals":null})",
       {"A"},
       {{"#x"}, {nullptr}, {"a#"}},
       "3:- 4:[a#] ",
       R"({"op":"dropRows","column":"A","changed":1,"unmatched":0,"examples":[]})"},
      {"drop rows with two conditions",
       R"({"op":"dropRows","column":"A","empty":true,"equals":"x"})",
       {"A"},
       {},
       "",
       "",
       "give exactly one of empty, equals or startsWith"},
      {"drop rows without a condition",
       R"({"op":"dropRows","column":"A"})",
       {"A"},
       {},
       "",
       "",
       "give exactly one of empty, equals or startsWith"},
      {"drop rows equal to nothing",
       R"({"op":"dropRows","column":"A","equals":""})",
       {"A"},
       {},
       "",
       "",
       "an empty equals or startsWith would match every row; use empty"},
      {"split lines",
       R"({"op":"splitLines","column":"B"})",
       {"A", "B"},
       {{"k", "a\r\n\n b \r\n"}, {"m", "  x  "}, {"n", nullptr}, {"o", "\n \n"}},
       "2:[k][a] 2:[k][b] 3:[m][x] 4:[n]- 5:[o]- ",
       R"({"op":"splitLines","column":"B","changed":1,"unmatched":0,"examples":[]})"},
      {"split a column keeping its own name first",
       R"({"op":"splitColumn","column":"Name","separator":", ","into":["Name","Last"]})",
       {"Name", "Id"},
       {{"Smith, John", "1"}, {"Smith", "2"}, {nullptr, "3"}, {" Lee , ", "4"}},
       "2:[Smith][John][1] 3:[Smith]-[2] 4:--[3] 5:[Lee]-[4] ",
       R"({"op":"splitColumn","column":"Name","changed":2,"unmatched":1,"examples":["row 3: Smith"]})"},
      {"split into an existing column",
       R"({"op":"splitColumn","column":"Name","separator":",","into":["First","Name2"]})",
       {"Name", "Name2"},
       {},
       "",
       "",
       "a column \"Name2\" already exists"},
      {"split with no separator",
       R"({"op":"splitColumn","column":"Name","separator":"","into":["a","b"]})",
       {"Name"},
       {},
       "",
       "",
       "the separator is empty"},
      {"split into one column",
       R"({"op":"splitColumn","column":"Name","separator":",","into":["a"]})",
       {"Name"},
       {},
       "",
       "",
       "into must name exactly two columns"},
      {"split into a blank name",
       R"({"op":"splitColumn","column":"Name","separator":",","into":[" ","b"]})",
       {"Name"},
       {},
       "",
       "",
       "into names an empty column"},
      {"split into one name twice",
       R"({"op":"splitColumn","column":"Name","separator":",","into":["b","b"]})",
       {"Name"},
       {},
       "",
       "",
       "into names the same column twice"},
      {"dates month first, with a time, and a short year",
       R"({"op":"parseDates","column":"D","format":"MM/DD/YYYY"})",
       {"D"},
       {{"01/05/2024"}, {" 01/05/2024 10:30 "}, {"01/05/24"}, {nullptr}, {"13/05/2024"}},
       "2:[2024-01-05] 3:[2024-01-05] 4:[01/05/24] 5:- 6:[13/05/2024] ",
       R"({"op":"parseDates","column":"D","changed":2,"unmatched":2,"examples":["row 4: 01/05/24","row 6: 13/05/2024"]})"},
      {"dates already written stay uncounted",
       R"({"op":"parseDates","column":"D","format":"YYYY-MM-DD"})",
       {"D"},
       {{"2024-01-05"}, {"2024-01-05T10:30:00"}, {"0999-01-05"}},
       "2:[2024-01-05] 3:[2024-01-05] 4:[0999-01-05] ",
       R"({"op":"parseDates","column":"D","changed":1,"unmatched":1,"examples":["row 4: 0999-01-05"]})"},
      {"dates with a two-digit year",
       R"({"op":"parseDates","column":"D","format":"D.M.YY"})",
       {"D"},
       {{"5.3.24"}, {"05.03.68"}, {"5.3.69"}},
       "2:[2024-03-05] 3:[2068-03-05] 4:[1969-03-05] ",
       R"({"op":"parseDates","column":"D","changed":3,"unmatched":0,"examples":[]})"},
      {"serial days of the 1900 date system",
       R"({"op":"parseDates","column":"D","format":"Excel-Serial"})",
       {"D"},
       {{"1"},
        {"59"},
        {"60"},
        {"61"},
        {"45000"},
        {"0.5"},
        {"45000.75"},
        {"2958465"},
        {"2958466"},
        {"x"}},
       "2:[1900-01-01] 3:[1900-02-28] 4:[60] 5:[1900-03-01] 6:[2023-03-15] 7:[0.5] 8:[2023-03-15] "
       "9:[9999-12-31] 10:[2958466] 11:[x] ",
       R"({"op":"parseDates","column":"D","changed":6,"unmatched":4,"examples":["row 4: 60","row 7: 0.5","row 10: 2958466","row 11: x"]})"},
      {"a lower-case format",
       R"({"op":"parseDates","column":"D","format":"yyyy-mm-dd"})",
       {"D"},
       {},
       "",
       "",
       "the date format \"yyyy-mm-dd\" uses \"y\"; use YYYY, YY, MM, M, DD, D and separators, or "
       "excel-serial"},
      {"a format without a day",
       R"({"op":"parseDates","column":"D","format":"MM/YYYY"})",
       {"D"},
       {},
       "",
       "",
       "the date format \"MM/YYYY\" needs a year, a month and a day"},
      {"an empty format",
       R"({"op":"parseDates","column":"D","format":""})",
       {"D"},
       {},
       "",
       "",
       "the date format \"\" needs a year, a month and a day"},
      {"trim every column",
       R"({"op":"trim"})",
       {"A", "B"},
       {{" a ", "b"}, {"\u00a0", nullptr}},
       "2:[a][b] 3:-- ",
       R"({"op":"trim","column":"","changed":2,"unmatched":0,"examples":[]})"},
      {"trim named columns",
       R"({"op":"trim","columns":["B"]})",
       {"A", "B"},
       {{" a ", " b"}},
       "2:[ a ][b] ",
       R"({"op":"trim","column":"B","changed":1,"unmatched":0,"examples":[]})"},
      {"trim a missing column",
       R"({"op":"trim","columns":["A","Z"]})",
       {"A", "B"},
       {},
       "",
       "",
       "there is no column \"Z\"; the columns are A, B"},
      {"a step on a missing column",
       R"({"op":"fillDown","column":"a"})",
       {"A", "B"},
       {},
       "",
       "",
       "there is no column \"a\"; the columns are A, B"},
  };
  for (const StepCase& c : cases) {
    // Adds the case name to a failure message, as all the cases fail on the same source lines.
    SCOPED_TRACE(c.name);
    ImportSheet sheet = sheet_of(c.columns, c.rows);
    // The sheet is changed in place. The result holds a string when the step was refused and a
    // report when it was applied.
    auto result = apply_import_step(sheet, step_of(c.step));
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), c.error);
      continue;
    }
    // The message on the right is evaluated only when the check fails, and then the result does
    // hold a string, so the get can't throw.
    ASSERT_TRUE(std::holds_alternative<ImportStepReport>(result)) << std::get<std::string>(result);
    EXPECT_EQ(rows_text(sheet), c.rows_after);
    // Comparing the JSON covers the counts, the examples and the order of the keys at once.
    EXPECT_EQ(json::to_json(std::get<ImportStepReport>(result)), c.report);
  }
}

TEST(ImportSteps, ExamplesStopAtFiveAndCutLongTexts) {
  StepRows rows;
  // The 79 letters and the accented one make 80 characters but 81 bytes in UTF-8. The expected
  // example keeps all 80, so the cut counts characters and can't split one in the middle.
  const std::string long_text = std::string(79, 'a') + "\u00e9" + "tail" + std::string(16, 'z');
  // Rows hold bare pointers, so long_text has to stay alive until sheet_of has read them.
  rows.push_back({long_text.c_str()});
  for (const char* t : {"b", "c", "d", "e", "f"}) rows.push_back({t});
  ImportSheet sheet = sheet_of({"A"}, rows);
  // None of the texts contains the separator, so all six rows are unmatched.
  auto result = apply_import_step(
      sheet, step_of(R"({"op":"splitColumn","column":"A","separator":"|","into":["A","B"]})"));
  ASSERT_TRUE(std::holds_alternative<ImportStepReport>(result));
  const ImportStepReport& report = std::get<ImportStepReport>(result);
  // The count goes on after the examples stop: six rows are unmatched, but the last one, "f" in
  // row 7, gets no example.
  EXPECT_EQ(report.unmatched, 6u);
  ASSERT_EQ(report.examples.size(), 5u);
  EXPECT_EQ(report.examples[0], "row 2: " + std::string(79, 'a') + "\u00e9\u2026");
  EXPECT_EQ(report.examples[4], "row 6: e");
}

TEST(ImportSteps, SplitLinesRefusesToGrowPastItsLimits) {
  // 10,001 lines over 2,000 columns would make 20,002,000 cells.
  std::vector<std::string> columns;
  for (int i = 0; i < 2000; ++i) columns.push_back(fmt::format("C{}", i));
  std::string lines;
  for (int i = 0; i < 10001; ++i) lines += "x\n";
  // Only the first of the 2,000 cells has text, so the limit must count absent cells too. With
  // 10,000 lines the product would be exactly 20,000,000, which isn't more than the limit.
  StepRows wide(1, std::vector<const char*>(2000, nullptr));
  wide[0][0] = lines.c_str();
  ImportSheet sheet = sheet_of(columns, wide);
  auto result = apply_import_step(sheet, step_of(R"({"op":"splitLines","column":"C0"})"));
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "splitting would make more than 20000000 cells");
  // A refusal comes before the sheet is touched, so the single row is still there.
  EXPECT_EQ(sheet.rows.size(), 1u);

  // 257 copies of a 1 MiB neighbour pass 256 MiB of text.
  const std::string mib(1'048'576, 'm');
  std::string few;
  // Each new row repeats the text of the other columns, so 257 lines would hold 257 * 1,048,576 =
  // 269,484,032 bytes, one copy more than 256 MiB. They make only 514 cells, far below the cell
  // limit, so the text limit is what refuses them.
  for (int i = 0; i < 257; ++i) few += "y\n";
  sheet = sheet_of({"A", "B"}, {{few.c_str(), mib.c_str()}});
  result = apply_import_step(sheet, step_of(R"({"op":"splitLines","column":"A"})"));
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "splitting would grow past 256 MB of text");
  EXPECT_EQ(sheet.rows.size(), 1u);
}

TEST(ImportSteps, ReadingRefusesBadStepsWithTheReaderTexts) {
  // Columns in the messages count from 1. Problems with op are reported where they occur: the
  // second op key ends at column 18. Problems with the other fields are reported at the object's
  // closing brace, so the duplicate column and the null empty both give column 44, not the place
  // of the bad value. A text that isn't a list is refused at column 0.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"op":"fillDown"}])", "missing field `column` at line 1 column 18"},
      {R"([{"op":"splitColumn","column":"a"}])", "missing field `separator` at line 1 column 34"},
      {R"([{"column":"a"}])", "missing field `op` at line 1 column 15"},
      {R"([{"op":"nope","column":"a"}])",
       "unknown variant `nope`, expected one of `fillDown`, `dropRows`, `splitLines`, "
       "`splitColumn`, `parseDates`, `trim` at line 1 column 13"},
      {R"([{"op":"trim","op":"trim"}])", "duplicate field `op` at line 1 column 18"},
      {R"([{"op":"fillDown","column":"a","column":"b"}])",
       "duplicate field `column` at line 1 column 44"},
      {R"([{"op":"dropRows","column":"a","empty":null}])",
       "invalid type: null, expected a boolean at line 1 column 44"},
      {R"([{"op":5}])",
       "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"([null])",
       "invalid type: null, expected internally tagged enum ImportStep at line 1 column 5"},
      {R"({"op":"trim"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"op":"trim"},{"op":"trim","columns":"A"}])",
       "invalid type: string \"A\", expected a sequence at line 1 column 42"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_import_steps(text);
      // Runs only if a bad text was accepted; the loop then goes on with the remaining cases.
      ADD_FAILURE() << "read";
    } catch (const json::Error& e) {
      // The whole message is compared, position included, so a reworded reader text fails here.
      EXPECT_EQ(std::string(e.what()), message);
      // The error shown for invalid steps keeps the reader's message in full and only puts a
      // sentence in front.
      EXPECT_EQ(std::string(steps_invalid_error(e).what()),
                fmt::format("the steps aren't valid: {}", message));
    }
  }
}

TEST(ImportSteps, WrittenFormCarriesEveryKeyAfterTheOp) {
  // The op may come anywhere in its object, even after the fields that depend on it, and the
  // unknown key extra is skipped.
  std::vector<ImportStep> steps = parse_import_steps(
      R"([{"column":"a","op":"dropRows","equals":"x","extra":[1]},{"op":"trim"},
          {"into":["b","c"],"separator":",","op":"splitColumn","column":"a"},
          {"op":"parseDates","format":"excel-serial","column":"d"},
          {"op":"splitLines","column":"e"},{"op":"fillDown","column":"f"}])");
  const std::string written = import_steps_json(steps);
  // The op is written first and the other keys in a fixed order, whatever the input order was.
  // Values left out of the input appear with their defaults: empty as false, startsWith as null
  // and columns as an empty list. The unknown key is gone.
  EXPECT_EQ(written,
            R"([{"op":"dropRows","column":"a","empty":false,"equals":"x","startsWith":null},)"
            R"({"op":"trim","columns":[]},)"
            R"({"op":"splitColumn","column":"a","separator":",","into":["b","c"]},)"
            R"({"op":"parseDates","column":"d","format":"excel-serial"},)"
            R"({"op":"splitLines","column":"e"},{"op":"fillDown","column":"f"}])");
  // Reading the written form and writing it again must change nothing, which also shows that the
  // explicit null and the empty list are accepted on input.
  EXPECT_EQ(import_steps_json(parse_import_steps(written)), written);
  // Steps taken from an already parsed JSON value must give the same result as steps read from
  // text.
  EXPECT_EQ(import_steps_json(import_steps_from_value(json::parse(written))), written);
}

}  // namespace
}  // namespace norva::processing
