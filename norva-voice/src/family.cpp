/*
 * Answers the "voice." methods. The short ones read or change the persona store, or send a command
 * to a running operation; the streaming ones run a whole operation on the calling thread. Such a
 * method claims a lane, starts its coroutine on an io_context of its own and blocks in run() until
 * no work is left. Meanwhile the short methods reach it through the process's lane registry, under
 * a key made of lane and session id. The tables at the end tie method names to handlers.
 */
#include "norva-voice/src/family.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-voice/src/call/call.hpp"
#include "norva-voice/src/call_options.hpp"
#include "norva-voice/src/dictation/dictation.hpp"
#include "norva-voice/src/lanes/lanes.hpp"
#include "norva-voice/src/options/options.hpp"
#include "norva-voice/src/personas/store.hpp"
#include "norva-voice/src/settings_session/session.hpp"

namespace norva::voice {

namespace {

std::string bool_json(bool value) { return value ? "true" : "false"; }

// The lane a voice.stop or voice.appendAudio names, checked exactly.
std::string checked_lane_key(const LaneParams& p) {
  // An unknown lane is refused as a bad parameter, which keeps it apart from the plain false that
  // a send can answer.
  if (!is_voice_lane(p.lane))
    throw dispatch::CallFailure::invalid_params(unknown_lane_message(p.lane));
  return lane_key(p.lane, p.session_id);
}

// Always the voice lane: turn, text and playback commands never reach a dictation of the same
// session. Only voice.stop and voice.appendAudio let the caller name the lane.
bool send_to_voice_lane(std::string_view session_id, HostCommand command) {
  return LiveLaneRegistry::process().send(lane_key(kVoiceLane, session_id), std::move(command));
}

std::string voice_status(dispatch::Call& call) {
  return json::to_json(voice_availability(call.kit));
}

std::string voice_options_reply(dispatch::Call& call) {
  // One read of the store serves the whole reply.
  const VoicePersonaStore store = load_voice_personas(call.kit);
  // Null when the store gives no entry; the reply then holds the default settings, empty tiers and
  // saved false.
  const VoicePersona* active = find_persona_entry(store);
  const std::optional<VoiceSettings> persona_settings =
      active != nullptr ? std::optional(voice_settings_from_tiers(active->tiers)) : std::nullopt;
  json::Array voices;
  for (const BuiltinVoice& v : builtin_voices()) voices.push_back(builtin_voice_json(v));
  // The persona member follows the store's active name, while saved follows the entry found, so an
  // active name without an entry is reported with saved false.
  json::Value::Object reply{
      {"options", voice_settings_json(resolved_to_voice_settings(
                      fill_voice_defaults(persona_settings.value_or(VoiceSettings{}))))},
      {"tiers", voice_tiers_json(active != nullptr ? active->tiers : VoiceTiers{})},
      {"persona", store.active ? json::Value(*store.active) : json::Value(nullptr)},
      {"saved", json::Value(active != nullptr)},
      {"voices", json::Value(std::move(voices))},
  };
  return json::to_string(json::Value(std::move(reply)));
}

std::string voice_personas(dispatch::Call& call) {
  return json::to_json(load_voice_personas(call.kit));
}

std::string voice_use_persona(dispatch::Call& call) {
  const auto p = json::parse_params<PersonaParams>(call.params);
  const std::string_view name = p.name ? json::trim_unicode(*p.name) : std::string_view();
  // The name is a view into the parsed parameters, which live until the reply is made. A missing
  // or blank name falls through and clears the active persona instead.
  if (!name.empty()) return json::to_json(find_voice_persona(call.kit, name));
  clear_active_voice_persona(call.kit);
  return R"({"active":null})";
}

std::string voice_delete_persona(dispatch::Call& call) {
  const auto p = json::parse_params<PersonaParams>(call.params);
  // A missing or blank name is not refused here; it reaches the store as an empty name.
  const std::string_view name = p.name ? json::trim_unicode(*p.name) : std::string_view();
  return bool_json(delete_voice_persona(call.kit, name));
}

std::string voice_start_turn(dispatch::Call& call) {
  const auto p = json::parse_params<SessionParams>(call.params);
  return bool_json(send_to_voice_lane(p.session_id, command::StartTurn{}));
}

std::string voice_end_turn(dispatch::Call& call) {
  const auto p = json::parse_params<SessionParams>(call.params);
  return bool_json(send_to_voice_lane(p.session_id, command::EndTurn{}));
}

std::string voice_set_turns(dispatch::Call& call) {
  const auto p = json::parse_params<SetTurnsParams>(call.params);
  return bool_json(send_to_voice_lane(p.session_id, command::SetTurns{p.turns}));
}

std::string voice_send_text(dispatch::Call& call) {
  auto p = json::parse_params<SendTextParams>(call.params);
  return bool_json(send_to_voice_lane(p.session_id, command::SendText{std::move(p.text)}));
}

std::string voice_stop(dispatch::Call& call) {
  const auto p = json::parse_params<LaneParams>(call.params);
  return bool_json(LiveLaneRegistry::process().send(checked_lane_key(p), command::Stop{}));
}

std::string voice_playback_stats(dispatch::Call& call) {
  auto p = json::parse_params<PlaybackParams>(call.params);
  return bool_json(send_to_voice_lane(p.session_id, command::Playback{std::move(p.stats)}));
}

std::string voice_append_audio(dispatch::Call& call) {
  const auto p = json::parse_params<LaneParams>(call.params);
  // Checked before the payload is taken, so a call with an unknown lane leaves its bytes
  // untouched.
  const std::string key = checked_lane_key(p);
  // A call without a payload still sends a chunk, an empty one.
  std::vector<uint8_t> bytes =
      call.payload != nullptr ? call.payload->take() : std::vector<uint8_t>();
  return bool_json(LiveLaneRegistry::process().send(key, command::Audio{std::move(bytes)}));
}

std::string voice_stream(dispatch::Call& call) {
  // The operation's sink keeps a reference to the event sink, so the substitute for a missing one
  // has to outlast the call; a static that is never destroyed does.
  static const NoDestructor<dispatch::EventSink> no_events([](std::string) {});
  return run_voice_stream_method(call.kit, call.method, call.params,
                                 call.events != nullptr ? *call.events : *no_events);
}

// Removes the claimed lane whatever way the operation ends.
struct LaneRelease {
  // A reference, so the claim must be declared before this object: locals are destroyed in reverse
  // order, and the claim is then still there for the removal.
  const LaneClaim& claim;
  ~LaneRelease() { LiveLaneRegistry::process().remove(claim); }
};

std::string run_dictate(sdk::NorvaKit& kit, std::string_view params,
                        const dispatch::EventSink& events) {
  // Parsed before the lane is claimed, so bad parameters never occupy it.
  const auto p = json::parse_params<DictateParams>(params);
  boost::asio::io_context run_time(1);
  LaneClaim claim = LiveLaneRegistry::process().claim(lane_key(kDictationLane, p.session_id));
  const LaneRelease release{claim};

  // Stays in this frame because run_dictation keeps a reference to it; run() below returns before
  // it goes. The kit pointer set below has no owner behind it, so dropping it never deletes the
  // kit.
  VoiceCallOptions options;
  // The call's kit outlives the call, and the operation ends within it.
  options.kit = std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<sdk::NorvaKit>(), &kit);
  options.events = emit_voice_event_to_js(events);

  std::optional<std::string> transcript;
  std::exception_ptr failure;
  // The completion handler writes into this frame's locals by reference, which holds because run()
  // does not return before the work is done. An exception is stored rather than thrown through the
  // run loop.
  boost::asio::co_spawn(run_time, run_dictation(options, p.session_id, std::move(claim.inbox)),
                        [&](std::exception_ptr e, std::string text) {
                          if (e) {
                            failure = e;
                          } else {
                            transcript = std::move(text);
                          }
                        });
  // Also waits for the detached reader of the dictation, which runs on the same io_context; a
  // reader that did not end would keep this call from returning.
  run_time.run();
  // Thrown again with its own type for the caller; the lane is released as the exception leaves
  // this function.
  if (failure) std::rethrow_exception(failure);
  return json::value_to_json(transcript.value_or(std::string()));
}

// The built-in voice a voice.run names (trimmed, lower-cased), or the refusal listing them all.
std::string checked_builtin_voice(std::string_view given) {
  const std::string name = platform::unicode_lower(json::trim_unicode(given));
  // Gathered while searching, so that a miss has the full list ready. The refusal quotes the name
  // as it was given, not its trimmed and lower-cased form.
  std::string names;
  for (const BuiltinVoice& v : builtin_voices()) {
    if (v.id == name) return name;
    if (!names.empty()) names += ", ";
    names += v.id;
  }
  throw dispatch::CallFailure::invalid_params(
      fmt::format("unknown voice '{}': choose one of {}", given, names));
}

std::string run_call(sdk::NorvaKit& kit, std::string_view params, const dispatch::EventSink& events,
                     VoiceSessionLimits limits) {
  auto p = json::parse_params<RunVoiceParams>(params);
  std::optional<std::string> voice;
  // Checked before the lane is claimed, so a refused voice never disturbs the registry.
  if (p.voice) voice = checked_builtin_voice(*p.voice);
  boost::asio::io_context run_time(1);
  LaneClaim claim = LiveLaneRegistry::process().claim(lane_key(kVoiceLane, p.session_id));
  const LaneRelease release{claim};

  auto options = std::make_shared<VoiceCallOptions>();
  if (voice) {
    // The settings in force are read whole and only the voice is replaced, so the others stay as
    // they are. Without a named voice the override is left empty.
    VoiceSettings settings = voice_options(kit, std::nullopt);
    settings.voice = std::move(voice);
    options->settings_override = std::move(settings);
  }
  options->opening_text = std::move(p.opening_text);
  // Only a positive value sets the limit; zero or a missing one keeps the default of
  // VoiceCallOptions.
  if (p.host_idle_ms && *p.host_idle_ms > 0) {
    options->host_idle_limit = std::chrono::milliseconds(*p.host_idle_ms);
  }
  // The call's kit outlives the call, and the operation ends within it.
  options->kit = std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<sdk::NorvaKit>(), &kit);
  options->log = true;
  options->noise_filter = p.noise_filter;
  options->exclusive = p.exclusive;
  options->turn_mode = p.turns;
  options->events = emit_voice_event_to_js(events);

  std::optional<VoiceCallSummary> summary;
  std::exception_ptr failure;
  // The coroutine is given its own share of the options, and the inbox is moved out of the claim;
  // the claim object itself stays here for the release.
  boost::asio::co_spawn(run_time,
                        run_voice_call(std::move(options), p.session_id, std::move(p.agent_key),
                                       std::move(claim.inbox), std::move(limits)),
                        [&](std::exception_ptr e, VoiceCallSummary s) {
                          if (e) {
                            failure = e;
                          } else {
                            summary = std::move(s);
                          }
                        });
  run_time.run();
  if (failure) std::rethrow_exception(failure);
  // Has a value here: the completion handler sets either the failure or the summary before run()
  // returns, and a failure has been thrown above.
  return json::to_json(*summary);
}

std::string run_settings(sdk::NorvaKit& kit, std::string_view params,
                         const dispatch::EventSink& events, VoiceSessionLimits limits) {
  auto p = json::parse_params<SettingsParams>(params);
  boost::asio::io_context run_time(1);
  // The same lane as voice.run, so voice.sendText, the turn methods and a voice.stop naming that
  // lane reach a settings session too.
  LaneClaim claim = LiveLaneRegistry::process().claim(lane_key(kVoiceLane, p.session_id));
  const LaneRelease release{claim};
  // The call's kit outlives the call, and the operation ends within it.
  auto shared_kit = std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<sdk::NorvaKit>(), &kit);

  std::optional<VoiceSettingsResult> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      run_time,
      run_voice_settings_session(std::move(p.config), p.noise_filter, std::move(shared_kit),
                                 std::move(claim.inbox), emit_voice_event_to_js(events),
                                 std::move(limits)),
      [&](std::exception_ptr e, VoiceSettingsResult r) {
        if (e) {
          failure = e;
        } else {
          result = std::move(r);
        }
      });
  run_time.run();
  // Comes before the result is read, as a failed session leaves it empty.
  if (failure) std::rethrow_exception(failure);
  return voice_settings_result_json(*result);
}

constexpr dispatch::Method kJson[] = {
    {"voice.status", voice_status},
    {"voice.options", voice_options_reply},
    {"voice.personas", voice_personas},
    {"voice.usePersona", voice_use_persona},
    {"voice.deletePersona", voice_delete_persona},
    {"voice.startTurn", voice_start_turn},
    {"voice.endTurn", voice_end_turn},
    {"voice.setTurns", voice_set_turns},
    {"voice.sendText", voice_send_text},
    {"voice.stop", voice_stop},
    {"voice.playbackStats", voice_playback_stats},
};

constexpr dispatch::Method kWithBytes[] = {
    {"voice.appendAudio", voice_append_audio},
};

// One handler serves all three and passes the method's name on. A new streaming method needs a row
// here and a branch in run_voice_stream_method, or it ends as an unknown method.
constexpr dispatch::Method kStream[] = {
    {"voice.dictate", voice_stream},
    {"voice.run", voice_stream},
    {"voice.settings", voice_stream},
};

}  // namespace

// Takes the kit and the event sink directly, without a dispatch::Call. Both must last until it
// returns, which is when the operation has ended. The empty braces stand for the default session
// limits.
std::string run_voice_stream_method(sdk::NorvaKit& kit, std::string_view method,
                                    std::string_view params, const dispatch::EventSink& events) {
  if (method == "voice.dictate") return run_dictate(kit, params, events);
  if (method == "voice.run") return run_call(kit, params, events, {});
  if (method == "voice.settings") return run_settings(kit, params, events, {});
  throw dispatch::CallFailure::unknown_method(method);
}

const dispatch::FamilyTable kVoiceFamily{
    .name = "voice",
    .json = kJson,
    .with_bytes = kWithBytes,
    .stream = kStream,
};

}  // namespace norva::voice
