// libFuzzer target for the recording codec: any bytes either read as a recording (object or
// array form, every action kind and step flag) or fail with one json::Error. A recording that
// reads writes a text that reads back to the same text, and its recipe text is either written
// or refused with a problem; a written recipe holds the recording's statements and no others
// (DOMAINS, PARAMS when a step uses one, CHANGELOG, and one statement a step), so no value of
// the recording can end a line of the recipe early. Seeds: fuzz/corpus/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmake/fuzz_fault.hpp"
#include "norva-browser-sessions/src/recording/codec.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-starlark/src/error.hpp"
#include "norva-starlark/src/syntax.hpp"

using namespace norva;
using norva::fuzz::fault;

namespace {

size_t expected_statements(const browser::Recording& r) {
  bool params = false;
  for (const browser::RecordedStep& step : r.steps) params = params || step.param.has_value();
  return 2 + (params ? 1 : 0) + r.steps.size();
}

void check_recipe(const browser::Recording& r, const std::string& script) {
  std::unique_ptr<starlark::syntax::File> file;
  try {
    file = starlark::syntax::parse("recipe.star", script, starlark::Dialect::recipe());
  } catch (const starlark::Error&) {
    fault("a written recipe does not parse", script);
  }
  if (file->stmts.size() != expected_statements(r)) {
    fault("a written recipe holds other statements than its recording's", script);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  browser::Recording recording;
  try {
    recording = json::parse_params<browser::Recording>(input);
  } catch (const json::Error&) {
    return 0;
  }
  const std::string text = json::to_json(recording);
  browser::Recording again;
  try {
    again = json::parse_params<browser::Recording>(text);
  } catch (const json::Error& e) {
    fault("the written recording does not read", text + "\n" + e.what());
  }
  if (json::to_json(again) != text) fault("the written recording reads otherwise", text);
  (void)json::debug_text(recording);

  browser_sessions::FinishedRecording finished = browser_sessions::emit_recording(recording);
  if (finished.script.has_value() == finished.problem.has_value()) {
    fault("a finished recording needs exactly one of script and problem", text);
  }
  if (finished.script) check_recipe(finished.recording, *finished.script);
  (void)json::to_json(finished);
  return 0;
}
