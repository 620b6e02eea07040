// What a batch shows the model, and the checks its plan must pass before anything of it can be
// written: the plan is untrusted input.
#include "norva-memory/src/plan_check.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "norva-memory/src/index_text.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::memory {
namespace {

// The default keyword "hours" ties a fact to topics about hours, so a test names other keywords
// only when it wants other topics shown or none.
MemoryObservation observed_fact(std::string id, std::vector<std::string> keywords = {"hours"},
                                std::string statement = "Main opens at nine") {
  MemoryObservation o;
  o.id = std::move(id);
  o.type = std::string(kInstitutionFact);
  o.statement = std::move(statement);
  o.keywords = std::move(keywords);
  o.revision = 2;
  o.created_at = "2026-01-01T00:00:00.000Z";
  return o;
}

// With no body and no keywords by default, a topic made here can be matched to a fact only through
// its slug or its fixed title and description.
MemoryTopic topic(std::string id, std::string slug, std::vector<TopicLine> body = {},
                  std::vector<std::string> keywords = {}) {
  MemoryTopic t;
  t.id = std::move(id);
  t.type = std::string(kInstitutionFact);
  t.slug = std::move(slug);
  t.title = "Title";
  t.description = "About";
  t.body = std::move(body);
  t.keywords = std::move(keywords);
  // Differs from the 2 of observed_fact, so "rev 5" in an expected update can only be the topic's
  // own revision.
  t.revision = 5;
  return t;
}

// The second argument lands in the slug for a create and in the topic id for the other kinds; the
// field not used stays empty. The fixed title and description pass the screen, so a case is
// dropped only for what it changes itself.
PlanTopicOp op(std::string kind, std::string topic_or_slug, std::vector<TopicLine> lines,
               std::vector<std::string> keywords = {"hours"}) {
  PlanTopicOp o;
  o.op = std::move(kind);
  // Reads the stored o.op, because kind has already been moved from.
  if (o.op == "create") {
    o.slug = std::move(topic_or_slug);
  } else {
    o.topic_id = std::move(topic_or_slug);
  }
  o.title = "Branch hours";
  o.description = "When branches open";
  o.keywords = std::move(keywords);
  o.lines = std::move(lines);
  return o;
}

// Keeps the request beside the checked plan, since what counts as shown is decided by the request
// and not by the list of live topics.
struct Checked {
  CheckedPlan plan;
  PlanRequestBuild request;
};

// The batch `facts` against `topics` (all live), checked with the owner's observations being the
// batch and `others`.
Checked check(const MemoryPlan& plan, const std::vector<MemoryObservation>& facts,
              const std::vector<MemoryTopic>& topics, const SuppressedTag& suppressed = {},
              const std::vector<MemoryObservation>& others = {}) {
  Checked c;
  // Must come before check_plan, which takes the finished request. Both calls get the same facts
  // and topics, so the shown topics and the batch agree.
  c.request = build_plan_request(facts, topics);
  // The owner's observations are the batch followed by the others, which lets a topic line cite an
  // observation that exists but is not part of the batch.
  std::vector<MemoryObservation> observations = facts;
  observations.insert(observations.end(), others.begin(), others.end());
  c.plan =
      check_plan(plan, c.request, facts, topics, observations, suppressed, platform::default_env());
  return c;
}

std::string describe(const ObservationOutcome& outcome) {
  // Every alternative of ObservationOutcome needs its own branch, as the lambda returns nothing
  // after the last one. The forms differ so a test can tell a fold into an existing topic
  // ("o1->t-1") from one into a topic the same plan creates ("o3->slug:new-topic"), which is known
  // by slug only.
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, FoldIntoTopic>) return o.observation_id + "->" + o.topic_id;
        if constexpr (std::is_same_v<T, FoldIntoSlug>) return o.observation_id + "->slug:" + o.slug;
        if constexpr (std::is_same_v<T, DeferObservation>) return o.observation_id + " deferred";
      },
      outcome);
}

std::vector<std::string> outcomes(const CheckedPlan& plan) {
  std::vector<std::string> out;
  for (const ObservationOutcome& o : plan.outcomes) out.push_back(describe(o));
  return out;
}

// Four live topics and three facts go in; one fact and one topic come out. The cut happens at the
// first fact that does not fit, so o3 is left out although it is tiny, and with it goes t-a, the
// topic its keyword "overdraft" would have brought in.
TEST(PlanRequest, ShowsTheTopicsTheFactsConcernWithinTheSizeBudget) {
  const std::vector<MemoryTopic> topics = {
      topic("t-b", "hours", {{"Opens at nine", {"old-1"}}}),
      topic("t-a", "fees", {}, {"overdraft"}),
      topic("t-c", "other"),
  };
  // Carries the keyword "hours" that o1 has, so nothing but its type can keep it out of the
  // request.
  MemoryTopic preference = topic("t-p", "pref-verbosity", {}, {"hours"});
  preference.type = std::string(kUserPreference);
  std::vector<MemoryTopic> live = topics;
  live.push_back(preference);
  const std::vector<MemoryObservation> facts = {
      observed_fact("o1", {"hours"}), observed_fact("o2", {"x"}, std::string(210000, 'a')),
      observed_fact("o3", {"overdraft"})};
  const PlanRequestBuild built = build_plan_request(facts, live);
  // Three of the four live topics: the preference topic is not counted.
  EXPECT_EQ(built.request.topic_count, 3u);
  EXPECT_EQ(built.request.topic_cap, 128u);
  ASSERT_EQ(built.facts.size(), 1u);  // o2 would pass 204800 bytes
  ASSERT_EQ(built.shown.size(), 1u);
  EXPECT_EQ(built.shown[0].id, "t-b");

  // The facts left out are deferred with the others the plan did not settle.
  MemoryPlan plan;
  // The outcome names the topic by its slug, and the check resolves it to the id t-b. A
  // "no_change" needs no operation on the topic to settle the fact.
  plan.outcomes = {{"o1", "no_change", "hours", ""}};
  const Checked c = check(plan, facts, live);
  EXPECT_EQ(outcomes(c.plan), (std::vector<std::string>{"o1->t-b", "o2 deferred", "o3 deferred"}));
  // Counts only deferrals the plan states itself; o2 and o3 were deferred by the check, so the
  // count stays at zero.
  EXPECT_EQ(c.plan.explicit_deferrals, 0u);
}

// Each case runs alone against the same two topics and two facts, and compares the operations left
// over, rendered as text, with the expected list. An empty list means the operation was dropped
// whole.
TEST(PlanCheck, CreatesAndUpdatesPassOnlyTheirChecks) {
  // The batch has the keyword "hours", so t-1 is shown, while t-2 is live but not shown. Cases
  // about "elsewhere" and t-2 depend on that difference.
  const std::vector<MemoryTopic> topics = {topic("t-1", "hours", {{"Old line", {"kept-1"}}}),
                                           topic("t-2", "elsewhere")};
  // No topic concerns "fees", which leaves that slug free for the creates below.
  const std::vector<MemoryObservation> facts = {observed_fact("o1"), observed_fact("o2", {"fees"})};
  // Evidence of the old line in t-1. It goes in as one of the owner's other observations, so it
  // exists without belonging to the batch.
  const MemoryObservation kept = observed_fact("kept-1", {"hours"});
  const std::vector<std::string> ten = {"A", "b", "c", "d", "e", "f", "g", "h", "i", "j"};

  struct Case {
    std::string name;
    std::vector<PlanTopicOp> ops;
    std::vector<std::string> want;  // the operations written
  };
  // Slugs match without regard to case: "HOURS" finds t-1, whose old line is kept after the new
  // one. Of the eleven keywords, "has space" is skipped, "A" becomes "a", and the list ends at
  // "h", leaving out i and j. In the budget case 400 + 500 + 500 + 500 makes 1900 characters; the
  // line of e's no longer fits, but the 5 characters of "short" still do, so a line that is too
  // long does not end the loop over lines.
  const std::vector<Case> cases = {
      {"a create on a shown slug updates that topic",
       {op("create", "HOURS", {{"Opens at nine", {"o1"}}})},
       {"update t-1 rev 5: Opens at nine | Old line"}},
      {"a create of a preference slug is dropped",
       {op("create", "pref-verbosity", {{"Terse", {"o1"}}})},
       {}},
      {"a create on another live topic's slug is dropped",
       {op("create", "elsewhere", {{"Opens at nine", {"o1"}}})},
       {}},
      {"a line citing only an observation outside the batch is skipped",
       {op("create", "fees", {{"Fee line", {"o9"}}, {"Kept line", {"o2", "o9"}}})},
       {"create fees: Kept line [o2]"}},
      {"keywords are lowered, screened and cut to eight; a soft refusal skips one",
       {op("create", "Fees", {{"Fee line", {"o2"}}},
           {"A", "b", "has space", "c", "d", "e", "f", "g", "h", "i", "j"})},
       {"create fees: Fee line [o2] keywords a,b,c,d,e,f,g,h"}},
      {"a keyword refused for what it holds drops the operation",
       {op("create", "fees", {{"Fee line", {"o2"}}}, {"ok", "card-ending-4321"})},
       {}},
      {"a title refused by the screen drops the operation",
       [] {
         // op() fixes the title, so this case changes it afterwards. Topic, line and evidence are
         // all acceptable, which leaves the title as the sole reason for the drop.
         PlanTopicOp o = op("update", "t-1", {{"Opens at nine", {"o1"}}});
         o.title = "Call 555-123-4567";
         return std::vector{o};
       }(),
       {}},
      {"only the first operation on a shown topic counts",
       {op("update", "t-1", {{"First", {"o1"}}}), op("delete", "t-1", {}),
        op("update", "t-1", {{"Second", {"o1"}}})},
       {"update t-1 rev 5: First | Old line"}},
      {"a delete of a topic that was not shown is dropped", {op("delete", "t-2", {})}, {}},
      {"an update of a topic that was not shown is dropped",
       {op("update", "t-2", {{"Opens at nine", {"o1"}}})},
       {}},
      {"a line above the body budget is skipped, a shorter later one kept",
       {op("create", "fees",
           {{std::string(400, 'a'), {"o2"}},
            {std::string(500, 'b'), {"o2"}},
            {std::string(500, 'c'), {"o2"}},
            {std::string(500, 'd'), {"o2"}},
            {std::string(500, 'e'), {"o2"}},
            {"short", {"o2"}}})},
       {"create fees: 400a | 500b | 500c | 500d | short [o2]"}},
  };
  auto render = [](const TopicOp& written) {
    return std::visit(
        [](const auto& o) -> std::string {
          using T = std::decay_t<decltype(o)>;
          auto text = [](const TopicLine& l) {
            // Long texts shrink to their length and first character, so 400 a's read "400a" in the
            // expected string.
            if (l.text.size() < 100) return l.text;
            return fmt::format("{}{}", l.text.size(), l.text[0]);
          };
          std::vector<std::string> lines;
          // Decided at compile time, because o.lines must not be compiled for TopicDelete.
          if constexpr (!std::is_same_v<T, TopicDelete>) {
            for (const TopicLine& l : o.lines) lines.push_back(text(l));
          }
          if constexpr (std::is_same_v<T, TopicUpdate>) {
            return fmt::format("update {} rev {}: {}", o.id, o.revision, fmt::join(lines, " | "));
          } else if constexpr (std::is_same_v<T, TopicCreate>) {
            // Shows the evidence of the first line only, and front() requires that a written
            // create has at least one line.
            std::string out = fmt::format("create {}: {} [{}]", o.slug, fmt::join(lines, " | "),
                                          fmt::join(o.lines.front().evidence, ","));
            // A single keyword is the default of op() and is left out, so only cases that pass
            // several need to spell them in the expected text.
            if (o.keywords.size() > 1)
              out += fmt::format(" keywords {}", fmt::join(o.keywords, ","));
            return out;
          } else {
            return "delete " + o.id;
          }
        },
        written);
  };
  for (const Case& c : cases) {
    MemoryPlan plan;
    plan.topics = c.ops;
    // Passes no suppression lookup, so no case here can fail on a suppressed tag.
    const Checked checked = check(plan, facts, topics, {}, {kept});
    std::vector<std::string> got;
    for (const TopicOp& o : checked.plan.ops) got.push_back(render(o));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Uses one plan with a create and an update three times: at the cap, below it with the slug
// suppressed, and below it with no lookup. The update must survive each time, since neither limit
// applies to a topic that already exists.
TEST(PlanCheck, NewTopicsStopAtTheCapAndAtSuppressedTags) {
  std::vector<MemoryTopic> topics;
  for (int i = 0; i < 128; ++i)
    topics.push_back(topic(fmt::format("t-{:03}", i), fmt::format("s{}", i)));
  // Makes t-000 the topic that o1 concerns, so it is shown and may be updated; the others have
  // nothing in common with the fact.
  topics[0].keywords = {"hours"};
  const std::vector<MemoryObservation> facts = {observed_fact("o1")};
  MemoryPlan plan;
  plan.topics = {op("create", "new-one", {{"Line", {"o1"}}}),
                 op("update", "t-000", {{"Line", {"o1"}}})};
  // 128 live topics already fill the cap of 128, so the create goes and the update stays.
  const Checked full = check(plan, facts, topics);
  ASSERT_EQ(full.plan.ops.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TopicUpdate>(full.plan.ops[0]));

  // One fewer: the create passes, unless its slug tag is suppressed.
  topics.pop_back();
  std::set<std::string> asked;
  // Records each tag it is asked about, to prove the create was dropped after a lookup of
  // "topic-slug:" plus the slug and not for some other reason.
  const SuppressedTag suppressed = [&](std::string_view tag) {
    asked.insert(std::string(tag));
    return tag == "topic-slug:new-one";
  };
  EXPECT_EQ(check(plan, facts, topics, suppressed).plan.ops.size(), 1u);
  EXPECT_TRUE(asked.contains("topic-slug:new-one"));
  // With an empty lookup nothing is suppressed, and both operations come out in the plan's order,
  // the create first.
  const Checked without_key = check(plan, facts, topics, {});
  ASSERT_EQ(without_key.plan.ops.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TopicCreate>(without_key.plan.ops[0]));
  const auto& created = std::get<TopicCreate>(without_key.plan.ops[0]);
  // Neither op() nor observed_fact gives an id or a provider for the new topic, so both are filled
  // in by the check.
  EXPECT_TRUE(created.id.starts_with("topic-"));
  EXPECT_EQ(created.provider, "anthropic");
  EXPECT_EQ(created.type, "institution_fact");
}

// Both topics are shown: t-1 through "hours" and t-2 through the "fees" of o2. That o2 is still
// deferred therefore rests on the plan having no operation for t-2, as "applied" claims a change
// that was never made.
TEST(PlanCheck, OutcomesFoldOnlyIntoWhatThePlanTouchesAndDeferTheRest) {
  const std::vector<MemoryTopic> topics = {topic("t-1", "hours"),
                                           topic("t-2", "fees", {}, {"fees"})};
  const std::vector<MemoryObservation> facts = {observed_fact("o1"), observed_fact("o2", {"fees"}),
                                                observed_fact("o3"), observed_fact("o4")};
  MemoryPlan plan;
  plan.topics = {op("update", "t-1", {{"Opens at nine", {"o1"}}}),
                 op("create", "new-topic", {{"New", {"o3"}}})};
  plan.outcomes = {
      {"o1", "applied", "hours", ""},      // a shown topic, by slug, that the plan updates
      {"o2", "applied", "t-2", "no op"},   // shown, but untouched: deferred
      {"o3", "applied", "new-topic", ""},  // created in this plan
      {"o3", "no_change", "t-1", ""},      // settled already: ignored
      {"o9", "applied", "t-1", ""},        // not of this batch: ignored
      {"o4", "deferred", "", "unclear"},
  };
  const Checked c = check(plan, facts, topics);
  // One outcome for each fact in batch order, however many entries the plan gave. For o3 the first
  // entry wins over the later "no_change".
  EXPECT_EQ(outcomes(c.plan), (std::vector<std::string>{"o1->t-1", "o2 deferred",
                                                        "o3->slug:new-topic", "o4 deferred"}));
  // Only o4 was deferred by the plan; o2 was deferred by the check and is not counted.
  EXPECT_EQ(c.plan.explicit_deferrals, 1u);
  EXPECT_FALSE(c.plan.empty);

  // The empty flag speaks of the plan and not of the outcomes: all four facts still get one,
  // deferred by the check.
  const Checked empty = check(MemoryPlan{}, facts, topics);
  EXPECT_TRUE(empty.plan.empty);
  EXPECT_TRUE(empty.plan.ops.empty());
  EXPECT_EQ(empty.plan.outcomes.size(), 4u);
}

// The update aims at a shown topic, yet none of its evidence is in the batch. With no line left
// the whole operation is dropped, so title and keywords do not change either, and the fact the
// plan never mentions is deferred.
TEST(PlanCheck, APlanNamingIdsOutsideTheBatchChangesNothing) {
  const std::vector<MemoryTopic> topics = {topic("t-1", "hours", {{"Old", {"kept-1"}}})};
  MemoryPlan plan;
  plan.topics = {op("update", "t-1", {{"Rewritten", {"x-1", "x-2"}}}),
                 op("create", "stolen", {{"Text", {"x-3"}}}), op("delete", "t-unknown", {})};
  plan.outcomes = {{"x-1", "applied", "t-1", ""}, {"x-3", "no_change", "t-1", ""}};
  const Checked c = check(plan, {observed_fact("o1")}, topics);
  EXPECT_TRUE(c.plan.ops.empty());
  EXPECT_EQ(outcomes(c.plan), std::vector<std::string>{"o1 deferred"});
}

}  // namespace
}  // namespace norva::memory
