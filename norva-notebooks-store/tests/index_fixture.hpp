// A notebook index in a temporary folder, with a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "norva-notebooks-store/src/db.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebooks_store::testing {

class SetClock : public sqlite::Clock {
 public:
  std::string now_utc_millis() const override { return now; }
  std::string now = "2025-01-01T00:00:00.000Z";
};

class IndexTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  std::string path = dir.file("notebooks.norvadb");
  std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
  std::optional<NotebookIndex> index;

  NotebookIndex& open() {
    index.reset();
    index.emplace(NotebookIndex::open(path, clock));
    return *index;
  }

  // A side connection for looking at (or preparing) the file directly.
  sqlite::Connection raw() { return sqlite::Connection::open(path); }

  int64_t scalar(const std::string& sql) {
    sqlite::Connection db = raw();
    sqlite::Statement s = db.prepare(sql);
    s.step();
    return s.int64(0);
  }
};

}  // namespace norva::notebooks_store::testing
