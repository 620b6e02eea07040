// The browser actions over the scripted host: what a real page cannot stage (queued and late
// downloads, failing disarms, capture sizes, late dialogs, fragment navigations) and the
// panels' loops.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-browser/src/actions/actions.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "page_fixture.hpp"

namespace norva::browser {
namespace {

using namespace test_support;
namespace act = browser_action;
using testing::ScriptedHost;

// Runs one action on the fixture's session and flattens its result into a single string, so a test
// can compare success and failure the same way. A BrowserError becomes "kind: message"; any other
// exception leaves the helper and fails the test. Output kinds without a branch here read as
// "done", so an action with a new kind of output needs its own branch before a test can tell it
// apart.
std::string outcome(PageFixture& f, const BrowserAction& action) {
  try {
    const ActionOutput output = run(run_browser_action(*f.session, action));
    if (const auto* text = std::get_if<action_output::ReadText>(&output))
      return "text " + text->text;
    // Only the size of the bytes is printed, so two files with the same name, type and length look
    // alike here.
    if (const auto* got = std::get_if<action_output::Downloaded>(&output)) {
      return fmt::format("file {} {} {}", got->file.name, got->file.mime, got->file.bytes.size());
    }
    if (const auto* seen = std::get_if<action_output::Reviewed>(&output)) {
      return fmt::format("reviewed {}{}", seen->note, seen->capture ? " +capture" : "");
    }
    return "done";
  } catch (const BrowserError& e) {
    return fmt::format("{}: {}", browser_error_kind_name(e.kind()), e.message());
  }
}

DownloadedFile file(std::string name, std::string bytes, std::string mime = "text/csv") {
  return DownloadedFile{std::vector<uint8_t>(bytes.begin(), bytes.end()), std::move(mime),
                        std::move(name), std::nullopt};
}

// Collects the spec of each armDownload request in the order the host received them. An arming
// shows as its JSON object and a disarm as "null", so the last entry tells whether the page was
// left armed. Each recorded request must have a string "op", since the lookup is not checked.
std::vector<std::string> arming(PageFixture& f) {
  std::vector<std::string> out;
  for (const std::string& text : f.host->texts()) {
    const json::Value request = parsed(text);
    if (request.find("op")->as_string()->view() == "armDownload") {
      out.push_back(json::to_string(*request.find("spec")));
    }
  }
  return out;
}

// A page whose one link can be clicked: the tree, the 10 by 10 box and the node found at the click
// point agree on node 3. Tests add what the click causes. The step expects text/csv of at most 100
// bytes, the figures that come back in the armDownload spec.
struct DownloadPage : PageFixture {
  explicit DownloadPage(testing::ShortLimits limits = {.download_start = 300ms, .settle = 10ms})
      : PageFixture(limits) {
    tree("[" + ax_node("link", "Export", 3) + "]");
    answer("DOM.getContentQuads", R"({"quads":[[0,0,10,0,10,10,0,10]]})");
    answer("DOM.getNodeForLocation", R"({"backendNodeId":3})");
  }
  BrowserAction step() { return act::Download{{"link", "Export", {}}, "text/csv", 100}; }
};

TEST(BrowserActions, DownloadsTakeOnlyWhatTheirClickStartedAndAlwaysDisarm) {
  {
    // A file left from before the step is dropped; the one the click starts is taken, named safely.
    DownloadPage f;
    handle_frame_event(*f.session, page_event::DownloadArrived{file("old.csv", "a,b")});
    // A click may send several mouse events, so the file is posted on the release alone; posting
    // on each would queue more than one download.
    f.on("Input.dispatchMouseEvent", [&](const json::Value& p) {
      if (p.find("type")->as_string()->view() == "mouseReleased") {
        f.opened.link->post(page_event::DownloadArrived{file("../../etc/rates.csv", "x,y,z")});
      }
      return HostAnswer::value(json::Value::object());
    });
    // The directories of "../../etc/rates.csv" are cut off and 5 is the length of "x,y,z". Had the
    // earlier file been taken, this would read "old.csv" with 3 bytes.
    EXPECT_EQ(outcome(f, f.step()), "file rates.csv text/csv 5");
    EXPECT_EQ(arming(f),
              (std::vector<std::string>{R"({"expectMime":"text/csv","maxBytes":100})", "null"}));
  }
  {
    // Nothing is posted for the click here, so the step runs into the 300 ms download_start limit,
    // which the message gives as 0.3 s. The disarm must be sent on this path too.
    DownloadPage f;
    EXPECT_EQ(outcome(f, f.step()), "timeout: no download started within 0.3 s of the click");
    EXPECT_EQ(arming(f).back(), "null");
  }
  {
    // A refusal from the host is the step's failure; a failing disarm does not hide it.
    DownloadPage f;
    f.on("Input.dispatchMouseEvent", [&](const json::Value&) {
      f.opened.link->post(page_event::DownloadArrived{std::string("the download was refused")});
      return HostAnswer::value(json::Value::object());
    });
    // The first armDownload is the arming and has to succeed for the click to happen; the second
    // is the disarm, which fails. The same counter is used in the next block, where the download
    // itself succeeds.
    int arms = 0;
    f.host->on("armDownload", [&](const json::Value&) -> std::optional<HostAnswer> {
      return ++arms == 1 ? HostAnswer::value(json::Value()) : HostAnswer::failure("host gone");
    });
    // Both the download and the disarm failed. The kind "download" shows that the first failure is
    // kept, where the disarm's would read "engine: host gone".
    EXPECT_EQ(outcome(f, f.step()), "download: the download was refused");
  }
  {
    // After a good download a failing disarm fails the step.
    DownloadPage f;
    f.on("Input.dispatchMouseEvent", [&](const json::Value&) {
      f.opened.link->post(page_event::DownloadArrived{file("r.csv", "1")});
      return HostAnswer::value(json::Value::object());
    });
    int arms = 0;
    f.host->on("armDownload", [&](const json::Value&) -> std::optional<HostAnswer> {
      return ++arms == 1 ? HostAnswer::value(json::Value()) : HostAnswer::failure("host gone");
    });
    EXPECT_EQ(outcome(f, f.step()), "engine: host gone");
  }
}

TEST(BrowserActions, NavigationChecksThePolicyFirstAndWaitsOnlyForANewDocument) {
  PageFixture f({.page_load = 300ms});
  EXPECT_EQ(outcome(f, act::Open{"https://evil.example/"}),
            "blocked: refused to open https://evil.example/: evil.example is not in this "
            "recipe's DOMAINS");
  // An empty command list proves that the refusal came before Page.navigate was sent, not after
  // the page had begun to load.
  EXPECT_TRUE(f.commands_sent().empty());
  // A fragment of the same page: no loaderId, no wait.
  f.answer("Page.navigate", R"({"frameId":"F1"})");
  // No load events are scripted for this answer, so a step that waited for them would have nothing
  // to end the wait but the 300 ms page_load limit.
  EXPECT_EQ(outcome(f, act::Goto{"https://bank.example/#part"}), "done");
  // A new document waits for its load.
  f.on("Page.navigate", [&](const json::Value&) {
    // Both loading events are sent before the reply that carries the loaderId. The step must
    // therefore count a load that finished before it learned that there was a new document to wait
    // for.
    f.event("Page.frameStartedLoading", R"({"frameId":"F1"})");
    f.event("Page.frameStoppedLoading", R"({"frameId":"F1"})");
    return HostAnswer::value(parsed(R"({"frameId":"F1","loaderId":"L1"})"));
  });
  EXPECT_EQ(outcome(f, act::Goto{"https://bank.example/next"}), "done");
  // A failed load names the proxy's refusal of that host when there is one.
  f.on("Page.navigate", [&](const json::Value&) {
    // The refusal names host and port, "bank.example:443", while the step has a full URL, so the
    // two are matched by host. The last field is the navigation flag: false marks a refused
    // connection, whose reason may explain the load error.
    f.opened.link->post(
        page_event::Blocked{"bank.example:443", "the upstream proxy refused", false});
    return HostAnswer::value(parsed(R"({"errorText":"net::ERR_TUNNEL_CONNECTION_FAILED"})"));
  });
  EXPECT_EQ(outcome(f, act::Goto{"https://bank.example/"}),
            "engine: https://bank.example/ failed to load: net::ERR_TUNNEL_CONNECTION_FAILED (the "
            "upstream proxy refused)");
  f.answer("Page.navigate", R"({"errorText":"net::ERR_FAILED"})");
  // A refused navigation is no reason for a failed connection; without one, no parentheses.
  lock_session_state(*f.session)->blocked_requests.clear();
  // The same host is refused again, now with the navigation flag true. The earlier refusal had to
  // be cleared first, or its reason would still be there to fill the parentheses.
  handle_frame_event(*f.session, page_event::Blocked{"bank.example:443", "elsewhere", true});
  // Cleared after the event, so that the failure reported below comes from the errorText of
  // Page.navigate and not from a failure already stored in the session.
  lock_session_state(*f.session)->load_failure.reset();
  EXPECT_EQ(outcome(f, act::Goto{"https://bank.example/x"}),
            "engine: https://bank.example/x failed to load: net::ERR_FAILED");
}

TEST(BrowserActions, ReadsTextSelectsOptionsAndReportsLateDialogs) {
  PageFixture f({.element_wait = 300ms, .settle = 10ms});
  f.tree(
      R"([{"role":{"value":"textbox"},"name":{"value":""},"value":{"value":"1,204.10"},"backendDOMNodeId":2},
             {"role":{"value":"text"},"name":{"value":"Balance  $5"},"backendDOMNodeId":3},
             {"role":{"value":"combobox"},"name":{"value":"State"},"backendDOMNodeId":4},
             {"role":{"value":"cell"},"backendDOMNodeId":5}])");
  // A node's value is preferred as its text. The next node has no value, so its name is read with
  // the double space collapsed, and the cell with neither gives empty text instead of an error.
  // The flag set to true lets "Balance" find the node named "Balance  $5".
  EXPECT_EQ(outcome(f, act::Text{{"textbox", "", {}}, false}), "text 1,204.10");
  EXPECT_EQ(outcome(f, act::Text{{"text", "Balance", {}}, true}), "text Balance $5");
  EXPECT_EQ(outcome(f, act::Text{{"cell", "", {}}, false}), "text ");
  f.answer("Runtime.evaluate", R"({"result":{"type":"string","value":"Hello"}})");
  EXPECT_EQ(outcome(f, act::PageText{}), "text Hello");
  // An undefined result carries no "value" key, which reads as empty text and not as a failure.
  f.answer("Runtime.evaluate", R"({"result":{"type":"undefined"}})");
  EXPECT_EQ(outcome(f, act::PageText{}), "text ");

  f.answer("DOM.describeNode", R"({"node":{"nodeName":"SELECT"}})");
  f.answer("DOM.resolveNode", R"({"object":{"objectId":"o-1"}})");
  json::Value call;
  f.on("Runtime.callFunctionOn", [&](const json::Value& p) {
    // The script's answer false stands for "no such option". The parameters are kept so the test
    // can check what was passed to the page.
    call = p;
    return HostAnswer::value(parsed(R"({"result":{"value":false}})"));
  });
  EXPECT_EQ(outcome(f, act::Select{{"combobox", "State", {}}, "  New   York "}),
            R"(not_found: "State" has no option matching the step's value)");
  // The step's "  New   York " reaches the page trimmed and with its inner spaces collapsed. The
  // error above speaks of "the step's value" and does not repeat it.
  EXPECT_EQ(json::to_string(*call.find("arguments")), R"([{"value":"New York"}])");
  f.answer("DOM.resolveNode", R"({"object":{}})");
  EXPECT_EQ(outcome(f, act::Select{{"combobox", "State", {}}, "Ohio"}),
            "engine: DOM.resolveNode returned no object");

  // A dialog that shows up only among the events drained after the action.
  f.on("Runtime.evaluate", [&](const json::Value&) {
    f.event("Page.javascriptDialogOpening", R"({"type":"alert","message":"Saved"})");
    return HostAnswer::value(parsed(R"({"result":{"value":"x"}})"));
  });
  // The read itself succeeds, yet the dialog is returned as the result. This calls
  // perform_browser_action directly because the report comes back as an optional string, which
  // outcome() does not handle.
  EXPECT_EQ(run(perform_browser_action(*f.session, act::PageText{})),
            std::optional<std::string>("the page showed a alert dialog: Saved"));
}

TEST(BrowserActions, CapturesThePageWithinItsBoundsOnAccept) {
  struct Case {
    const char* metrics;
    const char* clip;
  };
  // Width and height are judged separately, and a size that is out of range, missing or not a
  // number is replaced by its default of 1280 or 900. It is not clamped: a height of 20000 gives
  // 900, though 16000 is still accepted as it is. In the last case 0.5 is too narrow and "700" is
  // a string, so both defaults apply.
  const Case cases[] = {
      {R"({"cssContentSize":{"width":800,"height":20000}})",
       R"({"height":900.0,"scale":1,"width":800.0,"x":0,"y":0})"},
      {R"({"cssContentSize":{"width":5000,"height":16000}})",
       R"({"height":16000.0,"scale":1,"width":1280.0,"x":0,"y":0})"},
      {"{}", R"({"height":900.0,"scale":1,"width":1280.0,"x":0,"y":0})"},
      {R"({"cssContentSize":{"width":0.5,"height":"700"}})",
       R"({"height":900.0,"scale":1,"width":1280.0,"x":0,"y":0})"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the scripted answers and the recorded screenshot of one
    // case out of the next.
    PageFixture f;
    f.host->on("review", ScriptedHost::ok(parsed(R"({"choice":"accept","note":"  fine "})")));
    f.answer("Page.getLayoutMetrics", c.metrics);
    json::Value shot;
    f.on("Page.captureScreenshot", [&](const json::Value& p) {
      shot = p;
      return HostAnswer::value(parsed(R"({"data":"iVBORw=="})"));
    });
    EXPECT_EQ(outcome(f, act::Review{"Check", std::nullopt, false}), "reviewed fine +capture");
    EXPECT_EQ(json::to_string(*shot.find("clip")), c.clip) << c.metrics;
  }
  PageFixture f;
  // A note of one space is empty once trimmed, so it does not meet the step's demand for a note.
  f.host->on("review", ScriptedHost::ok(parsed(R"({"choice":"accept","note":" "})")));
  EXPECT_EQ(outcome(f, act::Review{"Check", std::nullopt, true}),
            "engine: Accept on this result needs a note");
  // No screenshot answer is scripted on this fixture. Accepting without a picture is a failure,
  // while the skip further down succeeds without one and so shows no "+capture".
  f.host->on("review", ScriptedHost::ok(parsed(R"({"choice":"accept"})")));
  EXPECT_EQ(outcome(f, act::Review{"Check", std::nullopt, false}),
            "engine: the page capture came back empty");
  // Skipping clears what the person saw and accepted.
  handle_frame_event(
      *f.session, page_event::Cdp{"Page.javascriptDialogOpening", parsed(R"({"message":"Hi"})")});
  f.host->on("review", ScriptedHost::ok(parsed(R"({"choice":"skip","note":" later "})")));
  EXPECT_EQ(outcome(f, act::Review{"Check", std::nullopt, false}), "reviewed later");
  EXPECT_FALSE(standing_failure(*f.session));
  f.host->on("review", ScriptedHost::ok(parsed(R"({"choice":"exit"})")));
  EXPECT_EQ(outcome(f, act::Review{"Check", std::nullopt, false}),
            "cancelled: stopped: the person running this recipe chose Exit");
}

TEST(BrowserActions, PanelsLoopUntilThePersonIsDone) {
  PageFixture f({.hand_off_field = 300ms});
  f.tree("[" + ax_node("textbox", "Name", 2) + "," + ax_node("img", "Code", 3) + "]");
  // hand_off: the second field is missing; the person then presses Done.
  std::vector<std::string> panels;
  f.host->on("handoff", [&](const json::Value& request) -> std::optional<HostAnswer> {
    // Recorded before the size is tested, so the first panel counts as 1 and gets "fill", and the
    // second counts as 2 and gets "done". Without the second answer the loop would go on.
    panels.push_back(json::to_string(*request.find("request")));
    return HostAnswer::value(
        parsed(panels.size() < 2 ? R"({"choice":"fill"})" : R"({"choice":"done"})"));
  });
  const act::HandOff step{
      "Fill the form",
      {{{"textbox", "Name", {}}, "Name", "Jane"}, {{"textbox", "SSN", {}}, "SSN", "123"}}};
  EXPECT_EQ(outcome(f, step), "done");
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(
      panels[0],
      R"({"fields":[{"label":"Name","value":"Jane"},{"label":"SSN","value":"123"}],"filled":false,"prompt":"Fill the form"})");
  // The failed fill brings the panel back with the same fields, "filled" still false and an
  // "error" key that the first panel did not have.
  EXPECT_EQ(
      panels[1],
      R"({"error":"Couldn't fill SSN: it isn't on this page. Go back to the form, then press Fill again.","fields":[{"label":"Name","value":"Jane"},{"label":"SSN","value":"123"}],"filled":false,"prompt":"Fill the form"})");
  EXPECT_EQ(f.count("Input.insertText"), 1u);  // the first field was filled

  // ask_person: a picture that cannot be taken still shows the panel; spaces are no answer.
  f.fail("DOM.getContentQuads", "no layout");
  std::string asked;
  f.host->on("ask", [&](const json::Value& request) -> std::optional<HostAnswer> {
    asked = json::to_string(*request.find("request"));
    return HostAnswer::value(parsed(R"({"choice":"submit","value":"   "})"));
  });
  const act::AskPerson ask{"Type the code", {"img", "Code", {}}, {"textbox", "Name", {}}};
  EXPECT_EQ(outcome(f, ask), "engine: nothing was typed in answer");
  EXPECT_EQ(asked, R"({"imagePngBase64":null,"prompt":"Type the code"})");
  f.answer("DOM.getContentQuads", R"({"quads":[[10,20,30,20,30,25,10,25]]})");
  f.answer("Page.getLayoutMetrics", R"({"cssVisualViewport":{"pageX":0,"pageY":100}})");
  json::Value shot;
  f.on("Page.captureScreenshot", [&](const json::Value& p) {
    shot = p;
    return HostAnswer::value(parsed(R"({"data":"iVBORw=="})"));
  });
  f.host->on("ask", ScriptedHost::ok(parsed(R"({"choice":"submit","value":" X7 "})")));
  EXPECT_EQ(outcome(f, ask), "done");
  // The quad runs from (10,20) to (30,25), which gives 20 by 5. Its viewport position is moved by
  // the scroll offset to page coordinates: x is 10 + 0 and y is 20 + 100 = 120.
  EXPECT_EQ(json::to_string(*shot.find("clip")),
            R"({"height":5.0,"scale":2,"width":20.0,"x":10.0,"y":120.0})");
  // The answer " X7 " is trimmed before it is typed into the field.
  EXPECT_EQ(f.commands_sent().back(), R"(Input.insertText {"text":"X7"})");
}

}  // namespace
}  // namespace norva::browser
