// Voice events: what a running voice operation tells the desktop application, one "voice:"
// event at a time, as compact JSON objects (keys in ascending byte order), and the transcript
// recorder that keeps a written record of a settings session.
//
// An operation is handed a VoiceEventSink when it starts and calls it on its own thread only.
// The streaming entry's sink hands each event's text to the stream's callback without blocking;
// an event the callback refuses is lost and nobody is told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-dispatch/src/family.hpp"
#include "norva-json/src/value.hpp"
#include "norva-voice/src/records.hpp"

namespace norva::voice {

namespace event {
struct Ready {
  std::string session_id;
};
struct Audio {
  std::vector<uint8_t> audio;  // 24 kHz PCM, written as Base64
};
struct UserTranscript {
  std::string text;
  bool final = false;
};
struct AssistantDelta {
  std::string text;
};
struct AssistantDone {
  std::string text;
  bool interrupted = false;
  bool likely_echo = false;  // written only when set
};
struct SpeechStarted {};
struct SpeechStopped {};
struct TurnDiscarded {
  uint64_t audio_ms = 0;
};
struct ToolUse {
  std::string id;
  std::string name;
  json::Value input;
};
struct ToolResult {
  std::string tool_use_id;
  std::string summary;
  std::optional<chat::ChatWidget> widget;
  std::optional<std::string> record_id;
};
struct Error {
  std::string error;
};
struct Ended {};
struct OptionsChanged {
  VoiceSettings options;
  VoiceTiers tiers;
  std::optional<std::string> persona;
  bool saved = false;
};
struct DictationReady {};
struct DictationPartial {
  std::string committed;
  std::string text;
  bool is_final = false;
};
struct DictationDone {
  std::string text;
};
}  // namespace event

using VoiceEvent =
    std::variant<event::Ready, event::Audio, event::UserTranscript, event::AssistantDelta,
                 event::AssistantDone, event::SpeechStarted, event::SpeechStopped,
                 event::TurnDiscarded, event::ToolUse, event::ToolResult, event::Error,
                 event::Ended, event::OptionsChanged, event::DictationReady,
                 event::DictationPartial, event::DictationDone>;

// The event's "type" ("voice:ready", ...).
std::string_view voice_event_type(const VoiceEvent& event) noexcept;
// The event's JSON object, and its compact text.
json::Value voice_event_json(const VoiceEvent& event);
std::string voice_event_text(const VoiceEvent& event);

using VoiceEventSink = std::function<void(VoiceEvent event)>;

// The sink of a streaming call: each event's text handed to `events` (which never blocks).
// `events` must outlive the sink.
VoiceEventSink emit_voice_event_to_js(const dispatch::EventSink& events);

// ---- the transcript recorder -----------------------------------------------------------------

struct Utterance {
  std::string speaker;  // "operator" (the person) or "you" (the assistant)
  std::string text;
  bool operator==(const Utterance&) const = default;
};
using Utterances = std::vector<Utterance>;

// Whether `next` continues `previous` (the same words, one a prefix of the other, compared
// without case, punctuation or spacing); false when either has no words.
bool utterances_continue(std::string_view previous, std::string_view next);

// A sink that records the final user transcripts and the assistant's replies into `utterances`
// (which its owner reads) and passes every event on to `inner` unchanged.
VoiceEventSink transcript_recorder(VoiceEventSink inner, std::shared_ptr<Utterances> utterances);

}  // namespace norva::voice
