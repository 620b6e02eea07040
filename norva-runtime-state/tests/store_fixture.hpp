// A runtime-state store in a temporary folder.
#pragma once

#include <optional>
#include <string>

#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::runtime_state::testing {

class StoreTest : public norva::testing::DbFileTest {
 protected:
  StoreTest() : DbFileTest("state.norvadb") {}

  std::optional<RuntimeStateStore> store;

  // The previous store is destroyed before the next one opens the same file, so a second call is a
  // true reopening and the fixture never has two stores open at once.
  RuntimeStateStore& open() {
    store.reset();
    store.emplace(RuntimeStateStore::open(path, platform::default_env()));
    return *store;
  }
};

}  // namespace norva::runtime_state::testing
