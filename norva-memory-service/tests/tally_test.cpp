// Request tallies from a closing episode's carry note, on a real kit: which requests count, once
// per local day, and what the row screens make of the episode's rows.
#include "norva-memory-service/src/tally.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::memory {
namespace {

using chat_service::ChatMessage;

// Builds chat rows by hand, passes them with a carry note's requests to tally_requests, and checks
// both the log line and the rows stored in memory_pattern_tally. An episode alternates user row
// and reply, so turn t sits at indexes 2t-2 and 2t-1, and the tests spoil single turns by index; a
// change to that layout would make them alter the wrong row. A refused request shows up in the
// log, while an episode that is not tallied at all logs nothing.
ChatMessage user(int64_t turn, std::string text = "Send the payoff letter") {
  ChatMessage row;
  row.id = fmt::format("u{}", turn);
  row.turn = turn;
  row.role = "user";
  row.text = std::move(text);
  return row;
}

// The provider given here ends up in the tally row. Passing none builds a reply whose provider is
// unknown.
ChatMessage reply(int64_t turn, std::optional<std::string> provider = "anthropic") {
  ChatMessage row;
  row.id = fmt::format("a{}", turn);
  row.turn = turn;
  row.role = "assistant";
  row.text = "Done.";
  row.usage = chat_service::ContextUsage{10, 5, std::nullopt, std::nullopt};
  row.provider = std::move(provider);
  return row;
}

// Typed turns 1..n, each answered.
std::vector<ChatMessage> episode(int64_t turns) {
  std::vector<ChatMessage> rows;
  for (int64_t t = 1; t <= turns; ++t) {
    rows.push_back(user(t));
    rows.push_back(reply(t));
  }
  return rows;
}

// The turns are an inclusive range. Slug and label go into the JSON text unescaped, so they must
// not contain quotes or backslashes. The doubled braces are fmt's way to write single ones.
json::Value request(std::string slug, int64_t first, int64_t last, std::string label = "payoff") {
  return json::parse(
      fmt::format(R"({{"slug":"{}","label":"{}","turns":[{},{}]}})", slug, label, first, last));
}

class TallyTest : public testing::MemoryKitTest {
 protected:
  void SetUp() override {
    MemoryKitTest::SetUp();
    enable_memory();
    // Tallying depends on this setting; a test below removes it and then expects no rows.
    set_setting("automationProposals", "on");
  }
  // Tallies `requests` for the episode; answers the log lines of the tally.
  std::string tally(const std::vector<ChatMessage>& rows, const std::vector<json::Value>& requests,
                    std::optional<std::string> agent = "lending-guide") {
    // Taken before the call, so the returned text leaves out log lines written earlier in the same
    // test.
    const long offset = testing::memory_log_offset();
    const std::vector<json::Value> observations;
    tally_requests(SessionMemory{kit.get(), std::move(agent)}, "chat-1", rows,
                   {observations, requests});
    return testing::memory_log_since(offset);
  }
  // The tally rows as "slug label count".
  std::vector<std::string> tallies() {
    return kit->catalog().file().with_connection([](sqlite::Connection& db) {
      // The agent key and the provider come before the slug in each text. Sorting by slug makes
      // index 0 predictable, "req-0" in the counting test.
      return db.query_rows(
          "SELECT agent_key || ' ' || provider || ' ' || slug || ' ' || label || ' ' || count "
          "FROM memory_pattern_tally ORDER BY slug",
          [](const sqlite::Statement& r) { return r.text(0); });
    });
  }
};

TEST_F(TallyTest, CountsTheFirstEightAcceptableRequestsOncePerDay) {
  std::vector<json::Value> requests;
  // Ten valid requests with different slugs: the first eight are counted and the last two refused
  // for their number alone.
  for (int i = 0; i < 10; ++i) requests.push_back(request(fmt::format("req-{}", i), 1, 2));
  const std::string log = tally(episode(3), requests);
  EXPECT_NE(log.find("proposals.tally session=chat-1 counted=8 refused=2"), std::string::npos)
      << log;
  EXPECT_EQ(tallies().size(), 8u);

  // A later note the same day adds to the count, and a repeated slug keeps its second label.
  (void)tally(episode(3), {request("req-0", 1, 1, "first"), request("req-0", 2, 3, "second")});
  // The count is 1 from the first note plus 1 from this one. The two entries with the same slug
  // count once together, otherwise it would read 3.
  EXPECT_EQ(tallies()[0], "lending-guide anthropic req-0 second 2");
}

// The spoiled-turn cases ask for turns 4 to 6 and damage turn 5, whose user row is rows[8] and
// whose reply is rows[9]. One bad turn in the middle is enough to refuse the whole range.
TEST_F(TallyTest, RefusesRequestsWhoseTurnsAreNotPlainTypedTurns) {
  // `change` spoils a fresh episode and `entry` is the request made of it. Cases about the request
  // itself leave the rows alone.
  struct Case {
    std::string name;
    std::function<void(std::vector<ChatMessage>&)> change;
    json::Value entry;
  };
  const std::vector<Case> cases = {
      {"no turns", [](auto&) {}, json::parse(R"({"slug":"a","label":"b"})")},
      {"one turn number", [](auto&) {}, json::parse(R"({"slug":"a","label":"b","turns":[2]})")},
      {"first after last", [](auto&) {}, request("a", 3, 2)},
      {"a file upload inside the range",
       [](auto& rows) {
         rows[8].attachment = chat_service::SentFile{
             .file_id = "f", .file_name = "a.pdf", .mime_type = "application/pdf", .size_bytes = 3};
       },
       request("a", 4, 6)},
      {"a turn without a reply", [](auto& rows) { rows.erase(rows.begin() + 9); },
       request("a", 4, 6)},
      {"a turn spoken in voice", [](auto& rows) { rows[8].mode = "voice"; }, request("a", 4, 6)},
      {"a reply that called a tool",
       [](auto& rows) {
         rows[9].tool_calls.push_back({"search_loans", "{}", "[]"});
       },
       request("a", 4, 6)},
      {"a blank message", [](auto& rows) { rows[8].text = " \n"; }, request("a", 4, 6)},
      {"an upper-case slug", [](auto&) {}, request("Payoff", 1, 1)},
      {"an underscore in the slug", [](auto&) {}, request("pay_off", 1, 1)},
      {"a 49-byte slug", [](auto&) {}, request(std::string(49, 'a'), 1, 1)},
      {"a label with an account number", [](auto&) {}, request("payoff", 1, 1, "acct 12345678")},
  };
  for (const Case& c : cases) {
    // Rebuilt for every case, so one case's damage does not carry over into the next.
    std::vector<ChatMessage> rows = episode(6);
    c.change(rows);
    const std::string log = tally(rows, {c.entry});
    EXPECT_NE(log.find("proposals.tally session=chat-1 refused=1"), std::string::npos)
        << c.name << ": " << log;
  }
  // Checked once after the loop: no refused case may have left a row behind.
  EXPECT_TRUE(tallies().empty());
  // A 48-byte slug is counted.
  (void)tally(episode(1), {request(std::string(48, 'a'), 1, 1)});
  // The slug limit lies between the 49 bytes refused above and the 48 accepted here.
  EXPECT_EQ(tallies().size(), 1u);
}

TEST_F(TallyTest, AnEpisodeOfTwoProvidersTalliesNothingAndSaysNothing) {
  std::vector<ChatMessage> rows = episode(2);
  // rows[3] is the reply to turn 2, while the request covers turn 1 alone. Nothing is tallied, so
  // the provider is judged over the whole episode and not over the requested turns.
  rows[3].provider = "local";
  EXPECT_EQ(tally(rows, {request("payoff", 1, 1)}), "");
  // A reply with no provider stops the tally just as a second provider does.
  rows[3].provider.reset();
  EXPECT_EQ(tally(rows, {request("payoff", 1, 1)}), "");
  EXPECT_EQ(tally(episode(1), {request("payoff", 1, 1)}, std::nullopt), "");  // no agent
  EXPECT_TRUE(tallies().empty());
}

TEST_F(TallyTest, BoundaryRowsDoNotBreakAUserRowFromItsReply) {
  std::vector<ChatMessage> rows = episode(2);
  ChatMessage boundary;
  boundary.id = "b";
  boundary.turn = 2;
  boundary.role = "system";
  boundary.kind = "boundary";
  rows.insert(rows.begin() + 3, boundary);  // between user 2 and its reply
  // With the boundary row taken out, user 2 is followed directly by its reply again. Left in, it
  // separates the two and turn 2 no longer counts as typed, as the next check shows.
  EXPECT_EQ(user_typed_turns(without_boundary_rows(rows)), (std::set<int64_t>{1, 2}));
  EXPECT_EQ(user_typed_turns(rows), (std::set<int64_t>{1}));
  (void)tally(rows, {request("payoff", 1, 2)});
  // The request covers turns 1 and 2, so it can be accepted only if tally_requests drops boundary
  // rows itself.
  EXPECT_EQ(tallies().size(), 1u);
}

TEST_F(TallyTest, ProposalsOffTalliesNothing) {
  // Removes the setting altogether, which counts as off.
  set_setting("automationProposals", std::nullopt);
  (void)tally(episode(1), {request("payoff", 1, 1)});
  EXPECT_TRUE(tallies().empty());
}

}  // namespace
}  // namespace norva::memory
