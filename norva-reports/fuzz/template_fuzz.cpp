// libFuzzer target for the report template engine, with the report helpers registered as
// reports render. The input is the template, then optionally a NUL byte and the data as JSON
// (when that does not read, or is not there, a fixed data value with lists, nested objects,
// numbers and texts is used). Every render either writes at most the engine's output bound or
// fails with one TemplateError; the engine's bounds on repetitions and steps keep every render
// short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-reports/src/report_templates.hpp"

using namespace norva;

namespace {

constexpr std::string_view kData = R"({
  "title": "Review <b>&</b> \"notes\"",
  "amount": 1250.50, "rate": 0.0675, "count": 3, "zero": 0, "negative": -12,
  "flag": true, "none": null, "empty": "", "list": [],
  "items": [
    {"key": "a", "name": "First", "value": 1, "tags": ["x", "y"]},
    {"key": "b", "name": "Second", "value": 2.5, "tags": []},
    {"key": "c", "name": "Third line that is long enough to wrap twice over", "value": null}
  ],
  "matrix": [[1, 2, 3], [4, 5, 6], [7, 8, 9]],
  "nested": {"inner": {"deep": {"text": "bottom", "n": 10}}, "names": ["Ann", "Bo", "Cy"]},
  "caf\u00e9": "unicode key"
})";

const json::Value& fixed_data() {
  static const json::Value* data = new json::Value(json::parse(kData, json::Input::Text));
  return *data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const size_t nul = input.find('\0');
  const std::string_view source = input.substr(0, nul);
  json::Value own;
  const json::Value* data = &fixed_data();
  if (nul != std::string_view::npos) {
    try {
      own = json::parse(input.substr(nul + 1), json::Input::Bytes);
      data = &own;
    } catch (const json::Error&) {
    }
  }
  try {
    const std::string out = reports::render_report_template(source, *data);
    if (out.size() > reports::kMaxRenderBytes) std::abort();
  } catch (const reports::TemplateError& e) {
    if (std::string_view(e.what()).empty()) std::abort();
  }
  return 0;
}
