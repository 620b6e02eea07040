// Recipe text written from a recording, the CHANGELOG splice, and the step reader.
#include <gtest/gtest.h>

#include "norva-browser/src/codegen/recipe_text.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-browser/src/repair/step_reader.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace norva::browser {
namespace {

namespace ba = browser_action;

// Turns a thrown EngineError into its message so that a test can compare plain strings. Other
// exception types pass through, and GoogleTest then reports them as a failure of the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.what();
  }
  // Reached only when f returns normally. The fixed text can't be mistaken for an empty error
  // message, and the unparsable-script check below compares against it.
  return "(no error)";
}

// Label comes before param, and both are optional strings, so swapping them compiles without a
// warning. A step with only a param has to pass std::nullopt for the label, as the Fill below
// does.
RecordedStep step(BrowserAction action, std::optional<std::string> label = std::nullopt,
                  std::optional<std::string> param = std::nullopt,
                  std::vector<StepFlag> flags = {}) {
  return RecordedStep{std::move(action), std::move(label), std::move(param), std::move(flags)};
}

// The baseline that the table test changes one way per row. The rows reach steps by position (0
// open, 1 fill, 2 click, 3 text), so reordering them breaks the rows. Error messages count from
// one, which makes steps[1] "step 2".
Recording member_lookup() {
  Recording r;
  r.name = "Member lookup";
  r.domains = {"bank.example"};
  r.params = {{"member", "Member number", true, std::nullopt}};
  r.recorded_on = "2026-12-15";
  // The Fill carries both a recorded value and a param, and the recipe must show the param. The
  // Click is flagged Ambiguous but has a position, nth 1, and that flag alone doesn't stop the
  // recipe from being written.
  r.steps = {
      step(ba::Open{"https://bank.example/members"}),
      step(ba::Fill{{"textbox", "Member number", std::nullopt}, "12345"}, std::nullopt, "member"),
      step(ba::Click{{"button", "Search", 1}}, std::nullopt, std::nullopt,
           {{StepFlagKind::Ambiguous, 2}}),
      step(ba::Text{{"cell", "Balance", std::nullopt}, true}, "balance")};
  return r;
}

TEST(RecipeText, WritesTheRecordingCharacterForCharacter) {
  // Compares the whole text, so spacing and blank lines count too. The recorded "12345" must not
  // appear, because param("member") takes its place. The bytes e2 80 94 are the UTF-8 form of the
  // dash in the heading.
  EXPECT_EQ(write_recording_as_recipe(member_lookup()),
            "# Member lookup \xe2\x80\x94 recorded in Norva on 2026-12-15.\n"
            "# Each browser step finds its element by role and name. DOMAINS is the only\n"
            "# set of sites this recipe may visit.\n"
            "\n"
            "DOMAINS = [\"bank.example\"]\n"
            "PARAMS = {\n"
            "    \"member\": {\"label\": \"Member number\"},\n"
            "}\n"
            "CHANGELOG = [{\"version\": \"2026.12.15.1\", \"note\": \"Recorded 2026-12-15\"}]\n"
            "\n"
            "browser.open(\"https://bank.example/members\")\n"
            "browser.fill(\"textbox\", \"Member number\", param(\"member\"))\n"
            "browser.click(\"button\", \"Search\", nth = 1)\n"
            "text = browser.text(\"cell\", \"Balance\", prefix = True, label = \"balance\")\n");
}

// One recording changed one way per row; `want` is either the error or a text the recipe holds.
TEST(RecipeText, ChecksAndLinesFollowTheRecording) {
  struct Case {
    std::string what;
    std::function<void(Recording&)> change;
    // When this is not empty the row checks the error alone, and the two lists after it are
    // ignored.
    std::string want_error;
    // Substrings rather than whole lines. Some entries span several lines or start with "\n" to
    // pin the text to the start of a line.
    std::vector<std::string> want_lines;
    std::vector<std::string> absent = {};
  };
  // Shared by the rows that append steps. Each lambda captures its own copy.
  const Locator field{"textbox", "Note", std::nullopt};
  const std::vector<Case> cases = {
      {"no domains, before the steps",
       [](Recording& r) {
         // Steps are emptied as well, so the recording also breaks the rule that it starts by
         // opening a page. Getting the domain message shows that the domain check runs first.
         r.domains.clear();
         r.steps.clear();
       },
       "a recording needs at least one domain",
       {}},
      {"ambiguous and no name on step 2",
       [](Recording& r) {
         // Two flags are set, but the error names only NoName: Ambiguous is tolerated, while a
         // missing name stops the writing.
         r.steps[1].flags = {{StepFlagKind::Ambiguous, 2}, {StepFlagKind::NoName, 0}};
       },
       "step 2 still needs attention: NoName",
       {}},
      {"undeclared parameter",
       [](Recording& r) { r.params.clear(); },
       "step 2 uses an undeclared parameter member",
       {}},
      {"input on a click",
       [](Recording& r) { r.steps[2].param = "member"; },
       "step 3 cannot take an input",
       {}},
      {"no open first",
       [](Recording& r) { r.steps.erase(r.steps.begin()); },
       "a recording must start by opening a page",
       {}},
      {"unused parameter",
       [](Recording& r) {
         // Without its param the Fill falls back to the recorded literal "12345". Now neither
         // "member" nor the added "other" is used by a step, so the whole PARAMS block has to
         // disappear.
         r.steps[1].param.reset();
         r.params.push_back({"other", "Other", false, "x"});
       },
       "",
       {"DOMAINS = [\"bank.example\"]\nCHANGELOG = [{",
        "browser.fill(\"textbox\", \"Member number\", \"12345\")\n"},
       {"PARAMS"}},
      {"optional parameter with a default",
       [](Recording& r) {
         // The fields are name, label, required and default. The baseline entry is required and
         // has no default, and it writes neither key; this one must write both.
         r.params[0] = {"member", "Member number", false, "7"};
       },
       "",
       {"    \"member\": {\"label\": \"Member number\", \"required\": False, \"default\": "
        "\"7\"},\n"}},
      {"a name with a line feed",
       [](Recording& r) { r.name = "Two\nlines\xc2\x85"; },
       "",
       {"# Two lines  \xe2\x80\x94 recorded"}},
      {"a date with a line feed stays on the comment line",
       [](Recording& r) { r.recorded_on = "2026-12-15\nDOMAINS = [\"evil.example\"]\n#"; },
       "",
       {"# Member lookup \xe2\x80\x94 recorded in Norva on 2026-12-15 DOMAINS = "
        "[\"evil.example\"] #.\n",
        "\nDOMAINS = [\"bank.example\"]\n"},
       {"\nDOMAINS = [\"evil.example\"]"}},
      {"escapes, é kept",
       [field](Recording& r) {
         // Covers each kind of character once: quote and backslash get a backslash, tab becomes
         // \t, byte 01 becomes \x01, and the two UTF-8 bytes of é pass through unchanged.
         r.steps.push_back(step(ba::Fill{field, "a\"b\\c\td\x01\xc3\xa9"}));
       },
       "",
       {"browser.fill(\"textbox\", \"Note\", \"a\\\"b\\\\c\\td\\x01\xc3\xa9\")\n"}},
      {"waits",
       [field](Recording& r) {
         // 15000 ms is also what the step reader assumes when timeout_s is missing, so the writer
         // can leave the keyword out and the step still reads back the same.
         r.steps.push_back(step(ba::WaitFor{field, 15000}));
         // Milliseconds become seconds: 20000 is written as 20 with no decimal part, and 1500 in
         // the next step as 1.5.
         r.steps.push_back(step(ba::WaitFor{field, 20000}));
         r.steps.push_back(step(ba::WaitFor{field, 1500}, "w"));
       },
       "",
       {"browser.wait_for(\"textbox\", \"Note\")\n",
        "browser.wait_for(\"textbox\", \"Note\", timeout_s = 20)\n",
        "browser.wait_for(\"textbox\", \"Note\", timeout_s = 1.5, label = \"w\")\n"}},
      {"three text steps",
       [field](Recording& r) {
         // The baseline already ends with a text step, which takes the plain name text. These two
         // are therefore the second and third, and get text_2 and text_3.
         r.steps.push_back(step(ba::Text{field, false}));
         r.steps.push_back(step(ba::Text{field, false}));
       },
       "",
       {"\ntext_2 = browser.text(", "\ntext_3 = browser.text("}},
      {"downloads",
       [](Recording& r) {
         // 52428800 is 50 * 1024 * 1024, the limit the step reader assumes when max_mb is absent,
         // so no max_mb is written.
         r.steps.push_back(
             step(ba::Download{{"link", "A", std::nullopt}, "application/pdf", 52428800}));
         // 10000000 bytes is about 9.54 MB of 1048576 bytes and is rounded up to 10, so the
         // written limit is never below the recorded one. The position 2 becomes the third item of
         // the click tuple.
         r.steps.push_back(step(ba::Download{{"link", "B", 2}, "text/csv", 10000000}));
         // One byte over the default is enough to need max_mb, and rounding up gives 51.
         r.steps.push_back(
             step(ba::Download{{"link", "C", std::nullopt}, "text/csv", 52428801}, "c"));
       },
       "",
       {"download = browser.download(click = (\"link\", \"A\"), expect_mime = "
        "\"application/pdf\")\n",
        "download_2 = browser.download(click = (\"link\", \"B\", 2), expect_mime = \"text/csv\", "
        "max_mb = 10)\n",
        "download_3 = browser.download(click = (\"link\", \"C\"), expect_mime = \"text/csv\", "
        "max_mb = 51, label = \"c\")\n"}},
      {"existing changelog, keys in byte order",
       [](Recording& r) { r.changelog = {json::parse(R"({"version":"1.0","note":"x"})")}; },
       "",
       {"CHANGELOG = [\n    {\"note\": \"x\", \"version\": \"1.0\"},\n]\n\nbrowser.open("}},
  };
  for (const Case& c : cases) {
    // Every row starts from a fresh recording, so one row's change can't reach the next.
    Recording r = member_lookup();
    c.change(r);
    if (!c.want_error.empty()) {
      EXPECT_EQ(error_of([&] { (void)write_recording_as_recipe(r); }), c.want_error) << c.what;
      // An error row produced no text, so there is nothing to search.
      continue;
    }
    const std::string text = write_recording_as_recipe(r);
    for (const std::string& line : c.want_lines)
      EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
    for (const std::string& line : c.absent)
      EXPECT_EQ(text.find(line), std::string::npos) << c.what << ": " << line;
  }
}

// The new entry goes first in the list, and text outside the list stays as it was. Existing
// entries are written again with double quotes and keys in byte order, so a comment between
// entries ("# one") is lost, while one after the closing bracket ("# tail") stays.
TEST(RecipeText, AppendsAChangelogEntryAndKeepsTheRest) {
  struct Case {
    std::string what;
    std::string script;
    std::string want;
  };
  // The first row has no list to extend, so a new assignment is put ahead of the script. In the
  // last row the second assignment is the one changed, since it is the value left in force when
  // the script has run.
  const std::vector<Case> cases = {
      {"no CHANGELOG", "DOMAINS = [\"a.example\"]\n",
       "CHANGELOG = [{\"version\": \"2\", \"note\": \"n\"}]\nDOMAINS = [\"a.example\"]\n"},
      {"three entries among comments and constants",
       "# head\nDOMAINS = [\"a.example\"]  # sites\nCHANGELOG = [\n  {'version': '1', 'note': "
       "'a'},  # one\n"
       "  {\"version\":\"1.1\",\"note\":\"b\"}, {\"note\": \"c\", \"version\": \"1.2\"}\n]  # "
       "tail\nX = 1\n",
       "# head\nDOMAINS = [\"a.example\"]  # sites\nCHANGELOG = [\n    {\"version\": \"2\", "
       "\"note\": \"n\"},\n"
       "    {\"note\": \"a\", \"version\": \"1\"},\n    {\"note\": \"b\", \"version\": \"1.1\"},\n"
       "    {\"note\": \"c\", \"version\": \"1.2\"},\n]  # tail\nX = 1\n"},
      {"the last of two assignments",
       "CHANGELOG = []\nCHANGELOG = [{\"version\": \"1.0\", \"note\": \"x\"}]\n",
       "CHANGELOG = []\nCHANGELOG = [\n    {\"version\": \"2\", \"note\": \"n\"},\n"
       "    {\"note\": \"x\", \"version\": \"1.0\"},\n]\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(append_changelog_entry(c.script, "2", "n"), c.want) << c.what;
  // The right side is a call, so there are no entries to read without running the script, and the
  // splice refuses it.
  EXPECT_EQ(error_of([] { (void)append_changelog_entry("CHANGELOG = make()\n", "2", "n"); }),
            "CHANGELOG is not a list");
  // This script doesn't parse. The wording belongs to the parser, so the test only asks that some
  // error comes out.
  EXPECT_NE(error_of([] { (void)append_changelog_entry("CHANGELOG = [\n", "2", "n"); }),
            "(no error)");
}

TEST(RecipeText, LiteralsAndVersions) {
  // Starlark spells the constants None, True and False, and object keys come out in byte order, so
  // "a" precedes "b" although the input has them the other way round.
  EXPECT_EQ(recipe_literal(json::parse(R"([null,true,false,1.5,"q\"",{"b":1,"a":[]}])")),
            R"([None, True, False, 1.5, "q\"", {"a": [], "b": 1}])");
  EXPECT_EQ(quote_recipe_string("\x1b\x7f"), "\"\\x1b\\x7f\"");
  EXPECT_EQ(first_version_from_date("2026-12-15"), "2026.12.15.1");
  // Each keyword brings its own leading comma, so the result can be pasted straight after the last
  // argument, and nothing is added when there are no keywords. nth precedes label.
  EXPECT_EQ(trailing_keywords({}, 1, "total"), ", nth = 1, label = \"total\"");
  EXPECT_EQ(trailing_keywords({}, std::nullopt, std::nullopt), "");
}

// ---- reading steps back -----------------------------------------------------------------------

TEST(StepReader, ReadsPlainStepsAndRefusesTheRest) {
  struct Case {
    std::string script;
    std::string want;  // the actions' JSON joined by "\n", or the error
  };
  // A script without browser calls, or with one only inside a function body, gives an empty
  // result. Values are normalised on the way: prefix = False drops out of the JSON, param("email")
  // becomes "{email}", and max_mb = 5 becomes 5 * 1048576 = 5242880 bytes. A wait of 0.0005 s
  // becomes 1 ms, not 0.
  const std::vector<Case> cases = {
      {"DOMAINS = [\"a.example\"]\n", ""},
      {"t = browser.text(\"cell\", \"Total\", prefix = False)\n",
       R"({"kind":"text","target":{"role":"cell","name":"Total"}})"},
      {"browser.fill(\"textbox\", \"Email\", param(\"email\"), label = \"e\")\n",
       R"({"kind":"fill","target":{"role":"textbox","name":"Email"},"value":"{email}"})"},
      {"browser.wait_for(\"a\", \"b\", timeout_s = 2.5)\n",
       R"({"kind":"wait_for","target":{"role":"a","name":"b"},"timeout_ms":2500})"},
      {"browser.wait_for(\"a\", \"b\", timeout_s = 0.0005)\nbrowser.wait_for(\"a\", \"b\")\n",
       "{\"kind\":\"wait_for\",\"target\":{\"role\":\"a\",\"name\":\"b\"},\"timeout_ms\":1}\n"
       "{\"kind\":\"wait_for\",\"target\":{\"role\":\"a\",\"name\":\"b\"},\"timeout_ms\":15000}"},
      {"browser.wait_for(\"a\", \"b\", timeout_s = 0)\n",
       "browser.wait_for's timeout_s must be a number"},
      {"browser.wait_for(\"a\", \"b\", timeout_s = -1)\n",
       "browser.wait_for's timeout_s must be a number"},
      {"browser.wait_for(\"a\", \"b\", timeout_s = \"3\")\n",
       "browser.wait_for's timeout_s must be a number"},
      {"d = browser.download(click = (\"link\", \"Export\", 1), expect_mime = \"text/csv\")\n",
       R"({"kind":"download","click":{"role":"link","name":"Export","nth":1},"expect_mime":"text/csv","max_bytes":52428800})"},
      {"browser.download(click = [\"link\", \"Export\"], expect_mime = \"text/csv\", max_mb = 5)\n",
       R"({"kind":"download","click":{"role":"link","name":"Export"},"expect_mime":"text/csv","max_bytes":5242880})"},
      {"browser.download(click = (\"link\", \"Export\", -1), expect_mime = \"text/csv\")\n",
       "browser.download needs click = (role, name)"},
      {"browser.download(click = (\"link\", \"Export\"), expect_mime = param(\"m\"))\n",
       "browser.download needs expect_mime"},
      {"browser.click(\"button\", \"Go\", nth = \"1\")\n",
       R"({"kind":"click","target":{"role":"button","name":"Go"}})"},
      {"browser.click(\"button\", \"Go\", nth = 4294967298)\n",
       R"({"kind":"click","target":{"role":"button","name":"Go","nth":2}})"},
      {"browser.zoom(\"x\")\n", "unknown browser function \"zoom\""},
      {"browser.open(\"https://a.example\")\nbrowser.click(\"button\")\n",
       "browser.click is missing an argument"},
      {"browser.click(name, \"Go\")\n", "expected a string literal or param(\"...\"), got name"},
      {"browser.click(\"a\" + x, \"Go\")\n",
       "expected a string literal or param(\"...\"), got \"a\" + x"},
      {"browser.click(*args)\n", "browser.click takes no *args or **kwargs"},
      {"browser.review(\"Check\")\n",
       "browser.review pauses for a person; edit this recipe in Source"},
      {"page = browser.page_text()\n",
       "browser.page_text reads the page for code; edit this recipe in Source"},
      {"browser.text(\"a\", \"b\", prefix = 1)\n", "browser.text's prefix must be True or False"},
      {"def f():\n    browser.zoom()\n", ""},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      // The whole script is read before the first action is appended. A valid open followed by a
      // faulty click therefore gives only the error, with no JSON in front of it.
      for (const BrowserAction& a : parse_browser_step_call(c.script))
        got += (got.empty() ? "" : "\n") + browser_action_json(a);
    } catch (const EngineError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.script;
  }
}

TEST(StepReader, EvaluatesLiterals) {
  struct Case {
    std::string expr;
    std::string want;  // JSON, or the error
  };
  // Tuples and lists both become JSON arrays, and a repeated key keeps its last value. A minus
  // sign makes an operator expression, so -1 is refused, and a bad item inside a list is named by
  // itself rather than by the whole list.
  const std::vector<Case> cases = {
      {"[{\"version\": 1}]", R"([{"version":1}])"},
      {"(True, False, None, 'x', 2.5)", R"([true,false,null,"x",2.5])"},
      {"{\"a\": 1, \"a\": 2}", R"({"a":2})"},
      {"{1: \"x\"}", "CHANGELOG keys must be strings"},
      {"-1", "not a literal: -1"},
      {"[1, f(x)]", "not a literal: f(x)"},
  };
  for (const Case& c : cases) {
    // The parsed file owns the syntax tree and e below points into it, so file has to stay alive
    // until the evaluation is done.
    auto file = starlark::syntax::parse_expression("t.star", c.expr, starlark::Dialect::recipe());
    // The cast is unchecked. It relies on the parsed text being a single expression, which makes
    // statement 0 an ExprStmt.
    const auto& e = *static_cast<const starlark::syntax::ExprStmt&>(*file->stmts.at(0)).x;
    std::string got;
    try {
      got = json::to_string(eval_recipe_literal(e));
    } catch (const EngineError& err) {
      got = err.what();
    }
    EXPECT_EQ(got, c.want) << c.expr;
  }
}

}  // namespace
}  // namespace norva::browser
