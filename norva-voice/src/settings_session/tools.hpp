// The seven tools the settings assistant uses during a spoken settings session: listing voices
// and personas, adjusting and naming the working persona, switching to a saved persona, or
// returning to the built-in options; and the state they share.
//
// The tools edit one working persona held in a VoiceSettingsState under its own mutex, and read
// and write the saved personas through the persona store (personas/store.hpp), whose operations
// each hold the persona mutex. A tool that changes the working persona's voice options sets the
// state's `changed` flag, on which the session starts a new round. Every result is compact JSON
// with the keys of every object in byte order.
//
// Threads: any; a tool's call holds the state's mutex only around its reads and writes of the
// state, never across a store operation. Errors: a call fails with SettingsToolError for what
// the model gave, and with the store's sdk::SdkError.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/tool.hpp"
#include "norva-error/src/error.hpp"
#include "norva-voice/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

// The key under which the settings session's tools are registered; also its session id and the
// agent key of every round.
inline constexpr std::string_view kVoiceSettingsKey = "norva-voice-settings";

// What a settings tool refuses: its message goes back to the model as it stands.
class SettingsToolError : public KindedError<uint8_t> {
 public:
  explicit SettingsToolError(const std::string& message) : KindedError(0, message) {}
  std::string_view domain() const noexcept override { return "voice settings"; }
};

struct VoiceSettingsState {
  std::mutex mutex;  // guards the members below but `changed`
  VoicePersona working;
  std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
  bool named = false;  // the user chose the name, or picked a saved persona
  bool saved = false;  // the persona store holds `working`
  bool owned = false;  // this session wrote that entry
};

// A new persona named after the local time ("Voice, Jan 2 3:04 PM", English month names
// whatever the locale), with the settings of `from` or the default tiers, both timestamps now.
VoicePersona new_voice_persona(sdk::NorvaKit& kit, const VoicePersona* from);

// The definition of a tool without arguments: an object schema with no properties that allows
// none.
chat::ToolDefinition no_input_tool_schema(std::string_view name, std::string_view description);

// Registers the seven tools under kVoiceSettingsKey, in their order: get_voice_settings,
// set_voice_settings, list_voices, name_voice_persona, list_voice_personas, use_voice_persona,
// reset_voice_settings.
void register_voice_settings_tools(chat::ToolRegistry& registry,
                                   std::shared_ptr<VoiceSettingsState> state,
                                   std::shared_ptr<sdk::NorvaKit> kit);

}  // namespace norva::voice
