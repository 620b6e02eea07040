// libFuzzer target for the JSON reader: any bytes either read or fail with one json::Error;
// whatever reads writes back to text that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

using namespace norva::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (Input form : {Input::Bytes, Input::Text}) {
    try {
      const Value v = parse(input, form);
      const Value again = parse(to_string(v), Input::Text);
      if (!(again == v)) std::abort();
      if (!(parse(to_pretty_string(v), Input::Text) == v)) std::abort();
    } catch (const Error&) {
    }
  }
  // The skipping scanner and a typed reader over the same bytes.
  try {
    Reader r(input);
    r.skip_value();
    r.finish();
  } catch (const Error&) {
  }
  try {
    parse_params<std::map<std::string, std::optional<std::vector<std::string>>, std::less<>>>(input);
  } catch (const Error&) {
  }
  return 0;
}
