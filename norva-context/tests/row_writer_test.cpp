// Writing many rows at once (the row writer under the store's writes) and cutting back the
// write-ahead log a large write leaves, on real files.
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norva-context/src/db.hpp"
#include "norva-context/src/store_ops.hpp"
#include "norva-sqlite/src/transaction.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::context {
namespace {

using detail::RowWriter;

class RowWriterTest : public norva::testing::DbFileTest {
 protected:
  RowWriterTest()
      : DbFileTest("context.norvadb"), store(open_context_store(path, platform::default_env())) {}

  // Rows keyed by `keys`, in that order.
  static std::vector<PreparedRow> keyed(const std::vector<std::string>& keys) {
    std::vector<PreparedRow> rows;
    for (const std::string& key : keys) {
      rows.push_back({key, R"({"k":")" + key + R"("})"});
    }
    return rows;
  }

  // Writes the rows of `source_id` in batches of three, with drops allowed from four rows on.
  void write(const std::string& source_id, const std::vector<PreparedRow>& rows) {
    store.with_connection([&](sqlite::Connection& db) {
      sqlite::WriteTransaction tx(db);
      RowWriter writer(db, source_id, rows.size(), platform::default_env(), 4);
      for (size_t at = 0; at < rows.size(); at += 3) {
        writer.write(std::span(rows).subspan(at, std::min<size_t>(3, rows.size() - at)));
      }
      writer.finish();
      tx.commit();
    });
  }

  // The lookup index's entry in the schema: its definition, and the schema row that holds it
  // (a new one when the index was made again).
  std::string lookup_index() {
    return texts(
               "SELECT rowid || ' ' || sql FROM sqlite_master WHERE name = "
               "'idx_context_data_lookup'")
        .at(0);
  }
  std::string index_definition() {
    const std::string entry = lookup_index();
    return entry.substr(entry.find(' ') + 1);
  }

  std::vector<std::string> stored(const std::string& source_id) {
    std::vector<std::string> out;
    for (const RowRecord& row : store.rows_for_source(source_id)) {
      out.push_back(row.key_value + " " + row.data);
    }
    return out;
  }
  static std::vector<std::string> expected(const std::vector<PreparedRow>& rows) {
    std::vector<std::string> out;
    for (const PreparedRow& row : rows) out.push_back(row.key_value + " " + row.data);
    return out;
  }

  ContextStore store;
};

const std::vector<std::string> kShuffled = {"k07", "k02", "k09", "k01", "k08", "k03",
                                            "k05", "k10", "k04", "k06", "k02", "k00"};

TEST_F(RowWriterTest, AWriteWhoseKeysStopAscendingMakesTheLookupIndexAgain) {
  const std::string before = lookup_index();
  ASSERT_EQ(index_definition(),
            "CREATE INDEX idx_context_data_lookup ON context_data(source_id, key_value)");
  write("s0", keyed({"a", "b"}));
  const std::vector<PreparedRow> rows = keyed(kShuffled);
  write("s1", rows);

  EXPECT_NE(lookup_index(), before);  // made again ...
  EXPECT_EQ(index_definition(),
            "CREATE INDEX idx_context_data_lookup ON context_data(source_id, key_value)");
  EXPECT_EQ(texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // ... over every row, in the order written, each under its own version-4 id.
  EXPECT_EQ(stored("s1"), expected(rows));
  EXPECT_EQ(stored("s0"), expected(keyed({"a", "b"})));
  std::set<std::string> ids;
  for (const RowRecord& row : store.rows_for_source("s1")) {
    ASSERT_EQ(row.id.size(), 36u);
    EXPECT_EQ(row.id[14], '4');
    ids.insert(row.id);
  }
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_EQ(store.rows_by_key("s1", "k02").size(), 2u);
}

TEST_F(RowWriterTest, TheLookupIndexStaysWhenKeysAscendOrTheTableHoldsMoreRows) {
  const std::string before = lookup_index();
  write("s1", keyed({"k01", "k02", "k02", "k03", "k04", "k05", "k06"}));
  EXPECT_EQ(lookup_index(), before);
  // Out of order with fewer than four rows still to come.
  write("s2", keyed({"k01", "k02", "k03", "k04", "k05", "k06", "k07", "k08", "k09", "k00", "k10",
                     "k11"}));
  EXPECT_EQ(lookup_index(), before);
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("m" + std::to_string(100 + i));
  write("s3", keyed(many));
  EXPECT_EQ(lookup_index(), before);
  // Out of order, but the table holds more rows than the write brings.
  write("s4", keyed(kShuffled));
  EXPECT_EQ(lookup_index(), before);
  EXPECT_EQ(stored("s4"), expected(keyed(kShuffled)));
  EXPECT_EQ(texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(RowWriterTest, AWriteThatFailsAfterDroppingTheIndexLeavesTheFileAsItWas) {
  write("s0", keyed({"a"}));
  const std::string before = lookup_index();
  const std::vector<PreparedRow> rows = keyed(kShuffled);
  EXPECT_THROW(store.with_connection([&](sqlite::Connection& db) {
    sqlite::WriteTransaction tx(db);
    RowWriter writer(db, "s1", rows.size(), platform::default_env(), 4);
    writer.write(rows);
    throw std::runtime_error("the feed failed");
  }),
               std::runtime_error);
  EXPECT_EQ(lookup_index(), before);
  EXPECT_TRUE(store.rows_for_source("s1").empty());
  EXPECT_EQ(texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(RowWriterTest, ALargeWritesLogIsCutBackUnlessAnotherConnectionReadsIt) {
  const std::string wal = path + "-wal";
  auto write_and_release = [&](const std::string& source_id) {
    write(source_id, keyed(kShuffled));
    store.with_connection([](sqlite::Connection& db) { detail::release_wal(db, 0); });
  };
  write_and_release("s1");
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);

  // A reader inside the log: not waited for, and the log keeps its frames.
  sqlite::Connection reader = raw();
  sqlite::ReadTransaction snapshot(reader);
  reader.prepare("SELECT COUNT(*) FROM context_data").step();
  write_and_release("s2");
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(store.with_connection([](sqlite::Connection& db) {
    sqlite::Statement s = db.prepare("PRAGMA busy_timeout");
    s.step();
    return s.int64(0);
  }),
            5000);
  EXPECT_EQ(store.rows_for_source("s2").size(), kShuffled.size());
}

}  // namespace
}  // namespace norva::context
