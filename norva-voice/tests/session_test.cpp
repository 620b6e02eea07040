// Running a voice session live against the Beast fake of the service, which answers the client's
// events from a script and records every event it receives; the host's side is a lane whose
// commands the tests queue up front or send from the event sink as events arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-voice/src/personas/store.hpp"
#include "norva-voice/src/session/session.hpp"
#include "norva-voice/src/settings_session/session.hpp"
#include "norva-voice/testing/fake_socket_server.hpp"
#include "norva-voice/tests/run_async.hpp"
#include "norva-voice/tests/voice_fixture.hpp"

namespace norva::voice {
namespace {

using namespace std::chrono_literals;
using testing::FakeFrame;
using testing::FakeServerOptions;
using testing::FakeSocketServer;
using testing::kMarkerKey;

FakeFrame frame(std::string_view json) { return FakeFrame::text(std::string(json)); }
// The text is pasted into the JSON without escaping, so it must not hold quotes, backslashes or
// control characters. The flag picks the delta type that carries the transcript of spoken audio.
FakeFrame delta_frame(std::string_view text, bool audio_transcript = false) {
  return frame(
      std::string(R"({"type":")") +
      (audio_transcript ? "response.output_audio_transcript.delta" : "response.text.delta") +
      R"(","delta":")" + std::string(text) + "\"}");
}
// A finished tool call with an empty argument object. The arguments are themselves JSON inside a
// string, which is why they are quoted.
FakeFrame call_frame(std::string_view id, std::string_view name) {
  return frame(std::string(R"({"type":"response.function_call_arguments.done","call_id":")") +
               std::string(id) + R"(","name":")" + std::string(name) + R"(","arguments":"{}"})");
}
FakeFrame done_frame(std::string_view status = "completed") {
  return frame(std::string(R"({"type":"response.done","response":{"status":")") +
               std::string(status) + "\"}}");
}
const FakeFrame kResponseCreated = frame(R"({"type":"response.created"})");
const FakeFrame kSessionCreated = frame(R"({"type":"session.created","session":{"id":"x"}})");

// Gives each frame a short label that both the script and the assertions use. Items are split
// further, because one event type carries two things: a tool result becomes "output:" with its
// call id, and other items become "message".
std::string frame_type(const FakeFrame& f) {
  // Frames that are not text hold no JSON to parse, so they get a fixed label.
  if (f.kind != FakeFrame::Kind::Text) return "(frame)";
  const json::Value v = json::parse(f.data, json::Input::Bytes);
  const json::Value* t = v.find("type");
  std::string type = t != nullptr && t->is_string() ? t->as_string()->str() : "?";
  if (type == "conversation.item.create") {
    const json::Value* item = v.find("item");
    const json::Value* it = item != nullptr ? item->find("type") : nullptr;
    if (it != nullptr && it->is_string() && it->as_string()->view() == "function_call_output") {
      return "output:" + item->find("call_id")->as_string()->str();
    }
    return "message";
  }
  return type;
}

// The output the fake received for one call.
std::string call_output(const std::vector<FakeFrame>& frames, std::string_view call_id) {
  // Takes the first matching frame. A second output for the same call would go unnoticed here.
  for (const FakeFrame& f : frames) {
    if (frame_type(f) != "output:" + std::string(call_id)) continue;
    return json::parse(f.data, json::Input::Bytes).find("item")->find("output")->as_string()->str();
  }
  return "(none)";
}

// Answers the n-th client event of a type (counted from 1) with frames.
struct FakeScript {
  // Fill this before calling reaction(), which copies the map; later entries would not reach the
  // fake.
  std::map<std::pair<std::string, int>, std::vector<FakeFrame>> answers;
  // Shared by pointer, so the count goes on through copies of the reaction and across connections
  // of one fake. A second connection's first response.create is therefore not number 1 if an
  // earlier connection already sent one.
  std::shared_ptr<std::map<std::string, int>> seen = std::make_shared<std::map<std::string, int>>();
  std::function<std::vector<FakeFrame>(const FakeFrame&)> reaction() const {
    return [answers = answers, seen = seen](const FakeFrame& f) {
      const std::string t = frame_type(f);
      // The count goes up before the lookup, so the first event of a type has number 1. An event
      // without an entry gets no answer.
      const int n = ++(*seen)[t];
      const auto it = answers.find({t, n});
      return it != answers.end() ? it->second : std::vector<FakeFrame>{};
    };
  }
};

// What one run left behind. When the session throws an SdkError, the error holds its text and the
// outcome stays empty. The sent types and frames come from the fake's first connection and stay
// empty if there was none or if the fake holds its end open.
struct SessionRun {
  std::vector<std::string> events;
  std::vector<std::string> sent;  // the fake's received event types
  std::vector<FakeFrame> frames;
  std::optional<VoiceSessionOutcome> outcome;
  std::string error;
};

class StubSessionHost final : public VoiceSessionHost {
 public:
  void resolve_scope() override {}
  // Hands out a new unscripted host on each call and never the string alternative.
  std::variant<std::shared_ptr<chat::ChatHost>, std::string> tool_host(bool) override {
    return std::shared_ptr<chat::ChatHost>(std::make_shared<chat::testing::UnscriptedChatHost>());
  }
  std::optional<uint64_t> turn_number() override { return 7; }
};

class VoiceSession : public testing::VoiceKitTest {
 protected:
  struct Setup {
    std::vector<HostCommand> queued;
    // Called with each event's text on the loop's thread; may send through the inlet.
    std::function<void(const std::string&, LaneInlet&)> on_event;
    // May stay null for a session without tools.
    std::shared_ptr<chat::ToolRegistry> tools;
    std::optional<std::string> opening;
    std::optional<std::chrono::milliseconds> idle;
    TurnMode turns = TurnMode::Detected;
    // Shared with a test's tool, which sets it while the session runs.
    std::shared_ptr<std::atomic<bool>> restart;
    bool drop_inlet = false;
    bool fake_holds = false;  // the fake keeps its end open (it stopped reading)
    // The opening may take seconds on a loaded machine; only the test of a silent service
    // waits for a short one.
    VoiceSessionLimits limits{5000ms, 2000ms, 2000ms, 500ms, 300000ms, {}};
  };

  // Runs one whole session on the calling thread and returns when it has ended. Commands in the
  // queue go into the lane before the session starts, so they are already waiting when it first
  // looks. Later commands come from the event callback, which runs inside the session's own loop.
  SessionRun run_session(FakeSocketServer& fake, Setup setup) {
    provide_xai(kMarkerKey, fake.base_url());
    LanePair lane = LanePair::make();
    for (HostCommand& c : setup.queued) EXPECT_TRUE(lane.inlet.send(std::move(c)));
    // The host's sending end moves into a shared optional, and the lane's own copy is cleared on
    // the next line. If that copy stayed, resetting the optional would not look to the session
    // like a host that went away.
    auto inlet = std::make_shared<std::optional<LaneInlet>>(lane.inlet);
    lane.inlet = LaneInlet();
    if (setup.drop_inlet) inlet->reset();
    auto options = std::make_shared<VoiceCallOptions>();
    options->kit = kit;
    options->host_idle_limit = setup.idle;
    options->noise_filter = false;
    options->log = false;
    options->turn_mode = setup.turns;
    SessionRun out;
    VoiceSessionSpec spec;
    spec.options = options;
    spec.session_id = "chat-1";
    spec.agent_key = "agent";
    spec.resolved_agent_key = "agent";
    spec.model = "grok-voice-latest";
    spec.instructions = "Be brief.";
    spec.settings.voice = "rigel";
    spec.agent_tools = setup.tools;
    spec.opening_text = setup.opening;
    spec.restart = setup.restart;
    spec.host = std::make_shared<StubSessionHost>();
    spec.limits = setup.limits;
    spec.inbox.emplace(std::move(lane.inbox));
    // Captures the result by reference, which holds because the session finishes before this
    // function returns. Audio events are replaced by a fixed label, so tests need not compare
    // their content.
    spec.events = [&out, inlet, on = setup.on_event](VoiceEvent e) {
      std::string text = voice_event_text(e);
      if (std::holds_alternative<event::Audio>(e)) text = "voice:audio";
      out.events.push_back(text);
      // The event is recorded before the callback runs, and the callback is skipped once the inlet
      // is gone.
      if (on && *inlet) on(text, **inlet);
    };
    try {
      // An SdkError is kept as text so that a test can assert on it. Other exceptions pass through
      // and fail the test.
      out.outcome = testing::run_async(run_voice_session(std::move(spec)));
    } catch (const sdk::SdkError& e) {
      out.error = e.what();
    }
    inlet->reset();
    if (!fake.connections().empty() && !setup.fake_holds) {
      // The received frames are read only after the connection has ended, otherwise the last ones
      // could still be missing. A fake that holds its end open would not get there, so that case
      // skips the whole block.
      EXPECT_TRUE(fake.wait_ended(1));
      out.frames = fake.connections()[0].received;
      for (const FakeFrame& f : out.frames) {
        if (f.kind == FakeFrame::Kind::Text) out.sent.push_back(frame_type(f));
      }
    }
    return out;
  }
};

bool has_event(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
size_t count_of(const std::vector<std::string>& v, std::string_view s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

TEST_F(VoiceSession, TwoToolCallsInOneResponseGetOneFollowUp) {
  // Only lookup_rate is registered. The model also calls lookup_fees, so one response holds a slow
  // call that succeeds and one that is refused.
  auto registry = std::make_shared<chat::ToolRegistry>();
  auto lookup = chat::testing::stub_tool("lookup_rate");
  lookup->run = [](const json::Value&, std::stop_token) {
    std::this_thread::sleep_for(50ms);  // finishes after the response is done
    return chat::ToolOutput::plain("rate <5%> & fees");
  };
  registry->insert(lookup);
  FakeScript script;
  // Answers the opening's response.create. The transcript delta between the two text deltas must
  // not get into the reply, which is expected to read "Let me check.".
  script.answers[{"response.create", 1}] = {
      kResponseCreated,
      frame(R"({"type":"response.output_audio.delta","delta":"AQID"})"),
      delta_frame("Let me "),
      delta_frame("IGNORED", true),
      delta_frame("check."),
      call_frame("c1", "lookup_rate"),
      call_frame("c2", "lookup_fees"),
      done_frame()};
  // Answers the follow-up. A second follow-up, for example one for each tool result, would show up
  // in the count of response.create below.
  script.answers[{"response.create", 2}] = {kResponseCreated, delta_frame("It is five."),
                                            done_frame()};
  FakeServerOptions o;
  // Both greeting frames could be taken as the sign that the session is ready, yet voice:ready may
  // be sent only once.
  o.greeting = {kSessionCreated, frame(R"({"type":"session.updated"})")};
  o.reaction = script.reaction();
  FakeSocketServer fake(o);
  Setup setup;
  setup.tools = registry;
  setup.opening = "Greet the caller.";
  setup.on_event = [](const std::string& e, LaneInlet& inlet) {
    // Both parts are needed: the delta event carries the same words, and stopping on it would cut
    // off the end of the reply.
    if (e.find("It is five.") != std::string::npos && e.find("assistant-done") != std::string::npos)
      inlet.send(command::Stop{});
  };
  const SessionRun r = run_session(fake, std::move(setup));
  ASSERT_EQ(r.error, "");
  ASSERT_TRUE(r.outcome);
  EXPECT_TRUE(r.outcome->state.stopped_by_host);
  // The refused call counts too.
  EXPECT_EQ(r.outcome->state.tool_calls, 2u);
  EXPECT_EQ(r.events.front(), R"({"sessionId":"chat-1","type":"voice:ready"})");
  EXPECT_EQ(count_of(r.events, R"({"sessionId":"chat-1","type":"voice:ready"})"), 1u);
  EXPECT_EQ(r.events.back(), R"({"type":"voice:ended"})");
  EXPECT_TRUE(has_event(r.events, "voice:audio"));
  EXPECT_TRUE(has_event(r.events, R"({"text":"Let me ","type":"voice:assistant-delta"})"));
  EXPECT_FALSE(has_event(r.events, R"({"text":"IGNORED","type":"voice:assistant-delta"})"));
  EXPECT_TRUE(has_event(
      r.events, R"({"interrupted":false,"text":"Let me check.","type":"voice:assistant-done"})"));
  // A call to an unknown tool does not end the session. The host sees the refusal as a result, and
  // the model gets it as an error output, checked below.
  EXPECT_TRUE(has_event(r.events,
                        R"({"summary":"tool 'lookup_fees' is not available to this assistant",)"
                        R"("toolUseId":"c2","type":"voice:tool-result"})"));
  EXPECT_TRUE(has_event(
      r.events, R"({"summary":"rate <5%> & fees","toolUseId":"c1","type":"voice:tool-result"})"));
  // The opening text once, with its response; the follow-up after both results and the done.
  EXPECT_EQ(count_of(r.sent, "message"), 1u);
  ASSERT_EQ(count_of(r.sent, "response.create"), 2u);
  // Searches from the back, so the range from rbegin to this point holds what was sent after the
  // last response.create. Finding no c1 output there shows that the slow result went out before
  // the follow-up.
  const auto last_create = std::find(r.sent.rbegin(), r.sent.rend(), "response.create");
  EXPECT_EQ(std::count(r.sent.rbegin(), last_create, "output:c1"), 0);
  EXPECT_EQ(call_output(r.frames, "c2"),
            R"({"error":"tool 'lookup_fees' is not available to this assistant"})");
  const std::string c1 = call_output(r.frames, "c1");
  // The model gets the tool's text inside tool-data marks and with <, > and & escaped, so that
  // text cannot close the marks itself. The host's summary above keeps the plain characters.
  EXPECT_TRUE(c1.starts_with("<tool-data>\nrate &lt;5%&gt; &amp; fees\n</tool-data>\n")) << c1;
  // The key only ever in the header.
  for (const FakeFrame& f : r.frames) EXPECT_EQ(f.data.find(kMarkerKey), std::string::npos);
  for (const std::string& e : r.events) EXPECT_EQ(e.find(kMarkerKey), std::string::npos);
}

// Runs a table of endings, each with its own fake, script and setup. Events are compared as a full
// ordered list, so an extra or missing one fails the case.
TEST_F(VoiceSession, HowASessionEnds) {
  struct Case {
    const char* name;
    std::vector<FakeFrame> greeting;
    FakeScript script;
    Setup setup;
    std::vector<std::string> events;  // without audio and deltas
    bool stopped_by_host = false;
    bool ended_idle = false;
  };
  const std::string ready = R"({"sessionId":"chat-1","type":"voice:ready"})";
  const std::string ended = R"({"type":"voice:ended"})";
  // The needle is taken by value and copied into the returned callback, which outlives this call.
  const auto stop_on = [](std::string needle) {
    return [needle](const std::string& e, LaneInlet& inlet) {
      if (e.find(needle) != std::string::npos) inlet.send(command::Stop{});
    };
  };
  std::vector<Case> cases;
  {
    // The stop is already waiting when the session opens, so voice:ended comes without a
    // voice:ready before it.
    Case c{"a stop before voice:ready", {}, {}, {}, {ended}, true};
    c.setup.queued.emplace_back(command::Stop{});
    cases.push_back(std::move(c));
  }
  {
    // Losing the host's end counts as a stop by the host, with the same events as an explicit one.
    Case c{"the host side dropped", {}, {}, {}, {ended}, true};
    c.setup.drop_inlet = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"the server closes", {kSessionCreated, FakeFrame::close()}, {}, {}, {}};
    // A close by the service is told to the host as an error event, followed by the normal end.
    // The run itself does not throw, and neither the host stop nor the idle flag is set.
    c.events = {ready,
                R"({"error":"The voice connection was closed by the server.",)"
                R"("type":"voice:error"})",
                ended};
    cases.push_back(std::move(c));
  }
  {
    // Nobody sends a command, so only the idle limit of 100 ms can end this one. It sets
    // ended_idle and not stopped_by_host.
    Case c{"the idle limit", {kSessionCreated}, {}, {}, {ready, ended}, false, true};
    c.setup.idle = 100ms;
    cases.push_back(std::move(c));
  }
  {
    Case c{"a reply cancelled halfway", {kSessionCreated}, {}, {}, {}, true};
    // The response ends as cancelled after one delta. The part that did arrive is still reported,
    // marked as interrupted.
    c.script.answers[{"response.create", 1}] = {kResponseCreated, delta_frame("Half a sen"),
                                                done_frame("cancelled")};
    c.setup.opening = "Hello";
    c.setup.on_event = stop_on("assistant-done");
    c.events = {ready, R"({"interrupted":true,"text":"Half a sen","type":"voice:assistant-done"})",
                ended};
    cases.push_back(std::move(c));
  }
  {
    // A blank completed reply saves nothing; a second session.updated is no second ready.
    Case c{"a blank reply and a second update", {kSessionCreated}, {}, {}, {}, true};
    // The closing error frame serves as a marker. It comes last in the answer, so once its event
    // is seen, the blank reply and the second update have been handled. The error does not end the
    // session by itself; the stop sent on it does.
    c.script.answers[{"response.create", 1}] = {
        kResponseCreated, delta_frame("  "), done_frame(), frame(R"({"type":"session.updated"})"),
        frame(R"({"type":"error","error":{"message":"end"}})")};
    c.setup.opening = "Hello";
    c.setup.on_event = stop_on(R"("error":"end")");
    c.events = {ready, R"({"error":"end","type":"voice:error"})", ended};
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServerOptions o;
    o.greeting = c.greeting;
    // The reaction copies the answers, so the script must be complete by now.
    o.reaction = c.script.reaction();
    FakeSocketServer fake(o);
    const SessionRun r = run_session(fake, std::move(c.setup));
    ASSERT_EQ(r.error, "");
    std::vector<std::string> events;
    for (const std::string& e : r.events) {
      // Audio and deltas are left out, so the tables list only the events that mark the session's
      // course.
      if (e != "voice:audio" && e.find("assistant-delta") == std::string::npos) {
        events.push_back(e);
      }
    }
    EXPECT_EQ(events, c.events);
    // An empty error means the run returned normally, so the outcome is set and may be read.
    EXPECT_EQ(r.outcome->state.stopped_by_host, c.stopped_by_host);
    EXPECT_EQ(r.outcome->state.ended_idle, c.ended_idle);
    // The opening text goes out at most once, whatever ends the session.
    EXPECT_LE(count_of(r.sent, "message"), 1u);
  }
}

TEST_F(VoiceSession, AConnectThatNeverAnswersSendsNoEvent) {
  FakeServerOptions o;
  o.stall_handshake = true;
  FakeSocketServer fake(o);
  Setup setup;
  // The waiting stop does not turn the failed connect into a normal end: the run still throws, and
  // no event is sent.
  setup.queued.emplace_back(command::Stop{});
  setup.limits.connect = 300ms;
  const SessionRun r = run_session(fake, std::move(setup));
  // The message names 15 seconds although the limit here is 300 ms. Its number is fixed text and
  // does not follow the limit.
  EXPECT_EQ(r.error,
            "workflow run failed: voice session could not connect: the voice service did not "
            "answer within 15 seconds");
  EXPECT_TRUE(r.events.empty());
}

// The chunk before goes out at once, and the timer set for it fires while the big chunk is still
// being sent: the bound is each send's own, counted from when that send began.
TEST_F(VoiceSession, AServiceThatStopsTakingAudio) {
  FakeServerOptions o;
  o.greeting = {FakeFrame::text(R"({"type":"session.created"})")};
  // The session is accepted and greeted, but the fake then reads nothing, so sent data piles up in
  // the connection's buffers.
  o.stop_reading = true;
  FakeSocketServer fake(o);
  Setup setup;
  setup.queued.emplace_back(command::Audio{std::vector<uint8_t>(960, 1)});
  // More than the loopback connection's buffers hold, so that the send cannot end.
  setup.queued.emplace_back(command::Audio{std::vector<uint8_t>(32 << 20, 1)});
  // This fake does not finish its connection, so waiting for its end would fail. The test looks
  // only at the events.
  setup.fake_holds = true;
  const SessionRun r = run_session(fake, std::move(setup));
  // The stall reaches the host as an event, not as an exception out of the run.
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(has_event(
      r.events, R"({"error":"The voice service stopped accepting audio.","type":"voice:error"})"))
      << ::testing::PrintToString(r.events);
}

TEST_F(VoiceSession, ManualTurnsAndBargeIn) {
  FakeScript script;
  // In manual mode the commit is what gets the reply here: the expected list below holds no
  // response.create.
  script.answers[{"input_audio_buffer.commit", 1}] = {
      kResponseCreated, frame(R"({"type":"response.output_audio.delta","delta":"AQID"})")};
  FakeServerOptions o;
  o.greeting = {kSessionCreated};
  o.reaction = script.reaction();
  FakeSocketServer fake(o);
  Setup setup;
  setup.turns = TurnMode::Manual;
  // Two turns on either side of the shortest accepted length. 4799 bytes are reported as 99 ms and
  // discarded, while 4800 bytes, one more, are committed. The numbers fit 48 bytes a millisecond,
  // rounded down: 4799 / 48 gives 99 and 4800 / 48 gives 100.
  setup.queued = {
      command::StartTurn{}, command::Audio{std::vector<uint8_t>(4799, 1)}, command::EndTurn{},
      command::StartTurn{}, command::Audio{std::vector<uint8_t>(4800, 1)}, command::EndTurn{}};
  auto sent_barge = std::make_shared<bool>(false);
  setup.on_event = [sent_barge](const std::string& e, LaneInlet& inlet) {
    // The flag keeps further audio events from starting the barge-in again. It is shared by
    // pointer because the callback cannot change its own captures.
    if (e == "voice:audio" && !*sent_barge) {
      *sent_barge = true;  // the user starts again twice while the assistant speaks
      inlet.send(command::StartTurn{});
      inlet.send(command::StartTurn{});
      inlet.send(command::EndTurn{});
    }
    // The last turn ends without audio, so its discard event shows that all three commands were
    // handled. Stopping earlier could leave some of them unread.
    if (e == R"({"audioMs":0,"type":"voice:turn-discarded"})") inlet.send(command::Stop{});
  };
  const SessionRun r = run_session(fake, std::move(setup));
  ASSERT_EQ(r.error, "");
  // The whole order matters. The short turn is undone with a clear and the full one is committed.
  // The two starts during the reply send only one cancel, and the empty turn sends nothing, not
  // even a clear.
  EXPECT_EQ(r.sent,
            (std::vector<std::string>{"session.update", "input_audio_buffer.append",
                                      "input_audio_buffer.clear", "input_audio_buffer.append",
                                      "input_audio_buffer.commit", "response.cancel"}));
  EXPECT_TRUE(has_event(r.events, R"({"audioMs":99,"type":"voice:turn-discarded"})"));
  // Two starts from the queue and two from the callback: the repeated start is reported as well,
  // though it sends no second cancel.
  EXPECT_EQ(count_of(r.events, R"({"type":"voice:speech-started"})"), 4u);
}

TEST_F(VoiceSession, ToolCallsStillRunningAtTheStop) {
  // Set by the event callback and read by the quick tool, which runs while the loop goes on, hence
  // atomic.
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto registry = std::make_shared<chat::ToolRegistry>();
  auto quick = chat::testing::stub_tool("quick");
  quick->run = [stopping](const json::Value&, std::stop_token) {
    while (!stopping->load()) std::this_thread::sleep_for(5ms);
    // The stop was sent just before the flag: give the loop time to take it, so this result
    // lands only once the session is ending (a result and a stop in the same pass may go
    // either way, by the loop's random start).
    std::this_thread::sleep_for(100ms);
    return chat::ToolOutput::plain("quick done");
  };
  registry->insert(quick);
  for (const char* name : {"slow_a", "slow_b"}) {
    auto slow = chat::testing::stub_tool(name);
    slow->run = [](const json::Value&, std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The condition is always false, so only a stop request through the token ends this wait.
      // The tool therefore cannot finish before the session gives up on it.
      cv.wait(lock, stop, [] { return false; });
      return chat::ToolOutput::plain("too late");
    };
    registry->insert(slow);
  }
  FakeScript script;
  // No response.done follows, so the response is still open when the stop arrives.
  script.answers[{"response.create", 1}] = {kResponseCreated, call_frame("q", "quick"),
                                            call_frame("a", "slow_a"), call_frame("b", "slow_b")};
  FakeServerOptions o;
  o.greeting = {kSessionCreated};
  o.reaction = script.reaction();
  FakeSocketServer fake(o);
  Setup setup;
  setup.tools = registry;
  setup.opening = "Hi";
  auto uses = std::make_shared<int>(0);
  setup.on_event = [uses, stopping](const std::string& e, LaneInlet& inlet) {
    // The counter goes up only for tool-use events, because the left side is tested first. The
    // stop waits for the third one, so that all three calls have started.
    if (e.find("voice:tool-use") != std::string::npos && ++*uses == 3) {
      // Keep this before the flag: the quick tool waits for the flag and counts on the stop being
      // already in the lane.
      inlet.send(command::Stop{});
      stopping->store(true);
    }
  };
  const SessionRun r = run_session(fake, std::move(setup));
  ASSERT_EQ(r.error, "");
  // Takes the last three events. What came before, such as the tool-use events, is not compared.
  const std::vector<std::string> tail(r.events.end() - 3, r.events.end());
  // A result that comes while the session is ending still reaches the host. Of the three calls,
  // one finished, so the error counts two, and voice:ended stays last.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      R"({"summary":"quick done","toolUseId":"q","type":"voice:tool-result"})",
                      R"({"error":"2 tool call(s) were still running when voice mode ended and )"
                      R"(did not finish.","type":"voice:error"})",
                      R"({"type":"voice:ended"})"}));
  EXPECT_EQ(count_of(r.sent, "output:q"), 0u);  // nothing reaches the model after the stop
}

TEST_F(VoiceSession, ARestartWaitsForTheToolTheFollowUpAndItsDone) {
  auto restart = std::make_shared<std::atomic<bool>>(false);
  auto registry = std::make_shared<chat::ToolRegistry>();
  auto save = chat::testing::stub_tool("save_settings");
  // Asks for the restart in the middle of a response, while its own result is still undelivered. A
  // session that acted on the flag at once would lose the result and the model's answer to it.
  save->run = [restart](const json::Value&, std::stop_token) {
    restart->store(true);
    return chat::ToolOutput::plain("saved");
  };
  registry->insert(save);
  FakeScript script;
  script.answers[{"response.create", 1}] = {kResponseCreated, call_frame("s", "save_settings"),
                                            done_frame()};
  // The follow-up whose end the restart has to wait for.
  script.answers[{"response.create", 2}] = {kResponseCreated, delta_frame("Saved."), done_frame()};
  FakeServerOptions o;
  o.greeting = {kSessionCreated};
  o.reaction = script.reaction();
  FakeSocketServer fake(o);
  Setup setup;
  setup.tools = registry;
  setup.opening = "Hi";
  // No stop is sent in this test, so the session ends because of this flag.
  setup.restart = restart;
  const SessionRun r = run_session(fake, std::move(setup));
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.outcome->restart);
  // The host must not be told that voice mode ended, since the outcome asks for a restart.
  EXPECT_FALSE(has_event(r.events, R"({"type":"voice:ended"})"));
  // The finished follow-up is the last event, and the count below shows that no third response was
  // requested.
  EXPECT_EQ(r.events.back(),
            R"({"interrupted":false,"text":"Saved.","type":"voice:assistant-done"})");
  EXPECT_EQ(count_of(r.sent, "response.create"), 2u);
}

// The text of the first "message" item a connection received.
std::string message_text(const std::vector<FakeFrame>& frames) {
  for (const FakeFrame& f : frames) {
    if (frame_type(f) != "message") continue;
    return json::to_string(*json::parse(f.data, json::Input::Bytes).find("item"));
  }
  return "(none)";
}
// The instructions from the first session.update of a connection, or "(none)" if it sent none.
std::string session_instructions(const std::vector<FakeFrame>& frames) {
  for (const FakeFrame& f : frames) {
    if (frame_type(f) != "session.update") continue;
    return json::parse(f.data, json::Input::Bytes)
        .find("session")
        ->find("instructions")
        ->as_string()
        ->str();
  }
  return "(none)";
}

TEST_F(VoiceSession, ASettingsSessionOpensANewRoundOnAChangeAndEndsOnAStop) {
  FakeScript script;
  // The first of three answers spread over two connections to one fake, whose count does not start
  // again. Numbers 1 and 2 are the first round's opening and follow-up, and number 3 is the second
  // round's opening.
  script.answers[{"response.create", 1}] = {
      frame(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"u1",)"
            R"("transcript":"Make it calmer please."})"),
      kResponseCreated, delta_frame("Sure."),
      frame(R"({"type":"response.function_call_arguments.done","call_id":"v1",)"
            R"("name":"set_voice_settings","arguments":"{\"voice\":\"rigel\"}"})"),
      done_frame()};
  script.answers[{"response.create", 2}] = {kResponseCreated, delta_frame("Is this better?"),
                                            done_frame()};
  script.answers[{"response.create", 3}] = {kResponseCreated, delta_frame("How does this sound?"),
                                            done_frame()};
  FakeServerOptions o;
  o.greeting = {kSessionCreated};
  o.reaction = script.reaction();
  FakeSocketServer fake(o);
  provide_xai(kMarkerKey, fake.base_url());

  LanePair lane = LanePair::make();
  std::vector<std::string> events;
  // The sink uses the lane's inlet while the inbox is moved into the session below. The lane lives
  // in this function, so the reference stays valid for the whole run.
  VoiceEventSink sink = [&events, &lane](VoiceEvent e) {
    std::string text = voice_event_text(e);
    events.push_back(text);
    // This text is spoken only in the second round, so the stop cannot end the first one.
    if (text.find("How does this sound?") != std::string::npos &&
        text.find("assistant-done") != std::string::npos) {
      lane.inlet.send(command::Stop{});
    }
  };
  NorvaVoiceConfig config;
  config.name = "Aria";
  const VoiceSettingsResult result = testing::run_async(
      run_voice_settings_session(config, false, kit, std::move(lane.inbox), sink,
                                 VoiceSessionLimits{5000ms, 2000ms, 2000ms, 500ms, 300000ms, {}}));
  // Each round has its own connection. Both must have ended before their recorded frames are read.
  ASSERT_TRUE(fake.wait_ended(2));

  // On an empty store the first round edits the built-in options, unsaved.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(
      events.front(),
      R"({"options":{"language":"en","prefixPaddingMs":333,"reasoningEffort":"high",)"
      R"("silenceDurationMs":600,"speed":1.0,"vadThreshold":0.85,"voice":"carina"},)"
      R"("persona":null,"saved":false,"tiers":{"language":"en","noise":"normal",)"
      R"("pace":"normal","voice":"carina","waits":"normal"},"type":"voice:options-changed"})");
  ASSERT_TRUE(result.persona);
  EXPECT_EQ(result.persona->tiers.voice, "rigel");
  // Both rounds count, while last_session below describes the second one alone.
  EXPECT_EQ(result.sessions, 2u);
  EXPECT_TRUE(result.last_session.stopped_by_host);
  EXPECT_EQ(result.last_session.session_id, "norva-voice-settings");
  // The persona's name is taken from the result, so the test does not depend on how it is chosen.
  // Against the first event, the voice is rigel and saved is true.
  const std::string second_options =
      R"({"options":{"language":"en","prefixPaddingMs":333,"reasoningEffort":"high",)"
      R"("silenceDurationMs":600,"speed":1.0,"vadThreshold":0.85,"voice":"rigel"},"persona":")" +
      result.persona->name +
      R"(","saved":true,"tiers":{"language":"en","noise":"normal","pace":"normal",)"
      R"("voice":"rigel","waits":"normal"},"type":"voice:options-changed"})";
  const auto second = std::find(events.begin(), events.end(), second_options);
  ASSERT_NE(second, events.end());
  // The second round comes after the first round's follow-up, and the session ends once.
  EXPECT_LT(std::find_if(events.begin(), events.end(),
                         [](const std::string& e) {
                           return e.find("Is this better?") != std::string::npos;
                         }),
            second);
  // The change of round must stay hidden from the host: no voice:ended between the two
  // connections.
  EXPECT_EQ(count_of(events, R"({"type":"voice:ended"})"), 1u);
  EXPECT_EQ(events.back(), R"({"type":"voice:ended"})");

  const std::vector<testing::FakeConnection> connections = fake.connections();
  ASSERT_EQ(connections.size(), 2u);
  const std::string first_instructions = session_instructions(connections[0].received);
  const std::string later_instructions = session_instructions(connections[1].received);
  // The first round has nothing to look back on, so its instructions hold no earlier part.
  EXPECT_EQ(first_instructions.find("<earlier>"), std::string::npos);
  EXPECT_NE(first_instructions.find("voice=carina pace=normal"), std::string::npos);
  // The new connection starts without the old conversation, so it gets it as text: what the user
  // said, then both replies in the order they came. The closing mark right after the last line
  // shows that nothing else follows.
  EXPECT_NE(later_instructions.find("- operator: Make it calmer please.\n- you: Sure.\n- you: Is "
                                    "this better?\n</earlier>"),
            std::string::npos)
      << later_instructions;
  EXPECT_NE(later_instructions.find("voice=rigel pace=normal"), std::string::npos);
  EXPECT_NE(message_text(connections[0].received).find("as Aria's voice settings helper"),
            std::string::npos);
  EXPECT_NE(message_text(connections[1].received).find("how the change sounds"), std::string::npos);
  // The persona the tool saved is stored and active.
  const VoicePersonaStore store = load_voice_personas(*kit);
  EXPECT_EQ(store.active, result.persona->name);
  ASSERT_EQ(store.personas.size(), 1u);
  EXPECT_EQ(store.personas[0], *result.persona);
}

// Checks the look that is taken at the lane between two settings rounds: what it answers, and how
// many commands it leaves for the next round.
TEST(SettingsRounds, WhatTheHostLeftWaitingBetweenRounds) {
  struct Case {
    const char* name;
    std::vector<HostCommand> waiting;
    bool drop_inlet;
    bool stopped;
    size_t left;  // commands still waiting after the look
  };
  const Case cases[] = {
      {"nothing", {}, false, false, 0},
      {"a stop", {command::Stop{}}, false, true, 0},
      {"a typed text, dropped", {command::SendText{"hi"}, command::Stop{}}, false, false, 1},
      {"the host gone", {}, true, true, 0},
  };
  for (const Case& c : cases) {
    LanePair lane = LanePair::make();
    for (const HostCommand& h : c.waiting) lane.inlet.send(h);
    // Replaces the only sending end with an empty one, which is how a host that went away looks to
    // the inbox.
    if (c.drop_inlet) lane.inlet = LaneInlet();
    EXPECT_EQ(host_stopped_between_rounds(lane.inbox), c.stopped) << c.name;
    // Counted after the look by taking commands until none is left, so the check above must run
    // first.
    size_t left = 0;
    while (lane.inbox.take_control()) ++left;
    EXPECT_EQ(left, c.left) << c.name;
  }
}

}  // namespace
}  // namespace norva::voice
