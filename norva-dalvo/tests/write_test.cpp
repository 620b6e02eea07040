// norva.write through the script run on a real workspace with the kit's host: the
// references of every artifact (label, name, display, run id), pretty JSON with sorted keys,
// text and file artifacts, the legacy globals, the written artifacts of a run, workbooks read
// back with the processing component's XLSX reader, and PDFs typeset by the real Typst program
// with the `files=` checks that write nothing when they refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "norva-dalvo/src/modules/write.hpp"
#include "norva-dalvo/tests/vocab_fixture.hpp"
#include "norva-json/src/text.hpp"
#include "norva-processing/src/xlsx/workbook.hpp"
#include "norva-processing/src/xlsx/zip_archive.hpp"

namespace norva::dalvo {
namespace {

using testing::VocabTest;
namespace xlsx = processing::xlsx;

// A 2 x 2 PNG.
constexpr std::string_view kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\xc0\x00\xc2\x20\xe2\x3f\x00\x1a\xf3\x03\xfd\x42\x27\x4b\xb0\x00\x00\x00\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

// A workbook read back: each sheet's name and cells ("A1" -> its value as text; texts quoted).
struct ReadBack {
  // Runs parallel to `cells`: the sheet named at position i has its cells at position i there.
  std::vector<std::string> sheet_names;
  // A cell the reader does not report has no key, so comparing whole maps also proves which cells
  // are blank.
  std::vector<std::map<std::string, std::string>> cells;
  // Raw XML, kept because cell styles are not among the values collected from the reader.
  std::string first_sheet_xml;
  std::string styles_xml;
};

// Turns the cells that read_sheet reports into entries of the caller's map. It holds references to
// the workbook and the map, so both must outlive it.
class CellCollector final : public xlsx::SheetVisitor {
 public:
  CellCollector(xlsx::Workbook& workbook, std::map<std::string, std::string>& out)
      : workbook_(workbook), out_(out) {}
  // Row and column count from zero: row 1, column 0 becomes "A2". The single letter covers columns
  // 0 to 25, which bounds the sheets these tests may read back.
  bool cell(uint32_t row, uint32_t col, const xlsx::Cell& value) override {
    const std::string ref = fmt::format("{}{}", static_cast<char>('A' + col), row + 1);
    switch (value.kind) {
      case xlsx::Cell::Kind::Int: out_[ref] = std::to_string(value.integer); break;
      case xlsx::Cell::Kind::Float: out_[ref] = fmt::format("{}", value.number); break;
      case xlsx::Cell::Kind::Bool: out_[ref] = value.boolean ? "TRUE" : "FALSE"; break;
      // A shared string is stored as an index into the workbook's string table, so the text has to
      // be fetched from there.
      case xlsx::Cell::Kind::SharedString:
        out_[ref] = json::debug_quoted(workbook_.shared_strings().at(value.shared));
        break;
      // Texts are quoted so that the text "7" cannot be mistaken for the number 7.
      case xlsx::Cell::Kind::String: out_[ref] = json::debug_quoted(value.text); break;
      // Any other kind leaves a mark that no expectation contains, so it fails the comparison
      // instead of vanishing.
      default: out_[ref] = "?"; break;
    }
    return true;
  }

 private:
  xlsx::Workbook& workbook_;
  std::map<std::string, std::string>& out_;
};

// Looks the entry up by its exact stored name and answers its content, or an empty string when
// there is none.
std::string entry_text(const xlsx::ZipArchive& archive, std::string_view name) {
  for (size_t i = 0; i < archive.entry_count(); ++i) {
    if (archive.stored_name(i) != name) continue;
    std::unique_ptr<xlsx::ZipEntryReader> reader = archive.open_entry(i);
    std::string out;
    char buffer[4096];
    // Reads in pieces of up to 4096 bytes until a read gives zero or less, appending just the
    // bytes that were read.
    for (std::ptrdiff_t n; (n = reader->read(buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  return {};
}

// Opens the same bytes twice: as a workbook for names and cells, and as a ZIP archive for the raw
// XML.
ReadBack read_back(const std::vector<uint8_t>& bytes) {
  ReadBack out;
  xlsx::Workbook workbook = xlsx::Workbook::open(bytes);
  for (size_t i = 0; i < workbook.sheets().size(); ++i) {
    out.sheet_names.push_back(workbook.sheets()[i].name);
    // The collector writes into the map just added. Growing the vector in the next round may move
    // the maps, but by then this collector is gone.
    CellCollector collector(workbook, out.cells.emplace_back());
    workbook.read_sheet(i, collector);
  }
  const std::optional<xlsx::ZipArchive> archive = xlsx::ZipArchive::open(bytes);
  out.first_sheet_xml = entry_text(*archive, "xl/worksheets/sheet1.xml");
  out.styles_xml = entry_text(*archive, "xl/styles.xml");
  return out;
}

class WriteTest : public VocabTest {
 protected:
  void SetUp() override {
    VocabTest::SetUp();
    // The final 0 keeps a NORVA_TYPST_PATH that is already set in the environment, so the test
    // program is only the default.
    setenv("NORVA_TYPST_PATH", NORVA_TYPST_TEST_PROGRAM, 0);
  }
  // The run's value as text, and the run itself.
  std::string id_of(std::string_view script, const recipe::RecipeRunContext& run_context) {
    const testing::RunEnd end = run(script, run_context);
    // A failed run is reported with its error and answered as an empty id, so the test goes on to
    // its later checks.
    EXPECT_TRUE(end.value) << end.error;
    return end.value ? json::parse(*end.value).as_string()->str() : "";
  }
  std::string id_of(std::string_view script) { return id_of(script, context()); }
  // Runs a call that must answer one artifact id, checks that the artifact has the workbook type
  // and reads its stored bytes back.
  ReadBack workbook(std::string_view call) {
    const std::string id = id_of(call);
    const std::optional<chat::ArtifactContent> stored = content(id);
    EXPECT_EQ(stored->mime_type,
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    return read_back(stored->content);
  }
  // Stored through the host and not by a script, so it never appears among a run's written
  // artifacts, though it does count in artifacts().
  std::string png_artifact() {
    return kit_host()->host_create_artifact_from_parts(
        notebook, "capture", "image/png", chat::Bytes(kPng.begin(), kPng.end()), {}, {});
  }
};

TEST_F(WriteTest, EveryArtifactCarriesItsReferencesAndIsWritten) {
  struct Case {
    std::string call;
    chat::ArtifactRefs refs;
  };
  // The display follows the name unless it is given: a named artifact is a "card", an unnamed one
  // "hidden". The third case passes False by position and overrides the name; the fourth passes
  // True without a name. A name is stored twice, as label and as name.
  const Case cases[] = {
      {R"~(norva.write.markdown("summary", "# Hi"))~",
       {{"construct", "summary"}, {"display", "hidden"}}},
      {R"~(norva.write.markdown("summary", "# Hi", name = "Summary"))~",
       {{"construct", "summary"}, {"label", "Summary"}, {"name", "Summary"}, {"display", "card"}}},
      {R"~(norva.write.markdown("summary", "# Hi", "Summary", False))~",
       {{"construct", "summary"},
        {"label", "Summary"},
        {"name", "Summary"},
        {"display", "hidden"}}},
      {R"~(norva.write.html("page", "<p>x</p>", display = True))~",
       {{"construct", "page"}, {"display", "card"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The first run has no run id and must leave the reference out altogether.
    EXPECT_EQ(refs(id_of(c.call)), c.refs);
    chat::ArtifactRefs with_run = c.refs;
    // The run id comes after all other references, so it is appended to the expected list.
    with_run.emplace_back("run_id", "run-9");
    EXPECT_EQ(refs(id_of(c.call, context("run-9"))), with_run);
  }
  // Passing None is not the same as leaving the name out: it is refused by type.
  EXPECT_EQ(failure(R"~(norva.write.json("t", 1, name = None))~"),
            "norva.write.json: for parameter name: got NoneType, want string");
  EXPECT_EQ(failure(R"~(norva.write.json("t", 1, display = "yes"))~"),
            "norva.write.json: for parameter display: got string, want bool");
}

TEST_F(WriteTest, JsonIsPrettyWithSortedKeysAndTextsAreStoredAsGiven) {
  // The script's value is the list of the seven ids in call order, which the loop below pairs with
  // the run's own record.
  const testing::RunEnd end = run(R"~([
      norva.write.json("data", {"b": 1, "a": [True, None], "c": {}, "d": []}),
      norva.write.markdown("notes", "# Notes\n"),
      norva.write.html("page", "<h1>R</h1>"),
      norva.write.file("style", "text/css; charset=utf-8", "body { color: red }"),
      persist("said", "plain text"),
      persist(artifact_type = "kept", value = [1, {"y": 2, "x": 1}]),
      emit("shape", "image/svg+xml", "<svg/>", name = "Shape"),
  ])~");
  ASSERT_TRUE(end.value) << end.error;
  const std::vector<std::pair<std::string, std::string>>& written = end.result.artifacts;
  // The loop indexes `written` by position, so a wrong count has to stop the test here.
  ASSERT_EQ(written.size(), 7u);
  // MIME type and stored text of each call, in script order. Persist chooses by value: a string is
  // stored as markdown, anything else as JSON. Empty objects and lists stay on one line in the
  // pretty form.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"application/json",
       "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1,\n  \"c\": {},\n"
       "  \"d\": []\n}"},
      {"text/markdown", "# Notes\n"},
      {"text/html", "<h1>R</h1>"},
      {"text/css; charset=utf-8", "body { color: red }"},
      {"text/markdown", "plain text"},
      {"application/json", "[\n  1,\n  {\n    \"x\": 1,\n    \"y\": 2\n  }\n]"},
      {"image/svg+xml", "<svg/>"},
  };
  const std::vector<std::string> types = {"data", "notes", "page", "style",
                                          "said", "kept",  "shape"};
  const json::Value ids = json::parse(*end.value);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(types[i]);
    // The run records id and artifact type in the order of the calls, and the ids match those the
    // script received.
    EXPECT_EQ(written[i], std::pair(ids.as_array()->at(i).as_string()->str(), types[i]));
    const std::optional<chat::ArtifactContent> stored = content(written[i].first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mime_type, expected[i].first);
    EXPECT_EQ(text(*stored), expected[i].second);
  }
  // A run that fails keeps what it wrote, but reports only its error.
  const testing::RunEnd failed = run("norva.write.markdown(\"a\", \"x\")\nfail(\"late\")");
  EXPECT_EQ(failed.error, "late");
  // The seven artifacts of the first run, plus the one written before fail stopped the second.
  EXPECT_EQ(artifacts().size(), 8u);
}

TEST_F(WriteTest, WorkbooksLayOutTheirSheetsAndReadBack) {
  // One value of each sort. None writes no cell, so D1 is missing below, and the dict lands in E1
  // as compact JSON text.
  ReadBack book = workbook(R"~(norva.write.xlsx({"rows": [[1, "two", True, None, {"k": [1]}]]}))~");
  // A description without a name gets the default one.
  EXPECT_EQ(book.sheet_names, std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(book.cells[0],
            (std::map<std::string, std::string>{
                {"A1", "1"}, {"B1", "\"two\""}, {"C1", "TRUE"}, {"E1", R"~("{\"k\":[1]}")~"}}));

  // The slash and the colon each become a space, so "2026: Q1" ends up with two spaces in a row.
  book = workbook(R"~(norva.write.xlsx({"name": "Loans/2026: Q1", "columns": ["Loan", 7],
                                      "rows": [[1, "two"], "skipped", [2.5]]}))~");
  EXPECT_EQ(book.sheet_names, std::vector<std::string>{"Loans 2026  Q1"});
  // Columns take row 1, and the number 7 becomes text there. Data starts at row 2. "skipped" is
  // not a list, so it writes nothing but still uses up row 3, and 2.5 lands in A4.
  EXPECT_EQ(
      book.cells[0],
      (std::map<std::string, std::string>{
          {"A1", "\"Loan\""}, {"B1", "\"7\""}, {"A2", "1"}, {"B2", "\"two\""}, {"A4", "2.5"}}));
  // The header row is bold: its cells take the second style, whose font is bold.
  EXPECT_NE(book.first_sheet_xml.find(R"~(<c r="A1" s="1" t="s">)~"), std::string::npos)
      << book.first_sheet_xml;
  // A data cell has no style attribute, which shows that the bold style stops at the header.
  EXPECT_NE(book.first_sheet_xml.find(R"~(<c r="A2">)~"), std::string::npos);
  EXPECT_NE(book.styles_xml.find("<b/>"), std::string::npos) << book.styles_xml;

  // Names are cut to 31 characters, never inside one.
  const std::string forty = std::string(9, 'x') + std::string("\xc3\xa9") + std::string(30, 'y');
  // The entry 5 is not a dict, yet it still gets a sheet. Default names follow the position, hence
  // Sheet2 and Sheet3.
  book = workbook(fmt::format(R"~(render_xlsx({{"sheets": [{{"name": "{}"}}, 5, {{"rows": []}}]}},
                                            artifact_type = "export"))~",
                              forty));
  EXPECT_EQ(book.sheet_names,
            (std::vector<std::string>{std::string(9, 'x') + "\xc3\xa9" + std::string(21, 'y'),
                                      "Sheet2", "Sheet3"}));
  // A bare list is one sheet without keys.
  book = workbook(R"~(norva.write.xlsx([{"name": "ignored", "rows": [[1]]}]))~");
  // The name and rows inside the list's item are not used: the sheet has the default name and no
  // cells.
  EXPECT_EQ(book.sheet_names, std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(book.cells[0].empty());

  // Oldest first, one entry per workbook call above: the first used the default type, and the
  // third passed artifact_type.
  const std::vector<chat::ArtifactEntry> entries = artifacts();
  EXPECT_EQ(entries[0].artifact_type, "report");
  EXPECT_EQ(entries[2].artifact_type, "export");
}

TEST_F(WriteTest, WorkbookRefusalsWriteNothing) {
  // An empty name is refused and not replaced by the default. The long text is one character over
  // the limit of 32,767. The second row has 16,385 cells, so its last column, counted from zero,
  // is 16384, and the row is reported as 1 because the empty first row is row 0.
  const std::pair<std::string, std::string> cases[] = {
      {R"~(norva.write.xlsx({"sheets": []}))~", "render_xlsx: no sheets to write"},
      {R"~(norva.write.xlsx({"name": ""}))~",
       "sheet name \"\": Function parameter validation error."},
      {R"~(norva.write.xlsx({"name": "'quoted'"}))~",
       "sheet name \"'quoted'\": Worksheet name cannot start or end with an apostrophe."},
      {R"~(norva.write.xlsx({"sheets": [{"name": "A"}, {"name": "A"}]}))~",
       "sheet name \"A\": Worksheet name is already in use."},
      {R"~(norva.write.xlsx({"columns": ["x" * 32768]}))~",
       "header write: String exceeds Excel's limit of 32,767 characters."},
      {R"~(norva.write.xlsx({"rows": [[], [0] * 16385]}))~",
       "cell (1, 16384): Worksheet row or column index out of range."},
      {R"~(render_xlsx(sheets = {}))~", "render_xlsx: unexpected keyword argument \"sheets\""},
  };
  for (const auto& [call, message] : cases) {
    EXPECT_EQ(failure(call), message) << call;
  }
  // All cases ran in the same notebook, so one check at the end covers them all.
  EXPECT_TRUE(artifacts().empty());
}

TEST_F(WriteTest, PdfTypesetsTheTemplateWithItsDataAndNamedFiles) {
  const std::string capture = png_artifact();
  // The template reads the title through sys.inputs and the image under the name given in `files`.
  // The run can succeed only if both reached the compiler. Doubled braces are fmt's escape for
  // single ones.
  const testing::RunEnd end = run(
      fmt::format(
          R"~(norva.write.pdf("= #sys.inputs.at(\"title\")\n#image(\"capture-1.png\", width: 2cm)",
                                     {{"title": "Loan 1042"}}, name = "Review",
                                     files = {{"capture-1.png": "{}"}}))~",
          capture),
      context("run-3"));
  ASSERT_TRUE(end.value) << end.error;
  // The capture was stored outside the run, so the PDF is the sole artifact the run reports.
  ASSERT_EQ(end.result.artifacts.size(), 1u);
  const std::string id = end.result.artifacts[0].first;
  EXPECT_EQ(end.result.artifacts[0].second, "report");
  const std::optional<chat::ArtifactContent> pdf = content(id);
  EXPECT_EQ(pdf->mime_type, "application/pdf");
  // Only the file signature is compared, not the typeset content.
  EXPECT_EQ(text(*pdf).substr(0, 5), "%PDF-");
  EXPECT_EQ(refs(id), (chat::ArtifactRefs{{"construct", "report"},
                                          {"label", "Review"},
                                          {"name", "Review"},
                                          {"display", "card"},
                                          {"run_id", "run-3"}}));
  // A template that does not compile fails the call, with the compiler's message behind this
  // prefix.
  const std::string broken = failure(R"~(norva.write.pdf("#no_such_function()", {}))~");
  EXPECT_EQ(broken.rfind("typst compile: ", 0), 0u) << broken;
}

TEST_F(WriteTest, PdfFilesAreCheckedInKeyOrderAndARefusalWritesNothing) {
  // A real artifact id, so that a refused file name cannot be blamed on the id beside it.
  const std::string capture = png_artifact();
  // Calls the given global with an empty data dict and answers the failure message. `files` is
  // pasted in as script source.
  const auto pdf = [&](std::string_view files, std::string_view global = "norva.write.pdf") {
    return failure(fmt::format(R"~({}("x", {{}}, files = {}))~", global, files));
  };
  const std::string quoted = "\"" + capture + "\"";
  // Messages show the file name escaped: a backslash doubled, a NUL as \0 and a tab as \t. A plain
  // name is not enough: its value must be a string, and that string the id of an artifact in this
  // notebook. A list or an explicit None is refused as a whole.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a/b.png\": " + quoted + "}",
       "norva.write.pdf file name \"a/b.png\" must be a plain file name like \"capture-1.png\""},
      {"{\"a\\\\b.png\": " + quoted + "}",
       "norva.write.pdf file name \"a\\\\b.png\" must be a plain file name like \"capture-1.png\""},
      {"{\".hidden\": " + quoted + "}",
       "norva.write.pdf file name \".hidden\" must be a plain file name like \"capture-1.png\""},
      {"{\"\": " + quoted + "}",
       "norva.write.pdf file name \"\" must be a plain file name like \"capture-1.png\""},
      {"{\"a\\x00b.png\": " + quoted + "}",
       "norva.write.pdf file name \"a\\0b.png\" must be a plain file name like \"capture-1.png\""},
      {"{\"tab\\tname.png\": " + quoted + "}",
       "norva.write.pdf file name \"tab\\tname.png\" must be a plain file name like "
       "\"capture-1.png\""},
      {"{\"x.png\": 5}", "norva.write.pdf files[\"x.png\"] must be an artifact id string"},
      {"{\"x.png\": \"nope\"}",
       "norva.write.pdf files[\"x.png\"]: no artifact nope in this notebook"},
      // Key order: "a.png" is looked at before "b/c.png".
      {"{\"b/c.png\": " + quoted + ", \"a.png\": 1}",
       "norva.write.pdf files[\"a.png\"] must be an artifact id string"},
      {"[" + quoted + "]", "norva.write.pdf files must be a dict of file name -> artifact id"},
      {"None", "norva.write.pdf files must be a dict of file name -> artifact id"},
  };
  for (const auto& [files, message] : cases) {
    EXPECT_EQ(pdf(files), message) << files;
  }
  // Even an empty list is refused, so the type is what counts. The message carries the name of the
  // global that was called.
  EXPECT_EQ(pdf("[]", "render_pdf"), "render_pdf files must be a dict of file name -> artifact id");
  // The refusal is about the count: five arguments may go by position, and `files` would be the
  // sixth.
  EXPECT_EQ(failure(R"~(norva.write.pdf("x", {}, None, None, None, {}))~"),
            "norva.write.pdf: got 6 positional arguments, want at most 5");
  EXPECT_EQ(artifacts().size(), 1u);  // the capture alone
}

TEST(PlainFileNames, RefuseControlCharactersAndPathParts) {
  // Dots inside a name are fine, and so are characters beyond ASCII. The last name holds U+00A0, a
  // no-break space, which lies just past the control characters that end at U+009F.
  for (std::string_view ok : {"capture-1.png", "r\xc3\xa9sum\xc3\xa9.png", "a.b.c", "x\xc2\xa0y"}) {
    EXPECT_TRUE(plain_file_name(ok)) << ok;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length: as a plain C string "a\0b" would end at the NUL and be
  // tested as "a". The last name holds U+0085, a control character encoded in two bytes, so
  // looking at ASCII controls alone would miss it.
  for (std::string_view bad :
       {""sv, ".x"sv, "a/b"sv, "a\\b"sv, "a\0b"sv, "a\x1f"sv, "a\x7f"sv, "a\xc2\x85"sv}) {
    EXPECT_FALSE(plain_file_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace norva::dalvo
