// Counts, proposals and quick-tool chips.
#include "norva-memory-store/tests/store_fixture.hpp"

namespace norva::memory {
namespace {

using testing::at;
using testing::kOwner;

// Covers the path from counted use to an accepted suggestion: daily counts of tools, sequences and
// request patterns, the proposals made from patterns, and the quick-tool chips that accepted
// proposals leave behind. Proposals are inserted directly in the state a test needs, then changed
// through the store and read back. Many calls report by a bool whether the proposal changed, so
// the tests compare that answer with the row itself. The later tests cover how proposals are
// blanked, deleted or kept when a limit or a purge applies.
class ProposalStoreTest : public testing::MemoryStoreTest {
 protected:
  MemoryProposal proposal(const std::string& id, std::string_view kind,
                          std::string_view status = kProposalProposed, int minute = 0) {
    MemoryProposal p;
    p.id = id;
    p.owner = kOwner;
    p.agent_key = "lending";
    p.provider = "anthropic";
    p.kind = kind;
    // Key and HMAC derive from the id, so two proposals take different slots unless a test copies
    // the HMAC on purpose.
    p.pattern_key = "key of " + id;
    p.pattern_hmac = "hmac of " + id;
    p.title = "title of " + id;
    p.evidence = "{\"count\":3}";
    p.status = status;
    p.created_at = p.updated_at = at(minute);
    return p;
  }
};

TEST_F(ProposalStoreTest, CountsAddUpPerKeyAndDay) {
  // Two of the three tools share the shape "q". A day therefore gives two rows: "q" with a count
  // of 2 under search_loans, and "p" with a count of 1 under pay.
  const std::vector<ToolUse> uses{{"search_loans", "q"}, {"search_members", "q"}, {"pay", "p"}};
  store.record_tool_rollups(kOwner, "lending", "anthropic", "2026-01-01", uses, std::nullopt);
  store.record_tool_rollups(kOwner, "lending", "anthropic", "2026-01-02", uses,
                            std::string("search>pay"));
  const std::vector<PatternUse> first{{"rates", "Rates"}}, second{{"rates", "Loan rates"}};
  // The same key is tallied twice on one day under different labels. The count adds up to 2 and
  // the later label, "Loan rates", replaces the first.
  store.tally_request_patterns(kOwner, "lending", "anthropic", "2026-01-02", first);
  store.tally_request_patterns(kOwner, "lending", "anthropic", "2026-01-02", second);
  store.tally_request_patterns(kOwner, "lending", "anthropic", "2025-12-31", first);

  // One row per shape and day, named after its first tool; no sequence without a key.
  EXPECT_EQ(
      store.read_tool_rollups(kOwner, "2026-01-02"),
      (std::vector<ToolRollupRow>{{"lending", "anthropic", "pay", "p", "2026-01-02", 1},
                                  {"lending", "anthropic", "search_loans", "q", "2026-01-02", 2}}));
  // The range starts on the first day, yet one row comes back, because the record of that day
  // passed no sequence key.
  EXPECT_EQ(
      store.read_sequence_rollups(kOwner, "2026-01-01"),
      (std::vector<SequenceRollupRow>{{"lending", "anthropic", "search>pay", "2026-01-02", 1}}));
  EXPECT_EQ(store.read_pattern_tally(kOwner, "2026-01-01"),
            (std::vector<PatternTallyRow>{
                {"lending", "anthropic", "rates", "Loan rates", "2026-01-02", 2}}));

  // The cutoff day itself is kept.
  EXPECT_EQ(store.purge_rollups_before(kOwner, "2026-01-02"), 2 + 1);
  // A start day long before the data reads whatever is left, which here is the second day alone.
  EXPECT_EQ(store.read_tool_rollups(kOwner, "2000-01-01").size(), 2u);
  EXPECT_EQ(store.read_pattern_tally(kOwner, "2000-01-01").size(), 1u);
}

TEST_F(ProposalStoreTest, StatusChangesAsTheStatementsAllow) {
  struct Case {
    const char* name;
    std::string_view kind;
    std::string_view status;
    std::function<bool(MemoryStore&)> change;
    bool changed;
    const char* status_after;
  };
  // The first time is the end of the snooze and the second the time of the change. The successful
  // changes below must leave that second time, at(9), in updated_at.
  auto snooze = [](MemoryStore& s) {
    return s.set_proposal_status(kOwner, "p", kProposalSnoozed, at(30), at(9));
  };
  auto accept = [](MemoryStore& s) { return s.accept_recipe_proposal(kOwner, "p", "d", at(9)); };
  auto chip = [](MemoryStore& s) {
    return s.add_quick_tool_chip(kOwner, "p", "pay", "Pay", at(9));
  };
  auto dismiss = [](MemoryStore& s) { return s.dismiss_proposal(kOwner, "p", at(9)); };
  // Accepting as a recipe needs the recipe kind, while adding a chip takes any kind as long as the
  // proposal is open. Snoozed counts as open for both. Dismissing through dismiss_proposal changes
  // just an accepted proposal.
  const std::vector<Case> cases{
      {"snooze a proposed one", kProposalRecipe, kProposalProposed, snooze, true, "snoozed"},
      {"snooze an accepted one", kProposalRecipe, kProposalAccepted, snooze, false, "accepted"},
      {"accept a recipe", kProposalRecipe, kProposalSnoozed, accept, true, "accepted"},
      {"accept a quick tool as a recipe", kProposalQuickTool, kProposalProposed, accept, false,
       "proposed"},
      {"chip an accepted one", kProposalQuickTool, kProposalAccepted, chip, false, "accepted"},
      {"chip any open kind", kProposalRecipe, kProposalSnoozed, chip, true, "accepted"},
      {"dismiss an open one", kProposalQuickTool, kProposalProposed, dismiss, false, "proposed"},
      {"dismiss an accepted one", kProposalQuickTool, kProposalAccepted, dismiss, true,
       "dismissed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the id "p", and a chip left by an earlier case would stand in the way of the
    // same tool and label, so both tables are emptied.
    exec("DELETE FROM memory_proposals; DELETE FROM memory_chip_overlay;");
    ASSERT_TRUE(store.insert_proposal(proposal("p", c.kind, c.status)));
    EXPECT_EQ(c.change(store), c.changed);
    const MemoryProposal after = *store.get_proposal(kOwner, "p");
    EXPECT_EQ(after.status, c.status_after);
    // A refused change must not touch the row at all, so its time stays at the at(0) of the
    // insert.
    EXPECT_EQ(after.updated_at, c.changed ? at(9) : at(0));
  }
  EXPECT_FALSE(store.get_proposal(kOwner, "missing"));
  // The row of the last case still exists under kOwner, so this answer comes from the owner check
  // and not from an empty table.
  EXPECT_FALSE(store.get_proposal("bo", "p"));
}

TEST_F(ProposalStoreTest, ChipsFollowTheirProposals) {
  ASSERT_TRUE(store.insert_proposal(proposal("p1", kProposalQuickTool)));
  ASSERT_TRUE(store.insert_proposal(proposal("p2", kProposalQuickTool)));
  ASSERT_TRUE(store.insert_proposal(proposal("p3", kProposalQuickTool)));
  ASSERT_TRUE(store.add_quick_tool_chip(kOwner, "p1", "pay", "Pay", at(1)));
  // The same tool and label again: the proposal is accepted, the first chip stays.
  ASSERT_TRUE(store.add_quick_tool_chip(kOwner, "p2", "pay", "Pay", at(2)));
  ASSERT_TRUE(store.add_quick_tool_chip(kOwner, "p3", "rates", "Rates", at(3)));
  // Accepting through a chip stores the chip's label as the reference of the proposal, even when
  // the chip already existed.
  EXPECT_EQ(store.get_proposal(kOwner, "p2")->draft_ref, "Pay");
  // The one chip for "pay" still names p1 and its time at(1); p2 neither replaced it nor added
  // another.
  EXPECT_EQ(cell("SELECT proposal_id || created_at FROM memory_chip_overlay WHERE tool = 'pay'"),
            "p1" + at(1));
  EXPECT_EQ(store.list_chip_overlay(kOwner, "lending"),
            (std::vector<QuickToolChip>{{"pay", "Pay"}, {"rates", "Rates"}}));
  EXPECT_TRUE(store.list_chip_overlay(kOwner, "other agent").empty());

  // Dismissing p1 removes the chip that names it and clears its reference. The chip p2 had asked
  // for is gone with it, since the two shared one row.
  EXPECT_TRUE(store.dismiss_proposal(kOwner, "p1", at(4)));
  const MemoryProposal dismissed = *store.get_proposal(kOwner, "p1");
  EXPECT_EQ(dismissed.status, "dismissed");
  EXPECT_EQ(dismissed.draft_ref, std::nullopt);
  EXPECT_EQ(store.list_chip_overlay(kOwner, "lending"),
            (std::vector<QuickToolChip>{{"rates", "Rates"}}));

  // An open proposal's dismissal removes a chip that names it and leaves the proposal.
  ASSERT_TRUE(store.insert_proposal(proposal("p4", kProposalQuickTool)));
  // The "rates" chip is the one left, so this update makes it name p4, a proposal that was never
  // accepted.
  exec("UPDATE memory_chip_overlay SET proposal_id = 'p4'");
  // The false speaks of the proposal alone. The chip is removed all the same, so a caller must not
  // take false to mean that nothing was changed.
  EXPECT_FALSE(store.dismiss_proposal(kOwner, "p4", at(5)));
  EXPECT_TRUE(store.list_chip_overlay(kOwner, "lending").empty());
  EXPECT_EQ(store.get_proposal(kOwner, "p4")->status, "proposed");
}

TEST_F(ProposalStoreTest, SlotsWakingAndRefreshing) {
  ASSERT_TRUE(store.insert_proposal(proposal("p1", kProposalRecipe)));
  MemoryProposal same_slot = proposal("p2", kProposalRecipe);
  // A slot is tied to the kind and the HMAC. A taken slot is reported by false and not by an
  // exception, so p2 can be inserted again once its kind differs.
  same_slot.pattern_hmac = "hmac of p1";
  EXPECT_FALSE(store.insert_proposal(same_slot));
  same_slot.kind = kProposalQuickTool;
  EXPECT_TRUE(store.insert_proposal(same_slot));  // another kind has its own slot

  EXPECT_FALSE(store.refresh_recipe_proposal(kOwner, "lending", "hmac of p1", "anthropic",
                                             "{\"count\":3}", at(1)));  // nothing new
  // The evidence is the same as before; the changed provider alone is enough for an update.
  EXPECT_TRUE(store.refresh_recipe_proposal(kOwner, "lending", "hmac of p1", "xai", "{\"count\":3}",
                                            at(1)));
  EXPECT_EQ(store.get_proposal(kOwner, "p1")->provider, "xai");

  ASSERT_TRUE(store.set_proposal_status(kOwner, "p1", kProposalSnoozed, at(10), at(2)));
  // This snooze ends one minute after the wake call below, so p2 sleeps on and the count there is
  // 1.
  ASSERT_TRUE(store.set_proposal_status(kOwner, "p2", kProposalSnoozed, at(11), at(2)));
  EXPECT_EQ(store.wake_snoozed_proposals(kOwner, at(10)), 1);  // an end equal to now wakes
  const MemoryProposal woken = *store.get_proposal(kOwner, "p1");
  EXPECT_EQ(woken.status, "proposed");
  EXPECT_EQ(woken.snoozed_until, std::nullopt);

  std::vector<std::string> ids;
  // p2 is still snoozed at this point and is listed next to the woken p1.
  for (const MemoryProposal& p : store.list_proposals(kOwner)) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2"}));
}

TEST_F(ProposalStoreTest, TheCapBlanksTheOldestDismissedKeys) {
  struct Row {
    const char* id;
    std::string_view status;
    int minute;
  };
  // d1 and d2 share a minute to test the tie. The open and accepted ones are the oldest of all, so
  // a cap that went by age alone would take them first.
  const std::vector<Row> rows{{"d3", kProposalDismissed, 3},
                              {"d1", kProposalDismissed, 1},
                              {"d2", kProposalDismissed, 1},
                              {"open", kProposalProposed, 0},
                              {"acc", kProposalAccepted, 0}};
  for (const Row& row : rows) {
    ASSERT_TRUE(store.insert_proposal(proposal(row.id, kProposalRecipe, row.status, row.minute)));
  }
  auto keyed = [&] {
    // The result is dereferenced unchecked, which needs at least one row with a key: group_concat
    // over no rows is NULL. The open and the accepted proposal provide it.
    return *cell(
        "SELECT group_concat(id, ' ') FROM (SELECT id FROM memory_proposals WHERE "
        "pattern_key IS NOT NULL ORDER BY id)");
  };
  // Five proposals have a key and the cap is five, so nothing has to go.
  EXPECT_EQ(store.count_pattern_proposals(kOwner, 5), 0);
  // The lowest int64_t is the extreme case: a plain count minus cap would overflow. Just the three
  // dismissed ones lose their keys, however far the cap is below the count.
  EXPECT_EQ(store.count_pattern_proposals(kOwner, std::numeric_limits<int64_t>::min()), 3);
  EXPECT_EQ(keyed(), "acc open");
  // Gives every row a key again so that the next call starts from five.
  exec("UPDATE memory_proposals SET pattern_key = id");
  // Five keys against a cap of 3 leave two to blank. d1 and d2 of minute 1 go before d3 of minute
  // 3.
  EXPECT_EQ(store.count_pattern_proposals(kOwner, 3), 2);  // the oldest, ties by id
  EXPECT_EQ(keyed(), "acc d3 open");
  // The title is now an empty text and the evidence an empty JSON object, so the joined value is
  // just "{}".
  EXPECT_EQ(cell("SELECT title || evidence FROM memory_proposals WHERE id = 'd1'"), "{}");
  // A blanked proposal keeps its slot.
  MemoryProposal again = proposal("new", kProposalRecipe);
  again.pattern_hmac = "hmac of d1";
  // The HMAC outlives the blanked key, so a pattern the user has dismissed is not proposed again.
  EXPECT_FALSE(store.insert_proposal(again));
}

TEST_F(ProposalStoreTest, PurgingAnOwnerKeepsWhatWasAccepted) {
  ASSERT_TRUE(store.insert_proposal(proposal("open", kProposalRecipe)));
  ASSERT_TRUE(store.insert_proposal(proposal("snoozed", kProposalRecipe, kProposalSnoozed)));
  ASSERT_TRUE(store.insert_proposal(proposal("gone", kProposalRecipe, kProposalDismissed)));
  ASSERT_TRUE(store.insert_proposal(proposal("tool", kProposalQuickTool, kProposalAccepted)));
  ASSERT_TRUE(store.insert_proposal(proposal("recipe", kProposalRecipe, kProposalAccepted)));
  const std::vector<ToolUse> uses{{"pay", "p"}};
  store.record_tool_rollups(kOwner, "lending", "anthropic", "2026-01-01", uses, std::string("pay"));
  store.record_tool_rollups("bo", "lending", "anthropic", "2026-01-01", uses, std::nullopt);

  // The sum is the two proposals that disappear, open and snoozed, plus the tool row and the
  // sequence row recorded for this owner. Proposals that are blanked but stay are not counted.
  EXPECT_EQ(store.purge_owner_rollups(kOwner), 2 + 2);
  // The fields are id, key, title and evidence. The dismissed proposal and the accepted recipe
  // keep a bare row, the accepted quick tool also keeps its key and title, and the evidence is
  // emptied in all three.
  EXPECT_EQ(cell("SELECT group_concat(id || ':' || quote(pattern_key) || ':' || title || ':' || "
                 "evidence, ' ') FROM (SELECT * FROM memory_proposals ORDER BY id)"),
            "gone:NULL::{} recipe:NULL::{} tool:'key of tool':title of tool:{}");
  // The counts of bo stay, since the purge is limited to one owner.
  EXPECT_EQ(store.read_tool_rollups("bo", "2000-01-01").size(), 1u);
}

}  // namespace
}  // namespace norva::memory
