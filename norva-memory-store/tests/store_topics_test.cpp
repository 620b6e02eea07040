// Topics: reads, undo, expiry and the edit of the lines behind an edited observation.
#include "norva-memory-store/tests/store_fixture.hpp"

namespace norva::memory {
namespace {

using testing::at;
using testing::fact;
using testing::kOwner;

class TopicStoreTest : public testing::MemoryStoreTest {};

TEST_F(TopicStoreTest, UndoDeletesTheTopicWithItsNotesAndFreesTheSlug) {
  store.store_captured_observation(fact("o1", "first"));
  store.store_captured_observation(fact("o2", "second"));
  store.store_captured_observation(fact("o3", "still in the inbox"));
  add_topic("t1", "rates", {{"first", {"o1"}}, {"second", {"o2"}}}, "institution_fact", 1);
  fold_into("o1", "t1");
  fold_into("o2", "t1");
  // No line of the topic cites o3 and it is still in the inbox, so the undo can reach it by its
  // topic_id alone.
  exec("UPDATE memory_observations SET topic_id = 't1' WHERE id = 'o3'");
  exec("UPDATE memory_observations SET user_confirmed = 1 WHERE id = 'o2'");
  // The confirmed note is reported here, yet it does not stop the undo below. Expiry is what such
  // a note holds back.
  EXPECT_TRUE(store.check_topic_confirmed_notes(kOwner, "t1"));

  const std::optional<MemoryTopic> before = store.get_live_topic(kOwner, "t1");
  ASSERT_TRUE(before);
  // The undo returns the topic as it stood before the deletion, so the caller still has the
  // content that the row loses.
  EXPECT_EQ(store.undo_topic(kOwner, "t1", at(5)), before);
  // The slug becomes the topic's own id, which gives up "rates". The title and description become
  // empty strings, not NULL, since one NULL would turn the whole joined text into NULL. The body
  // and the keywords become empty lists, so the parts are t1, [], [], deleted, revision 2 and the
  // time of the undo.
  EXPECT_EQ(cell("SELECT slug || title || description || body || keywords || state || revision "
                 "|| updated_at FROM memory_topics"),
            "t1[][]deleted2" + at(5));
  // Its inbox and folded observations are tombstoned and keep their topic.
  EXPECT_EQ(cell("SELECT group_concat(state || quote(statement) || topic_id || revision, ' ') "
                 "FROM (SELECT * FROM memory_observations ORDER BY id)"),
            "deletedNULLt12 deletedNULLt12 deletedNULLt12");
  // A second undo finds no live topic and returns an empty result.
  EXPECT_FALSE(store.undo_topic(kOwner, "t1", at(6)));
  EXPECT_FALSE(store.get_live_topic(kOwner, "t1"));
  EXPECT_TRUE(store.list_topics(kOwner).empty());

  // The slug is free for a new live topic at once.
  add_topic("t2", "rates", {});
  EXPECT_EQ(store.list_live_topics(kOwner).at(0).id, "t2");
}

TEST_F(TopicStoreTest, ListsLiveTopicsMostRecentFirst) {
  // b and a share the time 5 and b goes in first, so the expected a before b shows that ties go by
  // id and not by insertion. d is left out for its state.
  add_topic("b", "b", {}, "institution_fact", 5);
  add_topic("a", "a", {}, "institution_fact", 5);
  add_topic("c", "c", {}, "institution_fact", 9);
  add_topic("d", "d", {}, "institution_fact", 1);
  exec("UPDATE memory_topics SET state = 'deleted', slug = id WHERE id = 'd'");
  std::vector<std::string> ids;
  for (const MemoryTopic& t : store.list_topics(kOwner)) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(TopicStoreTest, UnreadableBodiesAndKeywordsReadAsEmpty) {
  // Bodies and keywords written straight into the row. Each body is valid JSON of the wrong shape,
  // and one bad line is enough to make the whole body read as empty while the topic itself is
  // still returned.
  const std::vector<std::pair<std::string, std::string>> stored{
      {"{\"text\":\"x\",\"evidence\":[]}", "[\"k\"]"},  // an object, not a list
      {"[{\"text\":\"x\"}]", "[1]"},                    // a line without evidence
      {"[{\"text\":1,\"evidence\":[]}]", "not json"},
      {"[{\"text\":\"x\",\"evidence\":[2]}]", "{}"},
  };
  for (const auto& [body, keywords] : stored) {
    SCOPED_TRACE(body);
    exec("DELETE FROM memory_topics");
    add_topic("t", "s", {});
    exec("UPDATE memory_topics SET body = '" + body + "', keywords = '" + keywords + "'");
    const std::optional<MemoryTopic> topic = store.get_live_topic(kOwner, "t");
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->body.empty());
    // The first pair has well-formed keywords, so only the other three must read as empty.
    if (keywords != "[\"k\"]") {
      EXPECT_TRUE(topic->keywords.empty());
    }
  }
  // The order of the fields does not matter and an unknown field is ignored, so this line still
  // reads as text x with evidence o.
  exec("UPDATE memory_topics SET body = '[{\"evidence\":[\"o\"],\"text\":\"x\",\"more\":1}]'");
  EXPECT_EQ(store.get_live_topic(kOwner, "t")->body, (std::vector<TopicLine>{{"x", {"o"}}}));
}

TEST_F(TopicStoreTest, ExpiryKeepsATopicWithAConfirmedNoteUntilTheNoteGoes) {
  store.store_captured_observation(fact("o1", "confirmed"));
  store.store_captured_observation(fact("o2", "unconfirmed"));
  add_topic("held", "held", {{"confirmed", {"o1"}}}, "institution_fact", 1);
  add_topic("loose", "loose", {{"unconfirmed", {"o2"}}}, "institution_fact", 1);
  add_topic("recent", "recent", {}, "institution_fact", 30);
  fold_into("o1", "held");
  fold_into("o2", "loose");
  ASSERT_TRUE(store.confirm_observation(kOwner, "o1", at(2)));

  // The cutoff is at(10). held and loose both date from 1 and are old enough, but the confirmed o1
  // keeps held, and recent dates from 30, so the count is 1.
  EXPECT_EQ(store.expire_stale_topics(kOwner, at(10), at(40)), 1);
  EXPECT_EQ(cell("SELECT group_concat(id || ':' || state, ' ') FROM "
                 "(SELECT * FROM memory_topics ORDER BY id)"),
            "held:live loose:deleted recent:live");
  // Expiry tombstones the notes folded into the topic along with it.
  EXPECT_EQ(cell("SELECT state FROM memory_observations WHERE id = 'o2'"), "deleted");

  // With o1 forgotten no confirmed note holds the topic. Forgetting at 41 does not bring the
  // topic's own time past the cutoff, so the next pass takes it.
  ASSERT_TRUE(store.forget_observation(kOwner, "o1", at(41)));
  EXPECT_EQ(store.expire_stale_topics(kOwner, at(10), at(42)), 1);
  EXPECT_EQ(cell("SELECT state FROM memory_topics WHERE id = 'held'"), "deleted");
}

TEST_F(TopicStoreTest, EditingAnObservationRewritesTheLinesThatCiteIt) {
  // Each accented letter takes two bytes, so bytes 160 and 161 are one character. A cut to at most
  // 160 bytes that keeps characters whole therefore ends after the 159 letters.
  const std::string long_text = std::string(159, 'a') + "\xc3\xa9\xc3\xa9";  // 163 bytes
  // A topic's body and description before and after observation o is edited to long_text. x and y
  // are other evidence ids, which have no rows here.
  struct Case {
    const char* name;
    std::vector<TopicLine> body;
    std::string description;
    std::vector<TopicLine> expected_body;
    std::string expected_description;
  };
  // A description that restates the rewritten line, without its final period or as its start
  // followed by dots, is replaced by the first line of the new body: "keep" in the second case.
  // "Other fact" is not the start of "Old rate", so it stays. A line that cites o beside others
  // keeps its text, and the new text goes into a line of its own at the end.
  const std::vector<Case> cases{
      {"the only line, its description",
       {{"Old rate is 5%.", {"o"}}},
       "Old rate is 5%",
       {{long_text, {"o"}}},
       std::string(159, 'a')},  // cut before the character that would pass 160 bytes
      {"a description that is the line's start",
       {{"keep", {"x"}}, {"Old rate is 5% for members", {"o"}}},
       "Old rate is 5%...",
       {{"keep", {"x"}}, {long_text, {"o"}}},
       "keep"},
      {"a description of another line stays",
       {{"Other", {"x"}}, {"Old rate", {"o"}}},
       "Other fact",
       {{"Other", {"x"}}, {long_text, {"o"}}},
       "Other fact"},
      {"lines citing it among others lose it; a line is added",
       {{"shared", {"x", "o"}}, {"unrelated", {"y"}}},
       "shared",
       {{"shared", {"x"}}, {"unrelated", {"y"}}, {long_text, {"o"}}},
       "shared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied because each case uses the ids o and t again.
    exec("DELETE FROM memory_topics; DELETE FROM memory_observations;");
    store.store_captured_observation(fact("o", "old"));
    add_topic("t", "t", c.body, "institution_fact", 0, c.description);
    fold_into("o", "t");
    store.edit_memory(kOwner, "o", long_text, at(9));
    const MemoryTopic topic = *store.get_live_topic(kOwner, "t");
    EXPECT_EQ(topic.body, c.expected_body);
    EXPECT_EQ(topic.description, c.expected_description);
    // The topic starts at revision 1, and one edit raises it once even when the body and the
    // description both change.
    EXPECT_EQ(topic.revision, 2);
    EXPECT_EQ(topic.updated_at, at(9));
  }
  // Nothing happens for an observation without a live topic, or one that does not exist.
  exec("UPDATE memory_topics SET state = 'deleted'");
  store.edit_memory(kOwner, "o", "x", at(10));
  store.edit_memory(kOwner, "missing", "x", at(10));
  // This is the 2 left by the last case, so neither call touched the topic's row.
  EXPECT_EQ(cell("SELECT revision FROM memory_topics"), "2");
}

}  // namespace
}  // namespace norva::memory
