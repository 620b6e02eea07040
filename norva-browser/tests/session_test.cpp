// Browser sessions: opening, page events and the state they keep, the standing failure,
// pumping, and the checks of a downloaded file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine_fixture.hpp"
#include "norva-browser/src/session/session.hpp"

namespace norva::browser {
namespace {

using namespace test_support;
using testing::ScriptedHost;

// Feeds page events into browser sessions and compares what they leave behind, read back under the
// session's state lock. Events go in directly through handle_frame_event, or through a queue that
// pump_page_events drains. SessionFixture supplies an open session that may visit one domain, plus
// a queue collecting the DevTools events passed on to a subscriber; tests that need their own
// queue or their own host answers start from EngineFixture instead. summary flattens the state
// into one line, with "-" for an absent text, so an expected value also shows what an event left
// alone. The download tests at the end work on plain values and need no session.
std::string opt(const std::optional<std::string>& text) { return text.value_or("-"); }

// The lock lives until the return, so the whole line describes one moment. The tail "loads=1/0
// loading" reads as one load started, none stopped and the loading flag set.
std::string summary(BrowserSession& session) {
  const SessionStateLock s = lock_session_state(session);
  return fmt::format("main={} url={} violation={} failure={} closed={} dialog={} loads={}/{}{}",
                     opt(s->main_frame_id), opt(s->current_url), opt(s->policy_violation),
                     opt(s->load_failure), opt(s->closed_reason), opt(s->dialog), s->loads_started,
                     s->loads_stopped, s->loading ? " loading" : "");
}

// A session on engine "s1" whose policy allows bank.example alone, so that any other host in a
// test's events counts as a policy violation.
struct SessionFixture : EngineFixture {
  SessionFixture() {
    // The engine session has to be open first, because both the policy and the event queue below
    // come from it.
    opened = open("s1", {"bank.example"});
    auto [sender, receiver] = make_queue<CdpEvent>();
    subscriber_copies.emplace(std::move(receiver));
    // The events of an engine session can be taken once; the opening test below shows a second
    // attempt failing. The dereference relies on this engine having just been opened.
    session = std::make_shared<BrowserSession>(opened.session, opened.link->policy(),
                                               std::move(*opened.session->take_events()));
    // The sender moves into the session and the fixture keeps the receiving end, so copies() sees
    // exactly what the session passes on.
    set_event_subscriber(*session, std::move(sender));
  }
  // Drains the methods queued so far, in order of arrival, without waiting. What it returns is
  // gone from the queue, so a second call reports just what came in between.
  std::vector<std::string> copies() {
    std::vector<std::string> out;
    while (std::optional<CdpEvent> e = subscriber_copies->try_receive()) out.push_back(e->method);
    return out;
  }
  // Members are destroyed in reverse order, so the fixture lets go of the session before the link
  // and engine session it was built from.
  Opened opened;
  std::shared_ptr<BrowserSession> session;
  // Optional because the queue is made in the constructor's body; copies() dereferences it without
  // a check and relies on that.
  std::optional<QueueReceiver<CdpEvent>> subscriber_copies;
};

// Both arguments are as DevTools would send them: the method name and the params as JSON text,
// which has to parse.
PageEvent cdp(const char* method, const char* params) {
  return page_event::Cdp{method, parsed(params)};
}

// Runs one session through a chain of events. Each step starts from the state the previous one
// left, so reordering or removing a step changes the expected lines after it.
TEST(BrowserSession, PageEventsKeepThePageState) {
  SessionFixture f;
  struct Step {
    PageEvent event;
    // The complete summary after the event, not just the fields it touched.
    const char* state;
  };
  // The stop of F1 is ignored at first and counted once F1 is known as the main frame, taking
  // loads from 1/0 to 1/1. The fragment is joined to the URL: ".../home" and "#top" give
  // ".../home#top". An allowed navigation clears the violation, while the error page leaves it, so
  // the refused http: address stays readable beside the load failure. A dialog without a type is
  // described as a "message" dialog, and a crash records its own method name as the closing
  // reason.
  const Step steps[] = {
      // Before the main frame is known a started load counts, a stopped one does not.
      {cdp("Page.frameStartedLoading", R"({"frameId":"F1"})"),
       "main=- url=- violation=- failure=- closed=- dialog=- loads=1/0 loading"},
      {cdp("Page.frameStoppedLoading", R"({"frameId":"F1"})"),
       "main=- url=- violation=- failure=- closed=- dialog=- loads=1/0 loading"},
      {cdp("Page.frameNavigated",
           R"({"frame":{"id":"F1","url":"https://bank.example/home","urlFragment":"#top"}})"),
       "main=F1 url=https://bank.example/home#top violation=- failure=- closed=- dialog=- "
       "loads=1/0 loading"},
      {cdp("Page.frameStoppedLoading", R"({"frameId":"F1"})"),
       "main=F1 url=https://bank.example/home#top violation=- failure=- closed=- dialog=- "
       "loads=1/1"},
      // A sub-frame's navigation changes nothing.
      {cdp("Page.frameNavigated",
           R"({"frame":{"id":"F2","parentId":"F1","url":"https://ads.example/"}})"),
       "main=F1 url=https://bank.example/home#top violation=- failure=- closed=- dialog=- "
       "loads=1/1"},
      {cdp("Page.frameStartedLoading", R"({"frameId":"F2"})"),
       "main=F1 url=https://bank.example/home#top violation=- failure=- closed=- dialog=- "
       "loads=1/1"},
      {cdp("Page.navigatedWithinDocument", R"({"frameId":"F1","url":"https://bank.example/#a"})"),
       "main=F1 url=https://bank.example/#a violation=- failure=- closed=- dialog=- loads=1/1"},
      // A refused top navigation, then an allowed one.
      {cdp("Page.frameNavigated", R"({"frame":{"id":"F1","url":"https://evil.example/"}})"),
       "main=F1 url=https://evil.example/ violation=the page navigated to https://evil.example/, "
       "which this recipe may not visit: evil.example is not in this recipe's DOMAINS "
       "failure=- closed=- dialog=- loads=1/1"},
      {cdp("Page.frameNavigated", R"({"frame":{"id":"F1","url":"https://bank.example/"}})"),
       "main=F1 url=https://bank.example/ violation=- failure=- closed=- dialog=- loads=1/1"},
      // An error page keeps an earlier violation and becomes the current URL.
      {cdp("Page.frameNavigated", R"({"frame":{"id":"F1","url":"http://bank.example/"}})"),
       "main=F1 url=http://bank.example/ violation=the page navigated to http://bank.example/, "
       "which this recipe may not visit: the http: scheme is not allowed failure=- closed=- "
       "dialog=- loads=1/1"},
      {cdp("Page.frameNavigated", R"({"frame":{"id":"F1","url":"chrome-error://chromewebdata/"}})"),
       "main=F1 url=chrome-error://chromewebdata/ violation=the page navigated to "
       "http://bank.example/, which this recipe may not visit: the http: scheme is not allowed "
       "failure=the page failed to load closed=- dialog=- loads=1/1"},
      {cdp("Page.javascriptDialogOpening", R"({"message":"Leave?"})"),
       "main=F1 url=chrome-error://chromewebdata/ violation=the page navigated to "
       "http://bank.example/, which this recipe may not visit: the http: scheme is not allowed "
       "failure=the page failed to load closed=- dialog=the page showed a message dialog: Leave? "
       "loads=1/1"},
      {cdp("Inspector.targetCrashed", "{}"),
       "main=F1 url=chrome-error://chromewebdata/ violation=the page navigated to "
       "http://bank.example/, which this recipe may not visit: the http: scheme is not allowed "
       "failure=the page failed to load closed=Inspector.targetCrashed dialog=the page showed a "
       "message dialog: Leave? loads=1/1"},
  };
  for (const Step& step : steps) {
    handle_frame_event(*f.session, step.event);
    // EXPECT lets the chain run on after a mismatch, so one wrong step can also show up in the
    // lines that follow it.
    EXPECT_EQ(summary(*f.session), step.state);
  }
  // Every DevTools event went to the subscriber, the unapplied ones too.
  EXPECT_EQ(f.copies().size(), std::size(steps));
}

TEST(BrowserSession, KeepsTwentyRecentBlockedNavigationsAndEveryBlockedRequest) {
  SessionFixture f;
  // One more than the list holds: with 21 navigations the first, x1, is pushed out and x2 becomes
  // the front.
  for (int i = 1; i <= 21; ++i) {
    handle_frame_event(*f.session, page_event::Blocked{fmt::format("https://x{}.example/", i),
                                                       "not allowed", true});
  }
  // The last field tells a blocked navigation from another blocked request. This one joins
  // blocked_requests, making 21 + 1 = 22, but stays out of the recent navigations and does not
  // replace the load failure, which still names x21.
  handle_frame_event(*f.session, page_event::Blocked{"https://y.example/img", "r", false});
  // A download event that carries a text instead of a file is kept among the received downloads
  // too.
  handle_frame_event(*f.session, page_event::DownloadArrived{std::string("refused")});
  // Held to the end of the test. copies() reads the fixture's queue and not the locked state, so
  // it can be called meanwhile.
  const SessionStateLock s = lock_session_state(*f.session);
  EXPECT_EQ(s->recent_blocked_navigations.size(), 20u);
  EXPECT_EQ(s->recent_blocked_navigations.front(), "https://x2.example/");
  EXPECT_EQ(s->blocked_requests.size(), 22u);
  EXPECT_EQ(json::to_string(s->blocked_requests.back()),
            R"({"navigation":false,"reason":"r","url":"https://y.example/img"})");
  EXPECT_EQ(s->load_failure, "blocked navigation to https://x21.example/: not allowed");
  EXPECT_EQ(s->received_downloads.size(), 1u);
  EXPECT_TRUE(f.copies().empty());  // only DevTools events are copied
}

// The causes arrive from the lowest rank to the highest, so each has to displace the answer before
// it: dialog, load failure, policy violation, closed browser. Raising them the other way round
// would not show the ranking.
TEST(BrowserSession, TheStandingFailureTakesTheFirstThatIsSet) {
  SessionFixture f;
  // Kind and message are compared together because a load failure and a policy violation share the
  // kind "blocked" and differ only in the message.
  auto failure = [&] {
    const std::optional<BrowserError> e = standing_failure(*f.session);
    return e ? fmt::format("{} {}", browser_error_kind_name(e->kind()), e->message()) : "-";
  };
  EXPECT_EQ(failure(), "-");
  handle_frame_event(
      *f.session, cdp("Page.javascriptDialogOpening", R"({"type":"confirm","message":"Sure?"})"));
  EXPECT_EQ(failure(), "dialog the page showed a confirm dialog: Sure?");
  handle_frame_event(
      *f.session, cdp("Page.frameNavigated", R"({"frame":{"id":"F","url":"chrome-error://x"}})"));
  EXPECT_EQ(failure(), "blocked the page failed to load");
  handle_frame_event(
      *f.session, cdp("Page.frameNavigated", R"({"frame":{"id":"F","url":"https://a.example/"}})"));
  EXPECT_EQ(failure(),
            "blocked the page navigated to https://a.example/, which this recipe may not visit: "
            "a.example is not in this recipe's DOMAINS");
  handle_frame_event(*f.session, page_event::Closed{"the window was closed"});
  EXPECT_EQ(failure(), "engine the browser closed: the window was closed");
  // The stored reason is the bare text; the words "the browser closed:" belong to the error built
  // from it.
  EXPECT_EQ(closed_reason(*f.session), "the window was closed");
}

TEST(BrowserSession, APumpOnAClosedQueueSetsEngineStoppedOnlyWhenItWaits) {
  EngineFixture f;
  EngineFixture::Opened opened = f.open("s1");
  // The test makes its own queue instead of taking the engine's, since it must be able to drop the
  // last sender.
  auto [sender, receiver] = make_queue<PageEvent>();
  // Sent before the sender goes away, so the session starts on a queue that is closed but still
  // holds one event.
  sender.send(page_event::Cdp{"Page.loadEventFired", json::Value::object()});
  { const QueueSender<PageEvent> gone = std::move(sender); }  // the last sender goes
  BrowserSession session(opened.session, opened.link->policy(), std::move(receiver));
  run(pump_page_events(session, 0ms));
  EXPECT_EQ(closed_reason(session), std::nullopt);
  // The queue now has nothing left and no sender, yet a pump with no time to wait does not report
  // that as a stopped engine. The 50 ms pump after it does.
  run(pump_page_events(session, 0ms));
  EXPECT_EQ(closed_reason(session), std::nullopt);
  run(pump_page_events(session, 50ms));
  EXPECT_EQ(closed_reason(session), "engine stopped");

  // A live queue: a waiting pump takes what comes, and one that waits in vain changes nothing.
  SessionFixture live;
  // Takes the whole route from bridge to queue to pump; the id must be the one the fixture opened.
  // The event names no frame, but counts as a started load because no main frame is known yet.
  deliver_browser_event(*live.bridge, "s1", "Page.frameStartedLoading", parsed("{}"));
  run(pump_page_events(*live.session, 1000ms));
  // The sender still exists here, so running out of time is no sign of a stopped engine and
  // closed_reason stays unset.
  run(pump_page_events(*live.session, 10ms));
  EXPECT_EQ(lock_session_state(*live.session)->loads_started, 1u);
  EXPECT_EQ(closed_reason(*live.session), std::nullopt);
}

TEST(BrowserSession, OpensWithItsCommandsInOrderAndStopsAtTheFirstFailure) {
  EngineFixture f;
  // Only the frame tree gets a real answer; the other commands are content with an empty object.
  // The main frame id and URL in the summary below come from this answer, as no event is
  // delivered.
  f.host->on("cdp", [](const json::Value& request) -> std::optional<HostAnswer> {
    if (request.find("method")->as_string()->view() == "Page.getFrameTree") {
      return HostAnswer::value(
          parsed(R"({"frameTree":{"frame":{"id":"MAIN","url":"about:blank"}}})"));
    }
    return HostAnswer::value(json::Value::object());
  });
  f.host->on("armDownload", ScriptedHost::ok());
  EngineFixture::Opened opened = f.open("s1");
  const std::shared_ptr<BrowserSession> session =
      run(open_browser_session(opened.session, opened.link->policy()));
  std::vector<std::string> sent;
  for (const std::string& text : f.host->texts()) {
    const json::Value request = parsed(text);
    const json::Value* method = request.find("method");
    // DevTools requests are listed by their method. The arming of downloads has none, so its op
    // stands in, and one list can show the order of both kinds.
    sent.push_back(method ? method->as_string()->str() : request.find("op")->as_string()->str());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"Page.enable", "DOM.enable", "Accessibility.enable",
                                            "Page.getFrameTree", "armDownload"}));
  EXPECT_EQ(summary(*session),
            "main=MAIN url=about:blank violation=- failure=- closed=- dialog=- loads=0/0");
  // The first open took the engine's events, so a second session on the same engine is refused.
  EXPECT_EQ(failure_of([&] { run(open_browser_session(opened.session, opened.link->policy())); }),
            "this engine's events are already taken");

  EngineFixture failing;
  failing.host->on("cdp", [](const json::Value& request) -> std::optional<HostAnswer> {
    if (request.find("method")->as_string()->view() == "DOM.enable") {
      return HostAnswer::failure("DOM agent is not available");
    }
    return HostAnswer::value(json::Value::object());
  });
  EngineFixture::Opened other = failing.open("s2");
  EXPECT_EQ(failure_of([&] { run(open_browser_session(other.session, other.link->policy())); }),
            "DOM agent is not available");
  // Page.enable and the refused DOM.enable: nothing is sent after the failure.
  EXPECT_EQ(failing.host->texts().size(), 2u);
  EXPECT_TRUE(failing.bridge->find_session("s2"));  // nothing was closed
}

// Each row is one file and one expectation, ending in either the accepted type and name or the
// refusal's message.
TEST(BrowserSession, ChecksADownloadedFile) {
  struct Case {
    const char* expect;
    uint64_t max_bytes;
    const char* declared;
    const char* bytes;
    const char* outcome;  // "mime name", or the failure
  };
  // A vague declared type passes when the content starts like a PDF, and the accepted file then
  // carries the PDF type. Four bytes, "%PDF", are not enough of a signature. For CSV, case, outer
  // spaces and the charset parameter are dropped before comparing, so "Text/CSV " matches "
  // text/csv; charset=utf-8". With a limit of 2, the 3 bytes of "a,b" are too many, and an empty
  // file is refused although it is within the limit.
  const Case cases[] = {
      {"application/pdf", 100, "application/octet-stream", "%PDF-1.7 ...",
       "application/pdf statement.pdf"},
      {"application/pdf", 100, "application/pdf", "<html></html>",
       "the download is labelled PDF but is not one"},
      {"application/pdf", 100, "text/html", "<html></html>",
       "expected a application/pdf download, got text/html"},
      {"application/pdf", 100, "application/pdf", "%PDF",
       "the download is labelled PDF but is not one"},
      {"Text/CSV ", 100, " text/csv; charset=utf-8", "a,b", "text/csv statement.pdf"},
      {"text/csv", 100, "text/plain", "a,b", "expected a text/csv download, got text/plain"},
      {"text/csv", 2, "text/csv", "a,b", "the download is larger than the 2 byte limit"},
      {"text/csv", 2, "text/csv", "", "the download is empty"},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.bytes;
    // The name is statement.pdf even in the CSV rows, which shows that the extension is not held
    // against the type.
    DownloadedFile file{std::vector<uint8_t>(text.begin(), text.end()), c.declared, "statement.pdf",
                        std::string("https://bank.example/s")};
    std::string outcome;
    try {
      const DownloadedFile accepted =
          check_download(file, DownloadExpectation{c.expect, c.max_bytes});
      outcome = accepted.mime + " " + accepted.name;
      EXPECT_EQ(accepted.source, "https://bank.example/s");
    } catch (const BrowserError& e) {
      // Each refusal in the table must have the Download kind; an error of another kind fails here
      // even when its text matches.
      EXPECT_EQ(e.kind(), BrowserErrorKind::Download);
      outcome = e.message();
    }
    EXPECT_EQ(outcome, c.outcome) << c.expect << " " << c.declared << " " << c.bytes;
  }
}

TEST(BrowserSession, MakesDownloadNamesSafe) {
  // The first name loses its folders, then its leading dots, and ":" and "?" become "_". Names
  // with nothing left turn into "download". The literal is split after \x7F because the following
  // "c" would be read as another hex digit. The length limit is 120 characters, not bytes: 119 n's
  // and a two-byte "ü" both fit, and a cut may take the extension with it.
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\Users\ada\..statement: May?.pdf)", "statement_ May_.pdf"},
      {"/tmp/a/b.csv", "b.csv"},
      {" . . ", "download"},
      {"...", "download"},
      {"", "download"},
      {"a\tb\x7F"
       "c\u0085d|e<f>g*h\"i",
       "a_b_c_d_e_f_g_h_i"},
      {std::string(200, 'n') + ".pdf", std::string(120, 'n')},
      {std::string(119, 'n') + "ü.pdf", std::string(119, 'n') + "ü"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(sanitize_download_name(name), safe) << name;
}

}  // namespace
}  // namespace norva::browser
