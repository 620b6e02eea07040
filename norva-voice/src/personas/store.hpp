// The voice personas a user keeps, and their preferences: the persona store, kept as the
// runtime-state value "voice_personas", the two rules that match names, and the mapping of a
// persona's tiers to a call's voice settings.
//
// Nothing of the store is cached: each operation reads the row fresh, and any change rewrites
// the whole store (an empty store is written as NULL). A stored text that does not decode is kept
// aside under "voice_personas.unreadable" with a warning, and reads as the empty store until
// the next save replaces it. Each statement is serialised by the runtime-state store itself;
// the operations that read, change and write (find, upsert, delete, clear) hold the persona
// mutex of the kit's voice slot from their read to their write, so no change is lost between
// two of them.
//
// Names: a name a caller gives matches a stored name when both are equal after ASCII capitals
// are mapped to small letters (nothing else is folded, nothing trimmed); the store's `active`
// matches a persona only on identical bytes. Any search takes the earliest match in the list.
//
// Threads: any; the operations block for the database work. Errors: sdk::SdkError, as each
// operation says.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-voice/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

inline constexpr std::string_view kPersonasKey = "voice_personas";
inline constexpr std::string_view kPersonasUnreadableKey = "voice_personas.unreadable";

// The stored text read as a store, absent timestamps set to `now` (each persona's default is
// made once: both of its absent timestamps get the same text). Throws json::Error, naming the
// record it expected ("struct VoicePersona", ...).
VoicePersonaStore decode_persona_store(std::string_view text, std::string_view now);

// The store; the empty store for a kit without runtime state, a missing row or a NULL value.
// A text that does not decode is logged, copied under voice_personas.unreadable and read as the
// empty store. A store failure (the copy's write included) is WorkflowRun with its text.
VoicePersonaStore load_voice_personas(sdk::NorvaKit& kit);
// Replaces the stored store. RuntimeStateDisabled without a runtime-state store; a store failure
// is WorkflowRun with its text.
void save_voice_personas(sdk::NorvaKit& kit, const VoicePersonaStore& store);

// The persona whose name is `active` byte for byte, or null.
const VoicePersona* find_persona_entry(const VoicePersonaStore& store);
// A copy of the active persona's tiers; none when no saved persona is active.
std::optional<VoiceTiers> active_voice_tiers(sdk::NorvaKit& kit);
// The active persona's tiers as voice settings; none when no saved persona is active.
std::optional<VoiceSettings> persona_session_options(sdk::NorvaKit& kit);

// Makes the first persona matching `name` (the callers' rule) the active one and answers a copy;
// WorkflowRun "no voice persona named '{}'" (the name as given) when none matches.
VoicePersona find_voice_persona(sdk::NorvaKit& kit, std::string_view name);
// Inserts or replaces `persona` (after removing the one named `previous_name` on a rename) and
// makes it active. The caller chooses both timestamps.
void upsert_voice_persona(sdk::NorvaKit& kit, const VoicePersona& persona,
                          std::optional<std::string_view> previous_name);
// Removes the first persona matching `name`; false when none does (nothing is written).
bool delete_voice_persona(sdk::NorvaKit& kit, std::string_view name);
// Clears the active persona (and saves, also when none was active).
void clear_active_voice_persona(sdk::NorvaKit& kit);

// The callers' rule of name matching.
bool caller_name_matches(std::string_view given, std::string_view stored) noexcept;

// The four built-in voices, in their fixed order: carina, rigel, cosmo, celeste.
std::vector<BuiltinVoice> builtin_voices();
// The tiers as a call's settings: speed by pace, silence by waits, threshold by noise, no
// prefix padding, reasoning effort "high"; voice and language copied untrimmed.
VoiceSettings voice_settings_from_tiers(const VoiceTiers& tiers);
// {"name", "tiers": the tiers object, "updatedAt"} (keys in byte order).
json::Value persona_summary_json(const VoicePersona& persona);

}  // namespace norva::voice
