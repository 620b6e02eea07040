// Live recordings of the kit: starting one on an https page (or from a kept step of an earlier
// recording), the state the recording panel polls, the answer to a domain question, an edit of
// the steps, and the stop that turns the recording into recipe text.
//
//   auto [id, state] = start_recording(kit, "https://bank.example/login");
//   RecordingState now = recording_state(kit, id);
//   FinishedRecording done = stop_recording(kit, id, "Balance lookup");
//
// Errors: the kit error Automation with the text the panel shows ("no recording {}", "{} is
// still not allowed: {}", an engine failure's whole chain). Threads: any thread but the
// engine's; the calls wait on the engine's run time. The kit's state lock is taken just to add
// or remove a recording, and a recording's own lock just to copy or update it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-browser-sessions/src/recording/codec.hpp"
#include "norva-browser-sessions/src/recording/edits.hpp"
#include "norva-browser-sessions/src/records.hpp"
#include "norva-browser/src/recorder/recorder.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::browser_sessions {

// What the recording panel is shown; every key is always written.
struct RecordingState {
  std::vector<browser::RecordedStep> steps;
  std::vector<browser::RecordedParam> params;
  std::vector<std::string> domains;  // the policy's hosts as they stand
  std::optional<std::string> url;    // the page's current URL
  std::optional<std::string> pending_domain;
  std::optional<std::string> notice;
  bool recording = false;
};
const json::RecordDesc& record_desc(const RecordingState*);

// The answer of a start: {"recordingId", "state"}.
struct StartedRecording {
  std::string recording_id;
  RecordingState state;
};
const json::RecordDesc& record_desc(const StartedRecording*);

RecordingState recording_state_snapshot(browser::RecordingSession& recording);

StartedRecording start_recording(sdk::NorvaKit& kit, const std::string& url);
// Replays the steps before `from_index` in a new browser and records on from there.
StartedRecording start_recording_from(sdk::NorvaKit& kit, RecordFrom request);
RecordingState recording_state(sdk::NorvaKit& kit, std::string_view id);
RecordingState answer_domain(sdk::NorvaKit& kit, std::string_view id, bool approve);
RecordingState edit_recording(sdk::NorvaKit& kit, std::string_view id, const RecordingEdit& edit);
FinishedRecording stop_recording(sdk::NorvaKit& kit, std::string_view id, std::string name);

}  // namespace norva::browser_sessions
