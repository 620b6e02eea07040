/*
 * Keeps the voice personas and the name of the active one as a single JSON text in the kit's
 * runtime state, and turns the active persona's tiers into session settings. A change loads the
 * whole store, edits it in memory and writes it back whole, holding persona_mutex throughout.
 * Plain reads go without that mutex. Names given by callers match without regard to ASCII case,
 * while the active name is compared exactly, so changes store the persona's own spelling as
 * active.
 */
#include "norva-voice/src/personas/store.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-voice/src/kit_state.hpp"

namespace norva::voice {

namespace {

constexpr std::string_view kLogTarget = "norva_sdk::voice";

// The stored forms, read with the store's reading rule: every key optional, unknown keys
// skipped, a repeated key refused, null only for `active`. The timestamps stay none when
// absent until the decoder fills them.
struct StoredPersona {
  std::string name;
  VoiceTiers tiers;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};
struct StoredStore {
  std::optional<std::string> active;
  std::vector<StoredPersona> personas;
};

// A text that may be absent but is never null. (The stored forms are only read; written, an
// absent text would be the empty one.)
const json::Kind& kind_present_text() {
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        auto& text = *static_cast<std::optional<std::string>*>(out);
        // An empty string goes in first to give the string reader a place to write; a null then
        // meets the string rule instead of passing as absent.
        text.emplace();
        json::kind_string().read(r, &*text);
      },
      [](json::Writer& w, const void* in) {
        w.string_value(static_cast<const std::optional<std::string>*>(in)->value_or(""));
      },
      [](std::string& out, const void* in) {
        json::kind_of<std::optional<std::string>>().debug(out, in);
      },
      [](const void* in) {
        return !static_cast<const std::optional<std::string>*>(in)->has_value();
      },
  };
  return kind;
}

const json::RecordDesc& record_desc(const StoredPersona*) {
  using T = StoredPersona;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "VoicePersona",
      {
          json::field<&T::name>("name", json::defaulted),
          json::field<&T::tiers>("tiers", json::defaulted),
          json::field<&T::created_at>("createdAt", json::default_none, &kind_present_text()),
          json::field<&T::updated_at>("updatedAt", json::default_none, &kind_present_text()),
      }));
  return *d;
}

const json::RecordDesc& record_desc(const StoredStore*) {
  using T = StoredStore;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "VoicePersonaStore", {
                               json::field<&T::active>("active", json::default_none),
                               json::field<&T::personas>("personas", json::defaulted),
                           }));
  return *d;
}

std::string now_text(sdk::NorvaKit& kit) { return platform::format_rfc3339_utc(kit.env().now()); }

// Callers thus see a WorkflowRun kit error with the same text instead of a runtime state error.
[[noreturn]] void throw_store_failure(const std::exception& e) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, exception_text(e));
}

// The first persona whose name matches `name` by the callers' rule, or end.
std::vector<VoicePersona>::iterator find_by_caller_name(std::vector<VoicePersona>& personas,
                                                        std::string_view name) {
  for (auto it = personas.begin(); it != personas.end(); ++it) {
    if (caller_name_matches(name, it->name)) return it;
  }
  return personas.end();
}

}  // namespace

VoicePersonaStore decode_persona_store(std::string_view text, std::string_view now) {
  StoredStore stored = json::parse_params<StoredStore>(text);
  VoicePersonaStore store;
  store.active = std::move(stored.active);
  store.personas.reserve(stored.personas.size());
  for (StoredPersona& p : stored.personas) {
    // A missing timestamp takes the time of this load. Loading does not write it back, so the next
    // load fills in its own time.
    store.personas.push_back(VoicePersona{std::move(p.name), std::move(p.tiers),
                                          p.created_at.value_or(std::string(now)),
                                          p.updated_at.value_or(std::string(now))});
  }
  return store;
}

VoicePersonaStore load_voice_personas(sdk::NorvaKit& kit) {
  runtime_state::RuntimeStateStore* state = kit.stores().runtime_state.get();
  // Without a runtime state store there is nothing saved, which reads treat as a normal empty
  // answer; save_voice_personas refuses the same case, as the change would be lost.
  if (state == nullptr) return {};
  std::optional<std::string> text;
  try {
    text = state->get_runtime_state_value(kPersonasKey);
  } catch (const runtime_state::RuntimeStateError& e) {
    throw_store_failure(e);
  }
  if (!text) return {};
  try {
    return decode_persona_store(*text, now_text(kit));
  } catch (const json::Error& e) {
    sdk::log_warn(kLogTarget,
                  "voice: saved voice personas could not be read; keeping a copy under {} error={}",
                  kPersonasUnreadableKey, e.what());
  }
  try {
    // Copied before the empty store is returned, because the caller's next save overwrites
    // kPersonasKey and with it the unreadable text. If the copy fails, the throw stops a change
    // before it reaches that save. Until a save replaces the text, every load copies it again.
    state->upsert_runtime_state_value(kPersonasUnreadableKey, *text, now_text(kit));
  } catch (const runtime_state::RuntimeStateError& e) {
    throw_store_failure(e);
  }
  return {};
}

void save_voice_personas(sdk::NorvaKit& kit, const VoicePersonaStore& store) {
  runtime_state::RuntimeStateStore* state = kit.stores().runtime_state.get();
  if (state == nullptr) throw sdk::SdkError::plain(sdk::SdkErrorKind::RuntimeStateDisabled);
  std::optional<std::string> value;
  // An empty store is passed on as no value rather than as an empty JSON record.
  if (!store.empty()) value = json::to_json(store);
  try {
    state->upsert_runtime_state_value(kPersonasKey, value, now_text(kit));
  } catch (const runtime_state::RuntimeStateError& e) {
    throw_store_failure(e);
  }
}

// Compares exactly, unlike find_by_caller_name. An active name that fits no persona gives null,
// just as having no active name does.
const VoicePersona* find_persona_entry(const VoicePersonaStore& store) {
  if (!store.active) return nullptr;
  for (const VoicePersona& p : store.personas) {
    if (p.name == *store.active) return &p;
  }
  return nullptr;
}

std::optional<VoiceTiers> active_voice_tiers(sdk::NorvaKit& kit) {
  const VoicePersonaStore store = load_voice_personas(kit);
  const VoicePersona* active = find_persona_entry(store);
  if (active == nullptr) return std::nullopt;
  // Returned as a copy, since `active` points into the local store, which ends with this function.
  return active->tiers;
}

std::optional<VoiceSettings> persona_session_options(sdk::NorvaKit& kit) {
  const std::optional<VoiceTiers> tiers = active_voice_tiers(kit);
  if (!tiers) return std::nullopt;
  return voice_settings_from_tiers(*tiers);
}

// Finding a persona also makes it the active one and saves the store. When no name matches, the
// throw comes before any change, so the earlier choice stays.
VoicePersona find_voice_persona(sdk::NorvaKit& kit, std::string_view name) {
  VoiceKitState& voice = kit.slot<VoiceKitState>();
  const MutexLock hold(voice.persona_mutex);
  VoicePersonaStore store = load_voice_personas(kit);
  auto it = find_by_caller_name(store.personas, name);
  if (it == store.personas.end()) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                   fmt::format("no voice persona named '{}'", name));
  }
  VoicePersona chosen = *it;
  // Takes the stored spelling, not the caller's: "DESK" finding "Desk" makes "Desk" active, which
  // the exact comparison in find_persona_entry needs.
  store.active = chosen.name;
  save_voice_personas(kit, store);
  return chosen;
}

void upsert_voice_persona(sdk::NorvaKit& kit, const VoicePersona& persona,
                          std::optional<std::string_view> previous_name) {
  VoiceKitState& voice = kit.slot<VoiceKitState>();
  const MutexLock hold(voice.persona_mutex);
  VoicePersonaStore store = load_voice_personas(kit);
  // A rename drops the old entry, and an old name that is not found is ignored. When the names
  // differ in case alone, as in "desk" to "Desk", nothing is erased and the entry is overwritten
  // in place below with the new spelling.
  if (previous_name && !caller_name_matches(*previous_name, persona.name)) {
    auto old = find_by_caller_name(store.personas, *previous_name);
    if (old != store.personas.end()) store.personas.erase(old);
  }
  // Looked up after the erase, which invalidates iterators into the vector. Renaming onto another
  // persona's name overwrites that persona, so two entries become one.
  auto same = find_by_caller_name(store.personas, persona.name);
  if (same != store.personas.end()) {
    *same = persona;
  } else {
    store.personas.push_back(persona);
  }
  // Saving a persona also selects it, in the spelling just stored.
  store.active = persona.name;
  save_voice_personas(kit, store);
}

bool delete_voice_persona(sdk::NorvaKit& kit, std::string_view name) {
  VoiceKitState& voice = kit.slot<VoiceKitState>();
  const MutexLock hold(voice.persona_mutex);
  VoicePersonaStore store = load_voice_personas(kit);
  auto it = find_by_caller_name(store.personas, name);
  // Nothing has changed at this point, so nothing is written.
  if (it == store.personas.end()) return false;
  // Has to come before the erase, which destroys the name compared here. Deleting the active
  // persona leaves none active, so sessions without an override go back to the built-in settings;
  // deleting another keeps the choice.
  if (store.active && *store.active == it->name) store.active.reset();
  store.personas.erase(it);
  save_voice_personas(kit, store);
  return true;
}

// Drops the choice and keeps the personas. It saves even when none was active, so without a
// runtime state store it throws RuntimeStateDisabled in that case too.
void clear_active_voice_persona(sdk::NorvaKit& kit) {
  VoiceKitState& voice = kit.slot<VoiceKitState>();
  const MutexLock hold(voice.persona_mutex);
  VoicePersonaStore store = load_voice_personas(kit);
  store.active.reset();
  save_voice_personas(kit, store);
}

// Folds A to Z alone, byte by byte; other bytes, such as those of a UTF-8 "É" and "é", must be
// equal. The folding keeps the length, so texts of different sizes can be refused at once.
bool caller_name_matches(std::string_view given, std::string_view stored) noexcept {
  if (given.size() != stored.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(given[i]) != lower(stored[i])) return false;
  }
  return true;
}

// The first name is also the fallback voice in fill_voice_defaults, so a change to it concerns
// both places.
std::vector<BuiltinVoice> builtin_voices() {
  return {
      {"carina", "warm", "soft, empathetic, and patient"},
      {"rigel", "calm", "precise, professional, and calmly confident"},
      {"cosmo", "bright", "bright, curious, and easy to follow"},
      {"celeste", "steady", "compassionate, confident, and reassuring"},
  };
}

// The tiers' enum values serve as numbers here: pace and noise index tables of three, so an
// enumerator of 3 or more would read past their end. The speeds and thresholds lie within the
// limits of fill_voice_defaults and pass it unchanged; prefix padding stays unset and gets its
// default there.
VoiceSettings voice_settings_from_tiers(const VoiceTiers& tiers) {
  static constexpr double kSpeed[] = {0.85, 1.0, 1.15};
  static constexpr double kThreshold[] = {0.7, 0.85, 0.9};
  VoiceSettings s;
  s.voice = tiers.voice;
  s.speed = kSpeed[static_cast<size_t>(tiers.pace)];
  // Steps of 200 ms from 400: the value 0 gives 400, 1 gives 600, which is also the built-in
  // default, and 2 gives 800.
  s.silence_duration_ms = 400 + 200 * static_cast<uint32_t>(tiers.waits);
  s.vad_threshold = kThreshold[static_cast<size_t>(tiers.noise)];
  s.language = tiers.language;
  // Set for every persona, whereas a session on the built-in settings leaves the effort unset.
  s.reasoning_effort = ReasoningEffort::High;
  return s;
}

// A shortened form for listing: the creation time is left out, and whether the persona is active
// has to be told separately.
json::Value persona_summary_json(const VoicePersona& persona) {
  json::Value::Object o;
  o.insert_or_assign("name", json::Value(persona.name));
  o.insert_or_assign("tiers", voice_tiers_json(persona.tiers));
  o.insert_or_assign("updatedAt", json::Value(persona.updated_at));
  return json::Value(std::move(o));
}

}  // namespace norva::voice
