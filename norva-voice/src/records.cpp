/*
 * Ties the voice structs and enums to their JSON form through one descriptor per type, which holds
 * the names used in the text. The unnamed pointer argument only selects the overload for a type;
 * its value is never read. Each descriptor is a function-local static: the first call builds it,
 * the language makes concurrent first calls wait, and later calls return a reference to the same
 * object. The functions that return a json::Value write a record as text and parse that text
 * again, so they follow the descriptors without a field list of their own.
 */
#include "norva-voice/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::voice {

using json::field;

namespace {

// Optional and left out of the written object when absent; the array form may leave it off.
constexpr json::FieldOptions kOmittedNone{.presence = json::Presence::DefaultNone,
                                          .omit_empty = true};

// A record's compact text read back as a value: the same members, keys in byte order.
template <class T>
json::Value as_value(const T& record) {
  // Going through text costs a full write and a full parse per call, but the value cannot drift
  // from what to_json writes for the same record.
  return json::parse(json::to_json(record), json::Input::Text);
}

}  // namespace

// Only names are passed, with no enumerator beside them, so the order of the list is what links a
// name to a value: "detected" is position 0 and "manual" 1. Reordering the names or the enum alone
// would change the meaning of stored text.
const json::EnumDesc& enum_desc(const TurnMode*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("TurnMode", {"detected", "manual"}));
  return *d;
}
const json::EnumDesc& enum_desc(const Pace*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("Pace", {"slower", "normal", "quicker"}));
  return *d;
}
// The order runs from the shortest wait to the longest, so "quick" is position 0 here, while
// "quicker" in Pace is position 2.
const json::EnumDesc& enum_desc(const Waits*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("Waits", {"quick", "normal", "patient"}));
  return *d;
}
const json::EnumDesc& enum_desc(const Noise*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("Noise", {"low", "normal", "high"}));
  return *d;
}
// "none" is a value of its own here, not the same as a reasoningEffort that is absent from
// VoiceSettings.
const json::EnumDesc& enum_desc(const ReasoningEffort*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("ReasoningEffort", {"none", "high"}));
  return *d;
}

// The five fields are all marked defaulted, so a tier added later should be marked so too, or
// objects written before it would lack a member they need.
const json::RecordDesc& record_desc(const VoiceTiers*) {
  using T = VoiceTiers;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("VoiceTiers", {
                                        field<&T::voice>("voice", json::defaulted),
                                        field<&T::pace>("pace", json::defaulted),
                                        field<&T::waits>("waits", json::defaulted),
                                        field<&T::noise>("noise", json::defaulted),
                                        field<&T::language>("language", json::defaulted),
                                    }));
  return *d;
}

// The quoted names are the JSON keys and the member pointers the C++ side: created_at is
// "createdAt" in the text. A C++ member can be renamed freely, but changing a quoted name breaks
// the reading of objects already written.
const json::RecordDesc& record_desc(const VoicePersona*) {
  using T = VoicePersona;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("VoicePersona", {
                                          field<&T::name>("name", json::defaulted),
                                          field<&T::tiers>("tiers", json::defaulted),
                                          field<&T::created_at>("createdAt", json::defaulted),
                                          field<&T::updated_at>("updatedAt", json::defaulted),
                                      }));
  return *d;
}

// active is default_none while personas is defaulted: having no active persona is a state of its
// own, apart from having an empty collection.
const json::RecordDesc& record_desc(const VoicePersonaStore*) {
  using T = VoicePersonaStore;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("VoicePersonaStore", {
                                               field<&T::active>("active", json::default_none),
                                               field<&T::personas>("personas", json::defaulted),
                                           }));
  return *d;
}

// No field here carries an option, unlike the persona records above, so id, category and note get
// no fallback.
const json::RecordDesc& record_desc(const BuiltinVoice*) {
  using T = BuiltinVoice;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("BuiltinVoice", {
                                          field<&T::id>("id"),
                                          field<&T::category>("category"),
                                          field<&T::note>("note"),
                                      }));
  return *d;
}

// name falls back to its default, while context and extraInstructions can stay unset, which keeps
// "not given" apart from a given text.
const json::RecordDesc& record_desc(const NorvaVoiceConfig*) {
  using T = NorvaVoiceConfig;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("NorvaVoiceConfig",
                      {
                          field<&T::name>("name", json::defaulted),
                          field<&T::context>("context", json::default_none),
                          field<&T::extra_instructions>("extraInstructions", json::default_none),
                      }));
  return *d;
}

// With default_none on each field, a setting nobody chose stays distinguishable from a chosen one,
// even where the chosen value is 0. These fields do not use kOmittedNone, so they do not ask for
// its omit_empty.
const json::RecordDesc& record_desc(const VoiceSettings*) {
  using T = VoiceSettings;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "VoiceSettings", {
                           field<&T::voice>("voice", json::default_none),
                           field<&T::speed>("speed", json::default_none),
                           field<&T::silence_duration_ms>("silenceDurationMs", json::default_none),
                           field<&T::vad_threshold>("vadThreshold", json::default_none),
                           field<&T::prefix_padding_ms>("prefixPaddingMs", json::default_none),
                           field<&T::language>("language", json::default_none),
                           field<&T::reasoning_effort>("reasoningEffort", json::default_none),
                       }));
  return *d;
}

// Each of these three picks its descriptor by the argument's type through as_value, so a field
// added to that descriptor appears in the result with no change here.
json::Value voice_tiers_json(const VoiceTiers& tiers) { return as_value(tiers); }
json::Value voice_settings_json(const VoiceSettings& settings) { return as_value(settings); }
json::Value builtin_voice_json(const BuiltinVoice& voice) { return as_value(voice); }

// route stands last because kOmittedNone lets the array form leave it off; a field placed behind
// it would lose its position whenever route was missing.
const json::RecordDesc& record_desc(const PlaybackStats*) {
  using T = PlaybackStats;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("PlaybackStats", {
                                           field<&T::underruns>("underruns"),
                                           field<&T::gap_ms>("gapMs"),
                                           field<&T::route>("route", kOmittedNone),
                                       }));
  return *d;
}

// reason is left out of the written object when there is none, so a reader has to accept an object
// that holds available alone.
const json::RecordDesc& record_desc(const VoiceAvailability*) {
  using T = VoiceAvailability;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("VoiceAvailability", {
                                               field<&T::available>("available"),
                                               field<&T::reason>("reason", kOmittedNone),
                                           }));
  return *d;
}

// The six fields before playback carry no option. playback is the optional one and stays at the
// end for the array form, as route does in PlaybackStats.
const json::RecordDesc& record_desc(const VoiceCallSummary*) {
  using T = VoiceCallSummary;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("VoiceCallSummary", {
                                              field<&T::session_id>("sessionId"),
                                              field<&T::turns>("turns"),
                                              field<&T::tool_calls>("toolCalls"),
                                              field<&T::stopped_by_host>("stoppedByHost"),
                                              field<&T::ended_idle>("endedIdle"),
                                              field<&T::echo_turns>("echoTurns"),
                                              field<&T::playback>("playback", kOmittedNone),
                                          }));
  return *d;
}

const json::RecordDesc& record_desc(const SessionParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SessionParams>(
      "SessionParams", {field<&SessionParams::session_id>("sessionId")}));
  return *d;
}

// lane is defaulted, so a request that names only the session still reads, with the lane the
// struct starts with.
const json::RecordDesc& record_desc(const LaneParams*) {
  using T = LaneParams;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "LaneParams",
      {field<&T::session_id>("sessionId"), field<&T::lane>("lane", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const SendTextParams*) {
  using T = SendTextParams;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "SendTextParams", {field<&T::session_id>("sessionId"), field<&T::text>("text")}));
  return *d;
}

// turns has no option here, though RunVoiceParams marks its own turns defaulted: a request to
// change the mode has to say which one.
const json::RecordDesc& record_desc(const SetTurnsParams*) {
  using T = SetTurnsParams;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "SetTurnsParams", {field<&T::session_id>("sessionId"), field<&T::turns>("turns")}));
  return *d;
}

// The one parameter record without a sessionId; its name may be absent, and that stays distinct
// from an empty name.
const json::RecordDesc& record_desc(const PersonaParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<PersonaParams>(
      "PersonaParams", {field<&PersonaParams::name>("name", json::default_none)}));
  return *d;
}

// flatten puts the members of stats beside sessionId instead of under a key of their own, so no
// member of stats may itself be called "sessionId".
const json::RecordDesc& record_desc(const PlaybackParams*) {
  using T = PlaybackParams;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "PlaybackParams", {field<&T::session_id>("sessionId"), field<&T::stats>("", json::flatten)}));
  return *d;
}

// Only sessionId lacks an option. The rest split in two: defaulted fields fall back to a plain
// value, while openingText, voice and hostIdleMs can stay unset, so a hostIdleMs of 0 is not
// confused with one that was not sent.
const json::RecordDesc& record_desc(const RunVoiceParams*) {
  using T = RunVoiceParams;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "RunVoiceParams", {
                            field<&T::session_id>("sessionId"),
                            field<&T::agent_key>("agentKey", json::defaulted),
                            field<&T::noise_filter>("noiseFilter", json::defaulted),
                            field<&T::opening_text>("openingText", json::default_none),
                            field<&T::exclusive>("exclusive", json::defaulted),
                            field<&T::voice>("voice", json::default_none),
                            field<&T::turns>("turns", json::defaulted),
                            field<&T::host_idle_ms>("hostIdleMs", json::default_none),
                        }));
  return *d;
}

// The same single field as SessionParams, but with its own descriptor and name, so either can gain
// fields without affecting the other.
const json::RecordDesc& record_desc(const DictateParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<DictateParams>(
      "DictateParams", {field<&DictateParams::session_id>("sessionId")}));
  return *d;
}

// config and noiseFilter are both defaulted, so leaving one out of a request reads as its default
// value and not as "keep the current one"; nothing in the record tells the two apart.
const json::RecordDesc& record_desc(const SettingsParams*) {
  using T = SettingsParams;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("SettingsParams", {
                                            field<&T::session_id>("sessionId"),
                                            field<&T::config>("config", json::defaulted),
                                            field<&T::noise_filter>("noiseFilter", json::defaulted),
                                        }));
  return *d;
}

}  // namespace norva::voice
