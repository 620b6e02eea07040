// The records of the `voice` family: the parameters its methods read, the persona and settings
// records it keeps and answers with, and their enumerations.
//
// Plain values with their JSON tables (read and written by the record engine); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::voice {

// ---- enumerations ----------------------------------------------------------------------------

// How the ends of the user's turns are found: by the voice service, or marked by the host.
enum class TurnMode : uint8_t { Detected, Manual };
const json::EnumDesc& enum_desc(const TurnMode*);

// A persona's preferences; the ordinal indexes the tables of the settings mapping.
enum class Pace : uint8_t { Slower, Normal, Quicker };
enum class Waits : uint8_t { Quick, Normal, Patient };
enum class Noise : uint8_t { Low, Normal, High };
const json::EnumDesc& enum_desc(const Pace*);
const json::EnumDesc& enum_desc(const Waits*);
const json::EnumDesc& enum_desc(const Noise*);

enum class ReasoningEffort : uint8_t { None, High };
const json::EnumDesc& enum_desc(const ReasoningEffort*);

// ---- personas and settings -------------------------------------------------------------------

// The settings of a persona. Every key of its JSON is optional (the defaults below).
struct VoiceTiers {
  std::string voice = "carina";
  Pace pace = Pace::Normal;
  Waits waits = Waits::Normal;
  Noise noise = Noise::Normal;
  std::string language = "en";
  bool operator==(const VoiceTiers&) const = default;
};
const json::RecordDesc& record_desc(const VoiceTiers*);

// One saved persona. The persona store fills absent timestamps when it reads one
// (personas/store.hpp), so a persona in memory always has both.
struct VoicePersona {
  std::string name;
  VoiceTiers tiers;
  std::string created_at;
  std::string updated_at;
  bool operator==(const VoicePersona&) const = default;
};
const json::RecordDesc& record_desc(const VoicePersona*);

// The persisted store of personas; also the reply of voice.personas.
struct VoicePersonaStore {
  std::optional<std::string> active;  // the name of the persona in use, as stored
  std::vector<VoicePersona> personas;
  bool empty() const noexcept { return !active && personas.empty(); }
  bool operator==(const VoicePersonaStore&) const = default;
};
const json::RecordDesc& record_desc(const VoicePersonaStore*);

// One of the four built-in voices.
struct BuiltinVoice {
  std::string id;
  std::string category;
  std::string note;
  bool operator==(const BuiltinVoice&) const = default;
};
const json::RecordDesc& record_desc(const BuiltinVoice*);

// The assistant's voice configuration that the settings session takes.
struct NorvaVoiceConfig {
  std::string name = "Norva";
  std::optional<std::string> context;
  std::optional<std::string> extra_instructions;
  bool operator==(const NorvaVoiceConfig&) const = default;
};
const json::RecordDesc& record_desc(const NorvaVoiceConfig*);

// A call's voice settings, every one optional (unset ones take the defaults of
// options/options.hpp).
struct VoiceSettings {
  std::optional<std::string> voice;
  std::optional<double> speed;
  std::optional<uint32_t> silence_duration_ms;
  std::optional<double> vad_threshold;
  std::optional<uint32_t> prefix_padding_ms;
  std::optional<std::string> language;
  std::optional<ReasoningEffort> reasoning_effort;
  bool operator==(const VoiceSettings&) const = default;
};
const json::RecordDesc& record_desc(const VoiceSettings*);

// The JSON values of these records as other values embed them: objects whose keys are in
// ascending byte order (the text forms of the tables keep field order).
json::Value voice_tiers_json(const VoiceTiers& tiers);
json::Value voice_settings_json(const VoiceSettings& settings);
json::Value builtin_voice_json(const BuiltinVoice& voice);

// ---- replies ---------------------------------------------------------------------------------

// The application's report on audio playback.
struct PlaybackStats {
  uint64_t underruns = 0;
  uint64_t gap_ms = 0;
  std::optional<std::string> route;  // left out of the JSON when absent
  bool operator==(const PlaybackStats&) const = default;
};
const json::RecordDesc& record_desc(const PlaybackStats*);

// voice.status: whether voice can run here, and why not.
struct VoiceAvailability {
  bool available = false;
  std::optional<std::string> reason;  // left out when available
};
const json::RecordDesc& record_desc(const VoiceAvailability*);

// The result of a voice call.
struct VoiceCallSummary {
  std::string session_id;
  uint64_t turns = 0;
  uint64_t tool_calls = 0;
  bool stopped_by_host = false;
  bool ended_idle = false;
  uint64_t echo_turns = 0;
  std::optional<PlaybackStats> playback;  // left out when the application sent none
};
const json::RecordDesc& record_desc(const VoiceCallSummary*);

// ---- parameters ------------------------------------------------------------------------------

struct SessionParams {
  std::string session_id;
};
const json::RecordDesc& record_desc(const SessionParams*);

// voice.stop and voice.appendAudio: the lane is checked after reading (lanes/lanes.hpp).
struct LaneParams {
  std::string session_id;
  std::string lane = "voice";
};
const json::RecordDesc& record_desc(const LaneParams*);

struct SendTextParams {
  std::string session_id;
  std::string text;
};
const json::RecordDesc& record_desc(const SendTextParams*);

struct SetTurnsParams {
  std::string session_id;
  TurnMode turns = TurnMode::Detected;
};
const json::RecordDesc& record_desc(const SetTurnsParams*);

// voice.usePersona, voice.deletePersona.
struct PersonaParams {
  std::optional<std::string> name;
};
const json::RecordDesc& record_desc(const PersonaParams*);

// voice.playbackStats: the session beside the report's members (object form only).
struct PlaybackParams {
  std::string session_id;
  PlaybackStats stats;  // flattened
};
const json::RecordDesc& record_desc(const PlaybackParams*);

// voice.run.
struct RunVoiceParams {
  std::string session_id;
  std::string agent_key;
  bool noise_filter = true;
  std::optional<std::string> opening_text;
  bool exclusive = false;
  std::optional<std::string> voice;
  TurnMode turns = TurnMode::Detected;
  std::optional<uint64_t> host_idle_ms;
};
const json::RecordDesc& record_desc(const RunVoiceParams*);

// voice.dictate.
struct DictateParams {
  std::string session_id;
};
const json::RecordDesc& record_desc(const DictateParams*);

// voice.settings.
struct SettingsParams {
  std::string session_id;
  NorvaVoiceConfig config;
  bool noise_filter = true;
};
const json::RecordDesc& record_desc(const SettingsParams*);

}  // namespace norva::voice
