// The batch of run_recipe_on_group over a host whose recipe runs answer what each notebook
// needs: the outcome rows, the summary and totals, the report and its reference, and the reply,
// with the report saved and with its save failing.
#include <gtest/gtest.h>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-recipe-check/testing/unscripted_run_hosts.hpp"
#include "norva-recipe-tools/src/group_batch.hpp"

namespace norva::recipe_tools {
namespace {

// One object plays both the chat host and the recipe run host, so a test scripts the runs and
// inspects the saved report in the same place.
class BatchRunHost final : public chat::testing::UnscriptedChatHost,
                           public recipe_check::testing::UnscriptedRecipeRunHost {
 public:
  // Registers the object with itself as its run host, without ownership, so the run code can reach
  // it through the chat context's host pointer.
  BatchRunHost() { chat::testing::provide_unowned<recipe_check::RecipeRunHost>(*this, *this); }

  std::map<std::string, std::string> outcomes;  // notebook → outcome JSON, or the failure text
  std::vector<chat::NewArtifact> saved;
  bool save_fails = false;

  recipe_check::RecipeRunOutcome host_run_recipe(std::string_view notebook, std::string_view,
                                                 std::optional<std::string_view>,
                                                 std::optional<std::string_view>,
                                                 const json::Value&, std::stop_token) override {
    // at() throws for a notebook without an entry, so a run of a notebook that should be skipped
    // cannot yield an invented outcome.
    const std::string& answer = outcomes.at(std::string(notebook));
    // The first character tells the two kinds of answer apart: "{" starts an outcome to parse, and
    // other text, such as "x|y", is thrown as the host's failure.
    if (!answer.starts_with('{')) throw chat::HostError(answer);
    return json::parse(answer);
  }
  std::string host_create_artifact(std::string_view, const chat::NewArtifact& artifact,
                                   std::stop_token) override {
    // Throws before recording, so `saved` holds only reports that were accepted.
    if (save_fails) throw chat::HostError("disk full");
    saved.push_back(artifact);
    return "report-1";
  }
};

// Each notebook ends differently: A succeeds, B is skipped while importing, C's run throws and D
// is cancelled. D also reports the status "error", which shows that a cancelled run is counted as
// stopped by the officer whatever its result says.
TEST(GroupBatch, FourNotebooksGiveTheirRowsTotalsAndReport) {
  BatchRunHost host;
  // The headline has outer spaces to be trimmed, and the count "note" is a string, so it appears
  // in neither the row nor the totals. B has no entry because it must not run.
  host.outcomes = {
      {"a", R"({"runId":"r1","completedSteps":2,"cancelled":false,"result":{"status":"done",)"
            R"("headline":" Income verified ","counts":{"pages":12,"flags":0,"note":"4"}}})"},
      {"c", "x|y"},
      {"d", R"({"runId":"r4","completedSteps":3,"cancelled":true,"result":{"status":"error"}})"},
  };
  chat::ChatContext context;
  context.host = &host;
  context.notebook_id = "chat";
  const BatchSource source{true, "f-9", "Q3", {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}};
  const InstallRecipe recipe{"income", "Income | check", "1", "cu1", "auto"};
  const std::map<std::string, Readiness, std::less<>> readiness = {{"a", Readiness::Ready},
                                                                   {"b", Readiness::Importing},
                                                                   {"c", Readiness::Ready},
                                                                   {"d", Readiness::Ready}};
  // The first row lacks the two-space indent because the text joined before it ends with that
  // indent.
  const std::string rows =
      "A | ok | Income verified (flags 0, pages 12) | r1\n"
      "  B | skipped | still importing | \u2014\n"
      "  C | FAILED | x\\|y | \u2014\n"
      "  D | stopped by the officer | 3 step(s) | r4\n";
  const std::string closing =
      "Relay these outcomes to the person as they stand, one line per notebook, the failed and "
      "skipped ones first; this batch is done, so do not call run_recipe_on_group again for it.";
  // The totals add up each count but number only the notebooks where it is not zero: A's flags of
  // 0 gives "0 in 0 notebook(s)", its 12 pages "12 in 1".
  EXPECT_EQ(run_batch(context, source, recipe, readiness, {}),
            "Ran \"Income | check\" against group \"Q3\": 1 succeeded, 1 failed, 1 stopped by the "
            "officer, 1 skipped of 4.\nTotals: flags 0 in 0 notebook(s); pages 12 in 1 "
            "notebook(s).\n  " +
                rows + closing + " An aggregate report artifact was saved to this session.");
  ASSERT_EQ(host.saved.size(), 1u);
  const chat::NewArtifact& report = host.saved[0];
  EXPECT_EQ(report.artifact_type, "group-run-report");
  EXPECT_EQ(report.mime_type, "text/markdown");
  // A batch over a group records the group's id as the report's folder reference.
  EXPECT_EQ(report.refs, (chat::ArtifactRefs{{"folderId", "f-9"}}));
  // The pipe in the recipe's name is escaped in the report's heading, while the reply above quotes
  // the name unchanged.
  EXPECT_EQ(std::string(report.content.begin(), report.content.end()),
            "# Group run: Income \\| check on group \"Q3\"\n\n4 notebook(s) \u2014 1 succeeded, 1 "
            "failed, 1 stopped by the officer, 1 skipped.\n\nTotals: flags 0 in 0 notebook(s); "
            "pages 12 in 1 notebook(s).\n\n| Notebook | Outcome | Detail | Run id |\n| --- | --- "
            "| --- | --- |\n| A | ok | Income verified (flags 0, pages 12) | r1 |\n| B | skipped | "
            "still importing | \u2014 |\n| C | FAILED | x\\|y | \u2014 |\n| D | stopped by the "
            "officer | 3 step(s) | r4 |\n");
}

// Covers the finer wording rules: which status texts count as a stop or an error, where a row's
// detail comes from, and what the reply says when the report cannot be saved.
TEST(GroupBatch, OutcomeWordsDetailsAndAFailedSave) {
  BatchRunHost host;
  // " stopped " is trimmed and counts as a stop, but "Stopped" with a capital does not, so K is
  // ok. K's blank reason gives way to its error text, whose line break becomes a space. N's result
  // is an array with no status to read, so it is ok with its step count as the detail.
  host.outcomes = {
      {"s", R"({"runId":"r1","completedSteps":7,"result":{"status":" stopped "}})"},
      {"k", R"({"runId":"r2","completedSteps":1,"result":{"status":"Stopped","reason":"  ",)"
            R"("error":"bad\nline","counts":{"x":2.5,"y":3.0}}})"},
      {"e", R"({"runId":"r3","completedSteps":7,"result":{"status":"failed","headline":"h"}})"},
      {"n", R"({"runId":"r4","completedSteps":0,"result":[1]})"},
  };
  host.save_fails = true;
  chat::ChatContext context;
  context.host = &host;
  // With the first field false the batch is a selection, and the reply shows its label in brackets
  // instead of naming a group.
  const BatchSource source{
      false, "", "loans of March", {{"s", "S"}, {"k", "K"}, {"e", "E"}, {"n", "N|1"}, {"m", "M"}}};
  const std::map<std::string, Readiness, std::less<>> readiness = {{"s", Readiness::Ready},
                                                                   {"k", Readiness::Ready},
                                                                   {"e", Readiness::Ready},
                                                                   {"n", Readiness::Ready},
                                                                   {"m", Readiness::Trashed}};
  const std::string reply =
      run_batch(context, source, {"r", "R", "1", "*ALL", "*ALL"}, readiness, {});
  // K and N make the 2 successes. A zero is printed for failed runs, while the kinds of stop that
  // did not occur are left out. The count 3.0 is printed as 3.
  EXPECT_EQ(reply.substr(0, reply.find("Relay")),
            "Ran \"R\" against the selection (loans of March): 2 succeeded, 0 failed, 1 stopped "
            "by the recipe, 1 reported an error, 1 skipped of 5.\nTotals: x 2.5 in 1 "
            "notebook(s); y 3 in 1 notebook(s).\n"
            "  S | stopped by the recipe | 7 step(s) | r1\n"
            "  K | ok | bad line (x 2.5, y 3) | r2\n"
            "  E | recipe reported an error | h | r3\n"
            "  N\\|1 | ok | 0 step(s) | r4\n"
            "  M | skipped | in the trash | \u2014\n");
  // A failed save does not fail the batch: the outcomes are still returned, with a closing
  // sentence that tells the model no other record exists.
  EXPECT_TRUE(reply.ends_with(
      " The aggregate report artifact could NOT be saved; the outcomes above are the only "
      "record \u2014 relay them fully."));
}

}  // namespace
}  // namespace norva::recipe_tools
