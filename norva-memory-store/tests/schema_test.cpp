// What the memory's tables themselves enforce, seen through the file's own connection.
#include "norva-memory-store/tests/store_fixture.hpp"

namespace norva::memory {
namespace {

constexpr int kConstraint = 19;  // SQLITE_CONSTRAINT

class MemorySchemaTest : public testing::MemoryStoreTest {
 protected:
  // The primary SQLite result code of running `sql`, or SQLITE_OK.
  int fails_with(const std::string& sql) {
    try {
      exec(sql);
      return 0;
    } catch (const sqlite::SqliteError& e) {
      return e.primary_code();
    }
  }
};

TEST_F(MemorySchemaTest, OneLiveTopicPerOwnerAndSlug) {
  const std::string insert =
      "INSERT INTO memory_topics (id, owner, type, slug, provider, created_at, updated_at, "
      "state) VALUES ";
  EXPECT_EQ(fails_with(insert + "('a', 'o', 'fact', 's', 'p', 't', 't', 'live')"), 0);
  EXPECT_EQ(fails_with(insert + "('b', 'o', 'fact', 's', 'p', 't', 't', 'retired')"), 0);
  EXPECT_EQ(fails_with(insert + "('c', 'o', 'fact', 's', 'p', 't', 't', 'live')"), kConstraint);
}

}  // namespace
}  // namespace norva::memory
