// The memory answers as JSON, the reason of a forget and the edit of a browser recording.
#include "norva-memory/src/records.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-json/src/error.hpp"

namespace norva::memory {
namespace {

TEST(ForgetReason, ReadsANameOrTheOneMemberObject) {
  // Blank space before the name is accepted.
  EXPECT_EQ(read_forget_reason(R"( "privacy")"), ForgetReason::Privacy);
  EXPECT_EQ(read_forget_reason(R"({"privacy":null})"), ForgetReason::Privacy);
  EXPECT_EQ(read_forget_reason(R"("obsolete")"), ForgetReason::Obsolete);
  // Inside the params object both forms must give the same reason, so callers may send either.
  const auto a = json::parse_params<ForgetParams>(R"({"id":"x","reason":"privacy"})");
  const auto b = json::parse_params<ForgetParams>(R"({"id":"x","reason":{"privacy":null}})");
  EXPECT_EQ(a.reason, b.reason);
  // Caught by hand because the message itself is compared; FAIL covers the case where nothing is
  // thrown.
  try {
    (void)json::parse_params<ForgetParams>(R"({"id":"x","reason":"later"})");
    FAIL() << "read an unknown reason";
  } catch (const json::Error& e) {
    // Column 26 is the closing quote of "later": the text up to the comma takes 10 characters,
    // "reason" with its quotes and colon 9 more, and the quoted word columns 20 to 26.
    EXPECT_STREQ(e.what(),
                 "unknown variant `later`, expected one of `user_request`, `incorrect`, "
                 "`obsolete`, `privacy` at line 1 column 26");
  }
  EXPECT_THROW((void)read_forget_reason("3"), json::Error);
}

TEST(MemoryRecords, WriteTheirKeysInOrder) {
  EXPECT_EQ(json::to_json(MemoryStatus{}),
            R"({"available":false,"capture":false,"proposals":false,"owner":null})");
  MemoryObservation o;
  o.id = "obs-1";
  o.type = "institution_fact";
  o.statement = "Branches open at nine";
  o.keywords = {"hours"};
  o.provider = "anthropic";
  o.source_session = "chat-1";
  o.created_at = "c";
  o.updated_at = "u";
  MemoryObservation gone = o;
  gone.id = "obs-2";
  gone.source_session = "chat-2";
  // The second argument lists the chats that still exist. It holds chat-1 but not chat-2, so the
  // second view drops its session id and is marked as deleted.
  const std::vector<ObservationView> views = observation_views(std::vector{o, gone}, {"chat-1"});
  // Unset members are written as null and not left out, so a reader finds the same keys in each
  // answer.
  EXPECT_EQ(json::to_json(views[0]),
            R"({"id":"obs-1","type":"institution_fact","prefKey":null,"prefValue":null,)"
            R"("statement":"Branches open at nine","keywords":["hours"],"topicHint":null,)"
            R"("provider":"anthropic","sourceSession":"chat-1","sourceDeleted":false,)"
            R"("createdAt":"c","updatedAt":"u","state":"inbox","userConfirmed":false})");
  EXPECT_FALSE(views[1].source_session);
  EXPECT_TRUE(views[1].source_deleted);
  EXPECT_EQ(json::to_json(PinNotice{"t", "Hours", "When"}),
            R"({"topicId":"t","title":"Hours","description":"When"})");
}

TEST(MemoryRecords, APreferenceTopicShowsItsPreferencesInEffect) {
  MemoryTopic topic;
  topic.id = "p";
  topic.type = "user_preference";
  // A stored line that no observation backs; it must not show up in either view.
  topic.body = {{"stale=line", {"o9"}}};
  MemoryObservation a;
  a.id = "o1";
  a.type = "user_preference";
  a.pref_key = "verbosity";
  a.pref_value = "terse";
  a.topic_id = "p";
  a.user_confirmed = true;
  // Copies the topic id as well, so it belongs to the same topic. Having no value, it adds no
  // line, and being unconfirmed it does not undo the topic's confirmed state.
  MemoryObservation no_value = a;
  no_value.id = "o2";
  no_value.pref_key = "format";
  no_value.pref_value.reset();
  no_value.user_confirmed = false;
  // Has the same type and stored line, but no observation points to "q". It must come out with no
  // lines, without falling back on its body.
  MemoryTopic empty = topic;
  empty.id = "q";
  const std::vector<TopicView> views =
      topic_views(std::vector{topic, empty}, std::vector{a, no_value});
  EXPECT_EQ(views[0].lines, std::vector<std::string>{"verbosity=terse"});
  EXPECT_TRUE(views[0].confirmed);
  EXPECT_TRUE(views[1].lines.empty());
  EXPECT_FALSE(views[1].confirmed);
}

TEST(RequestPatterns, CountDaysTakeTheLatestLabelAndOrderByLastSeen) {
  // For loan-payoff, two rows share 2026-03-02, so its three rows make two days; the numbers in
  // the last column, 1 + 2 + 1, play no part in that. The label comes from the last row of the
  // latest day, "payoff letter", even though its provider differs.
  const std::vector<PatternTallyRow> rows = {
      // ordered by agent key, slug, day, provider
      {"a1", "anthropic", "loan-payoff", "payoff", "2026-03-01", 1},
      {"a1", "anthropic", "loan-payoff", "payoff quote", "2026-03-02", 2},
      {"a1", "local", "loan-payoff", "payoff letter", "2026-03-02", 1},
      {"a1", "anthropic", "rate-check", "rates", "2026-03-01", 1},
      {"a2", "anthropic", "apply-now", "apply", "2026-03-02", 1},
  };
  const std::vector<RequestPattern> patterns = request_patterns(rows);
  ASSERT_EQ(patterns.size(), 3u);
  // Both apply-now and loan-payoff were last seen on 2026-03-02, and the test fixes apply-now as
  // the first of the two; rate-check, a day older, comes last. The words are the slug with its
  // hyphen turned into a space.
  EXPECT_EQ(json::to_json(patterns[0]),
            R"({"agentKey":"a2","slug":"apply-now","words":"apply now","label":"apply",)"
            R"("days":1,"lastSeen":"2026-03-02"})");
  EXPECT_EQ(patterns[1].slug, "loan-payoff");
  EXPECT_EQ(patterns[1].days, 2);
  EXPECT_EQ(patterns[1].label, "payoff letter");
  EXPECT_EQ(patterns[2].slug, "rate-check");
}

}  // namespace
}  // namespace norva::memory
