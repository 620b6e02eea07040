// The read budget of plugin files as SQLite's progress callback: the first 2000 calls of one
// open let a statement go on, the 2001st interrupts it, and a reset starts the count again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "norva-plugins/src/read.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::plugins {
namespace {

int counted_calls = 0;

int counting_budget(void*) {
  ++counted_calls;
  return plugin_read_budget() ? 1 : 0;
}

TEST(PluginReadBudget, TheCall2001InterruptsARecursiveQuery) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("norva-read-budget-" + std::to_string(::getpid()) + ".sqlite");
  std::filesystem::remove(path);
  {
    sqlite::Connection db = sqlite::Connection::open(path.string());
    db.execute_batch("CREATE TABLE t (x);");
    sqlite3_progress_handler(db.handle(), 1000, counting_budget, nullptr);
    for (int open = 0; open < 2; ++open) {
      reset_plugin_read_budget();
      counted_calls = 0;
      char* message = nullptr;
      const int rc = sqlite3_exec(
          db.handle(),
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n;",
          nullptr, nullptr, &message);
      sqlite3_free(message);
      EXPECT_EQ(rc, SQLITE_INTERRUPT);
      EXPECT_EQ(counted_calls, 2001);
    }
  }
  std::filesystem::remove(path);

  reset_plugin_read_budget();
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(plugin_read_budget()) << i;
  EXPECT_TRUE(plugin_read_budget());
}

}  // namespace
}  // namespace norva::plugins
