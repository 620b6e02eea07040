// A runtime-state store in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::runtime_state::testing {

class StoreTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  std::string path = dir.file("state.norvadb");
  std::optional<RuntimeStateStore> store;

  RuntimeStateStore& open() {
    store.reset();
    store.emplace(RuntimeStateStore::open(path));
    return *store;
  }
  sqlite::Connection raw() { return sqlite::Connection::open(path); }
  std::vector<std::string> texts(const std::string& sql) {
    sqlite::Connection db = raw();
    sqlite::Statement s = db.prepare(sql);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
};

}  // namespace norva::runtime_state::testing
