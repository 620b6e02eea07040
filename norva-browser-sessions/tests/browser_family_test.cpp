// The kit's browser state and the host's side of the `browser` family, over a kit without stores,
// the test network and the scripted host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "norva-browser-sessions/src/family.hpp"
#include "norva-browser-sessions/src/state.hpp"
#include "norva-browser-sessions/testing/test_state.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-browser/testing/scripted_host.hpp"
#include "norva-browser/testing/test_network.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-sdk/src/core_errors.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"

namespace norva::browser_sessions {
namespace {

using namespace std::chrono_literals;
using browser::testing::ScriptedHost;

// The one table these tests route through, so a call reaches the browser family's methods and no
// other family's.
constexpr const dispatch::FamilyTable* kFamilies[] = {&kBrowserFamily};

// The reply text, or the rejection message after "error: ".
std::string answer_of(const dispatch::FacadeReply& reply) {
  return reply.ok() ? std::string(reply.json()) : "error: " + reply.error().rejection_message();
}

// Returns the thrown message, or a marker text when nothing was thrown, so a missing failure shows
// up as a plain mismatch in the comparison. What does not derive from std::exception passes
// through.
std::string message_of(auto&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// A kit with no transport registered, so a test starts without an engine. The order in the
// constructor matters: use_test_network replaces the kit's bridge, so the bridge is fetched only
// after it, and the scripted host is built over that same bridge.
struct KitFixture {
  explicit KitFixture(std::shared_ptr<platform::Env> env = sdk::testing::real_kit_env())
      : kit(std::make_shared<sdk::NorvaKit>(std::move(env), sdk::NorvaKitConfig{},
                                            "/nonexistent/builder-runs")) {
    auto resolver = std::make_shared<browser::testing::TestNameResolver>(
        browser::testing::TestNameResolver::Names{{"bank.example", {"127.0.0.1"}}});
    network = browser::testing::test_network(resolver);
    testing::use_test_network(*kit, network);
    bridge = browser_registry(*kit);
    host = std::make_shared<ScriptedHost>(bridge);
  }

  // The parameters go in as raw text, which lets a test send text that is not valid JSON.
  std::string call(std::string_view method, std::string_view params) {
    return answer_of(dispatch::route_json(kFamilies, *kit, method, params));
  }
  // The route for methods that carry bytes. The two routes know different methods:
  // browser.download is unknown to call, and browser.reply is unknown here.
  std::string call_with_bytes(std::string_view method, std::string_view params,
                              std::vector<uint8_t> bytes) {
    return answer_of(dispatch::route_with_bytes(kFamilies, *kit, method, params, std::move(bytes)));
  }

  // A live session "s1" allowed on bank.example, as the engine's open leaves one.
  browser::QueueReceiver<browser::PageEvent> open_session() {
    auto [sender, receiver] = browser::make_queue<browser::PageEvent>();
    // The link keeps the sending end of the queue and the test gets the receiving end, so what the
    // family posts to the session can be read back directly.
    link = std::make_shared<browser::SessionLink>(
        std::move(sender), browser::new_url_policy({"bank.example"}, network));
    bridge->put_session("s1", link);
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(receiver);
  }

  std::shared_ptr<sdk::NorvaKit> kit;
  std::shared_ptr<const browser::BrowserNetwork> network;
  std::shared_ptr<browser::BrowserBridge> bridge;
  std::shared_ptr<ScriptedHost> host;
  std::shared_ptr<browser::SessionLink> link;
};

// What arrived as the session's download events, in order, as short texts.
std::vector<std::string> downloads(browser::QueueReceiver<browser::PageEvent>& events) {
  std::vector<std::string> out;
  // Takes what is already queued and stops at the first empty answer instead of waiting, so call
  // it after the calls that post the events have returned. Reading also empties the queue.
  while (std::optional<browser::PageEvent> event = events.try_receive()) {
    const auto* arrived = std::get_if<browser::page_event::DownloadArrived>(&*event);
    if (arrived == nullptr) continue;
    // The result is either a text, the reason of a refusal, or a file, which becomes its name,
    // media type and size: four bytes of a.pdf give "a.pdf application/pdf 4".
    if (const auto* text = std::get_if<std::string>(&arrived->result)) {
      out.push_back(*text);
    } else {
      const auto& file = std::get<browser::DownloadedFile>(arrived->result);
      out.push_back(file.name + " " + file.mime + " " + std::to_string(file.bytes.size()));
    }
  }
  return out;
}

TEST(BrowserState, TheEngineFollowsTheTransportAndAReplacementFailsWaitingRequests) {
  KitFixture f;
  EXPECT_FALSE(browser_available(*f.kit));
  // This method does not read its parameters: neither text that is not JSON nor, further down, an
  // empty text is an error.
  EXPECT_EQ(f.call("browser.available", "not even JSON"), "false");
  EXPECT_EQ(message_of([&] { browser_engine(*f.kit); }),
            "no browser engine is available in this app");

  set_browser_transport(*f.kit, f.host);
  EXPECT_EQ(f.call("browser.available", ""), "true");
  const auto first = browser_engine(*f.kit);
  // The engine works over the very bridge the fixture holds, so sessions put into that bridge are
  // the ones the engine's calls find.
  EXPECT_EQ(first->bridge(), f.bridge);
  f.open_session();

  // A request that waits for the host fails when a second host is registered; the session stays.
  std::future<std::string> waiting = std::async(std::launch::async, [&] {
    return message_of([&] {
      // run blocks until the host answers, so it needs a thread of its own while this one swaps
      // the transport.
      browser::EngineRuntime::get().run(
          browser::call_browser_host(f.bridge, "s1", "ask", json::Value(), std::nullopt));
    });
  });
  // Taking request 0 first makes sure the call has reached the old host. Without it the swap could
  // come first, and the request would go to the new host and wait there.
  f.host->request(0);
  auto second = std::make_shared<ScriptedHost>(f.bridge);
  set_browser_transport(*f.kit, second);
  EXPECT_EQ(waiting.get(), "the browser host went away during ask");
  EXPECT_TRUE(browser::find_browser_session(*f.bridge, "s1"));
  EXPECT_TRUE(browser_available(*f.kit));
  // A replacement installs a new engine object, although the bridge under it is the same.
  EXPECT_NE(browser_engine(*f.kit), first);

  set_browser_transport(*f.kit, nullptr);
  EXPECT_FALSE(browser_available(*f.kit));
  EXPECT_EQ(f.bridge->transport(), nullptr);
}

TEST(BrowserState, RecordingsDraftsAndAutomationErrors) {
  KitFixture f;
  EXPECT_EQ(message_of([&] { find_recording(*f.kit, "rec-1"); }), "no recording rec-1");

  // Pins the digest to a known value, in lowercase hexadecimal.
  EXPECT_EQ(draft_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string script = "open(\"https://bank.example\")";
  EXPECT_EQ(message_of([&] { check_tested_draft(*f.kit, script); }),
            "run a passing test of this exact draft before saving it");
  remember_tested_draft(*f.kit, script);
  check_tested_draft(*f.kit, script);
  // One added newline gives another digest, so the draft counts as untested: the text is not
  // trimmed or normalised before hashing.
  EXPECT_EQ(message_of([&] { check_tested_draft(*f.kit, script + "\n"); }),
            "run a passing test of this exact draft before saving it");
  // A second kit has its own slot and so an empty set of digests, which is what a restart looks
  // like to a draft tested before it.
  KitFixture restarted;
  EXPECT_EQ(message_of([&] { check_tested_draft(*restarted.kit, script); }),
            "run a passing test of this exact draft before saving it");

  // The outer error carries the first as its cause, so the expected text has both messages,
  // outermost first.
  const browser::EngineError cause("the proxy did not start");
  const browser::EngineError outer("could not open https://bank.example",
                                   std::make_exception_ptr(cause));
  const sdk::SdkError error = automation_error(outer);
  EXPECT_EQ(error.kind(), sdk::SdkErrorKind::Automation);
  EXPECT_EQ(sdk::friendly_sdk_error_message(error),
            "could not open https://bank.example: the proxy did not start");
}

// What the family's handlers throw reaches callers through its table: the engine's failure as
// Automation with its text, a notebook store failure (a test run's row) as Store around it, and
// what no row names with its own text.
TEST(BrowserFamily, TheTableGivesEachComponentErrorItsKitError) {
  // An empty kind means the failure carries no kit error at all, only its message.
  struct Case {
    std::exception_ptr error;
    std::optional<sdk::SdkErrorKind> kind;
    std::string message;
  };
  const Case cases[] = {
      {std::make_exception_ptr(browser::EngineError("the page went away")),
       sdk::SdkErrorKind::Automation, "the page went away"},
      {std::make_exception_ptr(notebook_file::NotebookDbError::workflow_run_missing("run-1")),
       sdk::SdkErrorKind::Store, "notebook store error: workflow run run-1 not found"},
      {std::make_exception_ptr(sdk::NotebookLifecycleError::notebook_not_found("nb-1")),
       std::nullopt, R"(notebook "nb-1" not found)"},
  };
  for (const Case& c : cases) {
    const dispatch::FacadeError failure = dispatch::family_failure(kBrowserFamily, c.error);
    SCOPED_TRACE(failure.rejection_message());
    const sdk::SdkError* error = failure.sdk_error();
    // sdk_error gives null for a failure the table has no row for, which is turned into an empty
    // kind here to compare with the case.
    EXPECT_EQ(error == nullptr ? std::nullopt : std::optional(error->kind()), c.kind);
    EXPECT_EQ(failure.rejection_message(), c.message);
  }
}

TEST(BrowserFamily, ARecipeTurnedBackIntoARecordingIsDatedByTheKitsClock) {
  // One millisecond before midnight UTC, 2026-12-16.
  auto env = std::make_shared<platform::ManualEnv>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1797379199999)));
  // The kit reads its time from this manual clock, so the date depends on the value set above and
  // not on the day the test runs.
  KitFixture f(env);
  const std::string params =
      R"({"script":"DOMAINS = [\"bank.example\"]\nbrowser.open(\"https://bank.example/\")\n",)"
      R"("name":"Lookup"})";
  // The recording's date, or the reply when it has none.
  auto recorded_on = [&] {
    // An error reply is returned as it is, so a failed call shows its reason in the comparison
    // instead of breaking the parse below.
    const std::string reply = f.call("browser.scriptToRecording", params);
    if (reply.starts_with("error: ")) return reply;
    const json::Value* on = json::parse(reply).find("recordedOn");
    return on != nullptr && on->as_string() ? std::string(on->as_string()->view()) : reply;
  };
  EXPECT_EQ(recorded_on(), "2026-12-15");
  // 1797379199999 plus 1 is 1797379200000, exactly 20803 days of 86400000 milliseconds, so this
  // single step moves the recording to the next day.
  env->advance(1ms);
  EXPECT_EQ(recorded_on(), "2026-12-16");
}

TEST(BrowserFamily, AnswersTheHostsNotifications) {
  KitFixture f;
  set_browser_transport(*f.kit, f.host);
  browser::QueueReceiver<browser::PageEvent> events = f.open_session();

  // Replies: the host's error, its default text, a result; unknown and second replies answer true.
  auto ask = [&] {
    // Each call waits on its own thread for the host's answer while the test thread sends that
    // answer through the family.
    return std::async(std::launch::async, [&] {
      return message_of([&] {
        const json::Value result = browser::EngineRuntime::get().run(
            browser::call_browser_host(f.bridge, "s1", "cdp", json::Value(), std::nullopt));
        // A result is thrown as well, so message_of returns successes and failures alike as one
        // text; the "result " in front tells them apart.
        throw std::runtime_error("result " + json::value_to_json(result));
      });
    });
  };
  std::future<std::string> first = ask();
  // Requests are counted from 0 here, but their ids start at 1: request 0 is answered with id 1,
  // request 1 with id 2.
  f.host->request(0);
  EXPECT_EQ(f.call("browser.reply", R"({"id":1,"ok":false})"), "true");
  EXPECT_EQ(first.get(), "the browser host reported an error");
  std::future<std::string> second = ask();
  f.host->request(1);
  EXPECT_EQ(f.call("browser.reply", R"({"id":2,"ok":false,"error":"no such node"})"), "true");
  EXPECT_EQ(second.get(), "no such node");
  std::future<std::string> third = ask();
  f.host->request(2);
  // The positional form of a reply: id, ok, result. The number comes back as 1.10, not 1.1, so its
  // digits are kept as the host wrote them.
  EXPECT_EQ(f.call("browser.reply", R"([3,true,{"n":1.10}])"), "true");
  EXPECT_EQ(third.get(), R"(result {"n":1.10})");
  // Id 3 has been answered already and id 99 was never sent. Both are accepted quietly, so a late
  // or repeated reply is no error for the host.
  EXPECT_EQ(f.call("browser.reply", R"({"id":3,"ok":true})"), "true");
  EXPECT_EQ(f.call("browser.reply", R"({"id":99,"ok":true})"), "true");

  // Events, the armed download and request checks.
  EXPECT_EQ(f.call("browser.event", R"({"sessionId":"nobody","method":"closed"})"), "true");
  // The answer is null both for a session with nothing armed and for a session that does not
  // exist.
  EXPECT_EQ(f.call("browser.armed", R"({"sessionId":"s1"})"), "null");
  EXPECT_EQ(f.call("browser.armed", R"({"sessionId":"nobody"})"), "null");
  // The limit of 4 equals the size of the body sent below, the four bytes %PDF, so the download
  // sits exactly at the largest size allowed.
  f.link->arm(browser::DownloadExpectation{"application/pdf", 4});
  EXPECT_EQ(f.call("browser.armed", R"({"sessionId":"s1"})"),
            R"({"expectMime":"application/pdf","maxBytes":4})");
  EXPECT_EQ(f.call("browser.checkRequest",
                   R"({"sessionId":"nobody","url":"https://bank.example/","kind":"mainFrame"})"),
            R"({"allow":false,"reason":"no such browser session"})");
  EXPECT_EQ(f.call("browser.checkRequest",
                   R"({"sessionId":"s1","url":"https://bank.example/a","kind":"mainFrame"})"),
            R"({"allow":true})");
  // A subresource is given as an object rather than a plain word. The address is private, and the
  // refusal names that as its reason.
  EXPECT_EQ(f.call("browser.checkRequest",
                   R"({"sessionId":"s1","url":"https://10.0.0.5/","kind":{"subresource":null}})"),
            R"({"allow":false,"reason":"local and private addresses are not allowed"})");

  // Downloads: the bytes through callJsonWithBytes, a refusal through callJson.
  EXPECT_EQ(
      f.call_with_bytes("browser.download",
                        R"({"sessionId":"s1","suggestedName":"a.pdf",)"
                        R"("mimeType":"application/pdf","urlChain":["https://bank.example/a"]})",
                        {'%', 'P', 'D', 'F'}),
      "true");
  // Armed again, so that the refusal below answers a download the session is waiting for.
  f.link->arm(browser::DownloadExpectation{"application/pdf", 4});
  EXPECT_EQ(f.call("browser.downloadRefused", R"({"sessionId":"s1","reason":"cancelled"})"),
            "true");
  // A download for an unknown session is still answered with true, but it must leave no event: the
  // list compared below has three entries, none of them from here.
  EXPECT_EQ(f.call_with_bytes("browser.download",
                              R"({"sessionId":"nobody","suggestedName":"a","mimeType":""})", {}),
            "true");
  // The array form: the session, the media type, the suggested name, then the URLs.
  f.link->arm(browser::DownloadExpectation{"application/pdf", 4});
  EXPECT_EQ(f.call_with_bytes("browser.download",
                              R"(["s1","application/pdf","b.pdf",["https://bank.example/b"]])",
                              {'%', 'P', 'D', 'F'}),
            "true");
  // The events come out in the order of the calls: the file, the refusal's reason, then the file
  // sent in array form.
  EXPECT_EQ(downloads(events), (std::vector<std::string>{"a.pdf application/pdf 4", "cancelled",
                                                         "b.pdf application/pdf 4"}));
  // Left armed on purpose; the last check of this test reads it back after the calls that must
  // change nothing.
  f.link->arm(browser::DownloadExpectation{"application/pdf", 4});

  // Exact names only; a parameter record that does not read changes nothing.
  for (const char* name : {"browser.download", "browser.replies", "browser.repl", "browser.Reply",
                           "browser.evenT", "browser.startRecordings"}) {
    // browser.download is unknown here because it came without bytes. The other names differ from
    // real ones by an ending or by the case of a letter.
    EXPECT_EQ(f.call(name, "{}"), std::string("error: unknown norva-sdk method: ") + name);
  }
  // The reverse of the case above: a method that takes no bytes is unknown on the route that
  // carries them.
  EXPECT_EQ(f.call_with_bytes("browser.reply", "{}", {}),
            "error: unknown norva-sdk method: browser.reply");
  // Column 29 is the closing quote of the second key: the brace is column 1, the first member
  // fills 2 to 17, the comma is 18 and the repeated name fills 19 to 29.
  EXPECT_EQ(f.call("browser.armed", R"({"sessionId":"s1","sessionId":"s1"})"),
            "error: duplicate field `sessionId` at line 1 column 29");
  // Still the values armed before the refused calls.
  EXPECT_EQ(f.call("browser.armed", R"({"sessionId":"s1"})"),
            R"({"expectMime":"application/pdf","maxBytes":4})");
}

TEST(BrowserFamily, HostRepliesRunInTheirLaneWhileTheCallPoolWaitsForTheHost) {
  KitFixture f;
  set_browser_transport(*f.kit, f.host);
  f.open_session();
  // Declared after the fixture and so destroyed before it, which matters because the posted jobs
  // refer to the fixture. The first size gives two call threads, the number the loop below blocks.
  dispatch::Runtime runtime(dispatch::Runtime::Sizes{2, 1, 1, 1, 1});
  std::vector<std::future<std::string>> waiting;
  for (int i = 0; i < 2; ++i) {
    // Shared with the posted job, because this variable ends with each turn of the loop while the
    // job may still be waiting.
    auto done = std::make_shared<std::promise<std::string>>();
    waiting.push_back(done->get_future());
    ASSERT_TRUE(runtime.post_call([&f, done] {
      const json::Value result = browser::EngineRuntime::get().run(
          browser::call_browser_host(f.bridge, "s1", "cdp", json::Value(), std::nullopt));
      done->set_value(json::value_to_json(result));
    }));
  }
  f.host->request(1);  // both call threads now wait for the host
  for (uint64_t id : {1, 2}) {
    // Both call threads are blocked, so a reply that needed one of them would never run and the
    // waits below would never end. The host lane has a thread of its own.
    ASSERT_TRUE(runtime.post_host_in_order([&f, id] {
      f.call("browser.reply", R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":)" +
                                  std::to_string(id * 10) + "}");
    }));
  }
  std::vector<std::string> results;
  for (auto& w : waiting) results.push_back(w.get());
  // Either job may have sent the request with id 1, so which future holds 10 and which 20 is not
  // fixed.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"10", "20"}));
}

}  // namespace
}  // namespace norva::browser_sessions
