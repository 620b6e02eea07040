/*
 * Finds the spreadsheets among a notebook's uploads and hands scripts their sheet lists and CSV
 * rows. Both members start from uploaded_workbooks, which asks the host for the uploads and then
 * for the index text of each, parsed by read_spreadsheet_index. The list member turns the result
 * into JSON entries; the read member narrows it with choose_workbook and then choose_sheet, and
 * builds the key of the stored CSV from the upload id and sheet index so found. Nothing is kept
 * between calls, so each call reads the indexes again.
 */
#include "norva-dalvo/src/modules/sheets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/document_host.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
using sl::ParamType;

// An upload that has a spreadsheet index, with what reading the index gave.
struct UploadedWorkbook {
  std::string id;
  std::string file_name;
  // When this holds a JSON value it is an array, as read_spreadsheet_index has checked. Code that
  // takes that value must rule out index_error first, or std::get throws std::bad_variant_access.
  std::variant<json::Value, std::string> index;  // the sheet entries, or why they are unreadable

  const std::string* index_error() const { return std::get_if<std::string>(&index); }
};

// Sizes are compared first because this form of std::equal reads as many characters of b as a has
// and would run past a shorter b. Only A to Z are folded, by adding 32 ('A' is 65, 'a' is 97);
// other bytes must match exactly, so "Übersicht" and "übersicht" differ.
bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

// The run notebook's uploads that have a spreadsheet index, in upload order. A host failure on
// any upload fails the whole listing.
std::vector<UploadedWorkbook> uploaded_workbooks(DalvoRunState& state) {
  const std::string& notebook = state.run.notebook_id;
  const std::vector<notebooks::StagedFileEntry> uploads =
      host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
        return host.service<notebooks::DocumentHost>().host_list_staged_files(notebook,
                                                                              std::move(stop));
      });
  std::vector<UploadedWorkbook> workbooks;
  for (const notebooks::StagedFileEntry& upload : uploads) {
    // An upload with id u7 has its index under "u7:xlsx-manifest". The lookup runs once per
    // upload, so a notebook with 5 uploads costs 6 host calls before a sheet is read.
    const std::string manifest = fmt::format("{}:xlsx-manifest", upload.id);
    const std::optional<std::string> text =
        host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
          return host.host_read_artifact_text(notebook, manifest, std::move(stop));
        });
    if (!text) continue;  // not a spreadsheet
    workbooks.push_back(UploadedWorkbook{upload.id, upload.file_name,
                                         read_spreadsheet_index(*text, upload.file_name)});
  }
  return workbooks;
}

sl::Value list_member(sl::Thread& thread) {
  json::Value::Array out;
  for (UploadedWorkbook& workbook : uploaded_workbooks(member_run_state())) {
    json::Value::Object entry{{"file", json::Value(workbook.id)},
                              {"fileName", json::Value(workbook.file_name)}};
    if (const std::string* error = workbook.index_error()) {
      // A failed entry still carries an empty sheets array, so a script can loop over sheets in
      // any entry without looking at error first.
      entry.insert_or_assign("sheets", json::Value::array());
      entry.insert_or_assign("error", json::Value(*error));
    } else {
      // Moved rather than copied: the vector being looped over is a temporary that nothing reads
      // afterwards.
      entry.insert_or_assign("sheets", std::move(std::get<json::Value>(workbook.index)));
    }
    out.emplace_back(std::move(entry));
  }
  return json_to_value(thread, json::Value(std::move(out)));
}

// The workbook `file` names (an upload id, else a file name in any ASCII case), or the only
// one when `file` is not given.
const UploadedWorkbook& choose_workbook(const std::vector<UploadedWorkbook>& workbooks,
                                        std::string_view caller,
                                        std::optional<std::string_view> file) {
  if (!file) {
    // read_member turns away an empty list beforehand, so reaching the message below means two or
    // more workbooks. The returned reference points into workbooks, which must outlive it.
    if (workbooks.size() == 1) return workbooks.front();
    std::vector<std::string> names;
    for (const UploadedWorkbook& workbook : workbooks) names.push_back(workbook.file_name);
    member_fail(fmt::format(
        "{}: this notebook has {} spreadsheets ({}), so `file=` is required \u2014 reading the "
        "wrong one would answer with the wrong data.",
        caller, workbooks.size(), joined(names)));
  }
  // Ids are tried before names and match exactly, so an id selects its upload even when another
  // upload's file name has the same text.
  for (const UploadedWorkbook& workbook : workbooks) {
    if (workbook.id == *file) return workbook;
  }
  // Name matches are all collected, because stopping at the first would hide a clash. With uploads
  // u1 and u4 both called Budget.xlsx, file="budget.xlsx" fails and lists u1, u4, while file="u4"
  // picks the second.
  std::vector<const UploadedWorkbook*> named;
  for (const UploadedWorkbook& workbook : workbooks) {
    if (ascii_iequals(workbook.file_name, *file)) named.push_back(&workbook);
  }
  if (named.size() == 1) return *named.front();
  if (named.empty()) {
    std::vector<std::string> names;
    for (const UploadedWorkbook& workbook : workbooks) names.push_back(workbook.file_name);
    member_fail(fmt::format("{}: no uploaded spreadsheet called {} \u2014 this notebook has: {}.",
                            caller, json::debug_quoted(*file), joined(names)));
  }
  std::vector<std::string> ids;
  for (const UploadedWorkbook* workbook : named) ids.push_back(workbook->id);
  member_fail(fmt::format(
      "{}: {} uploaded spreadsheets are called {} \u2014 a re-upload keeps the name, so it does "
      "not identify one. Pass a file id instead: {}.",
      caller, named.size(), json::debug_quoted(*file), joined(ids)));
}

// The sheet's usable index: a non-negative integer.
std::optional<uint64_t> entry_index(const json::Value& entry) {
  const json::Value* index = entry.find("index");
  return index != nullptr ? index->as_u64() : std::nullopt;
}

// The index of the sheet `sheet` names: a name in any ASCII case first, then an index written
// in decimal.
std::optional<uint64_t> choose_sheet(const json::Value::Array& entries, std::string_view sheet) {
  // Names are tried over the whole list first, so digits can be a sheet name: with a sheet called
  // "2" at index 0 and one called "Costs" at index 2, sheet="2" gives index 0. If two names match,
  // the earlier entry decides.
  for (const json::Value& entry : entries) {
    const json::Value* name = entry.find("name");
    if (name != nullptr && name->is_string() && ascii_iequals(name->as_string()->view(), sheet)) {
      return entry_index(entry);
    }
  }
  for (const json::Value& entry : entries) {
    const std::optional<uint64_t> index = entry_index(entry);
    // The index is written out and compared as text, so what the script gave is not parsed: "2"
    // matches index 2, while "02" and "+2" do not. Entries without a usable index are passed over.
    if (index && std::to_string(*index) == sheet) return index;
  }
  return std::nullopt;
}

sl::Value read_member(sl::Thread& thread, std::string_view caller, std::string_view sheet,
                      std::optional<std::string_view> file) {
  DalvoRunState& state = member_run_state();
  const std::vector<UploadedWorkbook> workbooks = uploaded_workbooks(state);
  if (workbooks.empty()) {
    member_fail(fmt::format(
        "{}: this notebook has no uploaded spreadsheet. Upload an .xlsx or .csv, or list the "
        "sheets to see what is there.",
        caller));
  }
  const UploadedWorkbook& workbook = choose_workbook(workbooks, caller, file);
  if (const std::string* error = workbook.index_error()) {
    member_fail(fmt::format("{}: {}", caller, *error));
  }
  // The error case has left by now, and read_spreadsheet_index lets only an array through; taking
  // the JSON value and dereferencing as_array rest on those two facts.
  const json::Value::Array& entries = *std::get<json::Value>(workbook.index).as_array();
  const std::optional<uint64_t> index = choose_sheet(entries, sheet);
  if (!index) {
    std::vector<std::string> names;
    for (const json::Value& entry : entries) {
      const json::Value* name = entry.find("name");
      if (name != nullptr && name->is_string()) names.push_back(name->as_string()->str());
    }
    member_fail(fmt::format("{}: {} has no sheet {} \u2014 it has: {}.", caller,
                            json::debug_quoted(workbook.file_name), json::debug_quoted(sheet),
                            joined(names)));
  }
  // The key uses the stored index, not the text given, so sheet="costs" and sheet="2" both lead to
  // "u7:xlsx-sheet:2" when Costs has index 2.
  const std::string artifact = fmt::format("{}:xlsx-sheet:{}", workbook.id, *index);
  const std::optional<std::string> csv =
      host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
        return host.host_read_artifact_text(state.run.notebook_id, artifact, std::move(stop));
      });
  if (!csv) {
    member_fail(fmt::format("{}: sheet {} of {} has no stored rows.", caller,
                            json::debug_quoted(sheet), json::debug_quoted(workbook.file_name)));
  }
  return sl::new_string(sl::heap_of(thread), *csv);
}

std::shared_ptr<const sl::NativeSpec> list_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {},
                     [](sl::Thread& thread, const sl::Arguments&) { return list_member(thread); });
}

std::shared_ptr<const sl::NativeSpec> read_spec(std::string name, std::string_view doc) {
  std::string caller = name;
  return make_member(std::move(name), doc,
                     {named_only_param("sheet", ParamType::Str, true),
                      named_only_param("file", ParamType::Str, false)},
                     [caller = std::move(caller)](sl::Thread& thread, const sl::Arguments& args) {
                       std::optional<std::string_view> file;
                       // A missing file stays nullopt rather than becoming an empty string:
                       // nullopt asks for the single workbook, while any text is looked up as an
                       // id or name.
                       if (args.given(1)) file = args.str(1);
                       return read_member(thread, caller, args.str(0), file);
                     });
}

}  // namespace

std::variant<json::Value, std::string> read_spreadsheet_index(std::string_view text,
                                                              std::string_view file_name) {
  json::Value index;
  try {
    index = json::parse(text);
  } catch (const json::Error& e) {
    return fmt::format("the spreadsheet index for {} is unreadable ({}). Re-upload the file.",
                       json::debug_quoted(file_name), e.message());
  }
  const json::Value* sheets = index.find("sheets");
  if (sheets == nullptr || !sheets->is_array()) {
    return fmt::format(
        "the spreadsheet index for {} does not list its worksheets. Re-upload the file.",
        json::debug_quoted(file_name));
  }
  // sheets points into the local index, so the array is copied out before index is destroyed. Its
  // elements are not checked here, which is why choose_sheet tests name and index entry by entry.
  return json::Value(*sheets);
}

MemberTable sheets_member_table() {
  return {
      list_spec("norva.notebook.sheets.list", "The uploaded workbooks and their sheets."),
      read_spec("norva.notebook.sheets.read",
                "One sheet as CSV text, row 1 of the sheet first. `file` picks among several\n"
                "uploaded workbooks by id or name."),
  };
}

MemberTable sheets_legacy_rows() {
  return {
      list_spec("sheets", "Older name of `norva.notebook.sheets.list()`."),
      read_spec("read_sheet", "Older name of `norva.notebook.sheets.read(sheet=, file=)`."),
  };
}

}  // namespace norva::dalvo
