// libFuzzer target for the spreadsheet reader: any bytes are inspected, tabulated, previewed
// and read as delimited text, and each step either succeeds or fails with its own error; the
// XML reader gives the same events whether a part is held whole or streamed in small pieces.
// Seed it with real workbooks (the README says how).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "norva-processing/src/sheet_preview.hpp"
#include "norva-processing/src/tabular.hpp"
#include "norva-processing/src/xlsx/archive_check.hpp"
#include "norva-processing/src/xlsx/xml_pull.hpp"

using namespace norva::processing;

namespace {

class Pieces final : public xlsx::XmlSource {
 public:
  explicit Pieces(std::string_view text) : text_(text) {}
  size_t read(char* out, size_t capacity) override {
    size_t n = std::min({capacity, size_t{3}, text_.size() - pos_});
    std::memcpy(out, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string events(xlsx::XmlPullReader& r) {
  std::string out;
  try {
    for (;;) {
      auto e = r.next();
      if (e == xlsx::XmlPullReader::Event::Eof) return out;
      out += std::to_string(static_cast<int>(e)) + ":" + std::to_string(r.token_begin()) + "-" +
             std::to_string(r.token_end()) + ";";
      if (e == xlsx::XmlPullReader::Event::Start) {
        out += std::string(r.name());
        for (const auto& a : r.attributes())
          out += "|" + std::string(a.name) + "=" + std::string(a.raw_value);
      } else if (e == xlsx::XmlPullReader::Event::Text) {
        out += std::string(r.text());
      }
    }
  } catch (const xlsx::XmlError&) {
    return out + "!";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)xlsx::check_workbook_archive(bytes);
  try {
    (void)tabulate_workbook_sheets(bytes);
  } catch (const WorkbookReadError&) {
  }
  try {
    (void)preview_sheets(bytes, 50);
  } catch (const SheetPreviewError&) {
  }
  (void)tabulate_delimited_text(bytes);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  xlsx::XmlPullReader whole(text);
  Pieces pieces(text);
  xlsx::XmlPullReader streamed(pieces);
  if (events(whole) != events(streamed)) std::abort();
  return 0;
}
