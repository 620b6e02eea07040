/*
 * Keeps one working persona, shared by the tools of a settings conversation, in step with the
 * persona store. A call that changes it reads what it needs under the state's mutex, releases that
 * for the store operation, then takes it again to record the outcome. The flags `saved` and
 * `owned` steer later calls: the name of an entry this session wrote goes to the store as the one
 * to update or delete, while a persona the user picked stays as it is and an edit continues on a
 * new one made from it. Setting, switching and resetting raise `changed` only once their store
 * work has succeeded.
 */
#include "norva-voice/src/settings_session/tools.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>
#include <vector>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-voice/src/personas/store.hpp"

namespace norva::voice {

namespace {

using json::Value;
using Object = json::Value::Object;

// ---- fixed texts --------------------------------------------------------------------------------

constexpr std::string_view kListVoicesText =
    "List the built-in voices with their tone and character, so the user can pick one.";
constexpr std::string_view kListPersonasText =
    "List the saved voice personas and say which one is in use.";
constexpr std::string_view kUsePersonaText =
    "Switch to a saved voice persona by its name. Use list_voice_personas first when you are not "
    "sure of the name.";
constexpr std::string_view kGetSettingsText =
    "Report the voice settings being edited, whether they have a name and are saved, the words "
    "each setting accepts and the built-in voices.";
constexpr std::string_view kSetSettingsText =
    "Change one or more of the voice settings: voice, pace, waits, noise and language. Pass only "
    "the settings the user asked to change. The user hears the change at once.";
constexpr std::string_view kResetSettingsText =
    "Go back to the built-in voice options and drop what this conversation saved.";
constexpr std::string_view kNamePersonaText =
    "Give the settings being edited a name, so the user can find and use them again later.";

constexpr std::string_view kNameProperty =
    "The name the user chose for these settings, 1 to 60 characters.";
constexpr std::string_view kVoiceProperty = "Which built-in voice speaks.";
constexpr std::string_view kPaceProperty = "How fast the assistant speaks.";
constexpr std::string_view kWaitsProperty =
    "How long a pause the assistant waits for before it answers.";
constexpr std::string_view kNoiseProperty =
    "How noisy the user's surroundings are; it sets how readily a sound counts as speech.";
constexpr std::string_view kLanguageProperty =
    "The language the user speaks, as a language code such as en or de.";

// These texts go back to the model as "next". The ones that end in "then stop" belong to the tools
// that raise `changed`, where the round is about to end; naming leaves the voice options alone, so
// its text has no such ending.
constexpr std::string_view kChangedNext =
    "Say in one short sentence what you changed, in the new voice, then stop.";
constexpr std::string_view kSwitchNext = "Say one sentence that you are switching, then stop.";
constexpr std::string_view kNamedNext = "Confirm the name in one sentence.";
constexpr std::string_view kResetNext = "Say you are going back to how you started, then stop.";

// The two halves enclose the name as the store spells it, which may differ from what the user
// said.
constexpr std::string_view kNameTakenLead = "A saved voice persona is already called \"";
constexpr std::string_view kNameTakenEnd =
    "\". Ask the user for another name, or switch to that persona instead.";

// The limits stand here, in kNameProperty and in the length check of NameVoicePersona::call, so a
// change has to reach all three.
constexpr std::string_view kNameRule = "name must be 1 to 60 characters";
constexpr std::string_view kNothingToChange = "Nothing to change: pass at least one setting.";

// The chosen word itself is stored in the tiers, so these must be the exact names of the voices.
// The error text in SetVoiceSettings::call spells the list out again and must follow any change.
constexpr std::string_view kVoiceWords[] = {"carina", "rigel", "cosmo", "celeste"};
// The order of this list and the next two is part of their meaning: dial() casts a word's position
// to the enum of that setting, so "quicker" becomes the enumerator with value 2. Moving or
// inserting a word needs the same change in the enum, and in the error text passed to dial().
constexpr std::string_view kPaceWords[] = {"slower", "normal", "quicker"};
constexpr std::string_view kWaitsWords[] = {"quick", "normal", "patient"};
constexpr std::string_view kNoiseWords[] = {"low", "normal", "high"};

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- pieces -------------------------------------------------------------------------------------

const chat::ToolRequirement& settings_requirement() {
  // Named skills with an empty list: no agent rule grants these tools, only their registration
  // under the settings key does.
  static const NoDestructor<chat::ToolRequirement> requirement(chat::AgentsRequirement{});
  return *requirement;
}

std::string result_text(Object members) { return json::to_string(Value(std::move(members))); }

// A member that is present and a JSON string; anything else counts as absent.
std::optional<std::string> string_argument(const Value& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const Value* v = arguments.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string()->str();
}

Value words_array(std::span<const std::string_view> words) {
  json::Value::Array out;
  for (std::string_view w : words) out.push_back(Value(w));
  return Value(std::move(out));
}

Value voices_array() {
  json::Value::Array out;
  for (const BuiltinVoice& v : builtin_voices()) out.push_back(builtin_voice_json(v));
  return Value(std::move(out));
}

// The index of the trimmed, lower-cased word among `words`.
std::optional<size_t> word_index(std::string_view given, std::span<const std::string_view> words) {
  // Only the given word is folded, so the entries of `words` must be lower case already. " Rigel "
  // becomes "rigel" and yields 1 in kVoiceWords.
  const std::string word = platform::unicode_lower(json::trim_unicode(given));
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::nullopt;
}

std::string now_text(sdk::NorvaKit& kit) { return platform::format_rfc3339_utc(kit.env().now()); }

// Both the clash check in naming and the clean-up in switching use this one test, so the two agree
// on when two names mean the same entry.
bool same_name(std::string_view a, std::string_view b) { return caller_name_matches(a, b); }

// Without a description or choices the key is left out instead of being written as null or empty.
// The choices come from the same lists that word_index searches, so the schema offers what the
// call accepts.
Value string_schema(std::optional<std::string_view> description,
                    std::optional<std::span<const std::string_view>> choices = std::nullopt) {
  Object p{{"type", Value("string")}};
  if (description) p.emplace("description", Value(*description));
  if (choices) p.emplace("enum", words_array(*choices));
  return Value(std::move(p));
}

chat::ToolDefinition object_tool(std::string_view name, std::string_view description,
                                 Object properties, std::vector<std::string_view> required) {
  Object schema{{"type", Value("object")},
                {"properties", Value(std::move(properties))},
                {"additionalProperties", Value(false)}};
  // "required" appears only when there is something to require: the naming tool gets ["name"],
  // while set_voice_settings has no such key because each of its settings is optional.
  if (!required.empty()) {
    json::Value::Array r;
    for (std::string_view k : required) r.push_back(Value(k));
    schema.emplace("required", Value(std::move(r)));
  }
  return chat::ToolDefinition{std::string(name), std::string(description),
                              Value(std::move(schema))};
}

// The fixed slots every settings tool answers alike.
class SettingsTool : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return settings_requirement(); }
  std::vector<std::string> forms() const override { return {}; }
  std::optional<std::string> settings_panel() const override { return std::nullopt; }
  std::vector<std::string> sensitive_inputs() const override { return {}; }
  std::optional<chat::ToolShowcase> showcase() const override { return std::nullopt; }
  bool typed_chat_only() const override { return false; }
  bool repeat_checked() const override { return false; }
  bool turn_start() const override { return false; }
};

using StatePtr = std::shared_ptr<VoiceSettingsState>;
using KitPtr = std::shared_ptr<sdk::NorvaKit>;

// ---- the seven tools ----------------------------------------------------------------------------

class GetVoiceSettings final : public SettingsTool {
 public:
  explicit GetVoiceSettings(StatePtr state) : state_(std::move(state)) {}
  chat::ToolDefinition definition() const override {
    return no_input_tool_schema("get_voice_settings", kGetSettingsText);
  }
  chat::ToolOutput call(Value, const chat::ChatContext&, std::stop_token) const override {
    // Held while the whole result is built, so that the options, the name and both flags describe
    // the same moment even if another tool call is waiting to change them.
    const std::lock_guard lock(state_->mutex);
    return chat::ToolOutput::plain(result_text({
        {"current", voice_tiers_json(state_->working.tiers)},
        {"personaName", Value(state_->working.name)},
        {"named", Value(state_->named)},
        {"saved", Value(state_->saved)},
        {"dials", Value(Object{{"pace", words_array(kPaceWords)},
                               {"waits", words_array(kWaitsWords)},
                               {"noise", words_array(kNoiseWords)}})},
        {"voices", voices_array()},
    }));
  }

 private:
  StatePtr state_;
};

class SetVoiceSettings final : public SettingsTool {
 public:
  SetVoiceSettings(StatePtr state, KitPtr kit) : state_(std::move(state)), kit_(std::move(kit)) {}
  chat::ToolDefinition definition() const override {
    return object_tool("set_voice_settings", kSetSettingsText,
                       Object{{"voice", string_schema(kVoiceProperty, kVoiceWords)},
                              {"pace", string_schema(kPaceProperty, kPaceWords)},
                              {"waits", string_schema(kWaitsProperty, kWaitsWords)},
                              {"noise", string_schema(kNoiseProperty, kNoiseWords)},
                              {"language", string_schema(kLanguageProperty)}},
                       {});
  }

  // Works in two steps: every argument is checked against a local copy of the tiers, and only then
  // is the working persona touched. With voice "rigel" and pace "fast", the pace throws and the
  // voice is not changed either. The save then runs on a copy of the persona, without the lock.
  chat::ToolOutput call(Value arguments, const chat::ChatContext&, std::stop_token) const override {
    VoicePersona copy;
    std::optional<std::string> previous;
    std::vector<std::string> applied;
    {
      std::unique_lock lock(state_->mutex);
      // Set only for an entry this session wrote. An edit keeps that entry's name, so `previous`
      // equals the name in `copy`; on a first edit it is empty, as nothing has been saved yet.
      if (state_->saved && state_->owned) previous = state_->working.name;
      VoiceTiers tiers = state_->working.tiers;
      // A blank voice counts as not given, unlike a blank dial, which dial() refuses because it
      // matches no word.
      if (const auto voice = string_argument(arguments, "voice");
          voice && !json::trim_unicode(*voice).empty()) {
        const std::optional<size_t> i = word_index(*voice, kVoiceWords);
        if (!i) {
          throw SettingsToolError(
              fmt::format("voice must be one of carina, rigel, cosmo, celeste; not {}", *voice));
        }
        tiers.voice = std::string(kVoiceWords[*i]);
        applied.push_back(fmt::format("voice={}", tiers.voice));
      }
      dial(arguments, "pace", kPaceWords, "pace must be slower, normal or quicker; not {}",
           tiers.pace, applied);
      dial(arguments, "waits", kWaitsWords, "waits must be quick, normal or patient; not {}",
           tiers.waits, applied);
      dial(arguments, "noise", kNoiseWords, "noise must be low, normal or high; not {}",
           tiers.noise, applied);
      // Stored trimmed but otherwise as given: there is no list to check it against, and letter
      // case is kept. A blank one is passed over and does not count as a change.
      if (const auto language = string_argument(arguments, "language")) {
        const std::string_view trimmed = json::trim_unicode(*language);
        if (!trimmed.empty()) {
          tiers.language = std::string(trimmed);
          applied.push_back(fmt::format("language={}", tiers.language));
        }
      }
      // Must come before the first write to the state, so that a call with nothing usable neither
      // forks a picked persona nor moves its timestamp.
      if (applied.empty()) throw SettingsToolError(std::string(kNothingToChange));
      if (state_->saved && !state_->owned) {
        // A saved persona picked in this session: the edit forks it, the saved one stays.
        state_->working = new_voice_persona(*kit_, &state_->working);
        // The fork carries a time-based name from new_voice_persona, not one the user chose. While
        // this stays false, switching to another persona deletes the entry.
        state_->named = false;
        previous.reset();
      }
      state_->working.tiers = tiers;
      state_->working.updated_at = now_text(*kit_);
      // Taken under the lock because the save below runs without it, when another call could
      // already be altering `working`.
      copy = state_->working;
    }
    upsert_voice_persona(*kit_, copy, previous);
    const std::lock_guard lock(state_->mutex);
    // Reached only when the store call did not throw. From here on the entry belongs to this
    // session, so the next edit passes its name as `previous` and does not fork again.
    state_->saved = true;
    state_->owned = true;
    // Raised after the save, so a failed store operation does not end the round.
    state_->changed->store(true);
    json::Value::Array lines;
    for (std::string& l : applied) lines.push_back(Value(std::move(l)));
    return chat::ToolOutput::plain(result_text({
        {"applied", Value(std::move(lines))},
        {"effective", voice_tiers_json(state_->working.tiers)},
        {"savedAs", Value(state_->working.name)},
        {"next", Value(kChangedNext)},
    }));
  }

 private:
  // A dial counts whenever it is a string, an empty one too.
  template <class E>
  static void dial(const Value& arguments, std::string_view key,
                   std::span<const std::string_view> words, std::string_view error, E& out,
                   std::vector<std::string>& applied) {
    // An absent or non-string argument leaves both the tier and `applied` untouched. For pace
    // "Quicker", word_index gives 2, `out` becomes the enumerator with value 2 and "pace=quicker"
    // is added, in the list's spelling and not the caller's.
    std::optional<std::string> given = string_argument(arguments, key);
    if (!given) return;
    const std::optional<size_t> i = word_index(*given, words);
    // The pattern arrives as a parameter, so fmt cannot check it at compile time; each one passed
    // in needs exactly one placeholder, for the rejected word.
    if (!i) throw SettingsToolError(fmt::format(fmt::runtime(error), *given));
    out = static_cast<E>(*i);
    applied.push_back(fmt::format("{}={}", key, words[*i]));
  }

  StatePtr state_;
  KitPtr kit_;
};

class ListVoices final : public SettingsTool {
 public:
  chat::ToolDefinition definition() const override {
    return no_input_tool_schema("list_voices", kListVoicesText);
  }
  // Needs neither the state nor the kit, as the built-in voices do not depend on the session.
  chat::ToolOutput call(Value, const chat::ChatContext&, std::stop_token) const override {
    return chat::ToolOutput::plain(result_text({{"voices", voices_array()}}));
  }
};

class NameVoicePersona final : public SettingsTool {
 public:
  NameVoicePersona(StatePtr state, KitPtr kit) : state_(std::move(state)), kit_(std::move(kit)) {}
  chat::ToolDefinition definition() const override {
    return object_tool("name_voice_persona", kNamePersonaText,
                       Object{{"name", string_schema(kNameProperty)}}, {"name"});
  }

  // Saves the working persona under the user's name, whether it was unsaved, written by this
  // session or picked from the store. `changed` stays as it is because the voice options do not
  // move, so the conversation goes on in the same round.
  chat::ToolOutput call(Value arguments, const chat::ChatContext&, std::stop_token) const override {
    const std::optional<std::string> given = string_argument(arguments, "name");
    const std::string name(given ? json::trim_unicode(*given) : std::string_view());
    // The trimmed name is measured, so "  Evening  " counts as 7. A missing or non-string name has
    // become empty text by now and fails the same rule.
    const size_t length = json::char_count(name);
    if (length < 1 || length > 60) throw SettingsToolError(std::string(kNameRule));
    std::optional<std::string> previous;
    {
      const std::lock_guard lock(state_->mutex);
      // Remembers the entry that is about to get a new name. For a picked persona this stays
      // empty, so naming adds an entry beside the picked one.
      if (state_->saved && state_->owned) previous = state_->working.name;
    }
    const VoicePersonaStore store = load_voice_personas(*kit_);
    for (const VoicePersona& p : store.personas) {
      if (!same_name(name, p.name)) continue;
      // A match is allowed only when it is this session's own entry, which lets the user repeat
      // the name or change its spelling. With no own entry every match is a clash, including the
      // name of the persona just picked.
      if (!previous || !same_name(p.name, *previous)) {
        throw SettingsToolError(fmt::format("{}{}{}", kNameTakenLead, p.name, kNameTakenEnd));
      }
      break;
    }
    VoicePersona copy;
    {
      const std::lock_guard lock(state_->mutex);
      state_->working.name = name;
      state_->working.updated_at = now_text(*kit_);
      copy = state_->working;
    }
    // Passing the old name ties the renamed persona to its earlier entry: after "Voice, Jan 2 3:04
    // PM" becomes "Evening", `previous` still holds the time-based name.
    upsert_voice_persona(*kit_, copy, previous);
    const std::lock_guard lock(state_->mutex);
    state_->named = true;
    state_->saved = true;
    state_->owned = true;
    return chat::ToolOutput::plain(
        result_text({{"name", Value(name)}, {"active", Value(true)}, {"next", Value(kNamedNext)}}));
  }

 private:
  StatePtr state_;
  KitPtr kit_;
};

class ListVoicePersonas final : public SettingsTool {
 public:
  explicit ListVoicePersonas(KitPtr kit) : kit_(std::move(kit)) {}
  chat::ToolDefinition definition() const override {
    return no_input_tool_schema("list_voice_personas", kListPersonasText);
  }
  // Reads the store and not the shared state, so a working persona that has not been saved yet is
  // missing from the list. "active" is null when the store has no persona in use.
  chat::ToolOutput call(Value, const chat::ChatContext&, std::stop_token) const override {
    const VoicePersonaStore store = load_voice_personas(*kit_);
    json::Value::Array personas;
    for (const VoicePersona& p : store.personas) personas.push_back(persona_summary_json(p));
    return chat::ToolOutput::plain(
        result_text({{"active", store.active ? Value(*store.active) : Value(nullptr)},
                     {"personas", Value(std::move(personas))}}));
  }

 private:
  KitPtr kit_;
};

class UseVoicePersona final : public SettingsTool {
 public:
  UseVoicePersona(StatePtr state, KitPtr kit) : state_(std::move(state)), kit_(std::move(kit)) {}
  chat::ToolDefinition definition() const override {
    return object_tool("use_voice_persona", kUsePersonaText,
                       Object{{"name", string_schema(std::nullopt)}}, {"name"});
  }

  // Replaces the working persona with a saved one. What this session saved under a time-based name
  // is removed on the way, while an entry the user named stays in the store.
  chat::ToolOutput call(Value arguments, const chat::ChatContext&, std::stop_token) const override {
    const std::optional<std::string> given = string_argument(arguments, "name");
    const std::string name(given ? json::trim_unicode(*given) : std::string_view());
    std::optional<std::string> unnamed;
    {
      const std::lock_guard lock(state_->mutex);
      // All three flags matter: the entry must exist, be this session's own and still lack a
      // chosen name. A named or picked persona is something the user expects to find again.
      if (state_->saved && state_->owned && !state_->named) unnamed = state_->working.name;
    }
    // The lookup comes before the deletion, so a name that cannot be found throws while the
    // unnamed entry is still there.
    VoicePersona found = find_voice_persona(*kit_, name);
    // The user may pick that very entry by its time-based name; deleting it then would remove the
    // persona being switched to.
    if (unnamed && !same_name(*unnamed, found.name)) (void)delete_voice_persona(*kit_, *unnamed);
    const std::lock_guard lock(state_->mutex);
    state_->working = std::move(found);
    state_->named = true;
    state_->saved = true;
    // From now on the entry counts as the user's: the next edit forks it, and a reset leaves it in
    // the store.
    state_->owned = false;
    state_->changed->store(true);
    return chat::ToolOutput::plain(
        result_text({{"using", Value(state_->working.name)},
                     {"effective", voice_tiers_json(state_->working.tiers)},
                     {"next", Value(kSwitchNext)}}));
  }

 private:
  StatePtr state_;
  KitPtr kit_;
};

class ResetVoiceSettings final : public SettingsTool {
 public:
  ResetVoiceSettings(StatePtr state, KitPtr kit) : state_(std::move(state)), kit_(std::move(kit)) {}
  chat::ToolDefinition definition() const override {
    return no_input_tool_schema("reset_voice_settings", kResetSettingsText);
  }

  // Starts over with default tiers. An entry this session wrote is deleted even if the user has
  // named it, which is stricter than switching, where named entries survive.
  chat::ToolOutput call(Value, const chat::ChatContext&, std::stop_token) const override {
    std::optional<std::string> own;
    {
      const std::lock_guard lock(state_->mutex);
      if (state_->saved && state_->owned) own = state_->working.name;
    }
    // For a picked or unsaved persona there is no entry of this session to delete, so only the
    // store's choice of active persona is cleared.
    if (own) {
      (void)delete_voice_persona(*kit_, *own);
    } else {
      clear_active_voice_persona(*kit_);
    }
    const std::lock_guard lock(state_->mutex);
    // The fresh persona exists only in memory; all flags go back to false, so the next edit saves
    // it as a first one, with no `previous`.
    state_->working = new_voice_persona(*kit_, nullptr);
    state_->named = false;
    state_->saved = false;
    state_->owned = false;
    state_->changed->store(true);
    return chat::ToolOutput::plain(
        result_text({{"reset", Value(true)},
                     {"effective", voice_tiers_json(state_->working.tiers)},
                     {"next", Value(kResetNext)}}));
  }

 private:
  StatePtr state_;
  KitPtr kit_;
};

}  // namespace

// The clock is read once, so the name and both timestamps describe the same instant: the name in
// local time, the timestamps in UTC.
VoicePersona new_voice_persona(sdk::NorvaKit& kit, const VoicePersona* from) {
  const auto now = kit.env().now();
  const std::chrono::seconds offset = kit.env().local_utc_offset(now);
  const std::chrono::year_month_day date = platform::local_date(now, offset);
  const std::chrono::hh_mm_ss<std::chrono::seconds> time = platform::local_time_of_day(now, offset);
  const int hour24 = static_cast<int>(time.hours().count());
  // Turns 24-hour time into 12-hour time: 0 gives 12 AM, 12 gives 12 PM and 15 gives 3 PM.
  const int hour = hour24 % 12 == 0 ? 12 : hour24 % 12;
  VoicePersona persona;
  // Months count from 1 and the table from 0, hence the subtraction; the remainder keeps the index
  // inside the table. Minutes are padded to two digits and hours are not, as in "3:04 PM".
  persona.name = fmt::format(
      "Voice, {} {} {}:{:02} {}", kMonths[(static_cast<unsigned>(date.month()) - 1) % 12],
      static_cast<unsigned>(date.day()), hour, time.minutes().count(), hour24 < 12 ? "AM" : "PM");
  // Only the options are carried over. Name and timestamps are always new, so a fork does not pass
  // for the persona it came from.
  if (from != nullptr) persona.tiers = from->tiers;
  persona.created_at = platform::format_rfc3339_utc(now);
  persona.updated_at = persona.created_at;
  return persona;
}

chat::ToolDefinition no_input_tool_schema(std::string_view name, std::string_view description) {
  return object_tool(name, description, Object{}, {});
}

void register_voice_settings_tools(chat::ToolRegistry& registry,
                                   std::shared_ptr<VoiceSettingsState> state,
                                   std::shared_ptr<sdk::NorvaKit> kit) {
  // The tools that edit or report share one state object, which is what lets a change by one steer
  // the next. Each handle holds its own shared references, so state and kit live as long as the
  // tools do.
  const chat::ToolHandle tools[] = {
      std::make_shared<GetVoiceSettings>(state),
      std::make_shared<SetVoiceSettings>(state, kit),
      std::make_shared<ListVoices>(),
      std::make_shared<NameVoicePersona>(state, kit),
      std::make_shared<ListVoicePersonas>(kit),
      std::make_shared<UseVoicePersona>(state, kit),
      std::make_shared<ResetVoiceSettings>(state, kit),
  };
  for (const chat::ToolHandle& tool : tools) {
    chat_service::register_external_tools(registry, tool, kVoiceSettingsKey);
  }
}

}  // namespace norva::voice
