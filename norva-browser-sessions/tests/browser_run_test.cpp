// Browser-driven recipe runs over the scripted host with a recording run host: the records, the
// artifacts and their references, the step rows and the run log; then the host's browser page
// on a kit with the opener installed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-browser-sessions/src/runs/browser_run.hpp"
#include "norva-browser-sessions/src/runs/page_opener.hpp"
#include "norva-browser-sessions/src/runs/run_records.hpp"
#include "norva-browser-sessions/src/state.hpp"
#include "norva-browser-sessions/testing/test_state.hpp"
#include "norva-browser/tests/page_fixture.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"

namespace norva::browser_sessions {
namespace {

using namespace browser::test_support;
namespace act = browser::browser_action;
using browser::BrowserStep;
using browser::Locator;

// Every host call, as a line; artifacts keep their content.
class RecordingRunHost final : public RunHost {
 public:
  // Owns copies of its content and references, so a test can compare them after the run has gone
  // on.
  struct Artifact {
    std::string type;
    std::string content;
    chat::ArtifactRefs refs;
  };

  // Ids count the stored artifacts from 1: the first is a1, and the element at index 3 is a4. The
  // tests below rely on this when they compare ids inside the records.
  std::string create_artifact(const std::string& notebook, std::string type, std::string,
                              chat::Bytes content, chat::ArtifactRefs refs) override {
    // Thrown before anything is recorded, so a failed write uses up no id and leaves no line in
    // calls.
    if (type == failing_type) throw std::runtime_error("disk full");
    artifacts.push_back({type, std::string(content.begin(), content.end()), refs});
    calls.push_back(fmt::format("artifact {} {}", notebook, type));
    return fmt::format("a{}", artifacts.size());
  }
  // Stores nothing but its line; the source text in brackets shows what the run says about where
  // the file came from.
  browser::StagedSource auto_process(const std::string& notebook, std::string name,
                                     std::string media_type, std::vector<uint8_t> bytes,
                                     std::string source) override {
    calls.push_back(
        fmt::format("stage {} {} {} {} [{}]", notebook, name, media_type, bytes.size(), source));
    // Fixed ids, which the tests look for again in the step's outcome and in the run log.
    return {"f1", {"d1", "d2"}};
  }
  // The name expected as reviewed_by in the references of a review's capture.
  std::optional<std::string> os_user() override { return "jroe"; }
  void start_step(const std::string&, const std::string& run, const std::string& step) override {
    calls.push_back(fmt::format("start {} {}", run, step));
  }
  void complete_step(const std::string&, const std::string& run, const std::string& step) override {
    calls.push_back(fmt::format("complete {} {}", run, step));
  }
  void fail_step(const std::string&, const std::string& run, const std::string& step,
                 const std::string& error) override {
    calls.push_back(fmt::format("fail {} {}: {}", run, step, error));
  }
  // A group as braces around its calls; one that cannot begin, or whose commit fails (what it
  // wrote is dropped again), as `group_failure` says.
  enum class GroupFailure { None, Begin, Commit };
  void write_together(const std::string& notebook, const std::function<void()>& body) override {
    // Thrown before the body runs, so a group that cannot begin leaves no trace, not even its
    // opening brace.
    if (group_failure == GroupFailure::Begin) throw std::runtime_error("database is locked");
    // Remembered before the opening line is added, so that a failed commit can cut both lists back
    // to this point.
    const size_t artifacts_before = artifacts.size();
    const size_t calls_before = calls.size();
    calls.push_back(fmt::format("together {} {{", notebook));
    body();
    if (group_failure == GroupFailure::Commit) {
      // Takes back the whole group, its opening line included. What came before it, such as the
      // step's start line, stays. The ids given inside the group are free again and the next
      // artifact reuses them.
      artifacts.resize(artifacts_before);
      calls.resize(calls_before);
      throw std::runtime_error("disk I/O error");
    }
    calls.push_back("}");
  }

  // Gives the first artifact of the type, or null. The pointer goes into the vector, so it holds
  // only until the next artifact is stored.
  const Artifact* find(std::string_view type) const {
    for (const Artifact& a : artifacts) {
      if (a.type == type) return &a;
    }
    return nullptr;
  }

  // create_artifact throws for artifacts of this type.
  std::string failing_type;
  GroupFailure group_failure = GroupFailure::None;
  std::vector<Artifact> artifacts;
  std::vector<std::string> calls;
};

// A page with one recipe run over it. The run host is declared before the run, so it exists when
// the run is constructed with it.
struct RunFixture : PageFixture {
  // Pass std::nullopt for a run without a run id. The short waits keep steps that find no element,
  // or that wait for the page to settle, from slowing the tests.
  explicit RunFixture(std::optional<std::string> run_id = "r1")
      : PageFixture({.element_wait = 300ms, .settle = 10ms}),
        run_host(std::make_shared<RecordingRunHost>()),
        run("nb", {"bank.example"}, std::move(run_id), run_host, session) {
    host->on("close", browser::testing::ScriptedHost::ok());
    tree("[" + ax_node("button", "Save", 3) + "]");
    // A square from (0,0) to (10,10) for any element asked about.
    answer("DOM.getContentQuads", R"({"quads":[[0,0,10,0,10,10,0,10]]})");
    // The node found at a point is 3, the same number the Save button has in the tree above. Trees
    // in later tests give the element they act on this number too.
    answer("DOM.getNodeForLocation", R"({"backendNodeId":3})");
    answer("Page.captureScreenshot", R"({"data":"iVBORw=="})");
    // The address that the records show as url, urlBefore and urlAfter, and that the page
    // snapshots contain.
    lock_session_state(*session)->current_url = "https://bank.example/form";
  }
  // Runs one action and gives its outcome, or the failure's whole chain after "error: ", as one
  // text to compare.
  std::string step(std::string label, browser::BrowserAction action,
                   std::optional<uint32_t> line = std::nullopt) {
    try {
      // The index is raised before the run, so steps count from 1, and a step that is refused uses
      // up its number as well.
      const browser::BrowserOutcome outcome =
          run.run_step(BrowserStep{std::move(label), ++index, line, std::move(action)}, {});
      return browser::browser_outcome_debug(outcome);
    } catch (const std::exception& e) {
      return "error: " + chain_text(e);
    }
  }
  // The log is written when the run finishes; before that this gives a null value.
  json::Value run_log() {
    const RecordingRunHost::Artifact* log = run_host->find("browser-run-log");
    return log ? parsed(log->content) : json::Value();
  }

  uint32_t index = 0;
  std::shared_ptr<RecordingRunHost> run_host;
  RecipeBrowserRun run;
};

// Joins the pairs in their stored order, with repeated keys kept. Values are not quoted, so
// "name=save page snapshot run_id=r1" holds two pairs, the first with spaces in its value.
std::string refs_text(const chat::ArtifactRefs& refs) {
  std::string out;
  for (const auto& [key, value] : refs)
    out += fmt::format("{}{}={}", out.empty() ? "" : " ", key, value);
  return out;
}

TEST(BrowserRunRecords, MaskTypedValuesAndWriteMembersInByteOrder) {
  struct Case {
    browser::BrowserAction action;
    const char* json;
  };
  // A value that is not empty becomes the same three dots whatever its length, so "1" and "123-45"
  // look alike, while an empty one stays empty and shows that nothing was typed. Members that are
  // not set are left out, but an nth of 0 is written: it is a choice, not a missing value.
  const Case cases[] = {
      {act::Fill{{"textbox", "SSN", {}}, "123-45"},
       R"({"kind":"fill","target":{"name":"SSN","role":"textbox"},"value":"•••"})"},
      {act::Fill{{"textbox", "SSN", 0}, ""},
       R"({"kind":"fill","target":{"name":"SSN","nth":0,"role":"textbox"},"value":""})"},
      {act::Select{{"combobox", "State", {}}, "Ohio"},
       R"({"kind":"select","option":"•••","target":{"name":"State","role":"combobox"}})"},
      {act::HandOff{"Sign in",
                    {{{"textbox", "User", {}}, "User", "jane"},
                     {{"textbox", "Code", {}}, "Code", ""},
                     {{"textbox", "PIN", {}}, "PIN", "1"}}},
       R"({"fields":[{"label":"User","target":{"name":"User","role":"textbox"},"value":"•••"},{"label":"Code","target":{"name":"Code","role":"textbox"},"value":""},{"label":"PIN","target":{"name":"PIN","role":"textbox"},"value":"•••"}],"kind":"hand_off","prompt":"Sign in"})"},
      {act::Text{{"text", "Balance", {}}, false},
       R"({"kind":"text","target":{"name":"Balance","role":"text"}})"},
      {act::Review{"Check", std::nullopt, false}, R"({"kind":"review","title":"Check"})"},
      {act::Download{{"link", "CSV", {}}, "text/csv", 10},
       R"({"click":{"name":"CSV","role":"link"},"expect_mime":"text/csv","kind":"download","max_bytes":10})"},
      {act::Goto{"https://bank.example/?q=1"},
       R"({"kind":"goto","url":"https://bank.example/?q=1"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_string(masked_action_json(c.action)), c.json);
  // The sorted form keeps the typed value as it is; only the masked form hides it.
  EXPECT_EQ(json::to_string(sorted_action_json(act::Fill{{"textbox", "SSN", {}}, "12"})),
            R"({"kind":"fill","target":{"name":"SSN","role":"textbox"},"value":"12"})");

  // Exactly the longest value allowed. With 50 fields of this length both limits are met and still
  // pass; one field more, or one character more in a single field, is refused.
  const std::string longest(10000, 'x');
  const std::vector<browser::HandOffField> fifty(50, {{"textbox", "F", {}}, "F", longest});
  std::vector<browser::HandOffField> fifty_one = fifty;
  fifty_one.push_back(fifty.front());
  std::vector<browser::HandOffField> one_long = fifty;
  // Only the eighth field is over, by one character, so each field has to be measured and not just
  // the first or the sum.
  one_long[7].value += "x";
  EXPECT_EQ(check_hand_off_sizes(act::HandOff{"p", fifty}), std::nullopt);
  EXPECT_EQ(check_hand_off_sizes(act::HandOff{"p", fifty_one}),
            "hand-off fields are too many or too long");
  EXPECT_EQ(check_hand_off_sizes(act::HandOff{"p", one_long}),
            "hand-off fields are too many or too long");
  EXPECT_EQ(check_hand_off_sizes(act::Fill{{"textbox", "F", {}}, longest}), std::nullopt);
  EXPECT_EQ(check_hand_off_sizes(act::Fill{{"textbox", "F", {}}, longest + "x"}),
            "fill value is too long");
  // The size check looks at typed values only; a long address is not its concern.
  EXPECT_EQ(check_hand_off_sizes(act::Goto{std::string(20000, 'a')}), std::nullopt);
}

TEST(BrowserRunRecords, PicksEarlierGoodSnapshotsOfTheStepFromOtherRuns) {
  auto candidate = [](std::string id, chat::ArtifactRefs refs) {
    chat::ArtifactEntry entry;
    entry.id = std::move(id);
    return ListedArtifact{std::move(entry), std::move(refs)};
  };
  // Only two of these are kept. The status must be exactly "ok", so other case or a trailing space
  // rules an entry out, and so does the current run r9. An entry without a run id counts as from
  // another run. Where a key is repeated its first pair decides: first-pair reads as ok from r1,
  // status-first-failed as failed.
  const std::vector<ListedArtifact> kept = earlier_good_snapshots(
      {candidate("upper", {{"step_id", "pay"}, {"step_status", "OK"}}),
       candidate("space", {{"step_id", "pay"}, {"step_status", "ok "}}),
       candidate("same-run", {{"step_id", "pay"}, {"step_status", "ok"}, {"run_id", "r9"}}),
       candidate("no-run", {{"step_id", "pay"}, {"step_status", "ok"}}),
       candidate("other-step", {{"step_id", "pay2"}, {"step_status", "ok"}}),
       candidate("first-pair", {{"step_id", "pay"},
                                {"step_status", "ok"},
                                {"step_status", "failed"},
                                {"run_id", "r1"},
                                {"run_id", "r9"}}),
       candidate("status-first-failed",
                 {{"step_id", "pay"}, {"step_status", "failed"}, {"step_status", "ok"}})},
      "pay", "r9");
  std::vector<std::string> ids;
  for (const ListedArtifact& c : kept) ids.push_back(c.first.id);
  // The kept entries stay in the order they came in.
  EXPECT_EQ(ids, (std::vector<std::string>{"no-run", "first-pair"}));
  EXPECT_TRUE(earlier_good_snapshots({}, "pay", "r9").empty());
  EXPECT_EQ(first_ref({{"run_id", "1"}, {"run_id", "2"}}, "run_id"), "1");
  // Reference keys are compared with their case.
  EXPECT_EQ(first_ref({{"Run_id", "1"}}, "run_id"), std::nullopt);
}

TEST(RecipeBrowserRun, RecordsEachStepWithItsEvidenceArtifactsAndRows) {
  RunFixture f;
  EXPECT_EQ(f.step("save", act::Click{{"button", "Save", {}}}, 12), "Done");
  // A second Save button makes the locator ambiguous, so the next step fails before it can act.
  f.tree("[" + ax_node("button", "Save", 3) + "," + ax_node("button", "Save", 4) + "]");
  const std::string ambiguous =
      R"(2 elements have role "button" and name "Save"; add nth= to pick one)";
  EXPECT_EQ(f.step("again", act::Fill{{"button", "Save", {}}, "secret"}), "error: " + ambiguous);
  // The first argument is what the run log reports as failed.
  f.run.finish_run(true, {});

  // Each step's end (its evidence, its failure record, its row's end) is written together.
  EXPECT_EQ(f.run_host->calls,
            (std::vector<std::string>{
                "start r1 save", "together nb {", "artifact nb browser-step-screenshot",
                "artifact nb browser-step-snapshot", "complete r1 save", "}", "start r1 again",
                "together nb {", "artifact nb browser-step-screenshot",
                "artifact nb browser-step-snapshot", "artifact nb browser-failure",
                "fail r1 again: " + ambiguous, "}", "artifact nb browser-run-log"}));
  // The vector counts from 0 and the ids from 1. So a[0] and a[1] are the first step's evidence,
  // a[2] and a[3] the second's (ids a3 and a4), a[4] is the failure record and a[5] the run log.
  const auto& a = f.run_host->artifacts;
  EXPECT_EQ(
      refs_text(a[0].refs),
      "step_id=save step_index=1 display=hidden name=save screenshot run_id=r1 step_status=ok");
  EXPECT_EQ(refs_text(a[1].refs),
            "step_id=save step_index=1 display=hidden name=save page "
            "snapshot run_id=r1 step_status=ok");
  // The snapshot keeps an element's depth, name and role but not its node number.
  EXPECT_EQ(
      a[1].content,
      R"({"nodes":[{"d":0,"name":"Save","role":"button"}],"truncated":false,"url":"https://bank.example/form"})");
  EXPECT_EQ(refs_text(a[3].refs),
            "step_id=again step_index=2 display=hidden name=again page "
            "snapshot run_id=r1 step_status=failed");
  // The failure record has no step_status, unlike the screenshot and snapshot of the same step.
  EXPECT_EQ(refs_text(a[4].refs),
            "step_id=again step_index=2 display=hidden name=again failure run_id=r1");
  // The literal already ends with the message's opening quote, so substr(1) drops the one that
  // to_string puts in front; the escaped quotes inside and the closing one come from to_string.
  // The typed "secret" must appear only as dots.
  EXPECT_EQ(
      a[4].content,
      R"({"action":{"kind":"fill","target":{"name":"Save","role":"button"},"value":"•••"},"index":2,"kind":"ambiguous","line":null,"message":")" +
          json::to_string(json::Value(ambiguous)).substr(1) +
          R"(,"screenshotArtifactId":"a3","snapshotArtifactId":"a4","stepId":"again","url":"https://bank.example/form"})");
  EXPECT_EQ(refs_text(a[5].refs), "display=hidden name=browser run log run_id=r1");

  json::Value log = f.run_log();
  EXPECT_EQ(json::to_string(*log.find("domains")), R"(["bank.example"])");
  EXPECT_EQ(log.find("failed")->as_bool(), true);
  json::Array& steps = *log.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 2u);
  // The exact members of a good step without a file, and of a failed one.
  std::vector<std::string> keys;
  // Collected in stored order, so this checks the byte order of the members as well as their
  // names. There is no error and no file member.
  for (const json::Member& m : *steps[0].as_object()) keys.push_back(m.first.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "blocked", "durationMs", "index", "line",
                                            "screenshotArtifactId", "snapshotArtifactId", "status",
                                            "step", "urlAfter", "urlBefore"}));
  EXPECT_EQ(steps[0].find("line")->as_u64(), 12u);
  // The time a step took differs from run to run, so it is removed before the exact comparison.
  steps[1].as_object()->erase("durationMs");
  EXPECT_EQ(
      json::to_string(steps[1]),
      R"({"action":{"kind":"fill","target":{"name":"Save","role":"button"},"value":"•••"},"blocked":[],"error":")" +
          json::to_string(json::Value(ambiguous)).substr(1) +
          R"(,"index":2,"line":null,"screenshotArtifactId":"a3","snapshotArtifactId":"a4","status":"failed","step":"again","urlAfter":"https://bank.example/form","urlBefore":"https://bank.example/form"})");
  // Finishing the run has closed the page at the host, and nothing was sent after that.
  EXPECT_EQ(f.host->ops().back(), "close");
}

TEST(RecipeBrowserRun, RunsWithoutRunIdAndKeepsGoingWhenEvidenceIsLost) {
  RunFixture f(std::nullopt);
  // Sizes refused before anything: no record at all.
  EXPECT_EQ(f.step("big", act::Fill{{"textbox", "F", {}}, std::string(10001, 'x')}),
            "error: fill value is too long");
  // The refused step, one character over the limit of 10000, reached neither the run host nor the
  // page.
  EXPECT_TRUE(f.run_host->calls.empty());
  EXPECT_TRUE(f.commands_sent().empty());
  // A screenshot artifact that cannot be stored leaves null in the records.
  f.run_host->failing_type = "browser-step-screenshot";
  f.answer("Runtime.evaluate", R"({"result":{"value":"Hello"}})");
  EXPECT_EQ(f.step("read", act::PageText{}), R"(Text("Hello"))");
  // The same action fails this time, so the missing screenshot is checked in a failure record as
  // well as in the log.
  f.fail("Runtime.evaluate", "target gone");
  EXPECT_EQ(f.step("read", act::PageText{}), "error: target gone");
  f.run_host->failing_type.clear();
  // A download is staged under its checked name with its digest; the run part is "-".
  f.tree("[" + ax_node("link", "CSV", 3) + "]");
  // Stands in for the browser's side of a download: clicking the link makes the file arrive as an
  // event of the session.
  f.on("Input.dispatchMouseEvent", [&](const json::Value& p) {
    // Posted at the release only, the end of the click, so that one click gives one file. The
    // other mouse events just get an empty answer.
    if (p.find("type")->as_string()->view() == "mouseReleased") {
      f.opened.link->post(browser::page_event::DownloadArrived{browser::DownloadedFile{
          {'a', ',', 'b'}, "text/csv", "../rates.csv", "https://bank.example/rates"}});
    }
    return browser::HostAnswer::value(json::Value::object());
  });
  // The name offered was "../rates.csv"; the path in front is gone in the outcome and in the
  // staging line. The size is 3 for the bytes "a,b", well under the limit of 100.
  EXPECT_EQ(
      f.step("csv", act::Download{{"link", "CSV", {}}, "text/csv", 100}),
      R"(Download { staged: StagedSource { file_id: "f1", document_ids: ["d1", "d2"] }, file_name: "rates.csv", size_bytes: 3, sha256: "1eb7c54d52831bbfe8942af0b1c56b7409523a59ed6ca99c1174fef7eb32c1b5" })");
  f.run.finish_run(false, {});

  for (const auto& artifact : f.run_host->artifacts) {
    // Without a run id the reference is left out altogether, not written with an empty value.
    for (const auto& [key, value] : artifact.refs) EXPECT_NE(key, "run_id") << artifact.type;
  }
  EXPECT_EQ(f.run_host->artifacts.front().refs.size(), 5u);  // four step references, step_status
  // One entry: the two literals have no comma between them and join into a single expected line.
  const std::vector<std::string> stage = {
      "stage nb rates.csv text/csv 3 [rpa:run=-/step=csv from "
      "https://bank.example/rates]"};
  EXPECT_NE(std::find(f.run_host->calls.begin(), f.run_host->calls.end(), stage[0]),
            f.run_host->calls.end());
  // The download's end is not written together (its staging writes through connections of its
  // own): the two page-text steps' ends are.
  EXPECT_EQ(std::count(f.run_host->calls.begin(), f.run_host->calls.end(), "together nb {"), 2);
  json::Value log = f.run_log();
  EXPECT_TRUE(log.find("runId")->is_null());
  const json::Array& steps = *log.find("steps")->as_array();
  // Three steps and not four: the one refused for its size has no entry.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(steps[0].find("screenshotArtifactId")->is_null());
  EXPECT_TRUE(steps[1].find("screenshotArtifactId")->is_null());
  const RecordingRunHost::Artifact* failure = f.run_host->find("browser-failure");
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(parsed(failure->content).find("screenshotArtifactId")->is_null());
  // Both document ids from staging are carried into the log, together with the checked name, the
  // digest and the size.
  EXPECT_EQ(
      json::to_string(*steps[2].find("file")),
      R"({"documentIds":["d1","d2"],"fileId":"f1","name":"rates.csv","sha256":"1eb7c54d52831bbfe8942af0b1c56b7409523a59ed6ca99c1174fef7eb32c1b5","sizeBytes":3})");
}

TEST(RecipeBrowserRun, PanelsGiveTheirOwnResults) {
  RunFixture f;
  // The picture to be read and the box for the answer, both found by role and name as the step's
  // two locators.
  f.tree("[" + ax_node("img", "Code", 2) + "," + ax_node("textbox", "Answer", 3) + "]");
  f.host->on("ask",
             browser::testing::ScriptedHost::ok(parsed(R"({"choice":"submit","value":"X7"})")));
  EXPECT_EQ(
      f.step("ask", act::AskPerson{"Type it", {"img", "Code", {}}, {"textbox", "Answer", {}}}),
      "Done");
  // The outcome is a plain Done, so the text the person typed is not handed back to the recipe.
  EXPECT_EQ(f.run_host->artifacts.size(), 1u);  // no screenshot, the snapshot only
  EXPECT_EQ(f.run_host->artifacts[0].type, "browser-step-snapshot");

  f.host->on("review",
             browser::testing::ScriptedHost::ok(parsed(R"({"choice":"accept","note":" ok "})")));
  // The ask stored a1 and this review stored two artifacts before its capture, which makes the
  // capture a4. The note loses the spaces around it.
  EXPECT_EQ(f.step("look", act::Review{"Check", std::nullopt, false}),
            R"(Review { decision: Accept, note: "ok", capture_artifact_id: Some("a4") })");
  EXPECT_EQ(refs_text(f.run_host->artifacts.back().refs),
            "step_id=look step_index=2 display=hidden name=look review capture run_id=r1 "
            "decision=accept note=ok reviewed_by=jroe");
  f.host->on("review",
             browser::testing::ScriptedHost::ok(parsed(R"({"choice":"skip","note":" later "})")));
  // Skip is an ordinary outcome with its trimmed note, not an error, but it keeps no capture.
  EXPECT_EQ(f.step("skip", act::Review{"Check", std::nullopt, false}),
            R"(Review { decision: Skip, note: "later", capture_artifact_id: None })");
  f.host->on("review", browser::testing::ScriptedHost::ok(parsed(R"({"choice":"exit"})")));
  // Exit is the choice that ends in an error, so the recipe stops at this step.
  EXPECT_EQ(f.step("out", act::Review{"Check", std::nullopt, false}),
            "error: stopped: the person running this recipe chose Exit");
  // A person's decision to stop is not treated as a page failure: the step's row is marked failed
  // with the reason, but no failure record is stored.
  EXPECT_EQ(f.run_host->find("browser-failure"), nullptr);
  EXPECT_EQ(f.run_host->calls.back(),
            "fail r1 out: stopped: the person running this recipe chose Exit");
  // A review's end is not written together (its capture's failure fails the step); the ask's is.
  EXPECT_EQ(std::count(f.run_host->calls.begin(), f.run_host->calls.end(), "together nb {"), 1);
}

TEST(RecipeBrowserRun, AStepEndNotWrittenTogetherIsWrittenApartOrReportedLost) {
  RunFixture f;
  // A group that cannot begin has written nothing: the end is written one write at a time.
  f.run_host->group_failure = RecordingRunHost::GroupFailure::Begin;
  // The step succeeds although its group could not begin, and the lines below are the same writes
  // without braces around them.
  EXPECT_EQ(f.step("save", act::Click{{"button", "Save", {}}}), "Done");
  EXPECT_EQ(f.run_host->calls,
            (std::vector<std::string>{"start r1 save", "artifact nb browser-step-screenshot",
                                      "artifact nb browser-step-snapshot", "complete r1 save"}));
  // A group whose commit fails keeps nothing of the end: the step fails as it would have, and
  // its record names none of the evidence that was lost.
  f.run_host->group_failure = RecordingRunHost::GroupFailure::Commit;
  // An ambiguous locator again, so the step has a failure of its own besides the lost commit; the
  // text expected below is the step's and not "disk I/O error".
  f.tree("[" + ax_node("button", "Save", 3) + "," + ax_node("button", "Save", 4) + "]");
  EXPECT_EQ(f.step("again", act::Click{{"button", "Save", {}}}),
            R"(error: 2 elements have role "button" and name "Save"; add nth= to pick one)");
  // The line before the group is the last one left, so the step's end was not written a second
  // time apart, as it is when a group cannot begin.
  EXPECT_EQ(f.run_host->calls.back(), "start r1 again");
  f.run_host->group_failure = RecordingRunHost::GroupFailure::None;
  f.run.finish_run(true, {});
  // The failure record belonged to the lost group and is not written again when the run finishes.
  EXPECT_EQ(f.run_host->find("browser-failure"), nullptr);
  const json::Array& steps = *f.run_log().find("steps")->as_array();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].find("screenshotArtifactId")->as_string()->view(), "a1");
  EXPECT_TRUE(steps[1].find("screenshotArtifactId")->is_null());
  EXPECT_TRUE(steps[1].find("snapshotArtifactId")->is_null());
  EXPECT_EQ(steps[1].find("status")->as_string()->view(), "failed");
}

// The host's browser page on a kit whose opener is installed, over the scripted host.
struct KitPageFixture {
  // The order matters: the test network replaces the kit's bridge, the host is built over that new
  // bridge, and only then is the host registered, which makes the engine.
  KitPageFixture()
      : kit(std::make_shared<sdk::NorvaKit>(sdk::testing::real_kit_env(), sdk::NorvaKitConfig{},
                                            "/nonexistent/builder-runs")) {
    auto resolver = std::make_shared<browser::testing::TestNameResolver>(
        browser::testing::TestNameResolver::Names{{"bank.example", {"127.0.0.1"}}});
    testing::use_test_network(*kit, browser::testing::test_network(resolver));
    host = std::make_shared<browser::testing::ScriptedHost>(browser_registry(*kit));
    set_browser_transport(*kit, host);
    host->on("open", browser::testing::ScriptedHost::ok());
    host->on("armDownload", browser::testing::ScriptedHost::ok());
    host->on("close", browser::testing::ScriptedHost::ok());
    // Reads failing and frame_tree at the time of each command, so a test can change them after
    // the fixture is made.
    host->on("cdp", [this](const json::Value& request) -> std::optional<browser::HostAnswer> {
      const std::string method = request.find("method")->as_string()->str();
      // Checked before the other answers, so any command can be made to fail, the frame tree's
      // included.
      if (method == failing) return browser::HostAnswer::failure("DOM is off");
      if (method == "Page.getFrameTree") return browser::HostAnswer::value(parsed(frame_tree));
      return browser::HostAnswer::value(json::Value::object());
    });
    install_browser_page_opener(*kit);
  }
  // Opens a page the way a conversation's host does, through the service of a kit host. A null
  // scope stands for a call outside any conversation, and the first test opens an arbitrary
  // notebook with it.
  std::unique_ptr<browser::BrowserPage> page(std::shared_ptr<const chat::ConversationScope> scope,
                                             std::string notebook) {
    browser::BrowserPageRequest request;
    request.notebook = std::move(notebook);
    request.domains = {"bank.example"};
    return chat_host::make_kit_host(kit, nullptr, std::move(scope))
        ->service<browser::PageHost>()
        .host_browser_page(std::move(request), {});
  }
  // The ids are read from the open requests the host received, in the order they were sent.
  std::vector<std::string> session_ids() {
    std::vector<std::string> ids;
    for (const std::string& text : host->texts()) {
      const json::Value request = parsed(text);
      if (request.find("op")->as_string()->view() == "open") {
        ids.push_back(request.find("sessionId")->as_string()->str());
      }
    }
    return ids;
  }

  std::shared_ptr<sdk::NorvaKit> kit;
  std::shared_ptr<browser::testing::ScriptedHost> host;
  std::string failing;
  std::string frame_tree = R"({"frameTree":{"frame":{"id":"F1"}}})";
};

TEST(HostBrowserPage, OpensANewSessionPerCallInTheConversationsScope) {
  KitPageFixture f;
  // The conversation's own notebook is "own", and "other" is the one further notebook it may use.
  auto scope = std::make_shared<chat::ConversationScope>(chat::ConversationScope{"own", {"other"}});
  std::unique_ptr<browser::BrowserPage> first = f.page(nullptr, "any");
  std::unique_ptr<browser::BrowserPage> second = f.page(scope, "own");
  std::unique_ptr<browser::BrowserPage> third = f.page(scope, "other");
  // Refused before the browser is asked for anything: the count below finds three open requests
  // for four calls.
  EXPECT_EQ(failure_of([&] { f.page(scope, "elsewhere"); }),
            R"(Notebook "elsewhere" is not available in this conversation.)");
  const std::vector<std::string> ids = f.session_ids();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  // The form of a random UUID: groups of 8, 4, 4, 4 and 12 digits with four hyphens make 36
  // characters, and index 14, just after 8+1+4+1, holds the version digit 4.
  EXPECT_EQ(ids[0].size(), 36u);
  EXPECT_EQ(ids[0][14], '4');
  // A frame without a URL leaves the page's URL absent.
  auto& run = static_cast<RecipeBrowserRun&>(*first);
  EXPECT_EQ(session_current_url(run.session()), std::nullopt);
  EXPECT_EQ(lock_session_state(run.session())->main_frame_id, "F1");
}

TEST(HostBrowserPage, AFailedOpeningClosesThePageAndSendsNothingMore) {
  KitPageFixture f;
  // The session opens and Page.enable succeeds, so the failure comes midway, when there is already
  // a page to close.
  f.failing = "DOM.enable";
  EXPECT_EQ(failure_of([&] { f.page(nullptr, "nb"); }), "DOM is off");
  std::vector<std::string> after_open;
  for (const std::string& text : f.host->texts()) {
    const json::Value request = parsed(text);
    std::string line = request.find("op")->as_string()->str();
    // Browser commands all share the op cdp, so the method is added to tell them apart.
    if (line == "cdp") line += " " + request.find("method")->as_string()->str();
    after_open.push_back(line);
  }
  // No command follows the failed one except the close, and the caller still gets the first error,
  // "DOM is off".
  EXPECT_EQ(after_open,
            (std::vector<std::string>{"open", "cdp Page.enable", "cdp DOM.enable", "close"}));

  // Without an engine: the app has no browser.
  set_browser_transport(*f.kit, nullptr);
  // The opener stays installed when the transport goes; it asks for the engine at each call and
  // passes on the error for a missing one.
  EXPECT_EQ(failure_of([&] { f.page(nullptr, "nb"); }),
            "no browser engine is available in this app");
}

}  // namespace
}  // namespace norva::browser_sessions
