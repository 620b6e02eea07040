// The workbook that `norva.write.xlsx` lays out from a JSON description, written with
// libxlsxwriter.
//
// The description is an object whose `sheets` is an array of sheet objects, or one sheet object
// (any other value, a bare list included, is one sheet without keys). A sheet object has an
// optional `name` (cut to its first 31 characters, each of * / : ? [ \ ] made a space), optional
// `columns` (the header row, in bold; data rows then start at the second row) and optional
// `rows` (each array entry the cells of one row, left to right; every entry takes its row).
// Cells: null an empty cell, booleans, numbers as doubles (a number without a double form as its
// decimal text), strings as text, arrays and objects as their compact JSON text; header cells
// that are not strings are written as their compact JSON text.
//
// The workbook is assembled in an anonymous memory file of this process (no name on any file
// system), released on every path.
//
// Pure function of its input; any thread. Failures throw DalvoError Run: "render_xlsx: no sheets
// to write", "sheet name {}: {}", "header write: {}", "cell ({}, {}): {}", "xlsx assembly: {}"
// (the writer's own message last).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::dalvo {

std::vector<uint8_t> render_xlsx_workbook(const json::Value& description);

// A sheet name as the workbook gets it: the first 31 characters (never a part of one), with each
// of * / : ? [ \ ] replaced by a space.
std::string clean_sheet_name(std::string_view name);

}  // namespace norva::dalvo
