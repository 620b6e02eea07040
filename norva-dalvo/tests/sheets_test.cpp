// The sheets module through the script run on a real workspace whose uploads are staged (and
// exploded into their sheets) by the notebook's own staging: the workbook list, choosing a
// workbook by id or name and a sheet by name or index, and every message of `read`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-dalvo/src/modules/xlsx.hpp"
#include "norva-dalvo/tests/vocab_fixture.hpp"

namespace norva::dalvo {
namespace {

using testing::VocabTest;

// insert_artifact gets this through .data() as a C string, which holds because the view covers a
// whole null-terminated literal.
constexpr std::string_view kXlsxMime =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

class SheetsTest : public VocabTest {
 protected:
  // Stages a workbook of the described sheets (the write module's layout).
  std::string stage_workbook(std::string_view name, std::string_view description) {
    // The vector has to be a local that outlives the call, since stage is handed a view over its
    // bytes.
    const std::vector<uint8_t> bytes = render_xlsx_workbook(json::parse(description));
    return stage(name, kXlsxMime,
                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // The two sheets hold different cells, so an answer tells which one was read: Summary is index 0
  // and Data is index 1. Answers the id of the upload.
  std::string book() {
    return stage_workbook("book.xlsx", R"({"sheets": [
        {"name": "Summary", "rows": [["total", 12]]},
        {"name": "Data", "rows": [["a", 1], ["b", 2]]}]})");
  }
};

TEST_F(SheetsTest, ANotebookWithoutSpreadsheets) {
  // A PDF is staged so that the notebook does have an upload; the empty list then shows that
  // uploads of other kinds are left out.
  stage("scan.pdf", "application/pdf", "%PDF-1.7\n");
  EXPECT_EQ(run("norva.notebook.sheets.list()").value, "[]");
  // With no spreadsheet the list answers empty, while a read fails.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read(sheet = "Summary"))"),
            "norva.notebook.sheets.read: this notebook has no uploaded spreadsheet. Upload an "
            ".xlsx or .csv, or list the sheets to see what is there.");
}

TEST_F(SheetsTest, ASheetIsChosenByNameInAnyCaseThenByIndex) {
  const std::string id = book();
  // The comprehension keeps just the fields compared here; its tuples come back as JSON arrays.
  EXPECT_EQ(run("[(w[\"file\"], w[\"fileName\"], [(s[\"name\"], s[\"index\"]) for s in "
                "w[\"sheets\"]]) for w in norva.notebook.sheets.list()]")
                .value,
            fmt::format(R"([["{}","book.xlsx",[["Summary",0],["Data",1]]]])", id));
  // Both spellings match Summary whatever their case. No sheet is called "1", so that one is taken
  // as an index and answers Data, its rows joined by line breaks. With a single workbook in the
  // notebook, `file` can be left out.
  EXPECT_EQ(run(R"([norva.notebook.sheets.read(sheet = "summary"), read_sheet(sheet = "SUMMARY"),
                    norva.notebook.sheets.read(sheet = "1")])")
                .value,
            R"(["total,12","total,12","a,1\nb,2"])");
  // Two sheets have indexes 0 and 1, so "2" is neither a name nor an index, and the message lists
  // the names in workbook order.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read(sheet = "2"))"),
            "norva.notebook.sheets.read: \"book.xlsx\" has no sheet \"2\" \u2014 it has: Summary, "
            "Data.");
  // A sheet named like an index is found by its name first.
  stage_workbook("numbers.xlsx", R"({"sheets": [{"name": "Other", "rows": [["x"]]},
                                               {"name": "0", "rows": [["zero"]]}]})");
  // The sheet named "0" stands at index 1, so "zero" proves the name won; a lookup by index would
  // have answered "x". A second workbook is staged by now, hence the `file` argument.
  EXPECT_EQ(run(R"(norva.notebook.sheets.read(sheet = "0", file = "numbers.xlsx"))").value,
            R"("zero")");
  // Sheet and file are accepted by keyword alone.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read("Summary"))"),
            "norva.notebook.sheets.read: got 1 positional arguments, want at most 0");
  // An index has to be passed as text: the integer 0 is refused by its type before any lookup.
  EXPECT_EQ(failure("norva.notebook.sheets.read(sheet = 0)"),
            "norva.notebook.sheets.read: for parameter sheet: got int, want string");
}

TEST_F(SheetsTest, AWorkbookIsChosenByIdThenByNameAndMustBeOne) {
  // Two uploads under one name, with different cells, so that the reads below can tell them apart.
  const std::string first = stage_workbook("rates.xlsx", R"({"rows": [["old"]]})");
  const std::string second = stage_workbook("rates.xlsx", R"({"rows": [["new"]]})");
  stage("fees.csv", "text/csv", "fee\n25\n");
  // File names match in any case, so both uploads qualify. The message repeats the name as the
  // script spelled it and gives the ids in upload order.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read(sheet = "0", file = "RATES.XLSX"))"),
            fmt::format("norva.notebook.sheets.read: 2 uploaded spreadsheets are called "
                        "\"RATES.XLSX\" \u2014 a re-upload keeps the name, so it does not identify "
                        "one. Pass a file id instead: {}, {}.",
                        first, second));
  // An id settles what the shared name could not: the second upload answers "new".
  EXPECT_EQ(
      run(fmt::format(R"(norva.notebook.sheets.read(sheet = "0", file = "{}"))", second)).value,
      R"("new")");
  // A CSV counts as a spreadsheet with one sheet called Sheet1. Its final line break is not part
  // of the answer.
  EXPECT_EQ(run(R"(norva.notebook.sheets.read(sheet = "Sheet1", file = "Fees.CSV"))").value,
            R"("fee\n25")");
  // The names are listed once per upload, so the duplicate appears twice.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read(sheet = "0", file = "loans.xlsx"))"),
            "norva.notebook.sheets.read: no uploaded spreadsheet called \"loans.xlsx\" \u2014 this "
            "notebook has: rates.xlsx, rates.xlsx, fees.csv.");
  // Without `file`, more than one spreadsheet is refused even though each has a sheet at index 0.
  // The message opens with the global's own name, read_sheet.
  EXPECT_EQ(failure(R"(read_sheet(sheet = "0"))"),
            "read_sheet: this notebook has 3 spreadsheets (rates.xlsx, rates.xlsx, fees.csv), so "
            "`file=` is required \u2014 reading the wrong one would answer with the wrong data.");
}

TEST_F(SheetsTest, UnreadableIndexesAndMissingRows) {
  // The text file must not appear in the list below, which has exactly three entries.
  stage("notes.txt", "text/plain", "hello");
  // Inserts an upload and its manifest directly, bypassing staging, so that the manifest can hold
  // whatever a case needs. The manifest is tied to the upload by its parent id. No sheet contents
  // are inserted.
  const auto upload = [&](std::string id, std::string name, std::string_view manifest) {
    insert_artifact(id, "uploaded-file", kXlsxMime.data(), std::nullopt, "PK",
                    {{"name", std::move(name)}});
    insert_artifact(id + ":xlsx-manifest", "xlsx-manifest", "application/json", id, manifest);
  };
  // Valid JSON, but without the "sheets" key.
  upload("u-keys", "keys.xlsx", R"({"tabs": []})");
  // Not JSON at all: parsing stops at the character after the brace, which is the column 2 of the
  // messages below.
  upload("u-bad", "bad.xlsx", "{not json");
  // One complete entry, one without an index and one without a name.
  upload("u-gone", "gone.xlsx", R"({"sheets": [{"name": "Lost", "index": 0, "rows": 3},
                                                {"name": "NoIndex"}, {"index": 1}]})");
  // A broken manifest does not fail the list: its workbook is still shown, with an error and no
  // sheets. The incomplete entries of gone.xlsx are counted too, giving 3 and no error.
  EXPECT_EQ(run("[(w[\"fileName\"], w.get(\"error\"), len(w[\"sheets\"])) for w in "
                "norva.notebook.sheets.list()]")
                .value,
            R"([["keys.xlsx","the spreadsheet index for \"keys.xlsx\" does not list its )"
            R"(worksheets. Re-upload the file.",0],)"
            R"(["bad.xlsx","the spreadsheet index for \"bad.xlsx\" is unreadable (key must be )"
            R"(a string at line 1 column 2). Re-upload the file.",0],)"
            R"(["gone.xlsx",null,3]])");
  // The entry is passed on with its "rows" count, its keys sorted in the JSON.
  EXPECT_EQ(run(R"(norva.notebook.sheets.list()[2]["sheets"][0])").value,
            R"({"index":0,"name":"Lost","rows":3})");
  // Reading reports the same text that the list gave as the workbook's error.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read(sheet = "x", file = "bad.xlsx"))"),
            "norva.notebook.sheets.read: the spreadsheet index for \"bad.xlsx\" is unreadable "
            "(key must be a string at line 1 column 2). Re-upload the file.");
  // The manifest promises 3 rows but nothing was stored for the sheet, so the lookup succeeds and
  // the read fails. The file is chosen by id here, yet the message shows its name.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read(sheet = "lost", file = "u-gone"))"),
            "norva.notebook.sheets.read: sheet \"lost\" of \"gone.xlsx\" has no stored rows.");
  // A sheet found by name must have an index; the names listed are the text ones.
  EXPECT_EQ(failure(R"(norva.notebook.sheets.read(sheet = "noindex", file = "gone.xlsx"))"),
            "norva.notebook.sheets.read: \"gone.xlsx\" has no sheet \"noindex\" \u2014 it has: "
            "Lost, NoIndex.");
}

}  // namespace
}  // namespace norva::dalvo
