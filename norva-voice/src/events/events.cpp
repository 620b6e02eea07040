/*
 * Turns typed voice events into the JSON text the application receives, and can record a session's
 * spoken turns on the way. An event's type name comes from its index in the variant and its
 * members from a visitor; both are then put into one object. Sinks are plain functions that can be
 * wrapped, so the recorder stands before another sink, notes what it needs and passes the event
 * on. Comparing normalised words decides whether a user transcript replaces the last entry or adds
 * one.
 */
#include "norva-voice/src/events/events.hpp"

#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::voice {

namespace {

// Sent beside the audio bytes, which are not resampled here, so it must match the audio the
// operation puts into the event.
constexpr uint64_t kAudioSampleRate = 24000;

// Joins the lambdas into one visitor. An event type added to the variant without a lambda here
// does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

using Members = json::Value::Object;

// An absent text is written as null, so the member is there either way.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The payload members of each event (the type is added by the caller).
Members payload(const VoiceEvent& e) {
  return std::visit(
      Overload{
          [](const event::Ready& r) {
            return Members{{"sessionId", r.session_id}};
          },
          [](const event::Audio& a) {
            return Members{{"audio", crypto::base64_encode(a.audio)},
                           {"sampleRate", json::Value(kAudioSampleRate)}};
          },
          [](const event::UserTranscript& t) {
            return Members{{"text", t.text}, {"final", json::Value(t.final)}};
          },
          [](const event::AssistantDelta& d) {
            return Members{{"text", d.text}};
          },
          [](const event::AssistantDone& d) {
            Members m{{"text", d.text}, {"interrupted", json::Value(d.interrupted)}};
            if (d.likely_echo) m.insert_or_assign("likelyEcho", json::Value(true));
            return m;
          },
          [](const event::SpeechStarted&) { return Members{}; },
          [](const event::SpeechStopped&) { return Members{}; },
          [](const event::TurnDiscarded& t) {
            return Members{{"audioMs", json::Value(t.audio_ms)}};
          },
          [](const event::ToolUse& t) {
            return Members{{"id", t.id}, {"name", t.name}, {"input", t.input}};
          },
          [](const event::ToolResult& r) {
            Members m{{"toolUseId", r.tool_use_id}, {"summary", r.summary}};
            // The widget and the record id are left out when absent, unlike the persona of
            // OptionsChanged, which is written as null.
            if (r.widget) {
              m.insert_or_assign("widget", json::Value(Members{{"primitive", r.widget->primitive},
                                                               {"data", r.widget->data}}));
            }
            if (r.record_id) m.insert_or_assign("recordId", json::Value(*r.record_id));
            return m;
          },
          [](const event::Error& r) {
            return Members{{"error", r.error}};
          },
          [](const event::Ended&) { return Members{}; },
          [](const event::OptionsChanged& o) {
            return Members{{"options", voice_settings_json(o.options)},
                           {"tiers", voice_tiers_json(o.tiers)},
                           {"persona", optional_text(o.persona)},
                           {"saved", json::Value(o.saved)}};
          },
          [](const event::DictationReady&) { return Members{}; },
          [](const event::DictationPartial& p) {
            return Members{
                {"committed", p.committed}, {"text", p.text}, {"isFinal", json::Value(p.is_final)}};
          },
          [](const event::DictationDone& d) {
            return Members{{"text", d.text}};
          },
      },
      e);
}

// The words of a text, lower-cased and joined by single blanks: every character that is not a
// letter or a number separates words.
std::string normalised_words(std::string_view text) {
  // Two passes: the first turns each separator into a blank, the second reduces runs of blanks to
  // one and drops those at the ends. "Don't  stop!" becomes "Don t  stop " and then "don t stop".
  std::string spaced;
  spaced.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    // Moves pos past the whole character, so the copy below takes all of its UTF-8 bytes.
    const uint32_t cp = json::next_code_point(text, pos);
    if (platform::is_alphanumeric(cp)) {
      spaced.append(text.substr(start, pos - start));
    } else {
      spaced.push_back(' ');
    }
  }
  std::string joined;
  size_t i = 0;
  while (i < spaced.size()) {
    while (i < spaced.size() && spaced[i] == ' ') ++i;
    const size_t start = i;
    while (i < spaced.size() && spaced[i] != ' ') ++i;
    if (i > start) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(spaced, start, i - start);
    }
  }
  return platform::unicode_lower(joined);
}

}  // namespace

std::string_view voice_event_type(const VoiceEvent& event) noexcept {
  // In the order of the variant's alternatives. The assertion below checks only the count, so a
  // reordering must be made in both places.
  static constexpr std::string_view kTypes[] = {
      "voice:ready",           "voice:audio",           "voice:user-transcript",
      "voice:assistant-delta", "voice:assistant-done",  "voice:speech-started",
      "voice:speech-stopped",  "voice:turn-discarded",  "voice:tool-use",
      "voice:tool-result",     "voice:error",           "voice:ended",
      "voice:options-changed", "voice:dictation-ready", "voice:dictation-partial",
      "voice:dictation-done",
  };
  static_assert(std::size(kTypes) == std::variant_size_v<VoiceEvent>);
  return kTypes[event.index()];
}

json::Value voice_event_json(const VoiceEvent& event) {
  Members members = payload(event);
  members.insert_or_assign("type", json::Value(voice_event_type(event)));
  return json::Value(std::move(members));
}

std::string voice_event_text(const VoiceEvent& event) {
  return json::to_string(voice_event_json(event));
}

VoiceEventSink emit_voice_event_to_js(const dispatch::EventSink& events) {
  return [&events](VoiceEvent event) { events(voice_event_text(event)); };
}

bool utterances_continue(std::string_view previous, std::string_view next) {
  const std::string a = normalised_words(previous);
  const std::string b = normalised_words(next);
  // An empty text is a prefix of every text, so without this a transcript of punctuation alone
  // would count as a continuation.
  if (a.empty() || b.empty()) return false;
  // The shorter text must begin the longer one: "Make it" and "make it slower." match as "make it"
  // and "make it slower". The test goes by characters, so "set the spee" also continues as "set
  // the speed".
  return a.size() <= b.size() ? b.starts_with(a) : a.starts_with(b);
}

VoiceEventSink transcript_recorder(VoiceEventSink inner, std::shared_ptr<Utterances> utterances) {
  return [inner = std::move(inner), utterances = std::move(utterances)](VoiceEvent event) {
    if (const auto* t = std::get_if<event::UserTranscript>(&event); t != nullptr && t->final) {
      const std::string_view text = json::trim_unicode(t->text);
      if (!text.empty()) {
        // Only the last entry is compared, so a user text after an assistant's reply starts a new
        // entry even if it repeats the earlier words.
        if (!utterances->empty() && utterances->back().speaker == "operator" &&
            utterances_continue(utterances->back().text, text)) {
          // The newer text wins, even when it is the shorter of the two.
          utterances->back().text = std::string(text);
        } else {
          utterances->push_back(Utterance{"operator", std::string(text)});
        }
      }
    } else if (const auto* d = std::get_if<event::AssistantDone>(&event)) {
      std::string text(json::trim_unicode(d->text));
      if (!text.empty()) {
        // An interrupted reply without any text is not recorded, so the mark never stands alone.
        if (d->interrupted) text += " [cut off by the operator]";
        utterances->push_back(Utterance{"you", std::move(text)});
      }
    }
    // Comes last, because the pointers and the text view above look into the event that is moved
    // away here.
    inner(std::move(event));
  };
}

}  // namespace norva::voice
