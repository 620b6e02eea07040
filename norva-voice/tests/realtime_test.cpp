// The realtime client against the Beast fake of the service, which records the handshake and
// every frame.
#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>

#include "norva-json/src/readers.hpp"
#include "norva-voice/src/error.hpp"
#include "norva-voice/src/realtime/client.hpp"
#include "norva-voice/src/realtime/socket.hpp"
#include "norva-voice/src/realtime/url.hpp"
#include "norva-voice/testing/fake_socket_server.hpp"
#include "norva-voice/testing/tls_certificates.hpp"
#include "norva-voice/testing/tls_trust.hpp"
#include "norva-voice/tests/run_async.hpp"

namespace norva::voice {
namespace {

namespace asio = boost::asio;
namespace ev = realtime_event;
using testing::FakeFrame;
using testing::FakeServerOptions;
using testing::FakeSocketServer;
using testing::run_async;

// Drives the realtime client against a local fake server and compares the exact JSON frames,
// addresses, headers and error texts. Two configurations feed the tests, one with few settings and
// manual turns, one with nearly everything set. A test opens a connection inside a coroutine,
// sends or reads through its writer and reader, closes it, and then waits for the server to see
// the end before looking at what it recorded. The parsing table at the end needs no connection and
// fixes which event each server message becomes.
RealtimeSessionConfig bare_config(const std::string& base) {
  RealtimeSessionConfig c;
  c.base_url = base;
  c.key = "xai-test";
  c.model = "grok-voice-latest";
  c.voice = "carina";
  c.instructions = "Be brief.";
  c.language_hint = "";
  c.manual_turns = true;
  return c;
}

// Starts from the bare configuration and turns on the optional parts, with server-side turn
// detection in place of manual turns.
RealtimeSessionConfig full_config(const std::string& base) {
  RealtimeSessionConfig c = bare_config(base);
  c.tools = {RealtimeTool{"find_loan", "Finds a loan.",
                          json::parse(R"({"type":"object","required":["id"],)"
                                      R"("properties":{"id":{"type":"string"}}})")}};
  c.key_terms = {"Sync1", "Kelley Blue Book"};
  // "LTV" appears twice on purpose: the pairs become one JSON object, in which the later value,
  // "loan to value", wins.
  c.replace_pairs = {{"LTV", "L T V"}, {"Sync1", "Sync One"}, {"LTV", "loan to value"}};
  c.language_hint = "en";
  c.reasoning_effort = "high";
  c.speed = 1.0;
  c.vad_threshold = 0.5;
  c.silence_duration_ms = 800;
  // Zero is a real value here and must reach the service as 0 instead of being left out.
  c.prefix_padding_ms = 0;
  c.manual_turns = false;
  return c;
}

// Returns the message of the VoiceError, or "connected" when the handshake succeeds, so a test
// that expects a failure also fails on success. Other exception types pass through.
std::string connect_failure(const RealtimeSessionConfig& config) {
  try {
    (void)run_async(connect_realtime(config));
  } catch (const VoiceError& e) {
    return e.what();
  }
  return "connected";
}

TEST(RealtimeClient, SessionSettingsAndClientEventsAsTheServiceReceivesThem) {
  FakeSocketServer fake;
  // The coroutine refers to its lambda's captures, so the lambda must outlive it. It does, as a
  // temporary lasts to the end of the full statement, which includes the run.
  run_async([&]() -> asio::awaitable<void> {
    RealtimeConnection c = co_await connect_realtime(full_config(fake.base_url()));
    const std::vector<uint8_t> audio = {1, 2, 3};
    co_await append_input_audio(c.writer, audio);
    co_await commit_input_audio(c.writer);
    co_await clear_input_audio(c.writer);
    co_await create_user_message(c.writer, "Say \"hi\"");
    // Sends two frames, the user's message and then response.create; create_user_message above
    // sends just the message.
    co_await send_text_and_respond(c.writer, "next");
    co_await cancel_response(c.writer);
    co_await send_function_call_output(c.writer, "call-1", R"({"ok":true})");
    // Only the turn settings of these configurations matter for the update, so the base address
    // can stay empty.
    RealtimeSessionConfig manual = bare_config("");
    // Manual turns are sent as an explicit null, which differs from leaving the field out. The
    // next call switches back to server_vad with its three numbers.
    co_await update_turn_detection(c.writer, manual);
    co_await update_turn_detection(c.writer, full_config(""));
    co_await close_realtime(c.writer);
    RealtimeConnection bare = co_await connect_realtime(bare_config(fake.base_url()));
    co_await close_realtime(bare.writer);
  }());
  // The server records on its own side, so both connections must have ended before the frames are
  // read.
  ASSERT_TRUE(fake.wait_ended(2));
  const std::vector<testing::FakeConnection> seen = fake.connections();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].target, "/v1/realtime?model=grok-voice-latest");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer xai-test");
  const std::vector<std::string> texts = [&] {
    std::vector<std::string> t;
    for (const FakeFrame& f : seen[0].received) {
      // The client's audio travels as base64 inside JSON text, in line with the "json" transport
      // it asks for, so no binary frame may appear.
      EXPECT_NE(f.kind, FakeFrame::Kind::Binary);
      t.push_back(f.kind == FakeFrame::Kind::Close ? "<close>" : f.data);
    }
    return t;
  }();
  // The first entry comes from connecting itself, before any call on the writer. The rest follow
  // in the order of the calls, and the bytes 1, 2, 3 appear as "AQID".
  const std::vector<std::string> expected = {
      R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},)"
      R"("transcription":{"keyterms":["Sync1","Kelley Blue Book"],"language_hint":"en"},)"
      R"("transport":"json"},"output":{"format":{"rate":24000,"type":"audio/pcm"},"speed":1.0,)"
      R"("transport":"json"}},"instructions":"Be brief.","reasoning":{"effort":"high"},)"
      R"("replace":{"LTV":"loan to value","Sync1":"Sync One"},"tools":[{"description":)"
      R"("Finds a loan.","name":"find_loan","parameters":{"properties":{"id":{"type":"string"}},)"
      R"("required":["id"],"type":"object"},"type":"function"}],"turn_detection":)"
      R"({"prefix_padding_ms":0,"silence_duration_ms":800,"threshold":0.5,"type":"server_vad"},)"
      R"("voice":"carina"},"type":"session.update"})",
      R"({"audio":"AQID","type":"input_audio_buffer.append"})",
      R"({"type":"input_audio_buffer.commit"})",
      R"({"type":"input_audio_buffer.clear"})",
      R"({"item":{"content":[{"text":"Say \"hi\"","type":"input_text"}],"role":"user",)"
      R"("type":"message"},"type":"conversation.item.create"})",
      R"({"item":{"content":[{"text":"next","type":"input_text"}],"role":"user",)"
      R"("type":"message"},"type":"conversation.item.create"})",
      R"({"type":"response.create"})",
      R"({"type":"response.cancel"})",
      R"({"item":{"call_id":"call-1","output":"{\"ok\":true}","type":"function_call_output"},)"
      R"("type":"conversation.item.create"})",
      R"({"session":{"turn_detection":null},"type":"session.update"})",
      R"({"session":{"turn_detection":{"prefix_padding_ms":0,"silence_duration_ms":800,)"
      R"("threshold":0.5,"type":"server_vad"}},"type":"session.update"})",
      "<close>",
  };
  EXPECT_EQ(texts, expected);
  ASSERT_FALSE(seen[1].received.empty());
  // Key terms, replacements and reasoning disappear when unset, while tools stay as an empty list
  // and turn_detection as null. An empty language hint is still sent.
  EXPECT_EQ(seen[1].received[0].data,
            R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},)"
            R"("transcription":{"language_hint":""},"transport":"json"},"output":{"format":)"
            R"({"rate":24000,"type":"audio/pcm"},"speed":1.0,"transport":"json"}},)"
            R"("instructions":"Be brief.","tools":[],"turn_detection":null,"voice":"carina"},)"
            R"("type":"session.update"})");

  RealtimeSessionConfig none = bare_config("");
  // An unset hint differs from an empty one: with no key terms either, the whole transcription
  // object is left out.
  none.language_hint.reset();
  const json::Value update = build_session_update(none);
  EXPECT_EQ(update.find("session")->find("audio")->find("input")->find("transcription"), nullptr);
}

TEST(RealtimeClient, AddressesAndTheKeysHeaderCheck) {
  // Slashes at the end of the base and at the start of the path collapse into one.
  EXPECT_EQ(provider_socket_url("https://api.x.ai/v1///", "/realtime"),
            "wss://api.x.ai/v1/realtime");
  // A blank base falls back to the default address.
  EXPECT_EQ(provider_socket_url("  ", "stt"), "wss://api.x.ai/v1/stt");
  // http becomes ws and keeps the port; an address without a scheme, as in the last case, gets
  // wss.
  EXPECT_EQ(provider_socket_url("http://h:8/v1", "stt"), "ws://h:8/v1/stt");
  EXPECT_EQ(provider_socket_url("ws://h/v1/", "stt"), "ws://h/v1/stt");
  EXPECT_EQ(provider_socket_url("api.example/v1", "stt"), "wss://api.example/v1/stt");
  RealtimeSessionConfig c = bare_config("https://api.x.ai/v1/");
  EXPECT_EQ(realtime_url(c), "wss://api.x.ai/v1/realtime?model=grok-voice-latest");
  c.model = "a&b#c d";
  // The model is escaped, so & and # cannot end the parameter early. A space becomes %20, not a
  // plus sign.
  EXPECT_EQ(realtime_url(c), "wss://api.x.ai/v1/realtime?model=a%26b%23c%20d");

  FakeSocketServer fake;
  RealtimeSessionConfig line_feed = bare_config(fake.base_url());
  // A line break would end the header line and let the rest of the key pass as another header, so
  // the key is refused.
  line_feed.key = "xai-\nsecret";
  EXPECT_EQ(connect_failure(line_feed), "xAI API key is not a valid header value");
  // The DEL character, 0x7F, is refused as well, though it is no line break.
  line_feed.key = "xai-\x7fsecret";
  EXPECT_EQ(connect_failure(line_feed), "xAI API key is not a valid header value");
  // The key is checked before any connection is opened, so the server has seen nothing.
  EXPECT_TRUE(fake.connections().empty());
  // A bad address wins over a bad key.
  RealtimeSessionConfig bad = bare_config("ws://bad host/v1");
  bad.key = "\n";
  EXPECT_TRUE(connect_failure(bad).starts_with(
      "invalid realtime URL ws://bad host/v1/realtime?model=grok-voice-latest: "))
      << connect_failure(bad);

  // A tab and bytes above 0x7F are allowed in a header value and must arrive unchanged.
  for (const std::string key : {"xai-\tkey", "xai-\xc3\xa9-key"}) {
    RealtimeSessionConfig ok = bare_config(fake.base_url());
    ok.key = key;
    run_async([&]() -> asio::awaitable<void> {
      RealtimeConnection conn = co_await connect_realtime(ok);
      co_await close_realtime(conn.writer);
    }());
  }
  ASSERT_TRUE(fake.wait_ended(2));
  // The two connections ran one after the other, so their order in the record is the order of the
  // keys.
  EXPECT_EQ(fake.connections()[0].headers.at("authorization"), "Bearer xai-\tkey");
  EXPECT_EQ(fake.connections()[1].headers.at("authorization"), "Bearer xai-\xc3\xa9-key");
}

TEST(RealtimeClient, FailuresToConnect) {
  uint16_t closed_port = 0;
  {
    // The server lives only for this block. It yields a port that was just in use, and once it is
    // gone nothing listens there, so the connection is refused.
    FakeSocketServer gone;
    closed_port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";
  EXPECT_EQ(connect_failure(bare_config(base)),
            "connecting to ws://127.0.0.1:" + std::to_string(closed_port) +
                "/v1/realtime?model=grok-voice-latest: Connection refused");

  FakeServerOptions refuse;
  refuse.refuse_status = 403;
  FakeSocketServer refusing(refuse);
  // The text is the same for any refused handshake and does not carry the status 403.
  EXPECT_EQ(connect_failure(bare_config(refusing.base_url())),
            "connecting to ws://127.0.0.1:" + std::to_string(refusing.port()) +
                "/v1/realtime?model=grok-voice-latest: The WebSocket handshake was declined by the "
                "remote peer");

  FakeServerOptions untrusted;
  untrusted.tls = true;
  untrusted.certificate_pem = testing::kUntrustedCertificatePem;
  untrusted.key_pem = testing::kUntrustedKeyPem;
  FakeSocketServer stranger(untrusted);
  const std::string refused = connect_failure(bare_config(stranger.base_url()));
  // Only the start is compared, as the TLS library may add details after "certificate verify
  // failed".
  EXPECT_TRUE(
      refused.starts_with("connecting to wss://127.0.0.1:" + std::to_string(stranger.port()) +
                          "/v1/realtime?model=grok-voice-latest: certificate verify failed"))
      << refused;
  ASSERT_TRUE(stranger.wait_ended(1));
  // The server saw a connection, but the client gave up during the TLS handshake, so no frame
  // followed.
  EXPECT_TRUE(stranger.connections()[0].received.empty());
}

TEST(RealtimeClient, ATlsServiceWhoseAuthorityTheTestTrusts) {
  // Must come before the connection, because the configuration has no field for an authority.
  // Without it the server's certificate would be refused like the one in the test above.
  trust_authority_for_tests(std::string(testing::kTestAuthorityPem));
  FakeServerOptions tls;
  tls.tls = true;
  tls.certificate_pem = testing::kServerCertificatePem;
  tls.key_pem = testing::kServerKeyPem;
  tls.greeting = {FakeFrame::text(R"({"type":"session.updated"})")};
  FakeSocketServer fake(tls);
  const std::optional<RealtimeEvent> first =
      run_async([&]() -> asio::awaitable<std::optional<RealtimeEvent>> {
        RealtimeConnection c = co_await connect_realtime(bare_config(fake.base_url()));
        std::optional<RealtimeEvent> e = co_await read_realtime_events(c.reader);
        co_await close_realtime(c.writer);
        co_return e;
      }());
  // An event read back shows that frames also pass from the server to the client over TLS.
  EXPECT_EQ(first, RealtimeEvent(ev::SessionUpdated{}));
  ASSERT_TRUE(fake.wait_ended(1));
  EXPECT_EQ(fake.connections()[0].headers.at("authorization"), "Bearer xai-test");
}

TEST(RealtimeClient, ServerEventsFromFrames) {
  FakeServerOptions options;
  // Five frames for four reads: the ping produces no event, a binary frame counts as audio, and
  // the close frame ends the stream.
  options.greeting = {FakeFrame::text(R"({"type":"response.created"})"), FakeFrame::ping(),
                      FakeFrame::text(R"({"type":"input_audio_buffer.speech_started"})"),
                      FakeFrame::binary(std::string("\x01\x02", 2)), FakeFrame::close()};
  FakeSocketServer fake(options);
  const std::vector<std::optional<RealtimeEvent>> events =
      run_async([&]() -> asio::awaitable<std::vector<std::optional<RealtimeEvent>>> {
        RealtimeConnection c = co_await connect_realtime(bare_config(fake.base_url()));
        std::vector<std::optional<RealtimeEvent>> out;
        // The fourth read returns nullopt for the closed stream; it neither throws nor waits.
        for (int i = 0; i < 4; ++i) out.push_back(co_await read_realtime_events(c.reader));
        co_await close_realtime(c.writer);
        co_return out;
      }());
  EXPECT_EQ(events,
            (std::vector<std::optional<RealtimeEvent>>{ev::ResponseCreated{}, ev::SpeechStarted{},
                                                       ev::AudioDelta{{1, 2}}, std::nullopt}));
}

TEST(RealtimeClient, TheServerEventTable) {
  // Missing or mistyped fields give empty values instead of failures, and absent call arguments
  // become "{}". Old and new names of the audio events lead to the same event, while type names
  // match by exact case. For an error the prefix is its type, and its code only when there is no
  // type at all: a type of 7 gives just "m". Without an error object, the top-level message is
  // used.
  const std::pair<const char*, RealtimeEvent> cases[] = {
      {R"({"type":"session.created","session":{"id":"s","conversation":{"id":"c"}}})",
       ev::SessionCreated{"s", "c"}},
      {R"({"type":"session.created","session":{"id":5}})", ev::SessionCreated{}},
      {R"({"type":"session.created"})", ev::SessionCreated{}},
      {R"({"type":"session.updated"})", ev::SessionUpdated{}},
      {R"({"type":"response.output_audio.delta","delta":"AQID"})", ev::AudioDelta{{1, 2, 3}}},
      {R"({"type":"response.audio.delta","delta":"/w=="})", ev::AudioDelta{{0xFF}}},
      {R"({"type":"response.audio.delta"})", ev::AudioDelta{}},
      {R"({"type":"conversation.item.input_audio_transcription.updated","transcript":"he",)"
       R"("item_id":"i1"})",
       ev::UserTranscript{"he", "i1", false}},
      {R"({"type":"conversation.item.input_audio_transcription.completed"})",
       ev::UserTranscript{"", std::nullopt, true}},
      {R"({"type":"response.text.delta"})", ev::AssistantDelta{"", "text"}},
      {R"({"type":"response.audio_transcript.delta","delta":"Hi"})",
       ev::AssistantDelta{"Hi", "audio_transcript"}},
      {R"({"type":"response.output_audio_transcript.delta","delta":"Yo"})",
       ev::AssistantDelta{"Yo", "audio_transcript"}},
      {R"({"type":"response.text.done"})", ev::AssistantDone{"text"}},
      {R"({"type":"response.audio_transcript.done"})", ev::AssistantDone{"audio_transcript"}},
      {R"({"type":"response.output_audio_transcript.done"})",
       ev::AssistantDone{"audio_transcript"}},
      {R"({"type":"response.function_call_arguments.done","call_id":"c","name":"f",)"
       R"("arguments":"{\"a\":1}"})",
       ev::FunctionCall{"c", "f", R"({"a":1})"}},
      {R"({"type":"response.function_call_arguments.done"})", ev::FunctionCall{"", "", "{}"}},
      {R"({"type":"input_audio_buffer.speech_started"})", ev::SpeechStarted{}},
      {R"({"type":"input_audio_buffer.speech_stopped"})", ev::SpeechStopped{}},
      {R"({"type":"response.created"})", ev::ResponseCreated{}},
      {R"({"type":"response.done","response":{"status":"cancelled"}})",
       ev::ResponseDone{"cancelled"}},
      {R"({"type":"response.done"})", ev::ResponseDone{}},
      {R"({"type":"error","error":{"code":"rate_limited","message":"slow down"}})",
       ev::Error{"rate_limited: slow down"}},
      {R"({"type":"error","error":{"type":7,"code":"c","message":"m"}})", ev::Error{"m"}},
      {R"({"type":"error","error":{"type":"invalid_request","message":"bad"}})",
       ev::Error{"invalid_request: bad"}},
      {R"({"type":"error"})", ev::Error{"unknown realtime error"}},
      {R"({"type":"error","message":"top"})", ev::Error{"top"}},
      {R"({"type":"Session.Updated"})", ev::Other{"Session.Updated"}},
      {R"({"type":"rate_limits.updated"})", ev::Other{"rate_limits.updated"}},
      {R"({"type":""})", ev::Error{"realtime event without a type"}},
      {R"({"type":5})", ev::Error{"realtime event without a type"}},
      {R"({"session":{}})", ev::Error{"realtime event without a type"}},
      {R"([{"type":"session.updated"}])", ev::Error{"realtime event without a type"}},
  };
  // The text is printed on a mismatch, since the rows carry no names.
  for (const auto& [text, event] : cases) EXPECT_EQ(parse_realtime_event(text), event) << text;

  auto message_of = [](const char* text) {
    const RealtimeEvent e = parse_realtime_event(text);
    // Throws when the event is not an Error, so a text that parses after all fails the test.
    return std::get<ev::Error>(e).message;
  };
  EXPECT_TRUE(message_of("not json").starts_with("malformed realtime event: "))
      << message_of("not json");
  for (const char* bad : {R"({"type":"response.audio.delta","delta":"AQI"})",
                          R"({"type":"response.audio.delta","delta":"AQJ="})",
                          R"({"type":"response.audio.delta","delta":"A?ID"})"}) {
    // Bad audio becomes an Error event, so one such message does not raise an exception in the
    // reader of the stream.
    EXPECT_TRUE(message_of(bad).starts_with("undecodable audio delta: ")) << message_of(bad);
  }
}

}  // namespace
}  // namespace norva::voice
