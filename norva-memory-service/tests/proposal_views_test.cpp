// A proposal as proposals.list shows it, its brief, and the choice of a quick-tool chip.
#include "norva-memory-service/src/proposal_views.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-sdk/src/error.hpp"

namespace norva::memory {
namespace {

// Builds a proposal with only the fields the views need; draft_ref stays unset, and tests of
// accepted proposals fill it in themselves.
MemoryProposal proposal(std::string kind, std::string pattern, std::string evidence,
                        std::string status = "proposed") {
  MemoryProposal p;
  p.id = "prop-1";
  p.agent_key = "a1";
  p.provider = "anthropic";
  p.kind = std::move(kind);
  p.pattern_key = std::move(pattern);
  p.title = "t";
  p.evidence = std::move(evidence);
  p.status = std::move(status);
  p.created_at = "c";
  return p;
}

// The prefix of a pattern key decides its kind, and a key without a known prefix counts as a tool.
// Splitting a sequence keeps empty names, so "a>>b" gives three entries, and "tool:" alone gives
// one empty name; a request names no tools.
TEST(PatternKeys, NameTheirKindAndTools) {
  EXPECT_EQ(request_pattern_kind("seq:a>b"), "sequence");
  EXPECT_EQ(request_pattern_kind("request:x"), "request");
  EXPECT_EQ(request_pattern_kind("calc"), "tool");
  EXPECT_EQ(pattern_tools("seq:a>>b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(pattern_tools("tool:"), std::vector<std::string>{""});
  EXPECT_TRUE(pattern_tools("request:x").empty());
}

TEST(ProposalView, ShowsWhatItsKindAndStatusCarry) {
  // keysByTool lists calc_payment first while tools keeps the order of use, so the expected texts
  // show which of the two sets the order.
  const std::string seq_evidence =
      R"({"days":3,"keysByTool":{"calc_payment":[],"search_loans":["amount","name"]},)"
      R"("periodDays":30,"source":"sequence","tools":["search_loans","calc_payment"],"turns":3})";
  const auto recipe = memory_requests_view(
      proposal("recipe", "seq:search_loans>calc_payment", seq_evidence), "anthropic", {});
  ASSERT_TRUE(recipe);
  MemoryProposalView shown = *recipe;
  ASSERT_TRUE(shown.brief && !shown.brief->empty());
  // The brief is checked to be filled and then replaced by a short mark, so the JSON comparison
  // does not hang on its wording.
  shown.brief = "B";
  EXPECT_EQ(json::to_json(shown),
            R"({"id":"prop-1","agentKey":"a1","kind":"recipe","tool":"search_loans","title":"t",)"
            R"("status":"proposed","days":3,"periodDays":30,"choices":[],"chip":null,)"
            R"("tools":["search_loans","calc_payment"],"source":"sequence","brief":"B",)"
            R"("draftSession":null,"draftable":true,"snoozedUntil":null,"createdAt":"c"})");
  const std::string brief =
      memory_requests_report(proposal("recipe", "seq:search_loans>calc_payment", seq_evidence));
  // calc_payment has no recorded keys and gets no line among the inputs, though it is named as a
  // step.
  EXPECT_NE(
      brief.find("They ran search_loans, then calc_payment in one turn on 3 of the last 30 "
                 "days.\n\nThe inputs they gave each step:\n- search_loans: amount, name\n\n"),
      std::string::npos)
      << brief;
  // The slug of a request is shown as words: payoff-letter becomes "payoff letter".
  EXPECT_NE(memory_requests_report(
                proposal("recipe", "request:payoff-letter", R"({"days":5,"periodDays":30})"))
                .find("They asked for payoff letter on 5 of the last 30 days."),
            std::string::npos);

  // Elsewhere: not draftable; without counts no brief; accepted keeps its chat.
  EXPECT_EQ(memory_requests_view(proposal("recipe", "tool:x", "{}"), "local", {})->draftable,
            false);
  // Without a provider to compare with, a recipe is not draftable, just as with a different one.
  EXPECT_EQ(memory_requests_view(proposal("recipe", "tool:x", "{}"), std::nullopt, {})->draftable,
            false);
  // Evidence without counts gives an empty brief, not a missing one; the missing brief belongs to
  // the accepted recipe below.
  EXPECT_EQ(memory_requests_view(proposal("recipe", "tool:x", "{}"), "anthropic", {})->brief, "");
  MemoryProposal accepted = proposal("recipe", "tool:x", "{}", "accepted");
  // draft_ref is read by kind: for an accepted recipe it is the chat session of the draft, for an
  // accepted quick tool the label of the chip.
  accepted.draft_ref = "chat-9";
  const auto drafted = memory_requests_view(accepted, "anthropic", {});
  EXPECT_EQ(drafted->brief, std::nullopt);
  EXPECT_EQ(drafted->draft_session, "chat-9");

  MemoryProposal chip =
      proposal("quick_tool", "pull_credit", R"({"tool":"pull_credit"})", "accepted");
  chip.draft_ref = "Soft pull";
  const std::vector<std::string> labels = {"Soft pull", "Hard pull"};
  const auto quick = memory_requests_view(chip, "anthropic", labels);
  EXPECT_EQ(quick->chip, "Soft pull");
  EXPECT_EQ(quick->choices, labels);
  EXPECT_EQ(quick->tools, std::vector<std::string>{"pull_credit"});
  EXPECT_EQ(quick->source, std::nullopt);
  // Draftable is absent, not false, for a quick tool; the same holds for its source.
  EXPECT_EQ(quick->draftable, std::nullopt);
  EXPECT_EQ(proposal_tool(chip), "pull_credit");

  // No view at all is given for a dismissed proposal, nor for one whose pattern key is gone.
  EXPECT_FALSE(memory_requests_view(proposal("recipe", "tool:x", "{}", "dismissed"), {}, {}));
  MemoryProposal capped = proposal("recipe", "tool:x", "{}");
  capped.pattern_key.reset();
  EXPECT_FALSE(memory_requests_view(capped, {}, {}));
}

TEST(QuickToolChoice, TakesTheOnlyChoiceOrTheExactOneAsked) {
  // Turns a refusal into text, so that results and refusals are compared alike.
  auto choose = [](std::vector<std::string> choices, std::optional<std::string> asked) {
    try {
      return choose_quick_tool_message(choices, asked);
    } catch (const sdk::SdkError& e) {
      return std::string("refused: ") + e.what();
    }
  };
  EXPECT_EQ(choose({"Soft pull"}, std::nullopt), "Soft pull");
  // A sole choice is taken only when nothing is asked for; a label that is asked for must match
  // exactly even then.
  EXPECT_EQ(choose({"Soft pull"}, "soft pull"), "refused: Choose one of: Soft pull.");
  EXPECT_EQ(choose({"Soft pull", "Hard pull"}, "Hard pull"), "Hard pull");
  EXPECT_EQ(choose({"Soft pull", "Hard pull"}, std::nullopt),
            "refused: Choose which quick tool to add: Soft pull, Hard pull.");
  // With nothing on offer the answer says so, whatever label was asked for.
  EXPECT_EQ(choose({}, "Soft pull"), "refused: This tool no longer offers a quick tool to add.");
}

}  // namespace
}  // namespace norva::memory
