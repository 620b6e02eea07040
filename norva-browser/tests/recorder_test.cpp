// The recorder over the scripted host: the page script's messages arrive as binding events,
// the element lookups are answered from a small table of elements, and downloads, blocked
// navigations and the browser's closing are posted as page events.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "norva-browser/src/recorder/recorder.hpp"
#include "page_fixture.hpp"

namespace norva::browser::recorder_tests {
namespace {

using namespace test_support;
namespace ba = browser_action;
using Value = json::Value;

// A node of a partial tree: its id, its parent's, and the ax_node fields.
std::string node(int id, std::optional<int> parent, std::string_view role, std::string_view name,
                 int backend, bool ignored = false) {
  // Extends the object text that ax_node returns: its closing brace is removed, more members are
  // appended, and the brace is put back at the end. This needs ax_node's text to end in that
  // brace.
  std::string text = ax_node(role, name, backend);
  text.pop_back();
  text += fmt::format(R"(,"nodeId":"{}")", id);
  // A node without a parent leaves the member out, which makes it the root of the partial tree.
  if (parent) text += fmt::format(R"(,"parentId":"{}")", *parent);
  if (ignored) text += R"(,"ignored":true)";
  return text + "}";
}

// What the scripted browser knows about one element: its DOM id and the accessibility nodes
// returned for it. The id used by the page script is the key in the map, not a field here.
struct Element {
  int backend = 0;
  std::string partial;  // the nodes of its partial tree, as a JSON array
};

// A recording over the page fixture whose element lookups come from `elements`.
struct RecorderPage : PageFixture {
  // Scripts the three lookups that lead from a page script id to an accessibility node: id 4
  // becomes the object "obj-4", that becomes its backend node id, and that selects its partial
  // tree. The handlers read the elements map when called, so a test can fill it after
  // construction.
  RecorderPage() {
    recording = std::make_shared<RecordingSession>(session, policy({"bank.example"}));
    on("Runtime.evaluate", [this](const Value& params) -> std::optional<HostAnswer> {
      const std::string expression = params.find("expression")->as_string()->str();
      // The expression looks like window.__norvaPick(4). The number starts after the parenthesis,
      // and stoull stops at the closing one.
      const uint64_t id = std::stoull(expression.substr(expression.find('(') + 1));
      // An unknown id gets a result without an objectId, which identification reports as "the
      // element is gone".
      if (!elements.contains(id))
        return HostAnswer::value(parsed(R"({"result":{"type":"object"}})"));
      return HostAnswer::value(parsed(fmt::format(R"({{"result":{{"objectId":"obj-{}"}}}})", id)));
    });
    on("DOM.describeNode", [this](const Value& params) -> std::optional<HostAnswer> {
      // Skips the four characters of "obj-". Only ids found in the map were given such a handle,
      // so the at() below finds its entry.
      const uint64_t id = std::stoull(params.find("objectId")->as_string()->str().substr(4));
      return HostAnswer::value(
          parsed(fmt::format(R"({{"node":{{"backendNodeId":{}}}}})", elements.at(id).backend)));
    });
    on("Accessibility.getPartialAXTree", [this](const Value& params) -> std::optional<HostAnswer> {
      const uint64_t backend = *params.find("backendNodeId")->as_u64();
      // The request carries the backend id rather than the map's key, so the entries are searched.
      // If two shared a backend id, the one with the lower key would answer.
      for (const auto& [id, element] : elements) {
        if (static_cast<uint64_t>(element.backend) == backend) {
          return HostAnswer::value(parsed(R"({"nodes":)" + element.partial + "}"));
        }
      }
      return HostAnswer::value(parsed(R"({"nodes":[]})"));
    });
    // The whole-page tree starts empty, so no other node shares a control's name and steps come
    // out without a position or an Ambiguous flag. Tests about equal names set their own tree.
    tree("[]");
  }

  // Element `id` of the page script is a control of this role and name.
  void control(uint64_t id, std::string_view role, std::string_view name, int backend) {
    // The partial tree is this single root node, so there is nothing to climb. Calling it again
    // for the same id replaces the entry.
    elements[id] = {backend, "[" + node(1, std::nullopt, role, name, backend) + "]"};
  }

  // Splits one queue between the session, which feeds it, and the recorder task, which drains it.
  // The elements map has no lock and the task's lookups read it, so tests fill it before calling
  // this.
  void start() {
    auto queue = make_queue<CdpEvent>();
    set_event_subscriber(*session, std::move(queue.first));
    start_recorder_task(recording, std::move(queue.second));
  }
  void message(std::string_view payload) {
    // Imitates the page script calling its binding. The payload is JSON carried as a string, which
    // the recorder has to parse itself. Context 3 is the world in which the element lookup is then
    // run.
    opened.link->post(page_event::Cdp{"Runtime.bindingCalled",
                                      Value(Value::Object{{"name", Value("__norvaRecord")},
                                                          {"payload", Value(payload)},
                                                          {"executionContextId", Value(3)}})});
  }
  // Waits (up to 10 s) until `done` holds for the recording's state.
  template <class Done>
  void until(Done done) {
    for (int i = 0; i < 1000; ++i) {
      // The state is locked while done runs and released before the sleep, so the recorder can
      // make progress. A predicate must not lock the recording again.
      if (done(*lock_recording_state(*recording))) return;
      std::this_thread::sleep_for(10ms);
    }
    // FAIL only leaves this helper. The test is marked as failed, but the statements after the
    // call still run.
    FAIL() << "the recorder did not get there";
  }
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const RecordedStep& step : lock_recording_state(*recording)->steps) {
      // One string per step: the action's JSON, then each flag after a space. A NeedsSecret step
      // therefore ends in "} NeedsSecret".
      std::string text = browser_action_json(step.action);
      for (const StepFlag& flag : step.flags) text += " " + step_flag_text(flag);
      out.push_back(text);
    }
    return out;
  }
  // The loop ends before the fixture that answers its commands goes.
  ~RecorderPage() {
    // The task may still be using the session after being told to stop. The fixture gives up its
    // own reference and waits until the last one is gone, because the handlers use this object.
    // The wait has no time limit, so a test must not keep a shared pointer to the recording.
    stop_recorder_task(*recording);
    const std::weak_ptr<RecordingSession> left = recording;
    recording.reset();
    while (!left.expired()) std::this_thread::sleep_for(10ms);
  }

  // Keyed by the id that the page script puts in its messages.
  std::map<uint64_t, Element> elements;
  std::shared_ptr<RecordingSession> recording;
};

// Runs one identification directly, without the recorder task. The 3 is the execution context that
// the lookup must use, and the command check below looks for it.
ClickedElement identify(RecorderPage& f, std::string_view message) {
  return run(identify_clicked_element(3, *f.session, parsed(message)));
}

// Flattens an identified element into one line, so a table row can state role, name, position and
// flags together. Parts that are absent leave no trace.
std::string described(const ClickedElement& e) {
  std::string text = e.role + " \"" + e.name + "\"";
  if (e.nth) text += fmt::format(" nth {}", *e.nth);
  for (const StepFlag& flag : e.flags) text += " " + step_flag_text(flag);
  return text;
}

// Each row gets one stage further than the row before: no id in the message, an id the page no
// longer knows, an element with an empty tree, and a tree without any control in it.
TEST(Recorder, IdentificationFailsStepByStep) {
  RecorderPage f;
  f.elements[2] = {20, "[]"};  // not in its tree
  f.elements[3] = {30, "[" + node(1, std::nullopt, "heading", "Rates", 30) + "]"};  // no control
  f.elements[4] = {40, "[" + node(1, std::nullopt, "button", "Go", 40) + "]"};
  const struct {
    const char* message;
    const char* failure;
  } cases[] = {
      {R"({"kind":"click"})", "no element id"},
      {R"({"kind":"click","id":9})", "the element is gone"},
      {R"({"kind":"click","id":2})", "the element has no accessibility node"},
      {R"({"kind":"click","id":3})", "the element is no longer in the page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { identify(f, c.message); }), c.failure) << c.message;
  }
  // The lookup runs in the script's own world.
  identify(f, R"({"id":4})");
  // A successful lookup of a named control sends four commands: evaluate, describe, partial tree,
  // full tree. The first is thus the fourth from the end. The raw string has the delimiter x
  // because its text contains a parenthesis followed by a quote.
  EXPECT_EQ(f.commands_sent().at(f.commands_sent().size() - 4),
            R"x(Runtime.evaluate {"contextId":3,"expression":"window.__norvaPick(4)"})x");
  // A failing DevTools call fails the lookup with its text; a node without a backend id too.
  f.fail("DOM.describeNode", "the target closed");
  EXPECT_EQ(failure_of([&] { identify(f, R"({"id":4})"); }), "the target closed");
  // The reply has a nodeId but no backendNodeId, and the first can't stand in for the second.
  f.answer("DOM.describeNode", R"({"node":{"nodeId":5}})");
  EXPECT_EQ(failure_of([&] { identify(f, R"({"id":4})"); }), "no backend node");
}

TEST(Recorder, IdentificationClimbsToTheControlAndCountsEqualOnes) {
  RecorderPage f;
  // A span inside a button: the text node is taken up to the button.
  f.elements[1] = {11, "[" + node(1, std::nullopt, "button", "  Save \n", 10) + "," +
                           node(2, 1, "generic", "", 11, true) + "]"};
  // A name of spaces only counts as no name, which the last check of this test relies on.
  f.control(2, "link", " ", 20);
  // Two buttons called Save, with backend ids 10 and 13. Positions count from zero in tree order,
  // so 10 is nth 0 and 13 is nth 1.
  f.tree("[" + ax_node("button", "Save", 10) + "," + ax_node("button", "Save", 13) + "]");
  // The message points at node 11, an ignored child, but the position is looked up with the
  // button's own id, 10. The button's name is trimmed before it is compared, so "  Save \n" equals
  // "Save".
  EXPECT_EQ(described(identify(f, R"({"id":1})")), "button \"Save\" nth 0 Ambiguous { count: 2 }");
  f.control(3, "button", "Save", 13);
  EXPECT_EQ(described(identify(f, R"({"id":3})")), "button \"Save\" nth 1 Ambiguous { count: 2 }");
  // A name shared by nodes of which none is the element: flagged, without a position.
  f.control(4, "button", "Save", 99);
  EXPECT_EQ(described(identify(f, R"({"id":4})")), "button \"Save\" Ambiguous { count: 2 }");
  // Without the whole tree, neither a position nor a flag.
  f.fail("Accessibility.getFullAXTree", "too big");
  // The same element gave nth 1 above. A failure of the full tree is not passed on: the step is
  // kept, only without the count.
  EXPECT_EQ(described(identify(f, R"({"id":3})")), "button \"Save\"");
  // No name: flagged at once, and the whole tree is not asked for.
  const size_t full_trees = f.count("Accessibility.getFullAXTree");
  // Equal names can't be counted without a name, so the expensive request is skipped, and the
  // unchanged command count proves it.
  EXPECT_EQ(described(identify(f, R"({"id":2})")), "link \"\" NoName");
  EXPECT_EQ(f.count("Accessibility.getFullAXTree"), full_trees);
}

// An explicit role beats the tag, as the div with role tab shows. Without one, the tag and the
// input type decide, and an input with no type is a textbox. A plain div gives nothing to go on,
// and a heading is known but is not a control.
TEST(Recorder, ThePageHintStandsInWhenTheLookupFails) {
  RecorderPage f;
  const struct {
    const char* hint;
    const char* result;
  } cases[] = {
      {R"({"tag":"button","text":"  Pay   now "})", "button \"Pay now\""},
      {R"({"tag":"select","text":"Term"})", "combobox \"Term\""},
      {R"({"tag":"a","text":""})", "link \"\" NoName"},
      {R"({"tag":"input","type":"submit","text":"Send"})", "button \"Send\""},
      {R"({"tag":"input","type":"reset","text":"Clear"})", "button \"Clear\""},
      {R"({"tag":"input","type":"button","text":"Go"})", "button \"Go\""},
      {R"({"tag":"input","type":"email","text":"Email"})", "textbox \"Email\""},
      {R"({"tag":"input","text":"Name"})", "textbox \"Name\""},
      {R"({"tag":"textarea","text":"Note"})", "textbox \"Note\""},
      {R"({"tag":"div","role":"tab","text":"Loans"})", "tab \"Loans\""},
      {R"({"tag":"div","text":"Loans"})", "could not tell what was clicked"},
      {R"({"text":"Loans"})", "could not tell what was clicked"},
      {R"({"tag":"h2","role":"heading","text":"Rates"})",
       "heading is not a control, so the click is not a step"},
  };
  for (const auto& c : cases) {
    // Id 9 is not in the elements map, so the real lookup fails for every row and the hint is all
    // that is left. The doubled braces are fmt's way of writing one.
    const std::string message = fmt::format(R"({{"kind":"click","id":9,"hint":{}}})", c.hint);
    std::string result;
    try {
      result = described(run(classify_recorded_control(3, *f.session, parsed(message))));
    } catch (const std::exception& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.result) << c.hint;
  }
}

// Posts a whole session of messages and checks how they fold together: twelve messages and one
// press_target note end up as eight steps.
TEST(Recorder, MessagesBecomeSteps) {
  RecorderPage f;
  f.control(1, "button", "Save", 10);
  f.control(2, "textbox", "Email", 20);
  f.control(3, "combobox", "Color", 30);
  f.control(4, "option", "Blue", 40);
  f.control(5, "textbox", "Password", 50);
  f.control(6, "combobox", "Term", 60);
  f.control(7, "textbox", "Note", 70);
  f.start();
  // Sent ahead of the click, so the recorder can identify the element while it is still in the
  // page. It makes no step itself.
  f.message(R"({"kind":"press_target","id":1})");
  f.message(R"({"kind":"click","id":1})");
  f.message(R"({"kind":"fill","id":2,"value":"a@b"})");
  f.message(R"({"kind":"fill","id":2,"value":"a@b.example"})");  // the same field again
  f.message(R"({"kind":"press","key":"Enter"})");
  // The same field, but the last step is now a key press. Overwriting the earlier fill would
  // change the order of what happened, so this becomes a step of its own.
  f.message(R"({"kind":"fill","id":2,"value":"c@d.example"})");  // again after another step
  // Recorded as a click at first. The option click that follows turns the pair into one select on
  // Color with the option Blue.
  f.message(R"({"kind":"click","id":3})");
  f.message(R"({"kind":"click","id":4})");  // the custom drop-down's option
  // The message carries no value at all. The step is a fill with an empty value and the
  // NeedsSecret flag.
  f.message(R"({"kind":"secret","id":5})");
  f.message(R"({"kind":"select","id":6,"option":"60 months"})");
  // Id 8 has no element, so the hint decides, and it names a heading. That gives a notice and no
  // step.
  f.message(R"({"kind":"click","id":8,"hint":{"tag":"h2","role":"heading","text":"Rates"}})");
  f.message(R"({"kind":"unknown","id":7})");
  // Messages are handled in order, so the eighth step can only appear once everything before it is
  // done. The wait below depends on this being last.
  f.message(R"({"kind":"press","key":"Escape"})");
  f.until([](const RecorderState& s) { return s.steps.size() == 8; });
  EXPECT_EQ(
      f.steps(),
      (std::vector<std::string>{
          R"({"kind":"click","target":{"role":"button","name":"Save"}})",
          R"({"kind":"fill","target":{"role":"textbox","name":"Email"},"value":"a@b.example"})",
          R"({"kind":"press","key":"Enter"})",
          R"({"kind":"fill","target":{"role":"textbox","name":"Email"},"value":"c@d.example"})",
          R"({"kind":"select","target":{"role":"combobox","name":"Color"},"option":"Blue"})",
          R"({"kind":"fill","target":{"role":"textbox","name":"Password"},"value":""} NeedsSecret)",
          R"({"kind":"select","target":{"role":"combobox","name":"Term"},"option":"60 months"})",
          R"({"kind":"press","key":"Escape"})",
      }));
  // The unknown kind and the Escape press came after the heading click, and neither replaced its
  // notice.
  EXPECT_EQ(lock_recording_state(*f.recording)->notice,
            "heading is not a control, so the click is not a step");
  // A payload that is not JSON makes no step; the parser's message is the notice.
  f.message("{\"kind\":");
  f.until([](const RecorderState& s) {
    return s.notice != std::optional<std::string>(
                           "heading is not a control, so the "
                           "click is not a step");
  });
  // The wording comes from the JSON parser, so only its presence is checked.
  EXPECT_FALSE(lock_recording_state(*f.recording)->notice->empty());
  EXPECT_EQ(f.steps().size(), 8u);
  // Another binding's calls and other events are not the recorder's.
  f.event("Runtime.bindingCalled",
          R"({"name":"other","payload":"{\"kind\":\"press\",\"key\":\"Enter\"}"})");
  // The call before this one held an equally valid key press and differed in its binding name.
  // This one uses the recorder's own name and makes the ninth step.
  f.message(R"({"kind":"press","key":"Enter"})");
  f.until([](const RecorderState& s) { return s.steps.size() == 9; });
}

// Builds a received file from text. The bytes are copied without a terminating zero, so the
// content is exactly what the view covers.
DownloadedFile received_file(std::string_view mime, std::string_view bytes) {
  return DownloadedFile{std::vector<uint8_t>(bytes.begin(), bytes.end()), std::string(mime), "f",
                        std::nullopt};
}

TEST(Recorder, DownloadsReplaceTheClickThatStartedThem) {
  RecorderPage f;
  f.control(1, "link", "Statement", 10);
  f.control(2, "textbox", "Email", 20);
  f.start();
  // The click's message and the file arrive together: the message is handled first, so the
  // file finds its click. A PDF by its bytes is a PDF whatever the host called it.
  f.message(R"({"kind":"click","id":1})");
  f.opened.link->post(
      page_event::DownloadArrived{received_file("application/octet-stream", "%PDF-1.7")});
  // The click is stored first and then replaced in place, so the wait is for the type of the last
  // step, not for a count. The emptiness test has to come before back().
  f.until([](const RecorderState& s) {
    return !s.steps.empty() && std::holds_alternative<ba::Download>(s.steps.back().action);
  });
  // The type comes from the leading %PDF bytes and not from the host's octet-stream. The size
  // limit is the default of 50 * 1024 * 1024 bytes.
  EXPECT_EQ(
      f.steps().back(),
      R"({"kind":"download","click":{"role":"link","name":"Statement"},"expect_mime":"application/pdf","max_bytes":52428800})");
  // The host's notice names the step that was last when the download began.
  f.message(R"({"kind":"click","id":1})");
  // Marks the click, which is last at this moment, as the one that belongs to the download.
  // Without it the fill sent next would be the last step when the file arrives.
  f.opened.link->post(page_event::Cdp{"Norva.downloadStarted", Value::object()});
  f.message(R"({"kind":"fill","id":2,"value":"x"})");
  f.opened.link->post(page_event::DownloadArrived{received_file("text/csv", "a,b")});
  // The list is now the first download, the second click turned into a download, and the fill.
  // Index 1 shows that the click was replaced where it stood.
  f.until([](const RecorderState& s) {
    return s.steps.size() == 3 && std::holds_alternative<ba::Download>(s.steps[1].action);
  });
  EXPECT_EQ(
      f.steps()[1],
      R"({"kind":"download","click":{"role":"link","name":"Statement"},"expect_mime":"text/csv","max_bytes":52428800})");
  // After a Fill, with nothing pending, there is no click to attach to.
  f.opened.link->post(page_event::DownloadArrived{received_file("text/csv", "a,b")});
  // No notice has been set so far in this test, so the first one to appear is the one wanted.
  f.until([](const RecorderState& s) { return s.notice.has_value(); });
  EXPECT_EQ(lock_recording_state(*f.recording)->notice,
            "a download started without a click to attach it to");
  // The event holds either a file or a text saying why it was refused. The text is put into the
  // notice, and the steps stay as they are.
  f.opened.link->post(page_event::DownloadArrived{std::string("no download was expected")});
  f.until([](const RecorderState& s) {
    return s.notice ==
           std::optional<std::string>("a download was refused: no download was expected");
  });
  EXPECT_EQ(f.steps().size(), 3u);
  // Each handled download arms the next one.
  f.until([&](const RecorderState&) {
    size_t armed = 0;
    for (const std::string& op : f.host->ops()) armed += op == "armDownload" ? 1 : 0;
    // Four DownloadArrived events were posted, and each must arm the host again, including the one
    // without a click and the refused one. Otherwise a single failure would end downloads for the
    // rest of the recording.
    return armed == 4;
  });
}

TEST(Recorder, BlockedNavigationsAskOneHostAtATime) {
  RecorderPage f;
  auto blocked = [&](std::string url) {
    f.opened.link->post(page_event::Blocked{std::move(url), "not in DOMAINS", true});
  };
  blocked("https://bank.example/again");  // allowed by now: dropped
  blocked("https://Portal.Example/in");
  blocked("https://other.example/x");
  // Started only after all three navigations are posted, so the loop finds them waiting together
  // and has to choose which to ask about.
  f.start();
  f.until([](const RecorderState& s) { return s.pending_domain.has_value(); });
  {
    // The lock is held for this block only. It must be released before the next wait, which takes
    // the same lock.
    RecordingStateLock state = lock_recording_state(*f.recording);
    // The host is lower-cased for the question, while the URL keeps the spelling it arrived with.
    EXPECT_EQ(state->pending_domain, "portal.example");
    EXPECT_EQ(state->pending_url, "https://Portal.Example/in");
    // The next one waits while the question is open.
    EXPECT_EQ(lock_session_state(*f.session)->recent_blocked_navigations,
              std::deque<std::string>{"https://other.example/x"});
    // Clearing both fields is what answering the question looks like to the loop, which may then
    // ask about the next host.
    state->pending_domain.reset();
    state->pending_url.reset();
  }
  // The field was emptied just above, so a value here can only be the next question.
  f.until([](const RecorderState& s) { return s.pending_domain.has_value(); });
  EXPECT_EQ(lock_recording_state(*f.recording)->pending_domain, "other.example");
}

TEST(Recorder, AnApprovedHostJoinsOnceInItsPlainForm) {
  RecorderPage f;
  // Upper case and trailing dots are removed before the host is stored, so the second approval
  // matches it and adds nothing. Without that the list would hold one site twice.
  approve_domain(f.recording->policy(), "Portal.Example..");
  approve_domain(f.recording->policy(), "portal.example");
  EXPECT_EQ(allowed_hosts(f.recording->policy()),
            (std::vector<std::string>{"bank.example", "portal.example"}));
  // The port is dropped as well as the upper case, since rules are kept per host. Text that isn't
  // a URL gives no host rather than an error.
  EXPECT_EQ(start_url_host("https://Portal.Example:8443/a"), "portal.example");
  EXPECT_EQ(start_url_host("not a url"), std::nullopt);
}

TEST(Recorder, PressedElementsAreForgottenPast64) {
  RecorderPage f;
  // All 66 elements exist before the task starts, with backend ids 101 to 166, so each press can
  // be identified.
  for (uint64_t id = 1; id <= 66; ++id) f.control(id, "button", fmt::format("B{}", id), 100 + id);
  f.start();
  for (uint64_t id = 1; id <= 65; ++id)
    f.message(fmt::format(R"({{"kind":"press_target","id":{}}})", id));
  // The size is checked before a new entry is stored, so 65 entries fit: the 65th press finds 64,
  // which is not past the limit. Waiting here also matters for the next wait, because a size of 1
  // would already be true after the very first press.
  f.until([](const RecorderState& s) { return s.pressed_elements.size() == 65; });
  f.message(R"({"kind":"press_target","id":66})");
  // The 66th press finds 65 entries, clears the map and then stores itself, which leaves one.
  f.until([](const RecorderState& s) { return s.pressed_elements.size() == 1; });
  // The click takes its element from the map without a lookup.
  const size_t lookups = f.count("Runtime.evaluate");
  f.message(R"({"kind":"click","id":66})");
  f.until([](const RecorderState& s) { return s.steps.size() == 1; });
  // An equal count proves that the click used the stored element, and the check after it that a
  // click also takes its entry out of the map.
  EXPECT_EQ(f.count("Runtime.evaluate"), lookups);
  EXPECT_TRUE(lock_recording_state(*f.recording)->pressed_elements.empty());
}

TEST(Recorder, AClosedBrowserEndsTheLoop) {
  RecorderPage f;
  f.start();
  f.opened.link->post(page_event::Closed{"the page went away"});
  // Ending is visible as the recording flag going false. The notice then carries the browser's own
  // reason after a fixed beginning.
  f.until([](const RecorderState& s) { return !s.recording; });
  EXPECT_EQ(lock_recording_state(*f.recording)->notice,
            "the recording browser closed: the page went away");
}

TEST(Recorder, ReRecordingChecksItsStepsAndReplaysThem) {
  RecorderPage f;
  auto open_step = [](std::string url) {
    return RecordedStep{ba::Open{std::move(url)}, {}, {}, {}};
  };
  // Has a recorded value and is tied to the input "email". The recorded value is no substitute:
  // replaying asks for the input in the values passed in.
  RecordedStep fill{ba::Fill{{"textbox", "Email", {}}, "recorded@bank.example"}, {}, "email", {}};
  // Runs one attempt and returns its error text. Each call has its own id, and the policy allows
  // bank.example only, which the last case depends on.
  auto rerecord = [&](std::vector<RecordedStep> steps, RecordingValues values, const char* id) {
    return failure_of([&] {
      run(rerecord_from_step(std::move(steps), {}, {}, f.open(id).session,
                             f.policy({"bank.example"}), std::move(values)));
    });
  };
  // Taken before the first attempt, so that the comparison after it shows the refusal came before
  // the host was asked for anything.
  const size_t before = f.host->ops().size();
  EXPECT_EQ(rerecord({RecordedStep{ba::Click{{"button", "Go", {}}}, {}, {}, {}}}, {}, "r1"),
            "re-recording must keep the first step, which opens the page");
  EXPECT_EQ(f.host->ops().size(), before);  // nothing opened
  f.answer("Page.navigate", R"({"frameId":"F1"})");
  // A value is supplied, but under another name, so "email" still counts as missing. The next case
  // has the right name with a number, and an input must be a string.
  EXPECT_EQ(rerecord({open_step("https://bank.example/"), fill}, {{"other", Value("x")}}, "r2"),
            "re-recording needs a value for the input email");
  EXPECT_EQ(rerecord({open_step("https://bank.example/"), fill}, {{"email", Value(3)}}, "r3"),
            "re-recording needs a value for the input email");
  // The replay obeys the same domain rule as a recipe. The message names the step that failed,
  // counted from one, and then gives the underlying reason.
  EXPECT_EQ(rerecord({open_step("https://evil.example/")}, {}, "r4"),
            "could not replay step 1 to get back to this point: refused to open "
            "https://evil.example/: evil.example is not in this recipe's DOMAINS");
}

}  // namespace
}  // namespace norva::browser::recorder_tests
