// Editing a recording and turning it into a recipe: the builder's tidying of a recording's steps (a
// label, a value made an input, a step removed, an ambiguous match confirmed), and a browser
// recipe's text read back into a recording when it has the plain shape recordings are written in.
//
// Pure functions of what they are given; the caller holds the recording state's lock while an
// edit applies. Failures throw browser::EngineError with the text the builder shows; a failed
// edit changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::browser_sessions {

// ---- the edit the builder sends, tagged by `kind` ---------------------------------------------

struct RecordingLabelEdit {
  uint64_t index = 0;
  std::optional<std::string> label;  // null clears the label
};
const json::RecordDesc& record_desc(const RecordingLabelEdit*);
struct RecordingParamEdit {
  uint64_t index = 0;
  std::string name;
  std::string label;
};
const json::RecordDesc& record_desc(const RecordingParamEdit*);
struct RecordingRemoveEdit {
  uint64_t index = 0;
};
const json::RecordDesc& record_desc(const RecordingRemoveEdit*);
struct RecordingConfirmNthEdit {
  uint64_t index = 0;
};
const json::RecordDesc& record_desc(const RecordingConfirmNthEdit*);

// "label", "param", "remove" or "confirm_nth".
using RecordingEdit = std::variant<RecordingLabelEdit, RecordingParamEdit, RecordingRemoveEdit,
                                   RecordingConfirmNthEdit>;
RecordingEdit read_recording_edit(json::Reader& reader);
RecordingEdit read_recording_edit(std::string_view json);

// ---- applying edits ---------------------------------------------------------------------------

// Applies one edit to the steps and inputs of a recording; on failure nothing changes.
void apply_recording_edit(std::vector<browser::RecordedStep>& steps,
                          std::vector<browser::RecordedParam>& params, const RecordingEdit& edit);

// Makes the value of step `index` the input `name` (an existing input of that name is shared
// and keeps its label).
void make_step_param(std::vector<browser::RecordedStep>& steps,
                     std::vector<browser::RecordedParam>& params, uint64_t index,
                     std::string_view name, std::string_view label);

// ---- recipe text back into a recording --------------------------------------------------------

// The recording a browser recipe's text was written from, dated `recorded_on`.
browser::Recording recipe_to_recording(std::string_view script, std::string_view name,
                                       std::string_view recorded_on);

}  // namespace norva::browser_sessions
