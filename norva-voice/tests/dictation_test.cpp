// Dictation against the Beast fake of the speech-to-text service, with shortened limits; and the
// merge of the final transcript.
#include <gtest/gtest.h>

#include "norva-sdk/src/error.hpp"
#include "norva-voice/src/dictation/dictation.hpp"
#include "norva-voice/src/options/options.hpp"
#include "norva-voice/src/personas/store.hpp"
#include "norva-voice/src/stt/client.hpp"
#include "norva-voice/testing/fake_socket_server.hpp"
#include "norva-voice/tests/run_async.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

using testing::FakeFrame;
using testing::FakeServerOptions;
using testing::FakeSocketServer;
using testing::kMarkerKey;
using testing::log_offset;
using testing::log_since;

// The opening may take seconds on a loaded machine; only the test of a silent service waits
// for a short one.
constexpr DictationLimits kShort{std::chrono::milliseconds(5000), std::chrono::milliseconds(2000),
                                 std::chrono::milliseconds(300)};
// Only the opening limit differs from kShort, 300 ms in place of 5000; the chunk and drain limits
// are taken over, so a change to kShort reaches both sets.
constexpr DictationLimits kShortOpening{std::chrono::milliseconds(300), kShort.chunk, kShort.drain};

// The text is spliced into the JSON as it is, without escaping, so a caller must not pass quotes,
// backslashes or control characters.
FakeFrame partial(const std::string& text, bool final) {
  return FakeFrame::text(R"({"type":"transcript.partial","text":")" + text + R"(","is_final":)" +
                         (final ? "true" : "false") + R"(,"speech_final":false})");
}

struct Outcome {
  std::string transcript;
  std::string error;
  std::vector<std::string> events;
  std::string log;
};

// Runs one whole dictation per call of dictate() and keeps what it returned, threw, sent and
// logged, so that a test can compare all four afterwards.
class Dictation : public testing::VoiceKitTest {
 protected:
  // The commands are queued before the dictation starts, so a test needs no second thread. The
  // claim keeps its inlet during the run, so an empty list does not look like a host that has
  // gone: such a run ends through the service or a limit.
  Outcome dictate(std::vector<HostCommand> queued, DictationLimits limits = kShort) {
    Outcome out;
    // The session id is the same in every call, and a lane can be claimed once while it is live,
    // so the runs must follow one another.
    LaneClaim claim = LiveLaneRegistry::process().claim(lane_key(kDictationLane, "dict-1"));
    for (HostCommand& c : queued) EXPECT_TRUE(claim.inlet.send(std::move(c)));
    VoiceCallOptions options;
    options.kit = kit;
    options.events = [&](VoiceEvent e) { out.events.push_back(voice_event_text(e)); };
    // Taken before the run, so that log_since returns this dictation's lines without those of
    // earlier runs in the same process.
    const long at = log_offset();
    // A thrown SdkError becomes out.error and leaves the transcript empty. The events received
    // before it are kept, which lets a test show that a failure sent none.
    try {
      out.transcript =
          testing::run_async(run_dictation(options, "dict-1", std::move(claim.inbox), limits));
    } catch (const sdk::SdkError& e) {
      out.error = e.what();
    }
    out.log = log_since(at);
    // Frees the key, so that the same test can call dictate() again.
    LiveLaneRegistry::process().remove(claim);
    return out;
  }
};

// Chunk i is 960 bytes of the value i + 1, so the receiving side can tell which chunk it got and
// in what order.
std::vector<HostCommand> audio_then_stop(size_t chunks) {
  std::vector<HostCommand> out;
  for (size_t i = 0; i < chunks; ++i) {
    out.emplace_back(command::Audio{std::vector<uint8_t>(960, static_cast<uint8_t>(i + 1))});
  }
  // A text command has no meaning for a dictation; it is queued to show that it neither reaches
  // the service nor ends the run.
  out.emplace_back(command::SendText{"ignored"});
  out.emplace_back(command::Stop{});
  return out;
}

TEST_F(Dictation, FromTheFirstPartialToTheMergedTranscript) {
  FakeServerOptions o;
  // The greeting covers each kind of event once or more: "transcript.created" becomes the ready
  // event, two interim texts replace each other, the final one is trimmed and committed, and
  // "speech.started" leads to no event at all.
  o.greeting = {FakeFrame::text(R"({"type":"transcript.created"})"), partial("hel", false),
                partial("hello", false), partial(" hello world ", true),
                FakeFrame::text(R"({"type":"speech.started"})")};
  // The final transcript is sent only in answer to the exact "audio.done" text, so "Hello world,
  // again." can arrive only if the client ended its audio with that frame.
  o.reaction = [](const FakeFrame& f) {
    std::vector<FakeFrame> out;
    if (f.kind == FakeFrame::Kind::Text && f.data == R"({"type":"audio.done"})") {
      out.push_back(FakeFrame::text(R"({"type":"transcript.done","text":"Hello world, again."})"));
    }
    return out;
  };
  FakeSocketServer fake(o);
  provide_xai(kMarkerKey, fake.base_url());
  // The blanks around the language show that it is trimmed on the way: the address below carries
  // language=de.
  upsert_voice_persona(
      *kit,
      VoicePersona{"P", {"rigel", Pace::Normal, Waits::Normal, Noise::Normal, " de "}, "t", "t"},
      std::nullopt);
  // The name has blanks and an ampersand, so it also tests the escaping: unescaped, the ampersand
  // would start a new query parameter.
  set_state("institutionName", "Smith & Sons CU");

  // The chunks queued before the stop reach the service before "audio.done".
  const Outcome out = dictate(audio_then_stop(3));
  EXPECT_EQ(out.error, "");
  // The final text repeats the committed "hello world" and goes on, so it replaces the committed
  // text and is not appended to it.
  EXPECT_EQ(out.transcript, "Hello world, again.");
  EXPECT_EQ(
      out.events,
      (std::vector<std::string>{
          R"({"type":"voice:dictation-ready"})",
          R"({"committed":"","isFinal":false,"text":"hel","type":"voice:dictation-partial"})",
          R"({"committed":"","isFinal":false,"text":"hello","type":"voice:dictation-partial"})",
          R"({"committed":"hello world","isFinal":true,"text":"","type":"voice:dictation-partial"})",
          R"({"text":"Hello world, again.","type":"voice:dictation-done"})",
      }));
  // The frames are compared only after the connection has ended; before that the server may still
  // be receiving some of them.
  ASSERT_TRUE(fake.wait_ended(1));
  const testing::FakeConnection seen = fake.connections().at(0);
  EXPECT_TRUE(
      seen.target.starts_with("/v1/stt?encoding=pcm&sample_rate=24000&interim_results=true"
                              "&endpointing=400&language=de&keyterm=Sync1&keyterm=MeridianLink"))
      << seen.target;
  // The ampersands on both sides prove that each term of several words is a parameter of its own,
  // with its blanks written as %20 and its dots left alone.
  EXPECT_NE(seen.target.find("&keyterm=Kelley%20Blue%20Book&keyterm=J.D.%20Power&"),
            std::string::npos);
  // The institution's name comes after the built-in terms, the last of which is "cross-sell".
  EXPECT_TRUE(seen.target.ends_with("&keyterm=cross-sell&keyterm=Smith%20%26%20Sons%20CU"))
      << seen.target;
  EXPECT_EQ(seen.headers.at("authorization"), "Bearer " + std::string(kMarkerKey));
  // Three chunks, "audio.done" and the close make five; the queued SendText would be a sixth.
  ASSERT_EQ(seen.received.size(), 5U);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen.received[i].kind, FakeFrame::Kind::Binary);
    EXPECT_EQ(seen.received[i].data, std::string(960, static_cast<char>(i + 1)));
  }
  EXPECT_EQ(seen.received[3].data, R"({"type":"audio.done"})");
  EXPECT_EQ(seen.received[4].kind, FakeFrame::Kind::Close);
  // The key went only into the header.
  for (const std::string& e : out.events) EXPECT_EQ(e.find(kMarkerKey), std::string::npos);
  EXPECT_EQ(out.log.find(kMarkerKey), std::string::npos);
}

// Each row of the table is one way to end. None of them throws: the text gathered so far is
// returned, and the last event is voice:dictation-done, even after a service error.
TEST_F(Dictation, HowADictationEnds) {
  struct Case {
    const char* name;
    std::vector<FakeFrame> greeting;
    std::vector<HostCommand> queued;
    bool answer_done;  // the service answers "audio.done" with an empty transcript
    std::string transcript;
    std::vector<std::string> events;
    // Null where the case checks no log line.
    const char* logged;
  };
  // Expected only where the greeting holds "transcript.created"; the other cases go on without a
  // ready event.
  const std::string ready = R"({"type":"voice:dictation-ready"})";
  const std::string done_empty = R"({"text":"","type":"voice:dictation-done"})";
  std::vector<HostCommand> stop;
  stop.emplace_back(command::Stop{});
  // With neither greeting nor answer, the 300 ms drain of kShort ends the second case. When the
  // service closes first, the last interim text, "so far", becomes the transcript although it was
  // never final. A blank final partial commits nothing but is still reported. After a service
  // error the committed "kept" survives.
  const Case cases[] = {
      {"a stop before any audio",
       {FakeFrame::text(R"({"type":"transcript.created"})")},
       stop,
       true,
       "",
       {ready, done_empty},
       nullptr},
      {"no final transcript within the drain",
       {},
       stop,
       false,
       "",
       {done_empty},
       "dictation: no final transcript within the drain window session=dict-1"},
      {"the service closes first",
       {partial("so", false), partial("so far", false), FakeFrame::close()},
       {},
       false,
       "so far",
       {R"({"committed":"","isFinal":false,"text":"so","type":"voice:dictation-partial"})",
        R"({"committed":"","isFinal":false,"text":"so far","type":"voice:dictation-partial"})",
        R"({"text":"so far","type":"voice:dictation-done"})"},
       nullptr},
      {"a blank final partial",
       {partial("  ", true), FakeFrame::close()},
       {},
       false,
       "",
       {R"({"committed":"","isFinal":true,"text":"","type":"voice:dictation-partial"})",
        done_empty},
       nullptr},
      {"a service error",
       {partial("kept", true), FakeFrame::text(R"({"type":"error","message":"bad audio"})")},
       {},
       false,
       "kept",
       {R"({"committed":"kept","isFinal":true,"text":"","type":"voice:dictation-partial"})",
        R"({"error":"bad audio","type":"voice:error"})",
        R"({"text":"kept","type":"voice:dictation-done"})"},
       nullptr},
      {"an error without a message",
       {FakeFrame::text(R"({"type":"error"})")},
       {},
       false,
       "",
       {R"({"error":"unknown STT error","type":"voice:error"})", done_empty},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServerOptions o;
    o.greeting = c.greeting;
    // The answer's text is one blank, while the expected transcript and done event are empty: the
    // final text is trimmed before use.
    if (c.answer_done) {
      o.reaction = [](const FakeFrame& f) {
        return f.kind == FakeFrame::Kind::Text ? std::vector<FakeFrame>{FakeFrame::text(
                                                     R"({"type":"transcript.done","text":" "})")}
                                               : std::vector<FakeFrame>{};
      };
    }
    FakeSocketServer fake(o);
    provide_xai("xai-k", fake.base_url());
    // The table is const and dictate() consumes its commands, hence the copy.
    std::vector<HostCommand> queued = c.queued;
    const Outcome out = dictate(std::move(queued));
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.transcript, c.transcript);
    EXPECT_EQ(out.events, c.events);
    if (c.logged != nullptr) {
      EXPECT_NE(out.log.find(c.logged), std::string::npos) << out.log;
    }
  }

  // A frame that is not JSON is reported as an error event and does not throw. Only the start of
  // its text is compared, since the JSON parser's own message follows.
  FakeServerOptions o;
  o.greeting = {FakeFrame::text("not json")};
  FakeSocketServer fake(o);
  provide_xai("xai-k", fake.base_url());
  const Outcome out = dictate({});
  ASSERT_EQ(out.events.size(), 2U);
  EXPECT_TRUE(out.events[0].starts_with(R"({"error":"malformed STT event: )")) << out.events[0];
}

TEST_F(Dictation, AServiceThatStopsTakingAudio) {
  FakeServerOptions o;
  // The server accepts the connection but reads nothing from it, so the client's bytes pile up in
  // the buffers between them.
  o.stop_reading = true;
  FakeSocketServer fake(o);
  provide_xai("xai-k", fake.base_url());
  // More than the loopback connection's buffers hold, so that the send cannot end.
  std::vector<HostCommand> queued;
  // One chunk of 33,554,432 bytes. The lane's cap counts chunks, not bytes, so the command is
  // still accepted.
  queued.emplace_back(command::Audio{std::vector<uint8_t>(32 << 20, 1)});
  const Outcome out = dictate(std::move(queued));
  // The connection existed, so the failure is told through an event and the dictation returns
  // normally, unlike the failures in the next test.
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.events,
            (std::vector<std::string>{
                R"({"error":"The speech service stopped accepting audio.","type":"voice:error"})",
                R"({"text":"","type":"voice:dictation-done"})"}));
}

// Until the connection stands, a failure is thrown to the caller and the event sink hears nothing,
// neither an error nor a done event.
TEST_F(Dictation, FailuresBeforeAConnectionSendNoEvent) {
  // No xAI key has been provided yet, so this run stops before it needs an address.
  Outcome out = dictate({});
  EXPECT_EQ(out.error, "workflow run failed: " + std::string(kVoiceNeedsXai));
  EXPECT_TRUE(out.events.empty());

  FakeServerOptions stall;
  // The server takes the TCP connection but leaves the WebSocket handshake unanswered, which only
  // the opening limit can end. The expected text speaks of 15 seconds whatever limit was passed;
  // this run waits 300 ms.
  stall.stall_handshake = true;
  FakeSocketServer silent(stall);
  provide_xai(kMarkerKey, silent.base_url());
  out = dictate({}, kShortOpening);
  EXPECT_EQ(out.error,
            "workflow run failed: dictation could not connect: the speech service did not answer "
            "within 15 seconds");
  EXPECT_TRUE(out.events.empty());

  uint16_t closed_port = 0;
  {
    // The server lives only for this block. It supplies a port that was just free to listen on and
    // has no listener once the block ends, so that connecting is refused at once.
    FakeSocketServer gone;
    closed_port = gone.port();
  }
  provide_xai(kMarkerKey, "http://127.0.0.1:" + std::to_string(closed_port) + "/v1");
  out = dictate({});
  // The error shows the address with http turned into ws. Its start and end are compared
  // separately because the long list of key terms stands between them.
  EXPECT_TRUE(
      out.error.starts_with("workflow run failed: dictation could not connect: connecting to "
                            "ws://127.0.0.1:" +
                            std::to_string(closed_port) + "/v1/stt?encoding=pcm"))
      << out.error;
  EXPECT_TRUE(out.error.ends_with(": Connection refused")) << out.error;
  EXPECT_EQ(out.error.find(kMarkerKey), std::string::npos);
  EXPECT_TRUE(out.events.empty());

  // A line break in the key would end the authorization header early. The address still points at
  // the closed port, so the absence of "Connection refused" shows that the key is checked before
  // connecting.
  set_state("xai_api_key", "xai-\r\nInjected: 1");
  out = dictate({});
  EXPECT_EQ(
      out.error,
      "workflow run failed: dictation could not connect: xAI API key is not a valid header value");
}

TEST(SttEvents, TheEventTableAndTheAddress) {
  // A field of the wrong type counts as absent: text 5 and is_final "yes" give the default
  // Partial. An unknown type keeps its name in Other, while a type that is not a string, or a
  // value that is not an object, gives an empty name.
  const std::pair<const char*, SttEvent> cases[] = {
      {R"({"type":"transcript.created"})", stt_event::Created{}},
      {R"({"type":"transcript.partial","text":"a","is_final":true,"speech_final":true})",
       stt_event::Partial{"a", true, true}},
      {R"({"type":"transcript.partial","text":5,"is_final":"yes"})", stt_event::Partial{}},
      {R"({"type":"transcript.done","text":"all"})", stt_event::Done{"all"}},
      {R"({"type":"error","message":"m"})", stt_event::Error{"m"}},
      {R"({"type":"error","message":1})", stt_event::Error{"unknown STT error"}},
      {R"({"type":"transcript.other"})", stt_event::Other{"transcript.other"}},
      {R"({"type":3})", stt_event::Other{""}},
      {R"([1])", stt_event::Other{""}},
  };
  for (const auto& [text, e] : cases) EXPECT_EQ(parse_stt_event(text), e) << text;
  // Unfinished JSON also comes back as an Error value, so the caller handles it like an error sent
  // by the service.
  EXPECT_TRUE(std::get<stt_event::Error>(parse_stt_event("{"))
                  .message.starts_with("malformed STT event: "));

  // The slash at the end of the base is not doubled, https becomes wss, a blank language is left
  // out, terms are trimmed and empty ones dropped. The last term is escaped byte by byte: é is C3
  // A9 in UTF-8.
  SttConfig c;
  c.base_url = "https://api.x.ai/v1/";
  c.language = "  ";
  c.key_terms = {" a b ", "", "x&y", "é"};
  EXPECT_EQ(
      stt_url(c),
      "wss://api.x.ai/v1/stt?encoding=pcm&sample_rate=24000&interim_results=true&endpointing=400"
      "&keyterm=a%20b&keyterm=x%26y&keyterm=%C3%A9");
  // A base without a scheme gets wss as well, and an empty list of terms adds no keyterm
  // parameter.
  c.base_url = "api.x.ai/v1";
  c.key_terms.clear();
  c.language = " en ";
  EXPECT_EQ(
      stt_url(c),
      "wss://api.x.ai/v1/stt?encoding=pcm&sample_rate=24000&interim_results=true&endpointing=400"
      "&language=en");
}

TEST(SttEvents, MergingTheFinalTranscript) {
  using Segments = std::vector<std::string>;
  struct Case {
    Segments segments;
    const char* final_text;
    Segments merged;
  };
  // Words are compared without case or punctuation. A final text that repeats everything committed
  // replaces it. Otherwise the words shared by the committed end and the final start are added
  // once: after "the loan amount" only "is twenty thousand" is new. Two shared words, as in "my
  // friend", are too few, unless they are the whole last segment, as "a b" is before "a b c". A
  // final text without words changes nothing.
  const Case cases[] = {
      {{"Hello,", "world."}, "hello world", {"hello world"}},
      {{"we need the loan amount"},
       "the loan amount is twenty thousand",
       {"we need the loan amount", "is twenty thousand"}},
      {{"hello there my friend"},
       "my friend how are you",
       {"hello there my friend", "my friend how are you"}},
      {{"first part", "Second, part!"}, "second part", {"first part", "Second, part!"}},
      {{"keep"}, " ?!. ", {"keep"}},
      {{"keep"}, "   ", {"keep"}},
      {{}, "  Fresh start ", {"Fresh start"}},
      {{"..."}, "words", {"words"}},
      {{"a b"}, "b c", {"a b", "b c"}},
      {{"x", "a b"}, "a b c", {"x", "a b", "c"}},
      {{"Ça va"}, "ÇA VA très bien", {"ÇA VA très bien"}},
      {{"one two three"}, "two three", {"one two three", "two three"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_final_transcript(c.segments, c.final_text), c.merged) << c.final_text;
  }
  using Spans = std::vector<std::pair<size_t, size_t>>;
  // Each pair is a word's first byte and the byte after its last. The apostrophe and the
  // underscore separate words, and digits belong to them, so "42x" is one word.
  EXPECT_EQ(word_spans("don't stop_now 42x"), (Spans{{0, 3}, {4, 5}, {6, 10}, {11, 14}, {15, 18}}));
  // The offsets count bytes, not characters: É takes two, so "Émile" ends at 6, and "ça" covers 8
  // to 11.
  EXPECT_EQ(word_spans("Émile, ça va?"), (Spans{{0, 6}, {8, 11}, {12, 14}}));
  EXPECT_EQ(word_spans(" .,;"), Spans{});
}

}  // namespace
}  // namespace norva::voice
