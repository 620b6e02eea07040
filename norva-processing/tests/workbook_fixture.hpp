// Workbooks made by the tests: ZIP archives written with libzip (exactly the parts a test
// wants, hand-written XML included), minimal XLSX packages around sheet XML, and central
// directory patches for archives whose headers lie.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace norva::processing::testing {

using Bytes = std::vector<uint8_t>;

// Returns a fresh path in a folder named after the process id, so test processes running side by
// side do not share files. The static counter goes in front of the stem: two calls with
// "archive.zip" give "1-archive.zip" and "2-archive.zip". The folder is created if needed, the
// file itself is not.
inline std::filesystem::path temp_path(std::string_view stem) {
  static int counter = 0;
  auto dir =
      std::filesystem::temp_directory_path() / fmt::format("norva-processing-{}", ::getpid());
  std::filesystem::create_directories(dir);
  return dir / fmt::format("{}-{}", ++counter, stem);
}

// A path that cannot be opened gives an empty vector instead of an error, because both iterators
// then compare equal at once.
inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Entry {
  std::string name;
  std::string data;
  bool store = false;  // no compression
};

// A ZIP archive of the entries, in order.
inline Bytes zip_of(const std::vector<Entry>& entries) {
  auto path = temp_path("archive.zip");
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const Entry& e : entries) {
    // The last argument 0 leaves the buffer owned by the caller. libzip reads it during zip_close,
    // so the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // A name used twice also ends here, since zip_file_add is called without the overwrite flag.
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                             e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // The archive reaches the disk in zip_close, so the file can be read back only after it has
  // succeeded.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  Bytes out = read_file(path);
  std::filesystem::remove(path);
  return out;
}

// Sets the uncompressed size that the central directory (and the local header) declare for
// `name`, leaving the data as it is.
inline void patch_declared_size(Bytes& zip, std::string_view name, uint32_t size) {
  // ZIP fields are little-endian: 1000 (0x3E8) is stored as E8 03 00 00.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto get16 = [&](size_t at) { return static_cast<size_t>(zip[at] | zip[at + 1] << 8); };
  bool patched = false;
  // Looks for central directory records by their signature PK\1\2 at every offset. The bound keeps
  // the 46 bytes of fixed fields inside the buffer. In such a record the uncompressed size is at
  // 24, the name length at 28, the local header's offset at 42 and the name at 46.
  for (size_t i = 0; i + 46 < zip.size(); ++i) {
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) {
      size_t len = get16(i + 28);
      if (std::string_view(reinterpret_cast<const char*>(&zip[i + 46]), len) == name) {
        put32(i + 24, size);
        size_t local = static_cast<size_t>(zip[i + 42] | zip[i + 43] << 8 | zip[i + 44] << 16 |
                                           zip[i + 45] << 24);
        // The local header has its own copy of the uncompressed size, at offset 22. Both copies
        // get the same value, so they still agree with each other.
        put32(local + 22, size);
        patched = true;
      }
    }
  }
  // Without this a misspelled name would leave the archive honest, and the test would exercise
  // something else.
  if (!patched) throw std::runtime_error("no such entry to patch");
}

// The relationship type, together with the target folder, is what marks a sheet as a worksheet or
// a chart sheet in make_xlsx.
inline constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kChartsheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet";

struct SheetSpec {
  std::string name;
  // make_xlsx writes this as the complete part without wrapping it, so callers pass the result of
  // sheet_xml or a whole document of their own.
  std::string data;  // the sheet data XML: rows, then anything after sheetData (mergeCells)
  // When set, data is ignored and the part is a bare chartsheet element.
  bool chart = false;
};

// Cells of one sheet's XML: "<sheetData>" + rows + "</sheetData>" + after.
inline std::string sheet_xml(std::string_view rows, std::string_view after = {}) {
  // Both arguments go in unescaped, which lets a test place broken or unusual markup in the sheet.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheetData>{}</sheetData>{}</worksheet>",
      rows, after);
}

struct PackageOptions {
  // Left unset, both the part and its relationship are absent from the package.
  std::optional<std::string> shared_strings;  // the whole sharedStrings.xml
  std::optional<std::string> styles;          // the whole styles.xml
  bool date1904 = false;
  // A name the package already uses makes zip_of throw; an extra entry cannot replace a generated
  // one.
  std::vector<Entry> extra;  // further entries, appended
};

// A minimal XLSX package holding the sheets (worksheets and chart sheets) in order.
inline Bytes make_xlsx(const std::vector<SheetSpec>& sheets, const PackageOptions& options = {}) {
  std::vector<Entry> entries;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  entries.push_back({"[Content_Types].xml", types});
  entries.push_back(
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
  std::string sheet_list, rels;
  // The position i + 1 ties the three places together: sheetId, relationship id and file name. A
  // worksheet followed by a chart sheet gives rId1 with worksheets/sheet1.xml and rId2 with
  // chartsheets/sheet2.xml.
  for (size_t i = 0; i < sheets.size(); ++i) {
    sheet_list += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", sheets[i].name,
                              i + 1, i + 1);
    std::string target = sheets[i].chart ? fmt::format("chartsheets/sheet{}.xml", i + 1)
                                         : fmt::format("worksheets/sheet{}.xml", i + 1);
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}\" Target=\"{}\"/>", i + 1,
                        sheets[i].chart ? kChartsheetType : kWorksheetType, target);
    // Targets are relative to the folder of workbook.xml, so the archive entry needs the xl/
    // prefix that the relationship leaves out.
    entries.push_back(
        {"xl/" + target, sheets[i].chart ? std::string("<chartsheet/>") : sheets[i].data});
  }
  if (options.shared_strings) {
    // The ids rIdS and rIdT cannot collide with the numbered ids of the sheets.
    rels +=
        "<Relationship Id=\"rIdS\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    entries.push_back({"xl/sharedStrings.xml", *options.shared_strings});
  }
  if (options.styles) {
    rels +=
        "<Relationship Id=\"rIdT\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "styles\" Target=\"styles.xml\"/>";
    entries.push_back({"xl/styles.xml", *options.styles});
  }
  // Written after the loop because it needs the finished sheet_list. Sheet names are not escaped
  // on the way.
  entries.push_back(
      {"xl/workbook.xml",
       fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
                   "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships\">{}<sheets>{}"
                   "</sheets></workbook>",
                   options.date1904 ? "<workbookPr date1904=\"1\"/>" : "", sheet_list)});
  entries.push_back({"xl/_rels/workbook.xml.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                         rels + "</Relationships>"});
  for (const Entry& e : options.extra) entries.push_back(e);
  return zip_of(entries);
}

// Shared strings part of the texts (escaped by the caller where needed).
inline std::string shared_strings_xml(const std::vector<std::string>& texts) {
  // A cell of type "s" refers to a text by its zero-based position in this list.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const std::string& t : texts) out += "<si><t>" + t + "</t></si>";
  return out + "</sst>";
}

// A styles part whose cellXfs use the number formats given (built-in ids, or custom codes
// numbered from 164).
inline std::string styles_xml(const std::vector<std::variant<int, std::string>>& formats) {
  std::string custom, xfs;
  // The position in formats becomes the style index that a cell gives in its s attribute. For {0,
  // 14, "[h]:mm:ss"} the ids are 0, 14 and 164, so s="2" selects the custom code. Codes are placed
  // in the attribute unescaped.
  int next = 164;
  for (const auto& f : formats) {
    int id;
    if (std::holds_alternative<int>(f)) {
      id = std::get<int>(f);
    } else {
      id = next++;
      custom +=
          fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", id, std::get<std::string>(f));
    }
    xfs += fmt::format("<xf numFmtId=\"{}\" applyNumberFormat=\"1\"/>", id);
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts>{}</"
      "numFmts><cellXfs>{}"
      "</cellXfs></styleSheet>",
      custom, xfs);
}

// Both conversions copy byte for byte, so zero bytes and invalid UTF-8 survive.
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace norva::processing::testing
