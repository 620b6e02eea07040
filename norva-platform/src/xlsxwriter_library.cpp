// libxlsxwriter, bound on the first call of any of its functions: only workbooks that a recipe
// writes need it, and it brings libminizip and libcrypto with it. The definitions below take the
// library's own names (as openssl_library.cpp does); when the library cannot be loaded, the
// makers answer null and lxw_strerror says why.
#include <xlsxwriter.h>

#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

// One pointer for each library function used here. decltype takes the types from the library's
// header, so they follow its declarations, and the leading :: names the library's function rather
// than the member being declared. A further function needs a member here, a line in bind_xlsx and
// a definition in the extern "C" block.
struct Xlsx {
  decltype(&::format_set_bold) format_set_bold = nullptr;
  decltype(&::lxw_strerror) lxw_strerror = nullptr;
  decltype(&::lxw_workbook_free) lxw_workbook_free = nullptr;
  decltype(&::workbook_add_format) workbook_add_format = nullptr;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
  decltype(&::workbook_close) workbook_close = nullptr;
  decltype(&::workbook_new) workbook_new = nullptr;
  decltype(&::workbook_validate_sheet_name) workbook_validate_sheet_name = nullptr;
  decltype(&::worksheet_write_boolean) worksheet_write_boolean = nullptr;
  decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
  decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
};

// The symbol name is plain text that the compiler cannot check against the member beside it, so
// the two must be kept in step by hand.
void bind_xlsx(const DynamicLibrary& l, Xlsx& t, std::string& f) {
  l.bind("format_set_bold", t.format_set_bold, f);
  l.bind("lxw_strerror", t.lxw_strerror, f);
  l.bind("lxw_workbook_free", t.lxw_workbook_free, f);
  l.bind("workbook_add_format", t.workbook_add_format, f);
  l.bind("workbook_add_worksheet", t.workbook_add_worksheet, f);
  l.bind("workbook_close", t.workbook_close, f);
  l.bind("workbook_new", t.workbook_new, f);
  l.bind("workbook_validate_sheet_name", t.workbook_validate_sheet_name, f);
  l.bind("worksheet_write_boolean", t.worksheet_write_boolean, f);
  l.bind("worksheet_write_number", t.worksheet_write_number, f);
  l.bind("worksheet_write_string", t.worksheet_write_string, f);
}

// One table shared by all the definitions below, set up on the first call. The number in the file
// name is the library's binary interface, which the included header has to match.
const LazyLibrary<Xlsx>& xlsx() {
  static const NoDestructor<LazyLibrary<Xlsx>> lib("libxlsxwriter.so.4", bind_xlsx);
  return *lib;
}

}  // namespace
}  // namespace norva::platform

using norva::platform::Xlsx;
using norva::platform::xlsx;

extern "C" {

// The definitions below go through the table because a plain call by name would enter the same
// definition again. This one returns nothing, so it passes no fallback value.
void format_set_bold(lxw_format* format) { xlsx().call(&Xlsx::format_set_bold, format); }
char* lxw_strerror(lxw_error error) {
  return xlsx().call(&Xlsx::lxw_strerror, const_cast<char*>(xlsx().failure().c_str()), error);
}
void lxw_workbook_free(lxw_workbook* workbook) { xlsx().call(&Xlsx::lxw_workbook_free, workbook); }
lxw_format* workbook_add_format(lxw_workbook* workbook) {
  return xlsx().call(&Xlsx::workbook_add_format, nullptr, workbook);
}
lxw_worksheet* workbook_add_worksheet(lxw_workbook* workbook, const char* name) {
  return xlsx().call(&Xlsx::workbook_add_worksheet, nullptr, workbook, name);
}
lxw_error workbook_close(lxw_workbook* workbook) {
  // An error code as fallback, so a caller that checks the result cannot take an unwritten
  // workbook for a saved one.
  return xlsx().call(&Xlsx::workbook_close, LXW_ERROR_MEMORY_MALLOC_FAILED, workbook);
}
lxw_workbook* workbook_new(const char* filename) {
  // Null is the first sign a caller gets that the library is absent, so it has to be checked
  // before the workbook is used.
  return xlsx().call(&Xlsx::workbook_new, nullptr, filename);
}
lxw_error workbook_validate_sheet_name(lxw_workbook* workbook, const char* name) {
  // Without the library a name is reported as refused, not as accepted unchecked.
  return xlsx().call(&Xlsx::workbook_validate_sheet_name, LXW_ERROR_PARAMETER_VALIDATION, workbook,
                     name);
}
lxw_error worksheet_write_boolean(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, int value,
                                  lxw_format* format) {
  // The three cell writers share this fallback, so a cell that was not written is reported as an
  // error whatever its type.
  return xlsx().call(&Xlsx::worksheet_write_boolean, LXW_ERROR_MEMORY_MALLOC_FAILED, sheet, row,
                     col, value, format);
}
lxw_error worksheet_write_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double number,
                                 lxw_format* format) {
  return xlsx().call(&Xlsx::worksheet_write_number, LXW_ERROR_MEMORY_MALLOC_FAILED, sheet, row, col,
                     number, format);
}
lxw_error worksheet_write_string(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col,
                                 const char* text, lxw_format* format) {
  return xlsx().call(&Xlsx::worksheet_write_string, LXW_ERROR_MEMORY_MALLOC_FAILED, sheet, row, col,
                     text, format);
}

}  // extern "C"
