// The observation entries of a carry note: each line of its "## Memory observations" section
// that holds "- " and then a JSON object is one RawObservation, which becomes a candidate of the
// memory capture (capture.hpp) unchanged.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-memory/src/capture.hpp"

namespace norva::memory {

// One entry: `type` required, the rest defaulted; `turns` is null or exactly [first, last].
// Unknown keys are ignored; a repeated key refuses the entry.
struct RawObservation {
  std::string type;
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::optional<std::string> statement;
  std::vector<std::string> keywords;
  std::optional<std::string> topic_hint;
  std::optional<std::vector<int64_t>> turns;  // exactly two when present (checked on reading)
};
const json::RecordDesc& record_desc(const RawObservation*);

// The entry of one line: the text after the line's first "- ", trimmed, when it starts with
// "{" and reads as an entry; none otherwise.
std::optional<RawObservation> read_observation_line(std::string_view line);
// The entry of one JSON text; none when it does not read as one (no `type`, a key given twice,
// `turns` not a pair).
std::optional<RawObservation> read_observation_text(std::string_view text);
// The entry of an object the note's parser already read; none when it does not read as one.
std::optional<RawObservation> read_observation_entry(const json::Value& entry);

// The capture candidate of an entry: type, key and value as the preference, statement,
// keywords, topic hint and cited turns.
CaptureCandidate capture_candidate(const RawObservation& entry);

}  // namespace norva::memory
