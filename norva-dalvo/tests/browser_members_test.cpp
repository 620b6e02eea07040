// The browser members as a script calls them: the action each sends to the run's page, the
// refusals of their arguments, and the values they turn a step's outcome into.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-dalvo/tests/browser_fakes.hpp"
#include "norva-dalvo/tests/road_support.hpp"

namespace norva::dalvo {
namespace {

using testing::FakeBrowserHost;
using testing::RunEnd;

constexpr std::string_view kOpenPage =
    "DOMAINS = [\"portal.example.com\"]\nbrowser.open(\"https://portal.example.com/\")\n";

// GoogleTest builds a new fixture for each test, but the cases inside one test share its host.
// What one case leaves in the log or in the answer function is still there for the next, so the
// loops clear or replace it before they run a script.
class BrowserMembersTest : public testing::RoadTest {
 protected:
  // Runs the open, then `call` on line 3.
  RunEnd call(std::string_view call) {
    // The call goes in as a format argument and not as part of the format string, so the braces of
    // a dict such as fill = {'role': 'textbox'} reach the script unchanged.
    return testing::run_script(host, fmt::format("{}{}\n", kOpenPage, call),
                               testing::browser_granted());
  }
  std::shared_ptr<FakeBrowserHost> host = std::make_shared<FakeBrowserHost>();
};

// The table pins how arguments are tidied before they are sent. A role and a review title are
// trimmed, while an element's empty name is sent as "". A blank subtitle is left out, but ' Co '
// keeps its spaces. A MIME type is trimmed and lower-cased. In hand_off the label defaults to the
// name without its trailing marks, so 'Member number *:' gives "Member number", and a fourth item
// replaces it only when it is a string: 'Tax id' does, 7 does not.
TEST_F(BrowserMembersTest, EachMemberSendsItsAction) {
  struct Case {
    std::string call;
    std::string sent;  // the action JSON of the second step
  };
  // Worked numbers: timeout_s is sent in milliseconds, so 0.5 becomes 500, 0.0004 becomes 0 and an
  // omitted value becomes 15000. max_mb counts units of 1048576 bytes, so 500 gives 524288000 and
  // the default of 50 gives 52428800. An nth of 0 is sent, while an omitted nth leaves the key
  // out, as does the string '2' in an element dict.
  const Case cases[] = {
      {"browser.goto('https://portal.example.com/b')",
       R"({"kind":"goto","url":"https://portal.example.com/b"})"},
      {"browser.click('  button ', '')",
       R"({"kind":"click","target":{"role":"button","name":""}})"},
      {"browser.click('link', 'Next', nth = 0)",
       R"({"kind":"click","target":{"role":"link","name":"Next","nth":0}})"},
      {"browser.fill('textbox', 'Name', 'Ann', nth = 2)",
       R"({"kind":"fill","target":{"role":"textbox","name":"Name","nth":2},"value":"Ann"})"},
      {"browser.select('combobox', 'State', 'Ohio')",
       R"({"kind":"select","target":{"role":"combobox","name":"State"},"option":"Ohio"})"},
      {"browser.press('Tab')", R"({"kind":"press","key":"Tab"})"},
      {"browser.wait_for('button', 'Save')",
       R"({"kind":"wait_for","target":{"role":"button","name":"Save"},"timeout_ms":15000})"},
      {"browser.wait_for('button', 'Save', timeout_s = 0.5)",
       R"({"kind":"wait_for","target":{"role":"button","name":"Save"},"timeout_ms":500})"},
      {"browser.wait_for('button', 'Save', timeout_s = 300)",
       R"({"kind":"wait_for","target":{"role":"button","name":"Save"},"timeout_ms":300000})"},
      {"browser.wait_for('button', 'Save', timeout_s = 0.0004)",
       R"({"kind":"wait_for","target":{"role":"button","name":"Save"},"timeout_ms":0})"},
      {"browser.page_text()", R"({"kind":"page_text"})"},
      {"browser.ask_person('Type it', image = ('img', 'Captcha'), fill = {'role': 'textbox', "
       "'name': 'Code', 'nth': '2'})",
       R"({"kind":"ask_person","prompt":"Type it","image":{"role":"img","name":"Captcha"},)"
       R"("fill":{"role":"textbox","name":"Code"}})"},
      {"browser.hand_off('Please finish', fill = [('textbox', 'Member number *:', '123'), "
       "['textbox', 'SSN', '1', 'Tax id'], ('textbox', 'Zip', '4', 7)])",
       R"({"kind":"hand_off","prompt":"Please finish","fields":[)"
       R"({"target":{"role":"textbox","name":"Member number *:"},"label":"Member number","value":"123"},)"
       R"({"target":{"role":"textbox","name":"SSN"},"label":"Tax id","value":"1"},)"
       R"({"target":{"role":"textbox","name":"Zip"},"label":"Zip","value":"4"}]})"},
      {"browser.review('  Ann Lee ', subtitle = '   ')", R"({"kind":"review","title":"Ann Lee"})"},
      {"browser.review('Ann', subtitle = ' Co ', require_note = True)",
       R"({"kind":"review","title":"Ann","subtitle":" Co ","require_note":true})"},
      {"browser.download(click = ('button', 'PDF', 1), expect_mime = ' Application/PDF ')",
       R"({"kind":"download","click":{"role":"button","name":"PDF","nth":1},)"
       R"("expect_mime":"application/pdf","max_bytes":52428800})"},
      {"browser.download(click = ['button', 'PDF'], expect_mime = 'text/csv', max_mb = 500)",
       R"({"kind":"download","click":{"role":"button","name":"PDF"},)"
       R"("expect_mime":"text/csv","max_bytes":524288000})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The host is shared by the cases, so without this the entries of earlier runs would shift the
    // indexes and the count below.
    host->log->lines.clear();
    const RunEnd end = call(c.call);
    EXPECT_EQ(end.error, "");
    // Three entries are the open, the member's action and the finish. The assertion guards the
    // indexing that follows, and a failure leaves the whole test, so later cases do not run.
    ASSERT_EQ(host->log->lines.size(), 3u);
    EXPECT_EQ(host->log->lines[1], "b2 2 3 " + c.sent);
    // The flag tells whether the run failed; a refused call ends with "finish true" instead.
    EXPECT_EQ(host->log->lines[2], "finish false");
  }
}

// These refusals come from the member itself. The host logs no second action, which shows that a
// bad argument never becomes a step on the page.
TEST_F(BrowserMembersTest, RefusedArgumentsFailBeforeTheStep) {
  struct Case {
    std::string call;
    std::string message;
  };
  // The limits are tested from both sides together with the accepted calls above: timeout_s
  // excludes 0 but takes 0.0004 and 300, and max_mb takes 500 but not 501. The case with both a
  // blank role and a timeout of 0 fixes the order, since the element is checked before the
  // timeout. A string nth is refused in a tuple, although the dict form accepts the call and drops
  // it.
  const Case cases[] = {
      {"browser.wait_for('button', 'Save', timeout_s = 0)", "timeout_s must be between 0 and 300"},
      {"browser.wait_for('button', 'Save', timeout_s = -1)", "timeout_s must be between 0 and 300"},
      {"browser.wait_for('button', 'Save', timeout_s = 300.5)",
       "timeout_s must be between 0 and 300"},
      {"browser.wait_for('button', 'Save', timeout_s = None)", "timeout_s must be a number"},
      {"browser.wait_for('  ', 'Save', timeout_s = 0)",
       "an element needs a role, e.g. \"button\" or \"link\""},
      {"browser.press('enter')", "press takes \"Enter\", \"Tab\" or \"Escape\", got \"enter\""},
      {"browser.click('   ', 'x')", "an element needs a role, e.g. \"button\" or \"link\""},
      {"browser.click('link', 'x', nth = -1)", "nth must be 0 or more, got -1"},
      {"browser.ask_person('p', image = ('a', 'b', 1, 2), fill = ('a', 'b'))",
       "expected an element as (role, name) or (role, name, nth)"},
      {"browser.ask_person('p', image = 'img', fill = ('a', 'b'))",
       "expected an element as (role, name) or (role, name, nth)"},
      {"browser.ask_person('p', image = (1, 'b'), fill = ('a', 'b'))",
       "the element's role must be a string"},
      {"browser.ask_person('p', image = ('a', None), fill = ('a', 'b'))",
       "the element's name must be a string"},
      {"browser.ask_person('p', image = ('a', 'b', '1'), fill = ('a', 'b'))", "nth must be an int"},
      {"browser.ask_person('p', image = {'name': 'b'}, fill = ('a', 'b'))",
       "the element dict needs a \"role\""},
      {"browser.ask_person('p', image = {'role': 'a'}, fill = ('a', 'b'))",
       "the element dict needs a \"name\""},
      {"browser.hand_off('Please finish', fill = [])",
       "browser.hand_off needs at least one field to fill"},
      {"browser.hand_off('Please finish', fill = 'x')",
       "browser.hand_off needs fill = [(role, name, value), ...]"},
      {"browser.hand_off('p', fill = [('a', 'b')])",
       "each browser.hand_off field is (role, name, value) or (role, name, value, label)"},
      {"browser.hand_off('p', fill = [('a', 'b', 'c', 'd', 'e')])",
       "each browser.hand_off field is (role, name, value) or (role, name, value, label)"},
      {"browser.review('   ')", "browser.review needs a title, e.g. the name being screened"},
      {"browser.download(click = ('a', 'b'), expect_mime = 'pdf')",
       "expect_mime must be a MIME type such as \"application/pdf\""},
      {"browser.download(click = ('a', 'b'), expect_mime = '  ')",
       "expect_mime must be a MIME type such as \"application/pdf\""},
      {"browser.download(click = ('a', 'b'), expect_mime = 'a/b', max_mb = 0)",
       "max_mb must be between 1 and 500"},
      {"browser.download(click = ('a', 'b'), expect_mime = 'a/b', max_mb = 501)",
       "max_mb must be between 1 and 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    host->log->lines.clear();
    const RunEnd end = call(c.call);
    // The run's error may hold more text around the message, so this searches for it; the "Error:
    // " in front pins where the message starts.
    EXPECT_NE(end.error.find("Error: " + c.message), std::string::npos) << end.error;
    // Only the open ran; the session still ends, as failed.
    ASSERT_EQ(host->log->lines.size(), 2u);
    EXPECT_EQ(host->log->lines[1], "finish true");
  }
}

// Here the host's answer varies and the action sent is not looked at, so the log is not cleared
// between cases.
TEST_F(BrowserMembersTest, OutcomesBecomeScriptValues) {
  namespace out = browser::browser_outcome;
  struct Case {
    std::string call;
    browser::BrowserOutcome answer;
    std::string value;  // the JSON of the value, or the run's error
  };
  // A review becomes a dict whose capture is null when there is no artifact. A download's
  // document_id is the first of its document_ids, so {"d1", "d2"} gives "d1" and an empty list
  // gives null. The last two cases answer with an outcome of the wrong kind for the member, which
  // must fail the run with a text describing that outcome and not reach the script as a value.
  const Case cases[] = {
      {"browser.text('status', 'Title', prefix = True)", out::Text{"Title: clean"},
       R"("Title: clean")"},
      {"browser.page_text()", out::Text{"a\nb"}, R"("a\nb")"},
      {"browser.click('a', 'b')", out::Done{}, "null"},
      {"browser.review('Ann')", out::Review{browser::ReviewDecision::Skip, "later", std::nullopt},
       R"({"capture":null,"decision":"skip","note":"later"})"},
      {"browser.review('Ann')", out::Review{browser::ReviewDecision::Accept, "", "art-1"},
       R"({"capture":"art-1","decision":"accept","note":""})"},
      {"browser.download(click = ('a', 'b'), expect_mime = 'application/pdf')",
       out::Download{{"file-1", {}}, "a.pdf", 3, "abc"},
       R"({"document_id":null,"document_ids":[],"file_id":"file-1","file_name":"a.pdf",)"
       R"("sha256":"abc","size_bytes":3})"},
      {"browser.download(click = ('a', 'b'), expect_mime = 'application/pdf')",
       out::Download{{"file-1", {"d1", "d2"}}, "a.pdf", 3, "abc"},
       R"({"document_id":"d1","document_ids":["d1","d2"],"file_id":"file-1",)"
       R"("file_name":"a.pdf","sha256":"abc","size_bytes":3})"},
      {"browser.click('a', 'b')", out::Text{"x"}, "Error: unexpected browser result Text(\"x\")"},
      {"browser.page_text()", out::Review{browser::ReviewDecision::Accept, "n", std::nullopt},
       "Error: unexpected browser result Review { decision: Accept, note: \"n\", "
       "capture_artifact_id: None }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The function holds the loop's case by reference, so it is set again for each case before the
    // run that uses it.
    host->log->answer = [&c](const browser::BrowserStep& step) -> browser::BrowserOutcome {
      // Step 1 is the open from the script's prefix. It has to succeed with Done, or the case's
      // answer would be spent on the open and the member under test would not be reached.
      if (step.index == 1) return out::Done{};
      return c.answer;
    };
    const RunEnd end = call(c.call);
    // One table serves both endings. A case that ends the wrong way still fails: an unexpected
    // value is compared with the error text, and an unexpected error does not contain the expected
    // JSON.
    if (end.value) {
      EXPECT_EQ(*end.value, c.value);
    } else {
      EXPECT_NE(end.error.find(c.value), std::string::npos) << end.error;
    }
  }
}

}  // namespace
}  // namespace norva::dalvo
