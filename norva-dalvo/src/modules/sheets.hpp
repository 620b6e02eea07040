// The sheets module: `norva.notebook.sheets.list()` reports every uploaded workbook (or CSV
// file) of the run's notebook with its sheets, and `read(sheet=, file=)` answers one sheet's
// stored CSV text. Neither opens a workbook: both read what the notebook stored at upload, the
// spreadsheet index "{upload id}:xlsx-manifest" and one CSV artifact
// "{upload id}:xlsx-sheet:{index}" per sheet. The legacy globals sheets and read_sheet run the
// same bodies, read_sheet naming itself in its messages.
//
// The tables are built once per process (tree.hpp); the members run on the evaluating thread
// with the run state bound (run_state.hpp). Failures: the host's text unchanged (for any
// upload's index, chosen or not), and the texts of `read` below, each beginning with the
// caller's name. An unreadable index shows in its `list` entry and fails `read` only when its
// workbook is the one chosen.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "norva-dalvo/src/tree.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::dalvo {

MemberTable sheets_member_table();  // norva.notebook.sheets: list, read

// sheets and read_sheet.
MemberTable sheets_legacy_rows();

// The sheet entries (a copy of the `sheets` array) of the spreadsheet index `text` of the upload
// `file_name`, or the text saying why it is unreadable.
std::variant<json::Value, std::string> read_spreadsheet_index(std::string_view text,
                                                              std::string_view file_name);

}  // namespace norva::dalvo
