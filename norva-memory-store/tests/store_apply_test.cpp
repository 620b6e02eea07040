// Applying a memory pass's plan, the index rebuild and the preferences in effect.
#include "norva-memory-store/tests/store_fixture.hpp"

namespace norva::memory {
namespace {

using testing::at;
using testing::fact;
using testing::index_of_all;
using testing::kOwner;
using testing::preference;

// Runs plans through apply_topic_ops with index_of_all as the builder. The expected reports read,
// in order: operations applied, operations skipped, observations folded, deferred and expired.
class ApplyStoreTest : public testing::MemoryStoreTest {
 protected:
  TopicOpsReport apply(const std::vector<TopicOp>& ops,
                       const std::vector<ObservationOutcome>& outcomes, int minute = 50) {
    return store.apply_topic_ops(kOwner, ops, outcomes, at(minute), index_of_all);
  }
  // Gives one string such as "o1:folded o2:inbox"; the subquery sorts by id so that the expected
  // text does not depend on storage order.
  std::string states() {
    return *cell(
        "SELECT group_concat(id || ':' || state, ' ') FROM (SELECT * FROM "
        "memory_observations ORDER BY id)");
  }
};

// Two passes over one store: the first creates topics and folds into them, the second meets slugs
// that are already live. o3 is offered to a topic three times and stays in the inbox for a
// different reason each time: an unknown slug, an outdated revision, and a create that was
// skipped.
TEST_F(ApplyStoreTest, CreatesTopicsFoldsIntoThemAndBuildsTheIndex) {
  store.store_captured_observation(fact("o1", "Rates change on Mondays"));
  store.store_captured_observation(fact("o2", "Branch closes at 5"));
  store.store_captured_observation(fact("o3", "changed meanwhile"));
  const std::vector<TopicOp> ops{
      TopicCreate{"t1",
                  "institution_fact",
                  "rates",
                  "Rates",
                  "When rates change",
                  {{"Rates change on Mondays", {"o1"}}},
                  {"rates"},
                  "anthropic"},
      TopicCreate{"t2",
                  "institution_fact",
                  "hours",
                  "Hours",
                  "Opening hours",
                  {{"Branch closes at 5", {"o2"}}, {"orphan line", {"gone"}}},
                  {},
                  "anthropic"},
  };
  const std::vector<ObservationOutcome> outcomes{
      FoldIntoSlug{"rates", "o1", 1}, FoldIntoTopic{"t2", "o2", 1},
      FoldIntoSlug{"unknown", "o3", 1},  // no create made that slug
      FoldIntoTopic{"t1", "o3", 7},      // the observation changed since the plan read it
  };
  // Two creates and two folds count. The two outcomes for o3 show in none of the five numbers,
  // because the skipped figure counts operations, not outcomes.
  EXPECT_EQ(apply(ops, outcomes), (TopicOpsReport{2, 0, 2, 0, 0}));
  EXPECT_EQ(states(), "o1:folded o2:folded o3:inbox");
  // The parts run together without separators: topic "t1", revision 2 (1 when captured, raised by
  // the fold), then the time of the pass.
  EXPECT_EQ(cell("SELECT topic_id || revision || last_pass_at FROM memory_observations "
                 "WHERE id = 'o1'"),
            "t12" + at(50));

  // The rebuild kept the lines that cite a folded observation and took the description from
  // the first of them; the builder's hashes and text are stored.
  const MemoryTopic hours = *store.get_live_topic(kOwner, "t2");
  EXPECT_EQ(hours.body, (std::vector<TopicLine>{{"Branch closes at 5", {"o2"}}}));
  EXPECT_EQ(hours.description, "Branch closes at 5");
  // Created at revision 1; dropping the orphan line and replacing "Opening hours" together cost
  // one write.
  EXPECT_EQ(hours.revision, 2);
  EXPECT_EQ(hours.injected_text_hash, "h2");
  const MemoryTopic rates = *store.get_live_topic(kOwner, "t1");
  EXPECT_EQ(rates.revision, 1);  // nothing to change: not written
  EXPECT_EQ(rates.injected_text_hash, "h1");
  EXPECT_EQ(rates.created_at, at(50));
  EXPECT_EQ(store.read_owner_index(kOwner).index_text, "rates;hours;");

  // A create of a live slug of the same type refreshes that topic; of another type, skips.
  const std::vector<TopicOp> again{
      TopicCreate{"t9",
                  "institution_fact",
                  "rates",
                  "Rates 2",
                  "d",
                  {{"Rates change on Mondays", {"o1"}}},
                  {},
                  "anthropic"},
      TopicCreate{"t8", "user_preference", "hours", "Hours", "d", {}, {}, "anthropic"},
  };
  // t9 has the slug and type of t1, so it is applied to t1 and its own id gets no row. t8 has the
  // slug of t2 but another type and is skipped. A skipped create does not make its slug a target
  // either, so o3 is not folded into t2, although that topic is live under "hours".
  EXPECT_EQ(apply(again, {FoldIntoSlug{"hours", "o3", 1}}, 60), (TopicOpsReport{1, 1, 0, 0, 0}));
  EXPECT_EQ(store.get_live_topic(kOwner, "t1")->title, "Rates 2");
  EXPECT_FALSE(store.get_live_topic(kOwner, "t9"));
  EXPECT_FALSE(store.get_live_topic(kOwner, "t8"));
  EXPECT_EQ(states(), "o1:folded o2:folded o3:inbox");
}

TEST_F(ApplyStoreTest, RevisionConditionsMakeLaterOperationsOfOneTopicStale) {
  store.store_captured_observation(fact("o1", "a"));
  store.store_captured_observation(fact("o2", "b"));
  store.store_captured_observation(fact("o3", "c"));
  add_topic("t", "t", {{"a", {"o1"}}});
  add_topic("held", "held", {{"c", {"o3"}}});
  fold_into("o1", "t");
  fold_into("o3", "held");
  ASSERT_TRUE(store.confirm_observation(kOwner, "o3", at(1)));

  // One operation is applied and three are skipped. They run in list order: the update moves t
  // from revision 1 to 2, so the delete that names 1 no longer matches. A skipped operation
  // neither stops those after it nor undoes those before it.
  const std::vector<TopicOp> ops{
      TopicUpdate{"t", "T", "d", {{"a", {"o1"}}}, {}, 1},
      TopicDelete{"t", 1},     // the update raised the revision: stale
      TopicDelete{"held", 1},  // holds a confirmed note
      TopicUpdate{"missing", "T", "d", {}, {}, 1},
  };
  // Folding into a stale topic leaves the observation in the inbox.
  EXPECT_EQ(apply(ops, {FoldIntoTopic{"t", "o2", 1}}), (TopicOpsReport{1, 3, 0, 0, 0}));
  EXPECT_EQ(store.get_live_topic(kOwner, "t")->revision, 2);
  EXPECT_TRUE(store.get_live_topic(kOwner, "held"));
  EXPECT_EQ(cell("SELECT state FROM memory_observations WHERE id = 'o2'"), "inbox");

  // With the current revision the delete goes through, with the topic's notes.
  EXPECT_EQ(apply({TopicDelete{"t", 2}}, {}), (TopicOpsReport{1, 0, 0, 0, 0}));
  // State and slug run together: "deleted", then "t". Deletion sets the slug to the topic's id,
  // which here equals the old slug.
  EXPECT_EQ(cell("SELECT state || slug FROM memory_topics WHERE id = 't'"), "deletedt");
  EXPECT_EQ(cell("SELECT state FROM memory_observations WHERE id = 'o1'"), "deleted");
}

// Both observations are deferred in step. The unconfirmed loose expires at its third deferral,
// while the confirmed sure takes a fourth and stays in the inbox.
TEST_F(ApplyStoreTest, TheThirdDeferralExpiresAnUnconfirmedObservation) {
  store.store_captured_observation(fact("loose", "deferred text"));
  MemoryObservation kept = preference("sure", "tone", "brief");
  kept.user_confirmed = true;
  store.store_captured_observation(kept);
  struct Round {
    TopicOpsReport report;
    const char* loose;  // state, defer count
    const char* sure;
  };
  // Round three counts loose twice, as deferred and as expired, hence 2 and 1. In round four only
  // sure is counted.
  const std::vector<Round> rounds{
      {{0, 0, 0, 2, 0}, "inbox 1", "inbox 1"},
      {{0, 0, 0, 2, 0}, "inbox 2", "inbox 2"},
      {{0, 0, 0, 2, 1}, "expired 3", "inbox 3"},
      {{0, 0, 0, 1, 0}, "expired 3", "inbox 4"},  // an expired row is not deferred again
  };
  // Each deferral raises the revision by one, so round n must pass revision n. After round three
  // loose stands at 4, which is 1 plus three deferrals with nothing added for expiring. Round four
  // passes that same 4, so it is the row's state and not an outdated revision that refuses the
  // deferral.
  int64_t revision = 1;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.sure);
    const std::vector<ObservationOutcome> outcomes{DeferObservation{"loose", revision},
                                                   DeferObservation{"sure", revision}};
    EXPECT_EQ(apply({}, outcomes), round.report);
    EXPECT_EQ(cell("SELECT state || ' ' || defer_count FROM memory_observations "
                   "WHERE id = 'loose'"),
              round.loose);
    EXPECT_EQ(cell("SELECT state || ' ' || defer_count FROM memory_observations "
                   "WHERE id = 'sure'"),
              round.sure);
    ++revision;
  }
  // The expired row lost its text but kept its revision from the blanking.
  EXPECT_EQ(cell("SELECT quote(statement) || quote(pref_value) || quote(topic_hint) || keywords "
                 "|| revision FROM memory_observations WHERE id = 'loose'"),
            "NULLNULLNULL[]4");
  EXPECT_EQ(cell("SELECT last_pass_at FROM memory_observations WHERE id = 'sure'"), at(50));
}

// One rebuild meets four topics: aliases gets its body from folded preferences, facts and unkeyed
// are left with nothing to show and are deleted, and other stays live but outside the index.
TEST_F(ApplyStoreTest, RebuildReconcilesPreferenceAndFactTopics) {
  // LO and lo are one alias name once case is folded, so a2 from minute 2 beats a1 from minute 1.
  // a3 names another alias and is confirmed.
  store.store_captured_observation(preference("a1", "alias", "LO=loan officer", 1));
  store.store_captured_observation(preference("a2", "alias", "lo=lending office", 2));
  store.store_captured_observation(preference("a3", "alias", "CU=credit union", 3, true));
  // Stays in the inbox, so it must not show up in the body of aliases.
  store.store_captured_observation(preference("c1", "confirm_before", "send", 4));
  add_topic("aliases", "aliases", {}, "user_preference", 5);
  for (const char* id : {"a1", "a2", "a3"}) fold_into(id, "aliases");
  store.store_captured_observation(fact("f1", "kept"));
  store.store_captured_observation(fact("f2", "forgotten"));
  add_topic("facts", "facts", {{"forgotten", {"f2"}}}, "institution_fact", 6);
  fold_into("f2", "facts");
  // The only line of facts cites f2 alone, so forgetting f2 leaves no line for the rebuild to
  // keep.
  ASSERT_TRUE(store.forget_observation(kOwner, "f2", at(7)));
  add_topic("unkeyed", "unkeyed", {}, "user_preference", 8);
  fold_into("f1", "unkeyed");  // a preference topic whose notes name no key
  store.store_captured_observation(fact("f3", "left out"));
  add_topic("other", "other", {{"left out", {"f3"}}}, "institution_fact", 8);
  fold_into("f3", "other");

  // A builder that leaves one topic out of the index.
  IndexBuilder builder = [](std::span<const MemoryTopic> topics,
                            std::span<const MemoryObservation> folded) {
    IndexBuild build = index_of_all(topics, folded);
    std::erase_if(build.hashes, [](const InjectedTextHash& h) { return h.topic_id != "aliases"; });
    return build;
  };
  // A known value in each row tells three results apart below: aliases takes the builder's hash,
  // other is reset to empty because the builder gives it none, and the deleted topics still show
  // "old".
  exec("UPDATE memory_topics SET injected_text_hash = 'old'");
  store.refresh_topic_index(kOwner, at(9), builder);

  const MemoryTopic aliases = *store.get_live_topic(kOwner, "aliases");
  // The later alias of one name wins; the unconfirmed one shows as a line, not in the
  // description.
  EXPECT_EQ(aliases.body, (std::vector<TopicLine>{{"alias=CU=credit union", {"a3"}},
                                                  {"alias=lo=lending office", {"a2"}}}));
  EXPECT_EQ(aliases.description, "alias=CU=credit union");
  EXPECT_EQ(aliases.injected_text_hash, "h2");
  EXPECT_EQ(cell("SELECT group_concat(id || ':' || state || ':' || injected_text_hash, ' ') FROM "
                 "(SELECT * FROM memory_topics ORDER BY id)"),
            "aliases:live:h2 facts:deleted:old other:live: unkeyed:deleted:old");
  EXPECT_EQ(cell("SELECT state FROM memory_observations WHERE id = 'f1'"), "deleted");

  // Nothing changed since: the rebuild writes no topic.
  store.refresh_topic_index(kOwner, at(10), builder);
  // The first rebuild's write made this 2; another write would make it 3.
  EXPECT_EQ(store.get_live_topic(kOwner, "aliases")->revision, 2);
}

// The plan and the index rebuild succeed or fail as one: when the builder throws, the create, the
// fold and the deferral must all be undone.
TEST_F(ApplyStoreTest, AFailingRebuildLeavesThePlanUnapplied) {
  store.store_captured_observation(fact("o1", "a"));
  store.store_captured_observation(fact("o2", "b"));
  const std::vector<TopicOp> ops{
      TopicCreate{"t1", "institution_fact", "s", "T", "d", {{"a", {"o1"}}}, {}, "anthropic"}};
  const std::vector<ObservationOutcome> outcomes{FoldIntoSlug{"s", "o1", 1},
                                                 DeferObservation{"o2", 1}};
  IndexBuilder failing = [](std::span<const MemoryTopic>,
                            std::span<const MemoryObservation>) -> IndexBuild {
    throw std::runtime_error("builder failed");
  };
  EXPECT_THROW(store.apply_topic_ops(kOwner, ops, outcomes, at(5), failing), std::runtime_error);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM memory_topics"), "0");
  // "inbox01" is the state, defer_count 0 and revision 1, so neither outcome left a trace. Both
  // rows read the same, so their order does not matter.
  EXPECT_EQ(cell("SELECT group_concat(state || defer_count || revision, ' ') FROM "
                 "memory_observations"),
            "inbox01 inbox01");
  // The connection is usable again at once.
  EXPECT_EQ(apply(ops, outcomes), (TopicOpsReport{1, 0, 1, 1, 0}));
}

// Calls effective_preferences directly, without a store. What counts as the same preference
// depends on the key: tone has a single value, an alias goes by its name, and each confirm_before
// value stands alone.
TEST(EffectivePreferences, OneWinnerPerPreference) {
  struct Case {
    const char* name;
    std::vector<MemoryObservation> given;
    std::vector<std::string> winners;
  };
  // This row and a_fact get minute 9, later than their rival p at minute 1, so either would win on
  // time if it were not ignored.
  MemoryObservation no_value = preference("nv", "tone", "x", 9);
  no_value.pref_value = std::nullopt;
  MemoryObservation a_fact = fact("f", "x", 9);
  a_fact.pref_key = "tone";
  a_fact.pref_value = "x";
  // In the alias case LO=x and lo=y share one name and the later b wins, while CU, with no equals
  // sign, is still a name of its own. The expected c, b, e, d is sorted by key and then by folded
  // name or rule (cu, lo, delete, send), not by the order given.
  const std::vector<Case> cases{
      {"later created wins",
       {preference("b", "tone", "brief", 2), preference("a", "tone", "plain", 1)},
       {"b"}},
      {"equal times: the later in the list",
       {preference("a", "tone", "plain", 1), preference("b", "tone", "brief", 1)},
       {"b"}},
      {"confirmed beats a later unconfirmed",
       {preference("a", "tone", "plain", 1, true), preference("b", "tone", "brief", 2)},
       {"a"}},
      {"alias names fold ASCII case; rules are their own preference",
       {preference("a", "alias", "LO=x", 1), preference("b", "alias", "lo=y", 2),
        preference("c", "alias", "CU", 1), preference("d", "confirm_before", "send", 1),
        preference("e", "confirm_before", "delete", 1)},
       {"c", "b", "e", "d"}},
      {"rows without a key or value, and other types, are ignored",
       {no_value, a_fact, preference("p", "tone", "plain", 1)},
       {"p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (const MemoryObservation& o : effective_preferences(c.given)) ids.push_back(o.id);
    EXPECT_EQ(ids, c.winners);
  }
}

}  // namespace
}  // namespace norva::memory
