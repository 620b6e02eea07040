// A notebook index in a temporary folder, with a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "norva-notebook-index/src/db.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebook_index::testing {

// Wall-clock time is `text`, an instant in the stores' form; the rest is the real system.
class SetClock final : public platform::Env {
 public:
  std::chrono::system_clock::time_point now() const override {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms);
    return sys_days{year{y} / month(static_cast<unsigned>(mo)) / day(static_cast<unsigned>(d))} +
           hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
  }
  std::chrono::steady_clock::time_point monotonic_now() const override {
    return platform::default_env().monotonic_now();
  }
  void random_bytes(std::span<uint8_t> out) override { platform::default_env().random_bytes(out); }
  void sleep_for(std::chrono::nanoseconds d) override { platform::default_env().sleep_for(d); }

  std::string text = "2025-01-01T00:00:00.000Z";
};

class IndexTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  std::string path = dir.file("notebooks.norvadb");
  std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
  std::optional<NotebookIndex> index;

  NotebookIndex& open() {
    index.reset();
    index.emplace(NotebookIndex::open(path, *clock));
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

}  // namespace norva::notebook_index::testing
