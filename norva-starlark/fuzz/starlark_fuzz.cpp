// libFuzzer target for the parser and the evaluator: any bytes either parse or fail with one
// starlark::Error; whatever parses is evaluated under tight limits and either finishes or fails
// with one starlark::Error. Crashes, leaks and undefined behaviour are the findings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "norva-starlark/src/interpreter.hpp"

using namespace norva::starlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const Dialect& dialect : {Dialect::recipe(), Dialect::standard()}) {
    try {
      Module m("fuzz.star");
      m.set("json", json_module(m.heap()));
      EvalOptions options;
      options.allow_recursion = true;
      options.limits.max_steps = 5000;
      options.limits.max_call_depth = 64;
      options.limits.max_memory = size_t(8) << 20;
      options.print = [](std::string_view) {};
      Value v = m.exec(text, dialect, options);
      try {
        (void)m.to_json(v);
      } catch (const Error&) {
      }
    } catch (const Error&) {
    }
  }
  return 0;
}
