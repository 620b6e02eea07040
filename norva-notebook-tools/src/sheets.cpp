/*
 * Finds workbooks through their manifests and shows a sheet from its stored CSV text, without
 * opening the XLSX file itself. Both tools go through read_xlsx_manifest: list_sheets tries it on
 * each staged file and passes over those without a readable one, while read_sheet uses it to turn
 * a name or index into the index that the sheet's artifact id contains. Names and indexes
 * therefore mean the same in both tools, and what the first prints can be given to the second.
 */
#include "norva-notebook-tools/src/sheets.hpp"

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-notebooks/src/document_host.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::string_view kListDescription =
    "List the spreadsheets (XLSX workbooks) uploaded to this chat that can be read, with each "
    "workbook's fileId and its sheets (index, name, rows and columns). Call it before read_sheet "
    "to find the fileId and the sheet.";
constexpr std::string_view kListSchema = R"({"type":"object","properties":{
  "fileId":{"type":"string","description":"Only this uploaded file; leave it out to list every uploaded workbook."}}})";
constexpr std::string_view kReadDescription =
    "Read one sheet of an uploaded spreadsheet as CSV text, header row first, up to its first 500 "
    "data rows. Name the sheet by its name (any case) or by its index as list_sheets shows it; a "
    "sheet whose name is the same text wins over an index.";
constexpr std::string_view kReadSchema =
    R"({"type":"object","required":["fileId","sheet"],"properties":{
  "fileId":{"type":"string","description":"The workbook's fileId, from list_sheets."},
  "sheet":{"type":"string","description":"A sheet name, or a sheet index."}}})";

// Gives none both for a missing member and for one that as_u64 cannot read, so callers need a
// single test.
std::optional<uint64_t> unsigned_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? member->as_u64() : std::nullopt;
}

// Folds only A to Z, byte by byte: "Q1 Sales" equals "q1 SALES", but "É" and "é" differ. The
// length test first keeps b[i] within range.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class ListSheets final : public FactTool {
 public:
  ListSheets()
      : FactTool({"list_sheets", kListDescription, kListSchema, chat::NoRequirement{},
                  chat::ToolShowcase{"table", "teal", "Explore a spreadsheet you upload",
                                     "Upload an Excel workbook and ask about any sheet in it.",
                                     "Summarize the spreadsheet I uploaded"}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> file_id = trimmed_string(input, "fileId");
    std::string out;
    for (const notebooks::StagedFileEntry& file :
         context.service<notebooks::DocumentHost>().host_list_staged_files(context.notebook_id,
                                                                           stop)) {
      // The filter runs before the manifest is read, so asking for one file costs no reads for the
      // others.
      if (file_id && file.id != *file_id) continue;
      const std::optional<std::vector<SheetMeta>> sheets =
          read_xlsx_manifest(context, file.id, stop);
      // A staged file that is no readable workbook is passed over in silence. A workbook whose
      // manifest lists no sheets is different: it still gets its heading line.
      if (!sheets) continue;
      out += fmt::format("\"{}\" (fileId: {})\n", file.file_name, file.id);
      for (const SheetMeta& sheet : *sheets) {
        out += fmt::format("  - [{}] {} — {} rows × {} cols\n", sheet.index, sheet.name, sheet.rows,
                           sheet.cols);
      }
    }
    // Empty output means that no file passed both tests. With a fileId, the same reply serves an
    // unknown id and a file that is not a workbook.
    if (!out.empty()) return reply(std::move(out));
    return reply(file_id ? "That file isn't a readable spreadsheet in this chat."
                         : "No spreadsheets have been uploaded to this chat yet.");
  }
};

class ReadSheet final : public FactTool {
 public:
  ReadSheet()
      : FactTool({"read_sheet", kReadDescription, kReadSchema, chat::NoRequirement{}, {}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> file_id = trimmed_string(input, "fileId");
    if (!file_id) return reply("A fileId is required — call list_sheets to find it.");
    const std::optional<std::string> wanted = trimmed_string(input, "sheet");
    if (!wanted)
      return reply("A sheet (name or index) is required — call list_sheets to see the sheets.");
    const std::optional<std::vector<SheetMeta>> sheets =
        read_xlsx_manifest(context, *file_id, stop);
    if (!sheets) {
      return reply(fmt::format(
          "\"{}\" isn't a readable spreadsheet in this chat — call list_sheets.", *file_id));
    }
    // Names are tried over all sheets before any index. With a sheet named "2" at index 0 and
    // another at index 2, the input "2" picks the first. When names differ only in ASCII case, the
    // earliest in the manifest wins.
    const SheetMeta* chosen = nullptr;
    for (const SheetMeta& sheet : *sheets) {
      if (equal_ignoring_ascii_case(sheet.name, *wanted)) {
        chosen = &sheet;
        break;
      }
    }
    if (chosen == nullptr) {
      for (const SheetMeta& sheet : *sheets) {
        // Compares as decimal text, so no input has to be parsed and none can overflow; "2"
        // matches index 2, while "02" and "+2" do not.
        if (std::to_string(sheet.index) == *wanted) {
          chosen = &sheet;
          break;
        }
      }
    }
    // The refusal lists each sheet with its index and name, so the model can correct its call
    // without another list_sheets.
    if (chosen == nullptr) {
      std::string available;
      for (const SheetMeta& sheet : *sheets) {
        if (!available.empty()) available += ", ";
        available += fmt::format("[{}] {}", sheet.index, sheet.name);
      }
      return reply(fmt::format("Sheet \"{}\" not found — available: {}.", *wanted, available));
    }
    // Uses the index from the manifest, not the model's wording, so either way of naming a sheet
    // leads to the same artifact. For file "f1" and index 2 the id is "f1:xlsx-sheet:2".
    const std::optional<std::string> text =
        context.read_artifact_text(fmt::format("{}:xlsx-sheet:{}", *file_id, chosen->index), stop);
    if (!text) return reply(fmt::format("Sheet \"{}\" has no stored rows.", chosen->name));

    // The lines are views into text, which must stay alive and unchanged until body is built.
    std::vector<std::string_view> lines;
    // A newline at the very end adds no empty line: "h\na\n" gives the two lines "h" and "a",
    // because start then equals the size and the loop ends.
    for (size_t start = 0; start < text->size();) {
      const size_t end = text->find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(std::string_view(*text).substr(start));
        break;
      }
      lines.push_back(std::string_view(*text).substr(start, end - start));
      start = end + 1;
    }
    // The first line is the header and is not counted. Empty text is handled apart, since 0 - 1
    // would wrap to a huge unsigned number.
    const size_t data_rows = lines.empty() ? 0 : lines.size() - 1;
    std::string body;
    std::string suffix;
    if (data_rows > kSheetRowCap) {
      // Runs through the cap itself because lines[0] is the header: 501 lines are joined for 500
      // data rows. Of 1,200 data rows the note then says 500 of 1,200, while a sheet with exactly
      // 500 takes the other branch and is passed on unchanged.
      for (size_t i = 0; i <= kSheetRowCap; ++i) {
        if (i > 0) body += '\n';
        body += lines[i];
      }
      suffix = fmt::format("\n\n[truncated — showing {} of {} data rows]", kSheetRowCap, data_rows);
    } else {
      body = *text;
    }
    return reply(fmt::format("Sheet \"{}\" from workbook {} (CSV, header row first):\n\n{}{}",
                             chosen->name, *file_id, body, suffix));
  }
};

}  // namespace

std::optional<std::vector<SheetMeta>> read_xlsx_manifest(const chat::ChatContext& context,
                                                         std::string_view file_id,
                                                         std::stop_token stop) {
  const std::optional<std::string> text =
      context.read_artifact_text(fmt::format("{}:xlsx-manifest", file_id), stop);
  if (!text) return std::nullopt;
  json::Value manifest;
  // Only the parsing is guarded. The artifact read above stands outside, so a failure of the
  // context reaches the caller and is not mistaken for a missing manifest.
  try {
    manifest = json::parse(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const json::Value* sheets = manifest.find("sheets");
  if (sheets == nullptr || !sheets->is_array()) return std::nullopt;
  std::vector<SheetMeta> out;
  for (const json::Value& sheet : *sheets->as_array()) {
    const json::Value* name = sheet.find("name");
    const std::optional<uint64_t> index = unsigned_member(sheet, "index");
    const std::optional<uint64_t> rows = unsigned_member(sheet, "rows");
    const std::optional<uint64_t> cols = unsigned_member(sheet, "cols");
    // One incomplete sheet rejects the whole manifest, so callers never see a partial list. An
    // empty "sheets" array passes and gives an empty vector, which is not the same as none.
    if (name == nullptr || !name->is_string() || !index || !rows || !cols) return std::nullopt;
    // The index is the one the manifest states, not the position in the array; the ids of the
    // stored sheets are built from it.
    out.push_back({*index, name->as_string()->str(), *rows, *cols});
  }
  return out;
}

chat::ToolHandle make_list_sheets(chat::ToolVariant) { return std::make_shared<ListSheets>(); }
chat::ToolHandle make_read_sheet(chat::ToolVariant) { return std::make_shared<ReadSheet>(); }

}  // namespace norva::notebook_tools
