/*
 * Decides whether a voice session can start and which settings it gets. The key and address are
 * read from the inference registry on every call, and voice_availability turns a failure of that
 * into a reason. For settings, voice_options picks a source, completes and bounds it, and puts the
 * result back into the form with optional fields.
 */
#include "norva-voice/src/options/options.hpp"

#include <algorithm>

#include "norva-error/src/error.hpp"
#include "norva-inference-service/src/registry_config.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-voice/src/personas/store.hpp"

namespace norva::voice {

namespace {

constexpr std::string_view kLogTarget = "norva_sdk::voice";

// A text of blanks counts as absent: "  " gives the fallback, while " rigel " gives "rigel".
std::string text_or(const std::optional<std::string>& given, std::string_view fallback) {
  if (given) {
    const std::string_view t = json::trim_unicode(*given);
    if (!t.empty()) return std::string(t);
  }
  return std::string(fallback);
}

}  // namespace

XaiCredentials require_xai_key(sdk::NorvaKit& kit) {
  const inference_service::InferenceRegistryConfig config =
      inference_service::build_inference_registry(kit);
  if (!config.xai || config.xai->api_key.empty()) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::string(kVoiceNeedsXai));
  }
  return XaiCredentials{config.xai->api_key, config.xai->base_url};
}

VoiceAvailability voice_availability(sdk::NorvaKit& kit) {
  VoiceAvailability out;
  try {
    (void)require_xai_key(kit);
    out.available = true;
  } catch (const std::exception& e) {
    out.reason = exception_text(e);
  }
  return out;
}

VoiceSettings load_active_voice_persona(sdk::NorvaKit& kit,
                                        const std::optional<VoiceSettings>& override_settings) {
  // The override replaces the persona whole: a field it leaves unset later takes the built-in
  // value, not the persona's.
  if (override_settings) return *override_settings;
  try {
    // Having no active persona is an ordinary case and gives empty settings without a warning.
    return persona_session_options(kit).value_or(VoiceSettings{});
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget,
                  "voice: could not read the saved voice persona; using the built-in options "
                  "error={}",
                  exception_text(e));
  }
  return {};
}

ResolvedVoiceSettings fill_voice_defaults(const VoiceSettings& settings) {
  ResolvedVoiceSettings r;
  r.voice = text_or(settings.voice, "carina");
  r.language = text_or(settings.language, "en");
  // Absent gives 1.0; a given 2.0 is held to 1.5 and 0.5 is raised to 0.7.
  r.speed = std::min(std::max(settings.speed.value_or(1.0), 0.7), 1.5);
  r.vad_threshold = std::min(std::max(settings.vad_threshold.value_or(0.85), 0.1), 0.9);
  // Zero is a value of its own here: a given 0 stays 0, an absent one becomes 600, and 12000
  // becomes 10000.
  r.silence_duration_ms =
      settings.silence_duration_ms ? std::min<uint32_t>(*settings.silence_duration_ms, 10000) : 600;
  r.prefix_padding_ms =
      settings.prefix_padding_ms ? std::min<uint32_t>(*settings.prefix_padding_ms, 10000) : 333;
  r.reasoning_effort = settings.reasoning_effort;
  return r;
}

// Settings that came from fill_voice_defaults pass through it again unchanged, so the result can
// serve as an override.
VoiceSettings resolved_to_voice_settings(const ResolvedVoiceSettings& resolved) {
  VoiceSettings s;
  s.voice = resolved.voice;
  s.speed = resolved.speed;
  s.silence_duration_ms = resolved.silence_duration_ms;
  s.vad_threshold = resolved.vad_threshold;
  s.prefix_padding_ms = resolved.prefix_padding_ms;
  s.language = resolved.language;
  s.reasoning_effort = resolved.reasoning_effort;
  return s;
}

VoiceSettings voice_options(sdk::NorvaKit& kit,
                            const std::optional<VoiceSettings>& override_settings) {
  return resolved_to_voice_settings(
      fill_voice_defaults(load_active_voice_persona(kit, override_settings)));
}

}  // namespace norva::voice
