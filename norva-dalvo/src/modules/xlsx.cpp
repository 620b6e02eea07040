#include "norva-dalvo/src/modules/xlsx.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "norva-dalvo/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/process.hpp"

namespace norva::dalvo {

namespace {

constexpr size_t kSheetNameChars = 31;

[[noreturn]] void fail(std::string message) {
  throw DalvoError(DalvoErrorKind::Run, std::move(message));
}

std::string writer_text(lxw_error error) { return lxw_strerror(error); }

// The anonymous memory file the workbook is written into: it has no name on any file system,
// only this process can reach it (through /proc/self/fd), and it is gone when closed.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("norva-xlsx", MFD_CLOEXEC)) {
    if (fd_ < 0) {
      fail(fmt::format("xlsx assembly: cannot make the workbook's memory file: {}",
                       platform::system_error_text(errno)));
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(fd_); }

  std::string path() const { return fmt::format("/proc/self/fd/{}", fd_); }

  std::vector<uint8_t> contents() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) read_failed(errno);
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_failed(errno);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

 private:
  [[noreturn]] static void read_failed(int error) {
    fail(fmt::format("xlsx assembly: cannot read the workbook back: {}",
                     platform::system_error_text(error)));
  }
  int fd_;
};

// A workbook being built: freed without being written unless it is closed.
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const noexcept { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

// The sheet list: the `sheets` array of the description when it has one, else the whole value.
std::vector<const json::Value*> sheet_list(const json::Value& description) {
  if (const json::Value* sheets = description.find("sheets"); sheets && sheets->is_array()) {
    if (sheets->as_array()->empty()) fail("render_xlsx: no sheets to write");
    std::vector<const json::Value*> out;
    for (const json::Value& sheet : *sheets->as_array()) out.push_back(&sheet);
    return out;
  }
  return {&description};
}

// Adds a worksheet named by the sheet's `name`, or the writer's default name.
lxw_worksheet* add_worksheet(lxw_workbook* workbook, const json::Value& sheet, size_t position) {
  const json::Value* given = sheet.find("name");
  const std::string name = given != nullptr && given->is_string()
                               ? clean_sheet_name(given->as_string()->view())
                               : fmt::format("Sheet{}", position + 1);  // the writer's default
  // The writer takes an empty name, which no spreadsheet program opens.
  const lxw_error error = name.empty() ? LXW_ERROR_PARAMETER_VALIDATION
                                       : workbook_validate_sheet_name(workbook, name.c_str());
  if (error != LXW_NO_ERROR) {
    fail(fmt::format("sheet name {}: {}", json::debug_quoted(name), writer_text(error)));
  }
  lxw_worksheet* worksheet = workbook_add_worksheet(workbook, name.c_str());
  if (worksheet == nullptr) {
    fail(fmt::format("sheet name {}: {}", json::debug_quoted(name),
                     writer_text(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  }
  return worksheet;
}

// Writes one cell; the writer's refusal, or an index past its range (which its narrow index
// types would otherwise wrap), as its error.
lxw_error write_cell(lxw_worksheet* sheet, size_t row, size_t col, const json::Value& value,
                     lxw_format* format) {
  if (row >= LXW_ROW_MAX || col >= LXW_COL_MAX) return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
  const auto r = static_cast<lxw_row_t>(row);
  const auto c = static_cast<lxw_col_t>(col);
  switch (value.kind()) {
    case json::Value::Kind::Null: return worksheet_write_string(sheet, r, c, "", format);
    case json::Value::Kind::Bool:
      return worksheet_write_boolean(sheet, r, c, *value.as_bool() ? 1 : 0, format);
    case json::Value::Kind::Number:
      if (const std::optional<double> number = value.as_f64()) {
        return worksheet_write_number(sheet, r, c, *number, format);
      }
      return worksheet_write_string(sheet, r, c, value.number_text()->c_str(), format);
    case json::Value::Kind::String:
      return worksheet_write_string(sheet, r, c, value.as_string()->c_str(), format);
    case json::Value::Kind::Array:
    case json::Value::Kind::Object:
      return worksheet_write_string(sheet, r, c, json::to_string(value).c_str(), format);
  }
  return LXW_NO_ERROR;
}

void write_sheet(lxw_worksheet* worksheet, const json::Value& sheet, lxw_format* bold) {
  const json::Value* columns = sheet.find("columns");
  const bool has_header = columns != nullptr && columns->is_array();
  if (has_header) {
    size_t col = 0;
    for (const json::Value& cell : *columns->as_array()) {
      // A header cell is its text, or the compact JSON text of any other value.
      const json::Value text = cell.is_string() ? cell : json::Value(json::to_string(cell));
      const lxw_error error = write_cell(worksheet, 0, col++, text, bold);
      if (error != LXW_NO_ERROR) fail(fmt::format("header write: {}", writer_text(error)));
    }
  }
  const json::Value* rows = sheet.find("rows");
  if (rows == nullptr || !rows->is_array()) return;
  size_t row = has_header ? 1 : 0;
  for (const json::Value& entry : *rows->as_array()) {
    if (const json::Value::Array* cells = entry.as_array()) {
      size_t col = 0;
      for (const json::Value& cell : *cells) {
        const lxw_error error = write_cell(worksheet, row, col, cell, nullptr);
        if (error != LXW_NO_ERROR) {
          fail(fmt::format("cell ({}, {}): {}", row, col, writer_text(error)));
        }
        ++col;
      }
    }
    ++row;
  }
}

}  // namespace

std::string clean_sheet_name(std::string_view name) {
  std::string out(json::first_chars(name, kSheetNameChars));
  for (char& c : out) {
    switch (c) {
      case '*':
      case '/':
      case ':':
      case '?':
      case '[':
      case '\\':
      case ']': c = ' '; break;
      default: break;
    }
  }
  return out;
}

std::vector<uint8_t> render_xlsx_workbook(const json::Value& description) {
  const std::vector<const json::Value*> sheets = sheet_list(description);
  const MemoryFile file;
  WorkbookPtr workbook(workbook_new(file.path().c_str()));
  if (!workbook)
    fail(fmt::format("xlsx assembly: {}", writer_text(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  lxw_format* bold = workbook_add_format(workbook.get());
  format_set_bold(bold);
  for (size_t i = 0; i < sheets.size(); ++i) {
    lxw_worksheet* worksheet = add_worksheet(workbook.get(), *sheets[i], i);
    write_sheet(worksheet, *sheets[i], bold);
  }
  // workbook_close writes the file and frees the workbook, whatever it answers.
  const lxw_error error = workbook_close(workbook.release());
  if (error != LXW_NO_ERROR) fail(fmt::format("xlsx assembly: {}", writer_text(error)));
  return file.contents();
}

}  // namespace norva::dalvo
