// The guarded read-only connection and the query lane, on a real file.
#include "norva-sqlite/src/guarded.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/query_lane.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::sqlite {
namespace {

// An authorizer callback that lists what is allowed and denies the rest. SQLITE_RECURSIVE has to
// be listed, or the endless query of the time limit test would be refused before it could run.
int reads_only(int action, const char*, const char*, const char*) {
  return action == SQLITE_SELECT || action == SQLITE_READ || action == SQLITE_RECURSIVE
             ? SQLITE_OK
             : SQLITE_DENY;
}

// Each run() opens a new guarded connection on the same file, so no limit or error carries over
// from one query to the next.
class GuardedTest : public ::testing::Test {
 protected:
  GuardedTest() {
    // path is declared further down but is already initialised when the constructor's body runs.
    // The writing connection is a temporary and closes at the end of this statement.
    Connection::open(path).execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES ('abc');");
  }

  // The first column of the first row as text ("NULL" for a null), or the error's text.
  std::string run(std::string_view sql,
                  std::chrono::milliseconds time_limit = std::chrono::seconds(10)) {
    GuardedConnection guarded = GuardedConnection::open(
        path, {.rule = reads_only, .max_value_bytes = 1000, .time_limit = time_limit},
        platform::default_env());
    try {
      return guarded.run([&] {
        Statement statement = guarded.connection().prepare(sql);
        // The check needs a prepared statement and must come before step(), which is what would
        // carry out a write.
        GuardedConnection::check_read_only(statement);
        statement.step();
        const unsigned char* text = sqlite3_column_text(statement.handle(), 0);
        // The text belongs to the statement, so it is copied before the statement is destroyed.
        return text == nullptr ? std::string("NULL")
                               : std::string(reinterpret_cast<const char*>(text));
      });
    } catch (const norva::Error& e) {
      // Returning the message lets one table of cases hold results and refusals alike.
      return e.message();
    }
  }

  testing::TempDir dir;
  std::string path = dir.file("guarded.db");
};

TEST_F(GuardedTest, ValuesPastTheCapFailBeforeTheyAreBuilt) {
  // The number matches max_value_bytes in run(). 999 characters pass and 1001 do not; two parts of
  // 600 are each below the cap but make 1200 together. A width of -1001 means left-aligned in 1001
  // columns, so it is refused too.
  const std::string too_large = "query has a value larger than 1000 bytes";
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT length(printf('%.*c', 999, 'x'))", "999"},
      {"SELECT length(printf('%.*c', 1001, 'x'))", too_large},
      {"SELECT length(printf('%.*c', 300000000, 'x'))", too_large},
      {"SELECT length(printf('%.*c%.*c', 600, 'x', 600, 'y'))", too_large},
      {"SELECT length(format('%1001d', 7))", too_large},
      {"SELECT length(printf('%*s', -1001, 'x'))", too_large},
      // Past the cap by the values, not by what the format asks: SQLite's own NULL becomes the
      // same error.
      {"SELECT printf('%s%s', printf('%.*c', 600, 'x'), printf('%.*c', 600, 'y'))", too_large},
      {"SELECT hex(zeroblob(400000000))", too_large},
      {"SELECT length(zeroblob(1001))", too_large},
      {"SELECT printf('%d%% of %s, %q', 5, x, 'it''s') FROM t", "5% of abc, it''s"},
      {"SELECT format('%.2f|%5s|%-3d|', 3.14159, 'ab', 7)", "3.14|   ab|7  |"},
      {"SELECT printf(NULL)", "NULL"},
      {"SELECT printf()", "NULL"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(run(sql), expected) << sql;
}

TEST_F(GuardedTest, OnlyTheCoreFunctionsTheRuleAndTheTimeLimit) {
  EXPECT_EQ(run("SELECT hex(fts3_tokenizer('simple'))"),
            "not authorized to use function: fts3_tokenizer");
  EXPECT_EQ(run("SELECT load_extension('x')"), "not authorized to use function: load_extension");
  // The three parts are "ABC", 1 and 2, joined as text.
  EXPECT_EQ(run("SELECT upper(x) || json_extract('[1]', '$[0]') || abs(-2) FROM t"), "ABC12");
  EXPECT_EQ(run("PRAGMA user_version"), "not authorized");
  // x counts up from 1 and is never below 0, so step() would go on without finding a row until the
  // time limit stops it.
  EXPECT_EQ(run("WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
                "SELECT x FROM r WHERE x < 0",
                std::chrono::milliseconds(100)),
            "query stopped after running longer than 100 ms");
}

TEST(QueryLaneTest, AFullLaneRefusesAtOnceAndWaitersRunInTurn) {
  QueryLane lane({.running = 1, .waiting = 1});
  EXPECT_EQ(lane.full_text(),
            "too many SQL queries at once: 1 are running and 1 are waiting; try again when one "
            "has finished");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  // Set from inside the first query, so the main thread knows that the running place is taken
  // before it counts the rest.
  std::promise<void> first_runs;
  std::thread first([&] {
    lane.run([&] {
      first_runs.set_value();
      released.wait();
      ++ran;
    });
  });
  first_runs.get_future().wait();
  // The second takes the waiting place and waits for the running one.
  std::optional<QueryLane::Place> spare = lane.admit();
  // The first query and spare now hold both places, so the next admit() must return none.
  ASSERT_TRUE(spare);
  EXPECT_FALSE(lane.admit());
  try {
    lane.run([] {});
    ADD_FAILURE() << "a full lane ran a query";
  } catch (const QueryGuardError& e) {
    EXPECT_EQ(e.kind(), QueryGuardErrorKind::LaneFull);
    EXPECT_EQ(e.message(), lane.full_text());
  }
  // Without this the second query would be refused with LaneFull instead of waiting.
  spare.reset();
  // This thread may reach the lane before or after the first query ends; it waits or runs at once,
  // and the count is 2 either way.
  std::thread second([&] { lane.run([&] { ++ran; }); });
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(ran.load(), 2);
  // Every place is free again.
  std::vector<QueryLane::Place> places;
  while (std::optional<QueryLane::Place> place = lane.admit()) places.push_back(std::move(*place));
  // The vector keeps each place held. If they were dropped in the loop, admit() would never run
  // out.
  EXPECT_EQ(places.size(), 2u);
}

}  // namespace
}  // namespace norva::sqlite
