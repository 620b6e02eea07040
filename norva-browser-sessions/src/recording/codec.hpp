// The JSON forms of recordings: a Recording with its steps, inputs and flags read and written,
// the step's BrowserAction read in its tagged form (snake_case keys, object or array), and the
// FinishedRecording answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-browser/src/records.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::browser {

const json::RecordDesc& record_desc(const Locator*);
const json::RecordDesc& record_desc(const HandOffField*);
const json::RecordDesc& record_desc(const RecordedStep*);
const json::RecordDesc& record_desc(const RecordedParam*);
const json::RecordDesc& record_desc(const Recording*);

// The action tagged by `kind` ("internally tagged enum BrowserAction").
BrowserAction read_browser_action(json::Reader& reader);

}  // namespace norva::browser

namespace norva::browser_sessions {

// A recording with its recipe text, or why none could be written (exactly one is set).
struct FinishedRecording {
  browser::Recording recording;
  std::optional<std::string> script;
  std::optional<std::string> problem;
};
const json::RecordDesc& record_desc(const FinishedRecording*);

// The recipe text of `recording`; a failure to write it is the answer's `problem`.
FinishedRecording emit_recording(browser::Recording recording);

}  // namespace norva::browser_sessions
