// Recording edits, and recipe text read back into a recording.
#include <gtest/gtest.h>

#include "norva-browser-sessions/src/recording/edits.hpp"
#include "norva-browser/src/codegen/recipe_text.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser_sessions {
namespace {

namespace ba = browser::browser_action;
using browser::BrowserAction;
using browser::Locator;
using browser::RecordedParam;
using browser::RecordedStep;
using browser::StepFlag;
using browser::StepFlagKind;

// Runs edits and conversions on recordings and compares the outcome, or the exact refusal text,
// with what is expected. An edit goes through two stages: read_recording_edit turns JSON into a
// typed edit, then apply_recording_edit changes the steps and params in place. The conversion
// tests take recipe text to a recording, one of them starting from a recording written out as
// text. Refusals arrive as exceptions, which this helper turns into their message so that tables
// of cases can compare strings.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Steps are addressed from 0, so the valid indexes are 0 to 3 and 4 is the first one past the end.
// The click at 3 has no typed or picked value, and carries two flags so that clearing one can be
// told from clearing both.
std::vector<RecordedStep> sample_steps() {
  const Locator box{"textbox", "Email", std::nullopt};
  return {
      {ba::Open{"https://bank.example/"}, std::nullopt, std::nullopt, {}},
      {ba::Fill{box, "a@b.example"}, std::nullopt, std::nullopt, {}},
      {ba::Select{{"combobox", "Branch", std::nullopt}, "North"}, std::nullopt, std::nullopt, {}},
      {ba::Click{{"link", "", 1}},
       std::nullopt,
       std::nullopt,
       {{StepFlagKind::Ambiguous, 2}, {StepFlagKind::NoName, 0}}},
  };
}

TEST(RecordingEdits, RulesInOrder) {
  struct Case {
    std::string edit;
    std::string want_error;  // empty for success
  };
  // Several cases break two rules at once to pin which is reported. A label edit checks the index
  // before the text: index 4 with "x y" says "no step 4". An input edit checks the name before the
  // index: index 9 with "e mail" complains of the name, and only a good name reaches "no step 9".
  const std::vector<Case> cases = {
      {R"({"kind":"label","index":4,"label":"x y"})", "no step 4"},
      {R"({"kind":"label","index":1,"label":"x y"})", "a label is letters, digits, '-' and '_'"},
      {R"({"kind":"param","index":9,"name":"e mail","label":""})",
       "a parameter name is letters, digits and underscores"},
      {R"({"kind":"param","index":9,"name":"","label":""})",
       "a parameter name is letters, digits and underscores"},
      {R"({"kind":"param","index":9,"name":"email","label":""})", "no step 9"},
      {R"({"kind":"param","index":3,"name":"email","label":""})",
       "only a typed value or a picked option can become an input"},
      {R"({"kind":"remove","index":0})", "the first step opens the page and cannot be removed"},
      {R"({"kind":"remove","index":4})", "no step 4"},
      {R"({"kind":"confirm_nth","index":4})", "no step 4"},
  };
  for (const Case& c : cases) {
    // Each case gets fresh steps and params, so the checks below show that this refused edit
    // removed no step and declared no input.
    auto steps = sample_steps();
    std::vector<RecordedParam> params;
    EXPECT_EQ(error_of([&] { apply_recording_edit(steps, params, read_recording_edit(c.edit)); }),
              c.want_error)
        << c.edit;
    EXPECT_EQ(steps.size(), 4u);
    EXPECT_TRUE(params.empty());
  }
}

TEST(RecordingEdits, LabelsInputsRemovalAndConfirmation) {
  auto steps = sample_steps();
  std::vector<RecordedParam> params;
  // The edits share one steps and params pair, so each expectation below builds on the edits
  // before it.
  auto apply = [&](std::string_view edit) {
    apply_recording_edit(steps, params, read_recording_edit(edit));
  };
  // Blanks at both ends are trimmed before the letters are checked; otherwise this label would be
  // refused for its spaces and tab.
  apply(R"({"kind":"label","index":1,"label":"  email-1_x \t"})");
  EXPECT_EQ(steps[1].label, "email-1_x");
  // A label that trims to nothing clears the old one, as null does for step 2 below.
  apply(R"({"kind":"label","index":1,"label":"   "})");
  EXPECT_EQ(steps[1].label, std::nullopt);
  apply(R"({"kind":"label","index":2,"label":"b"})");
  apply(R"({"kind":"label","index":2,"label":null})");
  EXPECT_EQ(steps[2].label, std::nullopt);

  // Two inputs of one name are one input, labelled as first given.
  apply(R"({"kind":"param","index":1,"name":"who","label":"  Who  "})");
  apply(R"({"kind":"param","index":2,"name":"who","label":"Other"})");
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0], (RecordedParam{"who", "Who", true, std::nullopt}));
  EXPECT_EQ(steps[1].param, "who");
  EXPECT_EQ(steps[2].param, "who");
  // Binding step 2 again declares a second input beside "who". A blank label falls back to the
  // input's name.
  apply(R"({"kind":"param","index":2,"name":"branch","label":" "})");
  EXPECT_EQ(params.back().label, "branch");

  apply(R"({"kind":"confirm_nth","index":3})");
  // Confirming the position drops only the Ambiguous flag; NoName stays, and so does the chosen
  // nth of 1.
  EXPECT_EQ(steps[3].flags, (std::vector<StepFlag>{{StepFlagKind::NoName, 0}}));
  EXPECT_EQ(std::get<ba::Click>(steps[3].action).target.nth, 1u);

  // Removing the last step keeps its input declared.
  apply(R"({"kind":"remove","index":2})");
  EXPECT_EQ(steps.size(), 3u);
  // The removed step was the only one bound to "branch", yet "who" and "branch" both remain.
  EXPECT_EQ(params.size(), 2u);
}

TEST(RecordingEdits, RecordReaderRefusals) {
  EXPECT_TRUE(std::holds_alternative<RecordingLabelEdit>(
      read_recording_edit(R"({"index":3,"kind":"label"})")));
  // A missing label reads the same as null, so such an edit clears the label.
  EXPECT_EQ(
      std::get<RecordingLabelEdit>(read_recording_edit(R"({"kind":"label","index":3})")).label,
      std::nullopt);
  // These fail while being read, before there are steps to check against: no kind, an unknown
  // kind, no index, a negative index, and an input edit without its label, which is not optional
  // there.
  for (const char* bad :
       {R"({"index":1})", R"({"kind":"move","index":1})", R"({"kind":"remove"})",
        R"({"kind":"remove","index":-1})", R"({"kind":"param","index":1,"name":"email"})"})
    EXPECT_THROW((void)read_recording_edit(bad), json::Error) << bad;
}

// ---- recipe text back into a recording --------------------------------------------------------

std::string steps_json(const std::vector<RecordedStep>& steps) {
  // One line per step, with "-" for an absent label or param. Flags are not written, so
  // comparisons through this text do not cover them.
  std::string out;
  for (const RecordedStep& s : steps) {
    out += browser::browser_action_json(s.action);
    out += " label=" + s.label.value_or("-") + " param=" + s.param.value_or("-") + "\n";
  }
  return out;
}

TEST(RecipeConversion, RecordingTextRecordingRoundTrip) {
  browser::Recording r;
  r.name = "Member lookup";
  r.domains = {"bank.example", "*.portal.example"};
  r.params = {{"member", "Member number", true, std::nullopt},
              {"branch", "Branch", false, "North"}};
  r.recorded_on = "2026-12-15";
  r.changelog = {json::parse(R"({"note":"first","version":"1.0"})")};
  // The fill and the select hold an empty value beside the input they are bound to, and must come
  // back that way.
  r.steps = {
      {ba::Open{"https://bank.example/"}, std::nullopt, std::nullopt, {}},
      {ba::Fill{{"textbox", "Member number", std::nullopt}, ""}, "member", "member", {}},
      {ba::Select{{"combobox", "Branch", std::nullopt}, ""}, std::nullopt, "branch", {}},
      {ba::Click{{"button", "Search", 1}}, std::nullopt, std::nullopt, {}},
      {ba::Press{"Enter"}, "go", std::nullopt, {}},
      {ba::WaitFor{{"heading", "Result", std::nullopt}, 2500}, std::nullopt, std::nullopt, {}},
      {ba::Text{{"cell", "Balance", std::nullopt}, true}, "balance", std::nullopt, {}},
      {ba::Download{{"link", "Statement", 2}, "application/pdf", 10485760},
       std::nullopt,
       std::nullopt,
       {}},
      {ba::Goto{"https://bank.example/done"}, std::nullopt, std::nullopt, {}},
  };
  const std::string text = browser::write_recording_as_recipe(r);
  const browser::Recording back = recipe_to_recording(text, "Copy", "2026-12-20");
  // Name and date come from the arguments, not from the text: the original has "Member lookup" and
  // 2026-12-15.
  EXPECT_EQ(back.name, "Copy");
  EXPECT_EQ(back.recorded_on, "2026-12-20");
  EXPECT_EQ(back.domains, r.domains);
  EXPECT_EQ(back.params, r.params);
  EXPECT_EQ(steps_json(back.steps), steps_json(r.steps));
  ASSERT_EQ(back.changelog.size(), 1u);
  EXPECT_EQ(json::to_string(back.changelog[0]), R"({"note":"first","version":"1.0"})");
}

TEST(RecipeConversion, RefusesWhatIsNotPlainSteps) {
  const std::string head = "DOMAINS = [\"bank.example\"]\n";
  struct Case {
    std::string script;
    std::string want;
  };
  // The missing DOMAINS is reported ahead of custom code: "X = 1" in the first case would be
  // refused as well once DOMAINS is there, as the fourth case shows.
  const std::vector<Case> cases = {
      {"X = 1\nbrowser.open(\"https://bank.example/\")\n",
       "this recipe has no DOMAINS, so it has no browser steps to edit"},
      {head + "PARAMS = {\"rows\": {\"type\": \"list\", \"columns\": {\"a\": \"A\"}}}\n",
       "input rows is a list; edit this recipe in Source"},
      {head + "\ndef helper():\n    pass\n", "line 3 is custom code; edit this recipe in Source"},
      {head + "X = 1\n", "line 2 is custom code; edit this recipe in Source"},
      {head + "browser.review(\"Check\")\n",
       "browser.review pauses for a person; edit this recipe in Source"},
      // The walk counts an augmented assignment of a step the reader does not read.
      {head + "x = 1\n", "line 2 is custom code; edit this recipe in Source"},
      {head + "browser.open(\"https://bank.example/\")\nx += browser.click(\"a\", \"b\")\n",
       "line 3: browser step could not be read"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { (void)recipe_to_recording(c.script, "n", "2026-12-20"); }), c.want)
        << c.script;
}

TEST(RecipeConversion, LabelsAndInputsOfCalls) {
  // The docstring and the second CHANGELOG, which is not a list, are passed over without a
  // refusal, and the entry from the first CHANGELOG is kept.
  const browser::Recording r = recipe_to_recording(
      "\"\"\"Doc.\"\"\"\nDOMAINS = [\"bank.example\"]\nCHANGELOG = [{\"version\": \"1\"}]\n"
      "CHANGELOG = 5\nbrowser.open(\"https://bank.example/\", label = \"a\", label = \"b\")\n"
      "browser.click(\"button\", \"Go\", label = name)\n",
      "n", "2026-12-20");
  ASSERT_EQ(r.steps.size(), 2u);
  // Of two label arguments the last one wins.
  EXPECT_EQ(r.steps[0].label, "b");
  // A label given as a variable is dropped, while its step is still read.
  EXPECT_EQ(r.steps[1].label, std::nullopt);
  ASSERT_EQ(r.changelog.size(), 1u);
}

}  // namespace
}  // namespace norva::browser_sessions
