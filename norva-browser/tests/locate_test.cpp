// Finding elements and typing into them over the scripted host: canned accessibility trees, quads,
// layout metrics and hit tests.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-browser/src/actions/locate.hpp"
#include "norva-browser/src/ax/queries.hpp"
#include "page_fixture.hpp"

namespace norva::browser {
namespace {

using namespace test_support;

// Drives the element lookup, click, key, fill and load-wait coroutines against canned DevTools
// answers, then checks the outcome and often the commands sent. Each case sets its answers on a
// fixture before it runs the coroutine, because the lookup starts fetching as soon as it runs. The
// lookup and click helpers flatten an outcome to one string, a node id, "clicked" or "kind:
// message", so a table can hold successes and failures side by side. They catch just BrowserError;
// another exception passes through and fails the test.
std::string found_node(PageFixture& f, Locator locator, bool prefix = false,
                       BrowserLimits::Duration limit = 300ms) {
  try {
    const json::Value node = run(find_ax_matches(*f.session, locator, limit, prefix));
    // The dereference relies on a match having a backend id. The "link" case below covers that
    // rule, since one of its two nodes has no id.
    return std::to_string(*ax_backend_node_id(node));
  } catch (const BrowserError& e) {
    return fmt::format("{}: {}", browser_error_kind_name(e.kind()), e.message());
  }
}

TEST(ElementLocation, MatchesRolesExactlyAndNamesAfterCollapsingSpace) {
  PageFixture f;
  // The ids 11 to 16 tell which node was picked. Nodes 12 and 13 share role and name for the
  // ambiguity and nth cases. Of the two links, one is ignored and the other has no DOM node, so
  // neither may be returned.
  f.tree(
      "[" + ax_node("button", "  Save   draft ", 11) + "," + ax_node("button", "Save", 12) + "," +
      ax_node("button", "Save", 13) + "," +
      R"({"ignored":true,"role":{"value":"link"},"name":{"value":"Home"},"backendDOMNodeId":14},)"
      R"({"role":{"value":"link"},"name":{"value":"Home"}},)" +
      ax_node("text", "Balance $1,204.10", 15) + "," + ax_node("textbox", "", 16) + "]");
  // The locator's third value is the optional nth: {} gives none, which is different from 0, the
  // first match.
  struct Case {
    Locator locator;
    bool prefix;
    const char* expected;
  };
  // nth counts from zero in tree order: 0 gives node 12, 1 gives node 13, and 2 is past the two
  // matches. "Balance" reaches "Balance $1,204.10" when prefix is true and finds nothing when it
  // is false. The last name holds quotes, a backslash, a tab and the byte 0x01, which pins how the
  // message escapes each of them.
  const Case cases[] = {
      {{"button", "Save draft", {}}, false, "11"},
      {{"button", "save draft", {}},
       false,
       R"(not_found: no element with role "button" and name "save draft" appeared within 0.3 s)"},
      {{"Button", "Save draft", {}},
       false,
       R"(not_found: no element with role "Button" and name "Save draft" appeared within 0.3 s)"},
      {{"button", "Save", {}},
       false,
       R"(ambiguous: 2 elements have role "button" and name "Save"; add nth= to pick one)"},
      {{"button", "Save", 0}, false, "12"},
      {{"button", "Save", 1}, false, "13"},
      {{"button", "Save", 2},
       false,
       R"(not_found: only 2 element(s) have role "button" and name "Save"; nth=2 is out of range)"},
      {{"text", "Balance", {}}, true, "15"},
      {{"text", "Balance", {}},
       false,
       R"(not_found: no element with role "text" and name "Balance" appeared within 0.3 s)"},
      // Ignored nodes and nodes without a DOM node are never matches.
      {{"link", "Home", {}},
       false,
       R"(not_found: no element with role "link" and name "Home" appeared within 0.3 s)"},
      {{"textbox", "", {}}, false, "16"},
      {{"button", "A \"quoted\"\\name\t\x01", {}},
       false,
       R"(not_found: no element with role "button" and name "A \"quoted\"\\name\t\u{1}" appeared within 0.3 s)"},
  };
  // The "0.3 s" in the expected texts is found_node's default limit of 300 ms, so the two must
  // change together.
  for (const Case& c : cases) {
    EXPECT_EQ(found_node(f, c.locator, c.prefix), c.expected) << c.locator.name;
  }
}

TEST(ElementLocation, RefusesAmbiguityAtOnceAndRefetchesTheTreeWhileWaiting) {
  PageFixture f;
  f.tree("[" + ax_node("button", "Save", 12) + "," + ax_node("button", "Save", 13) + "]");
  // The first nine characters are the kind's name; the rest of the message is covered by the table
  // above.
  EXPECT_EQ(found_node(f, {"button", "Save", {}}, false, 10s).substr(0, 9), "ambiguous");
  // A single fetch shows that the ambiguity ended the lookup on its first pass instead of polling
  // on towards the 10 s limit.
  EXPECT_EQ(f.count("Accessibility.getFullAXTree"), 1u);

  // An element that the page adds later is found on the first pass after it appears.
  PageFixture later;
  std::atomic<int> passes{0};
  later.on("Accessibility.getFullAXTree", [&](const json::Value&) {
    // Passes 1 and 2 answer with an empty tree and pass 3 with the button. A lookup that kept its
    // first tree would never see node 5 and would run into the limit.
    const bool there = ++passes >= 3;
    return HostAnswer::value(
        parsed(there ? "{\"nodes\":[" + ax_node("button", "Go", 5) + "]}" : R"({"nodes":[]})"));
  });
  EXPECT_EQ(found_node(later, {"button", "Go", {}}, false, 20s), "5");
  // Exactly three passes: the lookup stops at the first tree that holds a match.
  EXPECT_EQ(passes.load(), 3);
}

TEST(ElementLocation, ABrowserClosingDuringAWaitEndsItWithTheStandingFailure) {
  PageFixture f;
  f.tree("[]");
  // The event is queued before the lookup starts, and the empty tree forces a wait. A lookup that
  // overlooked the event would hold the test for the full 60 s and then report not_found.
  f.opened.link->post(page_event::Closed{"the window was closed"});
  EXPECT_EQ(found_node(f, {"button", "Go", {}}, false, 60s),
            "engine: the browser closed: the window was closed");
  // The session is already closed here, yet the caller gets the tree command's own error and not
  // the message about the closing.
  f.fail("Accessibility.getFullAXTree", "no target");
  EXPECT_EQ(found_node(f, {"button", "Go", {}}), "engine: no target");
}

// A page with one button (node 7) whose quads, metrics and hit tests the case sets.
struct ClickPage : PageFixture {
  // The short settle window keeps each successful click quick, while 600 ms leaves room for more
  // than one attempt at a click that is refused.
  explicit ClickPage(testing::ShortLimits limits = {.element_wait = 600ms, .settle = 50ms})
      : PageFixture(limits) {
    tree("[" + ax_node("button", "Pay", 7) + "]");
    // A rectangle from (10,10) to (30,20), so its centre, the point to click, is (20,15).
    answer("DOM.getContentQuads", R"({"quads":[[10,10,30,10,30,20,10,20]]})");
  }
  std::string click() {
    try {
      run(click_element(*session, {"button", "Pay", {}}, 600ms));
      return "clicked";
    } catch (const BrowserError& e) {
      return fmt::format("{}: {}", browser_error_kind_name(e.kind()), e.message());
    }
  }
  // Keeps the hit tests and mouse events in the order sent and drops the rest, such as tree,
  // scroll and quads commands, so a comparison shows that the point was tested before it was
  // pressed.
  std::vector<std::string> mouse() {
    std::vector<std::string> out;
    for (const std::string& line : commands_sent()) {
      if (line.starts_with("Input.dispatchMouseEvent") ||
          line.starts_with("DOM.getNodeForLocation"))
        out.push_back(line);
    }
    return out;
  }
};

TEST(ElementClick, ChecksTheClickPointThenSendsThreeMouseEventsAtTheUnmovedPoint) {
  ClickPage f;
  // Scrolling is best effort: its failure must not stop the click.
  f.fail("DOM.scrollIntoViewIfNeeded", "cannot scroll");
  // The page offset is added to the centre for the first hit test: (20 + 0.5, 15 + 100) is (20.5,
  // 115), sent as the whole numbers 21 and 115.
  f.answer("Page.getLayoutMetrics", R"({"cssLayoutViewport":{"pageX":0.5,"pageY":100}})");
  // The offset point hits something else outside the button; the unmoved point hits a child.
  f.on("DOM.getNodeForLocation", [](const json::Value& p) {
    // Node 99 lies outside the button and node 8 is its child, so the first hit test misses and
    // the second is accepted.
    return HostAnswer::value(parsed(p.find("y")->as_i64() == 115 ? R"({"backendNodeId":99})"
                                                                 : R"({"backendNodeId":8})"));
  });
  // The subtree of node 7 decides what counts as a hit: 8 is in it, 99 is not.
  f.answer("DOM.describeNode", R"({"node":{"backendNodeId":7,"children":[{"backendNodeId":8}]}})");
  EXPECT_EQ(f.click(), "clicked");
  EXPECT_EQ(
      f.mouse(),
      (std::vector<std::string>{
          R"(DOM.getNodeForLocation {"ignorePointerEventsNone":true,"x":21,"y":115})",
          R"(DOM.getNodeForLocation {"ignorePointerEventsNone":true,"x":20,"y":15})",
          R"(Input.dispatchMouseEvent {"type":"mouseMoved","x":20.0,"y":15.0})",
          R"(Input.dispatchMouseEvent {"button":"left","clickCount":1,"type":"mousePressed","x":20.0,"y":15.0})",
          R"(Input.dispatchMouseEvent {"button":"left","clickCount":1,"type":"mouseReleased","x":20.0,"y":15.0})",
      }));
  EXPECT_EQ(f.count("DOM.describeNode"), 2u);  // each miss asks whether the hit lies inside
}

TEST(ElementClick, RetriesInvisibleAndCoveredElementsUntilTheLimit) {
  struct Case {
    const char* quads;
    const char* metrics;  // nothing: the command fails
    const char* hit;
    const char* expected;
  };
  // The first case offers quads of area 1, of six numbers and of area 0, so none is usable. The
  // second skips its quad of area 1 and takes the 2 by 2 one, area 4. In the last, the hit test's
  // answer names no node, which counts as another element covering the button.
  const Case cases[] = {
      // Quads of area 1 or less, or not eight numbers, are not a box to click.
      {R"({"quads":[[0,0,1,0,1,1,0,1],[0,0,1,0,1,1],[5,5,5,5,5,5,5,5]]})", "{}",
       R"({"backendNodeId":7})", "not_found: the element is not visible"},
      {R"({"quads":[[0,0,1,0,1,1,0,1],[0,0,2,0,2,2,0,2]]})", "{}", R"({"backendNodeId":7})",
       "clicked"},
      // A missing or failing layout call counts as no offset: one hit test.
      {R"({"quads":[[0,0,2,0,2,2,0,2]]})", nullptr, R"({"backendNodeId":7})", "clicked"},
      {R"({"quads":[[0,0,2,0,2,2,0,2]]})", R"({"cssLayoutViewport":{"pageX":"3"}})", "{}",
       R"(not_found: "button" "Pay" is covered by another element)"},
  };
  for (const Case& c : cases) {
    // A new page per case, so that command counts start at zero and no answer is left over from
    // the case before.
    ClickPage f;
    f.answer("DOM.getContentQuads", c.quads);
    if (c.metrics != nullptr) {
      f.answer("Page.getLayoutMetrics", c.metrics);
    } else {
      f.fail("Page.getLayoutMetrics", "no metrics");
    }
    f.answer("DOM.getNodeForLocation", c.hit);
    // Node 7 has no children here, so a hit on a different node cannot pass as part of the button.
    f.answer("DOM.describeNode", R"({"node":{"backendNodeId":7}})");
    EXPECT_EQ(f.click(), c.expected) << c.quads;
    if (std::string(c.expected) != "clicked") {
      EXPECT_GE(f.count("DOM.getContentQuads"), 2u) << "retried";
      // A refused click must not have touched the page, so not even the mouse move may be sent.
      EXPECT_EQ(f.count("Input.dispatchMouseEvent"), 0u);
    } else {
      // Without an offset the moved and unmoved points are the same, and one hit test is enough.
      EXPECT_EQ(f.count("DOM.getNodeForLocation"), 1u);
    }
  }

  // An overlay that goes away lets a later attempt through.
  ClickPage f;
  std::atomic<int> tests{0};
  // No layout metrics are set, so there is no offset and each attempt makes one hit test. The
  // first meets node 50 and is refused as covered; the second belongs to a retry and meets node 7.
  f.on("DOM.getNodeForLocation", [&](const json::Value&) {
    return HostAnswer::value(
        parsed(++tests >= 2 ? R"({"backendNodeId":7})" : R"({"backendNodeId":50})"));
  });
  f.answer("DOM.describeNode", R"({"node":{"backendNodeId":7}})");
  EXPECT_EQ(f.click(), "clicked");
  // A failing quads command is not retried.
  ClickPage g;
  g.fail("DOM.getContentQuads", "node is detached");
  EXPECT_EQ(g.click(), "engine: node is detached");
  EXPECT_EQ(g.count("DOM.getContentQuads"), 1u);
}

TEST(KeysAndFill, SendTheNamedKeysAndReplaceTheFieldsText) {
  // Enter carries text because it types a carriage return; Escape types nothing, so its parameters
  // have no text fields.
  EXPECT_EQ(
      json::to_string(key_press_params("Enter")),
      R"({"code":"Enter","key":"Enter","text":"\r","type":"keyDown","unmodifiedText":"\r","windowsVirtualKeyCode":13})");
  EXPECT_EQ(json::to_string(key_press_params("Escape")),
            R"({"code":"Escape","key":"Escape","type":"keyDown","windowsVirtualKeyCode":27})");
  // Key names are matched with their capitals, so "enter" is refused.
  EXPECT_EQ(failure_of([] { key_press_params("enter"); }), R"(unsupported key "enter")");

  PageFixture f;
  run(send_key_press(*f.session, key_press_params("Enter")));
  // Filling with an empty text clears the field: the old text is selected and deleted, and no
  // insertText follows.
  run(fill_element(*f.session, 4, ""));
  run(fill_element(*f.session, 4, "new"));
  // Two lines for Enter, five for the empty fill and six for "new", which repeats those five and
  // adds insertText. Each keyUp repeats its keyDown without the text and commands fields, so the
  // key does not act twice.
  EXPECT_EQ(
      f.commands_sent(),
      (std::vector<std::string>{
          R"(Input.dispatchKeyEvent {"code":"Enter","key":"Enter","text":"\r","type":"keyDown","unmodifiedText":"\r","windowsVirtualKeyCode":13})",
          R"(Input.dispatchKeyEvent {"code":"Enter","key":"Enter","type":"keyUp","windowsVirtualKeyCode":13})",
          R"(DOM.focus {"backendNodeId":4})",
          R"(Input.dispatchKeyEvent {"code":"KeyA","commands":["selectAll"],"key":"a","modifiers":2,"type":"keyDown","windowsVirtualKeyCode":65})",
          R"(Input.dispatchKeyEvent {"code":"KeyA","key":"a","modifiers":2,"type":"keyUp","windowsVirtualKeyCode":65})",
          R"(Input.dispatchKeyEvent {"code":"Delete","key":"Delete","type":"keyDown","windowsVirtualKeyCode":46})",
          R"(Input.dispatchKeyEvent {"code":"Delete","key":"Delete","type":"keyUp","windowsVirtualKeyCode":46})",
          R"(DOM.focus {"backendNodeId":4})",
          R"(Input.dispatchKeyEvent {"code":"KeyA","commands":["selectAll"],"key":"a","modifiers":2,"type":"keyDown","windowsVirtualKeyCode":65})",
          R"(Input.dispatchKeyEvent {"code":"KeyA","key":"a","modifiers":2,"type":"keyUp","windowsVirtualKeyCode":65})",
          R"(Input.dispatchKeyEvent {"code":"Delete","key":"Delete","type":"keyDown","windowsVirtualKeyCode":46})",
          R"(Input.dispatchKeyEvent {"code":"Delete","key":"Delete","type":"keyUp","windowsVirtualKeyCode":46})",
          R"(Input.insertText {"text":"new"})",
      }));

  // A failed keyDown is not followed by its keyUp, and a failed command ends the fill.
  PageFixture g;
  // Fails each key event but leaves DOM.focus working, so the fill gets as far as its first
  // keyDown.
  g.fail("Input.dispatchKeyEvent", "no focus");
  EXPECT_EQ(failure_of([&] { run(fill_element(*g.session, 4, "x")); }), "no focus");
  EXPECT_EQ(g.commands_sent().size(), 2u);  // the focus and the failed keyDown
}

TEST(LoadWaits, SettleWatchesForANavigationAndWaitsForItsLoad) {
  // The two limits differ so that the failure text below shows which one ran out.
  PageFixture f({.page_load = 500ms, .settle = 300ms});
  // Nothing starts: settled after the window.
  run(settle_after_input(*f.session));
  // A load that starts and stops (sent while nobody waited for events).
  f.event("Page.frameStartedLoading", R"({"frameId":"F1"})");
  f.event("Page.frameStoppedLoading", R"({"frameId":"F1"})");
  run(settle_after_input(*f.session));
  // The start and stop were queued before the settle began, and the stop is still counted.
  EXPECT_EQ(lock_session_state(*f.session)->loads_stopped, 1u);
  // A load that starts and never stops runs into the page-load limit.
  f.event("Page.frameStartedLoading", R"({"frameId":"F1"})");
  // The 0.5 s is the page-load limit, not the 300 ms settle window: once a start is seen, the wait
  // goes on until the load stops or that limit passes.
  EXPECT_EQ(failure_of([&] { run(settle_after_input(*f.session)); }),
            "the page did not finish loading within 0.5 s");
  // A sub-frame's stop does not end the wait; the main frame's does.
  f.event("Page.frameStoppedLoading", R"({"frameId":"F2"})");
  // F1 is the main frame because the fixture stores that id in the session state; F2 is therefore
  // a sub-frame.
  f.event("Page.frameStoppedLoading", R"({"frameId":"F1"})");
  run(wait_for_page_load(*f.session, 1));
  // A dialog during a wait ends it with the dialog.
  f.event("Page.javascriptDialogOpening", R"({"type":"alert","message":"Hi"})");
  // No stop follows the dialog, so a wait that overlooked it would end with the page-load message
  // instead.
  EXPECT_EQ(failure_of([&] { run(wait_for_page_load(*f.session, 5)); }),
            "the page showed a alert dialog: Hi");
}

}  // namespace
}  // namespace norva::browser
