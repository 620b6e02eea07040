// ChatContext over the scripted host: turn provenance on stored artifacts, the save-or-update and
// turn-refresh composites, and the streamed model call when the turn is already cancelled.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stop_token>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/error.hpp"

namespace norva::chat {
namespace {

using testing::ScriptedArtifact;
using testing::ScriptedChatHost;
using Strings = std::vector<std::string>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Ties a ChatContext to a scripted host. Both host pointers in the context must refer to the same
// object, and "chat-1" must match the notebook that seed() and stored() use. `host` is declared
// before `context`, so it is built first and destroyed last.
struct ContextFixture {
  ContextFixture() {
    context.host = host.get();
    context.shared_host = host;
    context.notebook_id = "chat-1";
    context.agent_key = "lending-guide";
  }
  // Seeds an artifact of type "quote" in the chat, created at "...00.{ms}Z".
  void seed(std::string id, int ms, std::string content, ArtifactRefs refs) {
    // Padding to three digits makes text order match time order: 2 gives .002 and 10 gives .010,
    // whereas unpadded "10" would sort before "2".
    host->seed_artifact("chat-1", ScriptedArtifact{std::move(id), "quote", "application/json",
                                                   fmt::format("2025-06-01T10:00:00.{:03}Z", ms),
                                                   bytes(content), std::move(refs)});
  }
  // Takes a fresh snapshot on each call and returns a reference into it, so the reference is good
  // only until the next stored() or text_of() call. An unknown id throws, which fails the test.
  const ScriptedArtifact& stored(std::string_view id) {
    snapshot = host->artifacts("chat-1");
    for (const ScriptedArtifact& a : snapshot) {
      if (a.id == id) return a;
    }
    throw std::runtime_error("no artifact " + std::string(id));
  }
  // Dereferences the content, so use it only for an artifact that has some.
  std::string text_of(std::string_view id) {
    const Bytes& content = *stored(id).content;
    return std::string(content.begin(), content.end());
  }

  std::shared_ptr<ScriptedChatHost> host = std::make_shared<ScriptedChatHost>();
  ChatContext context;
  std::vector<ScriptedArtifact> snapshot;
};

// Runs both ways of saving against the same expectations, so they cannot drift apart in how they
// add provenance.
TEST(ChatContextProvenance, SavesAppendTurnAndSpokenOnlyWhenTheRefsHaveNoTurn) {
  struct Case {
    std::optional<uint64_t> turn;
    bool spoken;
    ArtifactRefs given;
    ArtifactRefs stored;
  };
  // Refs are compared in order: the turn goes after the given refs and "spoken" after the turn.
  // "spoken" depends on the turn being added, so it is left out when there is no current turn or
  // the refs already carry one. Turn 0 is a real turn and is stored as "0".
  const std::vector<Case> cases = {
      {std::nullopt, true, {{"name", "Quote"}}, {{"name", "Quote"}}},
      {12, false, {{"name", "Quote"}}, {{"name", "Quote"}, {"turn", "12"}}},
      {12, true, {{"name", "Quote"}}, {{"name", "Quote"}, {"turn", "12"}, {"spoken", "true"}}},
      {12, true, {{"turn", "3"}, {"name", "Quote"}}, {{"turn", "3"}, {"name", "Quote"}}},
      // The key is compared exactly: "Turn" is not "turn".
      {0, false, {{"Turn", "1"}}, {{"Turn", "1"}, {"turn", "0"}}},
  };
  for (const Case& c : cases) {
    ContextFixture f;
    f.context.turn = c.turn;
    f.context.spoken = c.spoken;
    const std::string whole = f.context.save_artifact({"quote", "application/json", {}, c.given});
    const std::string parts =
        f.context.save_artifact_parts("quote", "application/json", {}, c.given);
    EXPECT_EQ(f.stored(whole).refs, c.stored) << ::testing::PrintToString(c.given);
    EXPECT_EQ(f.stored(parts).refs, c.stored) << ::testing::PrintToString(c.given);
  }
}

// "old" and "newer" both carry loan L-1, and the later creation time decides between them; "other"
// is later still but belongs to L-2. The replaced refs lose the old "note" and turn 4, and gain
// the current turn 9 at the end.
TEST(ChatContextUpsert, KeyedMatchReplacesTheNewestMatchWithExactlyTheNewRefs) {
  ContextFixture f;
  f.context.turn = 9;
  f.seed("old", 1, R"({"rate":5})", {{"loan", "L-1"}, {"turn", "2"}});
  f.seed("newer", 2, R"({"rate":5.5})", {{"turn", "4"}, {"loan", "L-1"}, {"note", "x"}});
  f.seed("other", 3, R"({"rate":7})", {{"loan", "L-2"}, {"turn", "4"}});

  const std::string id = f.context.upsert_artifact(
      {"quote", "application/json", bytes(R"({"rate":6})"), {{"loan", "L-1"}}}, {"loan"});

  EXPECT_EQ(id, "newer");
  EXPECT_EQ(f.host->writes(), Strings{"replace newer"});
  EXPECT_EQ(f.text_of("newer"), R"({"rate":6})");
  EXPECT_EQ(f.stored("newer").refs, (ArtifactRefs{{"loan", "L-1"}, {"turn", "9"}}));
  EXPECT_EQ(f.stored("old").refs, (ArtifactRefs{{"loan", "L-1"}, {"turn", "2"}}));
}

// With the content unchanged, the stored refs are kept and only the turn value changes, in its
// original place. "spoken" therefore survives although this turn is not spoken, unlike a
// replacement with new content, which takes the new refs.
TEST(ChatContextUpsert, SameContentOnlyMovesTheTurnForward) {
  ContextFixture f;
  f.context.turn = 9;
  f.seed("q", 1, "same", {{"turn", "4"}, {"loan", "L-1"}, {"spoken", "true"}});

  // The stored artifact is application/json and this one text/plain, yet they match: the media
  // type plays no part in finding the candidate.
  EXPECT_EQ(
      f.context.upsert_artifact({"quote", "text/plain", bytes("same"), {{"loan", "L-1"}}}, {}),
      "q");
  EXPECT_EQ(f.host->writes(), Strings{"replace q"});
  EXPECT_EQ(f.stored("q").refs, (ArtifactRefs{{"turn", "9"}, {"loan", "L-1"}, {"spoken", "true"}}));
}

TEST(ChatContextUpsert, UnkeyedOrBlankIdentityNeverReplacesOtherContent) {
  // Identity keys whose value is empty (or missing) count as no identity at all: an artifact
  // with the same type and refs (provenance aside) but other content stays, and a new one is
  // stored.
  const std::vector<std::vector<std::string>> identities = {{}, {"loan"}, {"loan", "member"}};
  for (const auto& keys : identities) {
    // A new host for each identity list starts its own numbering and write log, so the created
    // artifact is "a1" every time.
    ContextFixture f;
    f.context.turn = 9;
    f.seed("q", 1, "before", {{"loan", ""}, {"turn", "4"}});
    const std::string id =
        f.context.upsert_artifact({"quote", "text/plain", bytes("after"), {{"loan", ""}}}, keys);
    EXPECT_EQ(id, "a1") << keys.size();
    EXPECT_EQ(f.host->writes(), Strings{"create a1"}) << keys.size();
    EXPECT_EQ(f.text_of("q"), "before");
    EXPECT_EQ(f.stored("a1").refs, (ArtifactRefs{{"loan", ""}, {"turn", "9"}}));
  }
}

TEST(ChatContextUpsert, AKeyedCardThatDoesNotReadIsReplacedOrSavedAnew) {
  // The newest card of the application does not read as text: it counts as having none, so its
  // content is replaced. A card with nothing stored cannot be replaced: a new card is saved and
  // the failure goes no further.
  ContextFixture f;
  f.context.turn = 9;
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this content cannot be read as text.
  f.seed("binary", 1, "\xff\xfe", {{"loan", "L-1"}});
  EXPECT_EQ(f.context.upsert_artifact({"quote", "text/plain", bytes("after"), {{"loan", "L-1"}}},
                                      {"loan"}),
            "binary");
  EXPECT_EQ(f.text_of("binary"), "after");

  ContextFixture g;
  g.context.turn = 9;
  // Seeded directly because seed() always stores content, and this case needs an artifact without
  // any.
  g.host->seed_artifact("chat-1", ScriptedArtifact{"empty",
                                                   "quote",
                                                   "text/plain",
                                                   "2025-06-01T10:00:00.001Z",
                                                   std::nullopt,
                                                   {{"loan", "L-1"}}});
  EXPECT_EQ(g.context.upsert_artifact({"quote", "text/plain", bytes("after"), {{"loan", "L-1"}}},
                                      {"loan"}),
            "a1");
  EXPECT_EQ(g.host->writes(), Strings{"create a1"});
  EXPECT_EQ(g.stored("a1").refs, (ArtifactRefs{{"loan", "L-1"}, {"turn", "9"}}));
}

// "memo" has the right content and loan but another type; "q" has the right type and content but
// another loan. Either mismatch alone rules out a candidate, so a new artifact is created.
TEST(ChatContextUpsert, OtherTypesAndOtherRefsAreNotCandidates) {
  ContextFixture f;
  f.host->seed_artifact("chat-1", ScriptedArtifact{"memo",
                                                   "memo",
                                                   "text/plain",
                                                   "2025-06-01T10:00:00.009Z",
                                                   bytes("same"),
                                                   {{"loan", "L-1"}}});
  f.seed("q", 1, "same", {{"loan", "L-2"}});
  EXPECT_EQ(
      f.context.upsert_artifact({"quote", "text/plain", bytes("same"), {{"loan", "L-1"}}}, {}),
      "a1");
  EXPECT_EQ(f.host->writes(), Strings{"create a1"});
}

TEST(ChatContextRefresh, RewritesOnlyATurnRefBehindTheCurrentTurn) {
  struct Case {
    std::optional<uint64_t> turn;
    ArtifactRefs refs;
    std::optional<ArtifactRefs> written;  // none: nothing is written
  };
  // "+7" reads as 7 and so is not behind. Text that does not read as a number counts as behind and
  // is overwritten, and so does 18446744073709551616, which is 2^64, one more than uint64_t can
  // hold. Refs without a turn are left alone; a refresh never adds one.
  const std::vector<Case> cases = {
      {7, {{"name", "Q"}, {"turn", "7"}}, std::nullopt},
      {7, {{"turn", "8"}}, std::nullopt},
      {7, {{"turn", "+7"}}, std::nullopt},
      {7, {{"name", "Q"}, {"turn", "6"}}, ArtifactRefs{{"name", "Q"}, {"turn", "7"}}},
      {7, {{"turn", "+6"}}, ArtifactRefs{{"turn", "7"}}},
      {7, {{"turn", "soon"}}, ArtifactRefs{{"turn", "7"}}},
      {7, {{"turn", "+"}}, ArtifactRefs{{"turn", "7"}}},
      {7, {{"turn", "-"}}, ArtifactRefs{{"turn", "7"}}},
      {7, {{"turn", ""}}, ArtifactRefs{{"turn", "7"}}},
      {7, {{"turn", "18446744073709551616"}}, ArtifactRefs{{"turn", "7"}}},
      // Only the first "turn" pair is looked at and moved.
      {7, {{"turn", "2"}, {"turn", "9"}}, ArtifactRefs{{"turn", "7"}, {"turn", "9"}}},
      {7, {{"name", "Q"}}, std::nullopt},
      {std::nullopt, {{"turn", "1"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    ContextFixture f;
    f.context.turn = c.turn;
    f.seed("q", 1, "body", c.refs);
    // The caller passes the refs it already knows, here the same ones that were seeded. Content
    // and refs are written together or not at all.
    f.context.refresh_artifact_turn("q", bytes("new body"), c.refs);
    const std::string label = ::testing::PrintToString(c.refs);
    if (c.written) {
      EXPECT_EQ(f.host->writes(), Strings{"replace q"}) << label;
      EXPECT_EQ(f.stored("q").refs, *c.written) << label;
      EXPECT_EQ(f.text_of("q"), "new body") << label;
    } else {
      EXPECT_TRUE(f.host->writes().empty()) << label;
      EXPECT_EQ(f.stored("q").refs, c.refs) << label;
    }
  }
}

// Guards against a turn ref being appended on each pass: the value moves from 1 to 2, 3 and 4 in a
// single pair, with one write per turn.
TEST(ChatContextRefresh, RepeatedRefreshesKeepOneTurnRefAtTheCurrentTurn) {
  ContextFixture f;
  f.seed("q", 1, "same", {{"loan", "L-1"}, {"turn", "1"}});
  for (uint64_t turn : {2, 3, 4}) {
    f.context.turn = turn;
    EXPECT_EQ(f.context.upsert_artifact({"quote", "text/plain", bytes("same"), {{"loan", "L-1"}}},
                                        {"loan"}),
              "q");
  }
  EXPECT_EQ(f.stored("q").refs, (ArtifactRefs{{"loan", "L-1"}, {"turn", "4"}}));
  EXPECT_EQ(f.host->writes(), (Strings{"replace q", "replace q", "replace q"}));
}

// A direct refresh lets the host's failure through, whereas upsert_artifact() recovers from the
// same situation by saving a new artifact.
TEST(ChatContextRefresh, ReplacingWhatWasNeverStoredFailsAndWritesNothing) {
  ContextFixture f;
  f.context.turn = 7;
  f.host->seed_artifact(
      "chat-1",
      ScriptedArtifact{
          "q", "quote", "text/plain", "2025-06-01T10:00:00.001Z", std::nullopt, {{"turn", "1"}}});
  try {
    f.context.refresh_artifact_turn("q", bytes("x"), {{"turn", "1"}});
    // Reached only if the call above did not throw.
    ADD_FAILURE() << "refreshed";
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), "artifact q has no stored content to replace");
  }
  EXPECT_EQ(f.stored("q").refs, (ArtifactRefs{{"turn", "1"}}));
}

// A reply is queued, so the host could have answered; the count of zero shows that the stop token
// is checked before the host is called.
TEST(ChatContextInfer, AStreamedCallOfACancelledTurnNeverReachesTheHost) {
  ContextFixture f;
  f.host->stream(testing::streamed_text("hello"));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(f.context.infer_streaming(
                   {}, [](const inference::ReplyDelta&) {}, stop.get_token()),
               inference::InferenceCancelled);
  EXPECT_EQ(f.host->streamed_count(), 0u);
}

}  // namespace
}  // namespace norva::chat
