// Vetting a model's repair of a recipe against the current text.
#include <gtest/gtest.h>

#include <string>

#include "norva-browser/src/repair/vetting.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser {
namespace {

// Edits a small recipe in one place at a time and checks what review_repair_proposal makes of it.
// Accepted edits move a step to another element or add, drop or retime a wait, and come back as a
// list of changes; other edits are refused with a message naming the place. review applies the
// edit and turns either result into one string for the table. The last test looks below that, at
// the step shapes read from a recipe's statements. Expected lines and columns are counted in this
// text, so a line added here shifts them.
constexpr const char* kCurrent =
    "DOMAINS = [\"bank.example\"]\n"
    "CHANGELOG = [{\"version\": \"2026.12.01.1\", \"note\": \"Recorded\"}]\n"
    "browser.open(\"https://bank.example/\")\n"
    "browser.wait_for(\"heading\", \"Welcome\", timeout_s = 10)\n"
    "browser.click(\"button\", \"Sign in\", label = \"signin\", nth = 0)\n"
    "browser.fill(\"textbox\", \"Email\", \"a@b.example\")\n"
    "total = 1 + 2  # kept\n"
    "balance = browser.text(\"heading\", \"Balance\", prefix = True)\n"
    "browser.wait_for(\"link\", \"Statements\")\n"
    "browser.click(\"link\", \"Statements\")\n";

// The proposal made from the current text by replacing `from` with `to` (all of it when `from`
// is empty), answered as the changes' JSON array or "refused: " and the refusal.
std::string review(std::string_view from, std::string_view to) {
  std::string proposed = kCurrent;
  // An empty text would be found at position 0 and `to` merely inserted there, so replacing
  // everything needs its own branch.
  if (from.empty()) {
    proposed = to;
  } else {
    // Only the first occurrence is replaced. A case must therefore quote enough to single out its
    // place, as with "Statements", where the line break and the next call pick the wait and not
    // the click.
    const size_t at = proposed.find(from);
    // A text that is not found does not end the test here, but the replace below then throws for
    // the position out of range, so an unedited recipe is never reviewed by mistake.
    EXPECT_NE(at, std::string::npos) << from;
    proposed.replace(at, from.size(), to);
  }
  const RepairReview result = review_repair_proposal(kCurrent, proposed);
  if (result.refusal) {
    // A refusal is total: no partial list of changes comes with it.
    EXPECT_TRUE(result.changes.empty());
    return "refused: " + *result.refusal;
  }
  std::string out;
  json::Writer w(out);
  w.begin_array();
  // The changes are written straight into the string, so the expected texts fix the order of the
  // keys as well.
  for (const ScriptChange& c : result.changes) serialize_script_change(w, c);
  w.end_array();
  return out;
}

TEST(RepairVetting, AcceptsOnlyWhereStepsPointAndHowLongTheyWait) {
  // A string copy of the recipe, used as the replacement for the whole text in the identical case.
  const std::string current = kCurrent;
  struct Case {
    // Shown only when the row fails.
    const char* what;
    std::string from, to;
    std::string expected;
  };
  const Case cases[] = {
      {"a renamed button", "\"Sign in\", label", "\"Log in\", label",
       R"([{"kind":"locator","step":"signin","line":5,"before":{"role":"button","name":"Sign in","nth":0},)"
       R"("after":{"role":"button","name":"Log in","nth":0},)"
       R"("summary":"The button \"Sign in\" is now called \"Log in\""}])"},
      {"role and match changed", "\"button\", \"Sign in\", label = \"signin\", nth = 0",
       "\"link\", \"Sign in\", label = \"signin\", nth = 1",
       R"([{"kind":"locator","step":"signin","line":5,"before":{"role":"button","name":"Sign in","nth":0},)"
       R"("after":{"role":"link","name":"Sign in","nth":1},)"
       R"j("summary":"The button \"Sign in\" (match 1) is now the link \"Sign in\" (match 2)"}])j"},
      {"a label changed", "\"signin\"", "\"login\"",
       "refused: the proposal changes more than where step signin points (line 5)"},
      {"a URL changed", "bank.example/\"", "bank.example/home\"",
       "refused: the proposal changes more than where step line 3 points (line 3)"},
      {"a typed value changed", "a@b.example", "c@d.example",
       "refused: the proposal changes more than where step line 6 points (line 6)"},
      {"a prefix changed", "prefix = True", "prefix = False",
       "refused: the proposal changes more than where step line 8 points (line 8)"},
      {"a name turned into an input", "\"Sign in\", label", "param(\"who\"), label",
       "refused: step signin no longer names its element with literals"},
      {"an empty name", "\"Sign in\", label", "\" \", label",
       "refused: the proposal leaves step signin with no element name to find"},
      {"an inserted wait", "browser.click(\"button\"",
       "browser.wait_for(\"button\", \"Sign in\")\nbrowser.click(\"button\"",
       R"([{"kind":"wait_added","line":5,"target":{"role":"button","name":"Sign in"},)"
       R"("summary":"Now waits for the button \"Sign in\""}])"},
      {"a moved wait",
       "browser.wait_for(\"heading\", \"Welcome\", timeout_s = 10)\n"
       "browser.click(\"button\", \"Sign in\", label = \"signin\", nth = 0)\n",
       "browser.click(\"button\", \"Sign in\", label = \"signin\", nth = 0)\n"
       "browser.wait_for(\"heading\", \"Welcome\", timeout_s = 10)\n",
       R"([{"kind":"wait_removed","line":4,"target":{"role":"heading","name":"Welcome"},)"
       R"("summary":"No longer waits for the heading \"Welcome\""},)"
       R"({"kind":"wait_added","line":5,"target":{"role":"heading","name":"Welcome"},)"
       R"("summary":"Now waits for the heading \"Welcome\""}])"},
      {"a wait's timeout from 10 to 30", "timeout_s = 10", "timeout_s = 30",
       R"([{"kind":"timeout","step":"line 4","line":4,"before":"10","after":"30",)"
       R"("summary":"The wait for the heading \"Welcome\" lasts 30 s instead of 10 s"}])"},
      {"timeout_s added to a wait", "\"Statements\")\nbrowser.click",
       "\"Statements\", timeout_s = 5)\nbrowser.click",
       R"([{"kind":"wait_removed","line":9,"target":{"role":"link","name":"Statements"},)"
       R"("summary":"No longer waits for the link \"Statements\""},)"
       R"({"kind":"wait_added","line":9,"target":{"role":"link","name":"Statements"},)"
       R"("summary":"Now waits for the link \"Statements\""}])"},
      {"a step and a wait in one proposal, pairs first",
       "timeout_s = 10)\nbrowser.click(\"button\", \"Sign in\"",
       "timeout_s = 20)\nbrowser.click(\"button\", \"Log in\"",
       R"([{"kind":"locator","step":"signin","line":5,"before":{"role":"button","name":"Sign in","nth":0},)"
       R"("after":{"role":"button","name":"Log in","nth":0},)"
       R"("summary":"The button \"Sign in\" is now called \"Log in\""},)"
       R"({"kind":"timeout","step":"line 4","line":4,"before":"10","after":"20",)"
       R"("summary":"The wait for the heading \"Welcome\" lasts 20 s instead of 10 s"}])"},
      {"a second CHANGELOG", "total = 1 + 2", "CHANGELOG = []\ntotal = 1 + 2",
       "refused: the proposal's CHANGELOG must be a single list of literal entries"},
      {"a CHANGELOG from a call",
       "CHANGELOG = [{\"version\": \"2026.12.01.1\", \"note\": \"Recorded\"}]",
       "CHANGELOG = entries()",
       "refused: the proposal's CHANGELOG must be a single list of literal entries"},
      {"a CHANGELOG entry alone", "CHANGELOG = [", "CHANGELOG = [{\"version\": \"2026.12.02.1\"}, ",
       "refused: the proposal changes nothing"},
      {"spaces around an operator outside the steps", "1 + 2  # kept", "1+2",
       "refused: the proposal changes nothing"},
      {"an identical text", "", current, "refused: the proposal changes nothing"},
      {"other code changed", "1 + 2", "1 + 3",
       "refused: the proposal changes code outside browser steps: total = 1 + 3"},
      {"a statement replaced", "total = 1 + 2  # kept", "browser.press(\"Enter\")",
       "refused: the proposal replaces a statement near line 7"},
      {"a step added", "browser.fill(", "browser.press(\"Tab\")\nbrowser.fill(",
       "refused: the proposal adds or removes steps (7 statements before, 8 after)"},
      {"a computed argument", "\"Sign in\", label", "\"Sign\" + \" in\", label",
       "refused: step signin (line 5) computes an argument instead of stating it"},
      {"other domains", "[\"bank.example\"]", "[\"bank.example\", \"portal.example\"]",
       "refused: the proposal changes the browser's domains"},
      {"a proposal that does not parse", "total = 1 + 2", "total = (",
       "refused: the proposal does not parse: recipe.star:8:9: got =, want )"},
  };
  for (const Case& c : cases) EXPECT_EQ(review(c.from, c.to), c.expected) << c.what;

  // The current text is broken this time, and the message says so instead of blaming the proposal.
  // With value_or a missing refusal shows up as a plain mismatch.
  EXPECT_EQ(review_repair_proposal("x = (", kCurrent).refusal.value_or(""),
            "the current recipe does not parse: recipe.star:1:6: got end of file, want primary "
            "expression");
  // PARAMS is one more statement at the end, yet it is refused under its own name and not as an
  // added step.
  const std::string with_params =
      std::string(kCurrent) + "PARAMS = {\"email\": {\"label\": \"Email\"}}\n";
  EXPECT_EQ(review_repair_proposal(kCurrent, with_params).refusal.value_or(""),
            "the proposal changes PARAMS");
}

// Reads four statements directly to show what the review compares: a shape with the movable parts
// replaced by "?", and the target those parts held.
TEST(RepairVetting, StepShapes) {
  const auto statements = read_recipe_statements(
      "x = browser.click(\"button\", \"Go\", label = \"go\", nth = 2)\n"
      "browser.download(click = (\"link\", \"Statement\", 1), expect_mime = \"application/pdf\")\n"
      "browser.click(*args)\n"
      "CHANGELOG += []\n");
  // Refers into the variant above, which must stay alive. If the recipe had not parsed, the get
  // would throw here.
  const auto& list = std::get<std::vector<RecipeStatement>>(statements);
  // Ends the test on a wrong count, because the lines below index the list without checking.
  ASSERT_EQ(list.size(), 4u);
  const auto& click = std::get<StepShape>(list[0]);
  // Role, name and nth are blanked while the label and the assigned variable stay. Two steps with
  // equal shapes can thus differ only in where they point, and a changed label changes the shape.
  EXPECT_EQ(click.shape, "x = browser.click(?, ?, label=\"go\", nth=?)");
  EXPECT_EQ(click.target, (Locator{"button", "Go", 2}));
  EXPECT_TRUE(click.stated);
  const auto& download = std::get<StepShape>(list[1]);
  // A download's element is a tuple in the click argument and is blanked as a whole; the expected
  // type stays visible, so changing it is more than moving the step.
  EXPECT_EQ(download.shape, "browser.download(click=?, expect_mime=\"application/pdf\")");
  EXPECT_EQ(download.target, (Locator{"link", "Statement", 1}));
  // The tuple's third value, 1, is the zero-based nth and is described as match 2.
  EXPECT_EQ(describe_locator(*download.target), "the link \"Statement\" (match 2)");
  EXPECT_EQ(step_display_name(download), "line 2");
  const auto& star = std::get<StepShape>(list[2]);
  EXPECT_EQ(star.shape, "browser.click(*args)");
  // Unpacked arguments cannot be read as literals, so the call stays in the shape as written and
  // there is no target to compare.
  EXPECT_FALSE(star.stated);
  EXPECT_FALSE(star.target.has_value());
  EXPECT_TRUE(std::holds_alternative<OtherStatement>(list[3]));  // an augmented CHANGELOG
}

}  // namespace
}  // namespace norva::browser
