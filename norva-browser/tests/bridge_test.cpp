// Talking to the browser host, against the scripted host: requests, replies, deadlines,
// replacements, panels, events and downloads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <thread>

#include "engine_fixture.hpp"
#include "norva-browser/src/bridge/panels.hpp"

namespace norva::browser {
namespace {

using namespace test_support;
using testing::ScriptedHost;

// Fields of a cdp call with a fixed method. The bridge adds id, op and sessionId itself, so they
// are left out here.
json::Value cdp_fields(std::string_view params = "{}") {
  return json::Value(
      json::Value::Object{{"method", json::Value("Page.reload")}, {"params", parsed(params)}});
}

TEST(BrowserBridge, WithoutATransportFailsAtOnceAndTakesNoId) {
  EngineFixture f;
  // A null transport takes the host away. The call must fail without waiting for a reply deadline.
  f.bridge->replace_host_transport(nullptr);
  EXPECT_EQ(failure_of([&] { run(call_browser_host_timed(f.bridge, "s1", "cdp", cdp_fields())); }),
            "no browser host is connected");
  // A host whose environment ended counts as none.
  auto gone = std::make_shared<ScriptedHost>(f.bridge);
  gone->disconnect();
  f.bridge->replace_host_transport(gone);
  EXPECT_EQ(failure_of([&] { run(call_browser_host_timed(f.bridge, "s1", "cdp", cdp_fields())); }),
            "no browser host is connected");
  EXPECT_TRUE(gone->texts().empty());

  // The original host is put back to show the numbering: the two failed calls used no id, so the
  // first request that is sent gets 1. The count belongs to the bridge and not to the session, so
  // the call for s2 gets 2.
  f.bridge->replace_host_transport(f.host);
  f.host->on("cdp", ScriptedHost::ok(parsed(R"({"frameId":"F"})")));
  EXPECT_EQ(json::to_string(run(call_browser_host_timed(f.bridge, "s1", "cdp", cdp_fields()))),
            R"({"frameId":"F"})");
  run(call_browser_host_timed(f.bridge, "s2", "cdp", cdp_fields()));
  EXPECT_EQ(f.host->request(0).find("id")->as_u64(), 1u);
  EXPECT_EQ(f.host->request(1).find("id")->as_u64(), 2u);
}

TEST(BrowserBridge, WritesTheWireFormWithItsKeysInByteOrder) {
  EngineFixture f;
  f.host->on("cdp", ScriptedHost::ok());
  json::Value fields = cdp_fields(R"({"z":1,"b":{"y":[{"d":1,"c":2}],"x":"é"},"a":null})");
  // The caller's own "id" and "op" must lose to the bridge's, or a reply could not be matched to
  // its request. Other extra keys such as "zz" are passed on.
  fields.as_object()->insert_or_assign("id", json::Value("mine"));
  fields.as_object()->insert_or_assign("op", json::Value("mine"));
  fields.as_object()->insert_or_assign("zz", json::Value(true));
  EXPECT_TRUE(run(call_browser_host_timed(f.bridge, "s-1", "cdp", std::move(fields))).is_null());
  // Keys are sorted at each depth, while text outside ASCII is written as it is and not escaped.
  EXPECT_EQ(f.host->texts().at(0),
            R"({"id":1,"method":"Page.reload","op":"cdp","params":{"a":null,"b":{"x":"é","y":)"
            R"([{"c":2,"d":1}]},"z":1},"sessionId":"s-1","zz":true})");
}

TEST(BrowserBridge, ReplyDeadlinesAndLateOrSecondReplies) {
  EngineFixture f;
  // A reply already there when the deadline passes wins.
  f.host->on("cdp", ScriptedHost::ok(json::Value(7)));
  // With a limit of 0 ms the deadline has passed as soon as the call waits, so this checks that a
  // reply already there is preferred to the timeout.
  EXPECT_EQ(run(call_browser_host(f.bridge, "s1", "cdp", cdp_fields(), 0ms)).as_u64(), 7u);
  // A second reply for the same id is dropped; the first stays the answer.
  f.host->answer(1, HostAnswer::value(json::Value(8)));
  EXPECT_EQ(f.bridge->pending_count(), 0u);

  // No reply within the limit: the call fails with the op and the limit's whole seconds, and a
  // reply after that finds nothing waiting.
  EngineFixture slow(testing::ShortLimits{.host_request = 1s});
  EXPECT_EQ(failure_of([&] {
              run(call_browser_host_timed(slow.bridge, "s1", "armDownload", json::Value()));
            }),
            "the browser host did not answer armDownload within 1 s");
  // The timed-out call must take its entry with it, since no reply may ever come to remove it. The
  // late answer after this finds no entry and must not create one.
  EXPECT_EQ(slow.bridge->pending_count(), 0u);
  slow.host->answer(1, HostAnswer::value(json::Value(1)));
  EXPECT_EQ(slow.bridge->pending_count(), 0u);

  // The host's error text, or the default one for a failure without a text.
  f.host->on("cdp", ScriptedHost::fail("Node is detached"));
  EXPECT_EQ(failure_of([&] { run(call_browser_host_timed(f.bridge, "s1", "cdp", cdp_fields())); }),
            "Node is detached");
}

TEST(BrowserBridge, AReplacementFailsTheWaitingAskAndLaterCallsGoToTheNewHost) {
  EngineFixture f;
  EngineFixture::Opened opened = f.open("s1");
  // The ask blocks until it is answered, and the test has to replace the host meanwhile, so it
  // runs on a second thread.
  auto ask = std::async(std::launch::async, [&] {
    return failure_of([&] { run(opened.session->ask(AskPanelRequest{"Which account?", {}})); });
  });
  // This must come before the replacement: it shows that the request is with the old host. An ask
  // sent after the change would go to the new one and would not fail this way.
  EXPECT_EQ(json::to_string(f.host->request(0)),
            R"({"id":1,"op":"ask","request":{"imagePngBase64":null,"prompt":"Which account?"},)"
            R"("sessionId":"s1"})");
  auto next = std::make_shared<ScriptedHost>(f.bridge);
  // Scripted before it takes over, so the new host can answer its first call.
  next->on("cdp", ScriptedHost::ok(json::Value("fresh")));
  f.bridge->replace_host_transport(next);
  // get() also joins the second thread, so the ask has ended before the next call is made.
  EXPECT_EQ(ask.get(), "the browser host went away during ask");
  EXPECT_EQ(run(opened.session->cdp("Page.reload", json::Value::object())).as_string()->view(),
            "fresh");
  // The old host still has just the ask, and the new one got just the later call: the interrupted
  // request is not sent again.
  EXPECT_EQ(f.host->texts().size(), 1u);
  EXPECT_EQ(next->ops(), std::vector<std::string>{"cdp"});
  EXPECT_TRUE(f.bridge->find_session("s1"));  // the sessions stay
}

TEST(BrowserBridge, ACancelledWaiterLeavesNoEntryBehind) {
  EngineFixture f;
  using namespace boost::asio::experimental::awaitable_operators;
  auto race = [&]() -> asio::awaitable<size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    // The || operator finishes with whichever side ends first and cancels the other. The call has
    // no deadline of its own (nullopt), so nothing but this cancellation can end it. The index
    // tells the winner: 0 for the call, 1 for the timer.
    const auto outcome = co_await (
        call_browser_host(f.bridge, "s1", "review", json::Value::object(), std::nullopt) ||
        timer.async_wait(asio::use_awaitable));
    co_return outcome.index();
  };
  EXPECT_EQ(run(race()), 1u);  // the timer won; the waiting call was cancelled
  // The request did reach the host. Cancelling does not take it back, which is why a reply may
  // still come for an entry that is gone.
  EXPECT_EQ(f.host->texts().size(), 1u);
  EXPECT_EQ(f.bridge->pending_count(), 0u);
  f.host->answer(1, HostAnswer::value(parsed(R"(["accept"])")));  // dropped
  EXPECT_EQ(f.bridge->pending_count(), 0u);
}

TEST(BrowserBridge, ReadsPanelAnswersByTheirRecords) {
  struct Case {
    const char* panel;
    const char* result;
    const char* read;  // "choice|text", or the failure
  };
  // A reply may be an object or an array with its fields in order. A missing text reads as empty,
  // but an explicit null is an error; unknown keys are ignored. The choice may be a name or an
  // object with that name as its key and null as its value. The array ["skip"] may leave out the
  // note, while [] lacks the choice and three elements are too many for ask.
  const Case cases[] = {
      {"ask", R"({"choice":"submit"})", "0|"},
      {"ask", R"({"choice":"exit","value":"x","extra":[1]})", "1|x"},
      {"ask", R"({"choice":"submit","value":null})",
       "the ask panel answered oddly: invalid type: null, expected a string"},
      {"ask", R"({"choice":{"submit":null}})", "0|"},
      {"ask", R"(["submit","typed"])", "0|typed"},
      {"ask", "[]",
       "the ask panel answered oddly: invalid length 0, expected struct AskReply with 2 elements"},
      {"ask", R"(["submit","a","b"])",
       "the ask panel answered oddly: invalid length 3, expected fewer elements in array"},
      {"ask", R"({"value":"x"})", "the ask panel answered oddly: missing field `choice`"},
      {"review", R"(["skip"])", "1|"},
      {"review", R"({"choice":"accept","note":"looks right"})", "0|looks right"},
      {"review", R"({"choice":"later"})",
       "the review panel answered oddly: unknown variant `later`, expected one of `accept`, "
       "`skip`, `exit`"},
      {"hand-off", R"({"choice":"done","x":1})", "1|"},
      {"hand-off", R"({"submit":null})",
       "the hand-off panel answered oddly: missing field `choice`"},
      {"hand-off", "5",
       "the hand-off panel answered oddly: invalid type: number, expected struct HandOffReply"},
  };
  for (const Case& c : cases) {
    const json::Value result = parsed(c.result);
    std::string read;
    try {
      const std::string_view panel = c.panel;
      if (panel == "ask") {
        const AskReply reply = read_ask_reply(result);
        // The number is the position of the choice in its enum, so reordering the enum changes the
        // expected text: submit is 0 and exit 1 for ask, accept 0 and skip 1 for review.
        read = std::to_string(static_cast<int>(reply.choice)) + "|" + reply.value;
      } else if (panel == "review") {
        const ReviewReply reply = read_review_reply(result);
        read = std::to_string(static_cast<int>(reply.choice)) + "|" + reply.note;
      } else {
        // A hand-off reply has a choice and no text, so nothing follows the bar.
        read = std::to_string(static_cast<int>(read_hand_off_reply(result))) + "|";
      }
    } catch (const EngineError& e) {
      read = e.message();
    }
    EXPECT_EQ(read, c.read) << c.panel << " " << c.result;
  }
}

TEST(BrowserBridge, WritesThePanelRequests) {
  // The two absent values are written differently: a missing subtitle is sent as null, while a
  // missing error leaves out its key, as the next check shows.
  EXPECT_EQ(json::to_string(panel_request_value(ReviewPanelRequest{"Check the totals", {}, true})),
            R"({"requireNote":true,"subtitle":null,"title":"Check the totals"})");
  EXPECT_EQ(json::to_string(panel_request_value(
                HandOffPanelRequest{"Sign in", {{"User", "ada"}}, false, std::nullopt})),
            R"({"fields":[{"label":"User","value":"ada"}],"filled":false,"prompt":"Sign in"})");
  EXPECT_EQ(json::to_string(panel_request_value(
                HandOffPanelRequest{"Sign in", {}, true, std::string("wrong password")})),
            R"({"error":"wrong password","fields":[],"filled":true,"prompt":"Sign in"})");
}

TEST(BrowserBridge, ArmingStoresTheExpectationBeforeTellingTheHost) {
  EngineFixture f;
  f.host->on("armDownload", ScriptedHost::ok());
  EngineFixture::Opened opened = f.open("s1");
  // The expectation is kept on the bridge's side as well as sent to the host, because arriving
  // downloads are checked against it there. Opening the session sent no request, so the arming has
  // id 1.
  run(opened.session->arm_download(DownloadExpectation{"application/pdf", 1024}));
  EXPECT_EQ(armed_download(*f.bridge, "s1"), (DownloadExpectation{"application/pdf", 1024}));
  run(opened.session->arm_download(std::nullopt));
  // Disarming empties the stored expectation and still tells the host, with a null spec. Asking
  // about an unknown session gives no expectation and no error.
  EXPECT_EQ(armed_download(*f.bridge, "s1"), std::nullopt);
  EXPECT_EQ(armed_download(*f.bridge, "nobody"), std::nullopt);
  EXPECT_EQ(f.host->texts().at(0),
            R"({"id":1,"op":"armDownload","sessionId":"s1","spec":{"expectMime":)"
            R"("application/pdf","maxBytes":1024}})");
  EXPECT_EQ(f.host->texts().at(1), R"({"id":2,"op":"armDownload","sessionId":"s1","spec":null})");
}

// What the session's queue holds now, as text: "file name mime bytes source" or "failure text".
std::vector<std::string> downloads_in(HostSession& session) {
  std::vector<std::string> out;
  // A session hands out its event receiver once, so call this a single time per session and after
  // the last delivery. try_receive does not wait, so the loop ends when the queue is empty.
  std::optional<QueueReceiver<PageEvent>> events = session.take_events();
  while (std::optional<PageEvent> event = events->try_receive()) {
    // std::get throws on any other kind of event, so this suits sessions that were sent nothing
    // but downloads.
    const auto& arrived = std::get<page_event::DownloadArrived>(*event);
    if (const auto* file = std::get_if<DownloadedFile>(&arrived.result)) {
      out.push_back(fmt::format("file {} {} {} {}", file->name, file->mime, file->bytes.size(),
                                file->source.value_or("-")));
    } else {
      out.push_back(std::get<std::string>(arrived.result));
    }
  }
  return out;
}

TEST(BrowserBridge, ChecksDownloadsAgainstTheArmingAndThePolicy) {
  EngineFixture f({}, {{"bank.example", {"127.0.0.1"}}, {"cdn.bank.example", {"127.0.0.1"}}});
  // The first pattern covers the bare domain and the second its subdomains; the chain below has
  // one address of each kind.
  EngineFixture::Opened opened = f.open("s1", {"bank.example", "*.bank.example"});
  auto download = [&](size_t bytes, std::vector<std::string> chain) {
    run(deliver_download(f.bridge, "s1",
                         HostDownload{std::vector<uint8_t>(bytes, 'x'), "application/pdf",
                                      "statement.pdf", std::move(chain)}));
  };
  // The addresses the download passed through, in order. The last one is reported as its source.
  const std::vector<std::string> chain = {"https://bank.example/get",
                                          "https://cdn.bank.example/statement.pdf"};
  download(3, chain);  // nothing armed
  // An arming is for one download of at most 4 bytes. The limit is inclusive: 4 bytes pass and 5
  // fail. The next 4-byte file is refused because the first has used the arming up, so each later
  // check arms again.
  opened.link->arm(DownloadExpectation{"application/pdf", 4});
  download(4, chain);  // exactly the limit
  download(4, chain);  // the arming is used up
  opened.link->arm(DownloadExpectation{"application/pdf", 4});
  download(5, chain);  // one byte more
  opened.link->arm(DownloadExpectation{"application/pdf", 4});
  download(1, {});  // no chain
  opened.link->arm(DownloadExpectation{"application/pdf", 4});
  // The first address is allowed and the last is not, so one good address in the chain is not
  // enough.
  download(1, {"https://bank.example/get", "https://elsewhere.example/x"});
  opened.link->arm(DownloadExpectation{"application/pdf", 4});
  run(deliver_download(f.bridge, "s1", HostDownloadRefusal{"the page asked twice"}));
  EXPECT_TRUE(opened.link->armed());  // a refusal leaves the arming in place
  run(deliver_download(f.bridge, "nobody", HostDownloadRefusal{"dropped"}));
  // Each delivery to s1 leaves one entry, in order, whether it is a file or the reason it was
  // turned down. The refusal sent to "nobody" appears nowhere.
  EXPECT_EQ(downloads_in(*opened.session),
            (std::vector<std::string>{
                "a download arrived that no step expected",
                "file statement.pdf application/pdf 4 https://cdn.bank.example/statement.pdf",
                "a download arrived that no step expected",
                "the download exceeded its size limit",
                "the host did not say where the download came from",
                "the download came from https://elsewhere.example/x: elsewhere.example is not in "
                "this recipe's DOMAINS",
                "the page asked twice",
            }));
}

TEST(BrowserBridge, RoutesEventsToLiveSessionsAndCloseRemovesTheLinkEvenOnAnError) {
  EngineFixture f;
  EngineFixture::Opened opened = f.open("s1");
  // A payload without a reason still closes the page, with the default reason "closed".
  deliver_browser_event(*f.bridge, "s1", "closed", json::Value());
  deliver_browser_event(*f.bridge, "s1", "closed", parsed(R"({"reason":"window closed"})"));
  deliver_browser_event(*f.bridge, "s1", "blocked", parsed(R"({"url":"https://x/","reason":"r"})"));
  // A url that is not a string is read as empty and the event is kept, so the refusal and its
  // reason are not lost. In the event before it the missing navigation flag reads as false.
  deliver_browser_event(*f.bridge, "s1", "blocked",
                        parsed(R"({"url":5,"navigation":true,"reason":"r"})"));
  // A name other than "closed" and "blocked" is passed on as a protocol event with its parameters.
  // The number keeps its spelling, 1.50 and not 1.5.
  deliver_browser_event(*f.bridge, "s1", "Page.loadEventFired", parsed(R"({"timestamp":1.50})"));
  deliver_browser_event(*f.bridge, "unknown", "closed", json::Value());
  // The host's failure is passed to the caller, but the link is removed all the same; otherwise a
  // session whose window is gone would stay registered and go on taking events.
  f.host->on("close", ScriptedHost::fail("the window is gone"));
  EXPECT_EQ(failure_of([&] { run(opened.session->close()); }), "the window is gone");
  EXPECT_FALSE(find_browser_session(*f.bridge, "s1"));
  deliver_browser_event(*f.bridge, "s1", "closed", json::Value());  // after close: dropped

  std::vector<std::string> seen;
  // The queue outlives the link, so events delivered before the close can still be read after it.
  std::optional<QueueReceiver<PageEvent>> events = opened.session->take_events();
  EXPECT_FALSE(opened.session->take_events());  // only once
  while (std::optional<PageEvent> event = events->try_receive()) {
    if (const auto* closed = std::get_if<page_event::Closed>(&*event)) {
      seen.push_back("closed " + closed->reason);
    } else if (const auto* blocked = std::get_if<page_event::Blocked>(&*event)) {
      seen.push_back(
          fmt::format("blocked [{}] {} {}", blocked->url, blocked->reason, blocked->navigation));
    } else if (const auto* cdp = std::get_if<page_event::Cdp>(&*event)) {
      seen.push_back(cdp->method + " " + json::to_string(cdp->params));
    }
  }
  // Seven events were delivered and five arrive: the one for the unknown session and the one after
  // the close are dropped without an error.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "closed closed",
                      "closed window closed",
                      "blocked [https://x/] r false",
                      "blocked [] r true",
                      R"(Page.loadEventFired {"timestamp":1.50})",
                  }));
}

}  // namespace
}  // namespace norva::browser
