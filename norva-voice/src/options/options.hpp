// Whether voice can run, and with what options: the workstation's xAI key and address that every
// voice session connects with, and the voice settings a session uses (the call's override, else the
// saved active persona, else the built-in values, completed with defaults and held to limits).
//
// Threads: any; the operations that touch the kit block for its database and settings work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-voice/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

// The xAI key (never blank) and base address of a session. The key goes into the Authorization
// header and nowhere else.
struct XaiCredentials {
  std::string key;
  std::string base_url;
};

// The refusal when no usable xAI key is configured (as WorkflowRun).
inline constexpr std::string_view kVoiceNeedsXai =
    "Voice needs xAI, which is not available on this workstation: either the xAI key has not "
    "arrived with the Norva HQ sync yet, or the institution's inference policy turns xAI off.";

// The xAI entry of the kit's inference registry, built as every model call builds it: a key only
// when a non-blank one is found and the institution's policy does not switch xAI off; the
// policy's base address, else the default one. Throws the registry's kit error, or WorkflowRun
// with kVoiceNeedsXai when there is no key.
XaiCredentials require_xai_key(sdk::NorvaKit& kit);
// Whether require_xai_key succeeds, with the display text of its error as the reason. Never
// throws.
VoiceAvailability voice_availability(sdk::NorvaKit& kit);

// The settings after defaults and limits; every field set but the reasoning effort.
struct ResolvedVoiceSettings {
  std::string voice;
  std::string language;
  double speed = 1.0;
  double vad_threshold = 0.85;
  uint32_t silence_duration_ms = 600;
  uint32_t prefix_padding_ms = 333;
  std::optional<ReasoningEffort> reasoning_effort;
  bool operator==(const ResolvedVoiceSettings&) const = default;
};

// The override as given; else the active persona's settings; else nothing set. A persona store
// that cannot be read gives nothing set and the warning "voice: could not read the saved voice
// persona; using the built-in options". Never throws for the store.
VoiceSettings load_active_voice_persona(sdk::NorvaKit& kit,
                                        const std::optional<VoiceSettings>& override_settings);
// Voice "carina" and language "en" for blank or absent texts (given ones trimmed); speed 1.0 in
// [0.7, 1.5]; threshold 0.85 in [0.1, 0.9]; silence 600 ms and prefix padding 333 ms, each at
// most 10000; the reasoning effort as given.
ResolvedVoiceSettings fill_voice_defaults(const VoiceSettings& settings);
VoiceSettings resolved_to_voice_settings(const ResolvedVoiceSettings& resolved);
// The settings a call would use now.
VoiceSettings voice_options(sdk::NorvaKit& kit,
                            const std::optional<VoiceSettings>& override_settings);

}  // namespace norva::voice
