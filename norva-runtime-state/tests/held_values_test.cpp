// Values held for a call: each key read from the file once while a hold lives on the thread, the
// store's own writes seen at once, and the keys of the holds before read at the start.
#include <thread>

#include "norva-runtime-state/tests/store_fixture.hpp"

namespace norva::runtime_state {
namespace {

using testing::StoreTest;

class HeldValuesTest : public StoreTest {
 protected:
  // A write the store does not make: another connection's, as another process's would be.
  void write_aside(const std::string& key, const std::string& value) {
    raw().execute(
        "INSERT INTO runtime_state (key, value, updated_at) VALUES (?1, ?2, 'aside') ON "
        "CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        key, value);
  }
  std::optional<std::string> on_another_thread(const std::string& key) {
    std::optional<std::string> value;
    std::thread([&] { value = store->get_runtime_state_value(key); }).join();
    return value;
  }
};

TEST_F(HeldValuesTest, AHoldAnswersEachKeyAsFirstReadOnItsThreadUntilItEnds) {
  open().upsert_runtime_state_value("a", "1", "t1");
  {
    const auto held = store->hold_values();
    EXPECT_EQ(store->get_runtime_state_value("a"), "1");
    EXPECT_EQ(store->get_runtime_state_value("absent"), std::nullopt);
    write_aside("a", "2");
    write_aside("absent", "9");
    EXPECT_EQ(store->get_runtime_state_value("a"), "1");
    EXPECT_EQ(store->select_runtime_state_value("a"), (RuntimeStateRow{"a", "1", "t1"}));
    EXPECT_EQ(store->get_runtime_state_value("absent"), std::nullopt);
    // Other threads, and the list of every row, read the file.
    EXPECT_EQ(on_another_thread("a"), "2");
    EXPECT_EQ(store->select_runtime_state_rows().size(), 2u);
  }
  EXPECT_EQ(store->get_runtime_state_value("a"), "2");
  EXPECT_EQ(store->get_runtime_state_value("absent"), "9");
}

TEST_F(HeldValuesTest, TheStoresOwnWritesAreReadBackAndTheLastHoldsKeysAreReadAtTheStart) {
  open().upsert_runtime_state_value("a", "1", "t1");
  {
    const auto held = store->hold_values();
    EXPECT_EQ(store->get_runtime_state_value("a"), "1");
    EXPECT_EQ(store->get_runtime_state_value("b"), std::nullopt);
    store->upsert_runtime_state_value("a", "3", "t3");
    EXPECT_EQ(store->get_runtime_state_value("a"), "3");
    // From another thread too.
    std::thread([&] {
      const std::vector<RuntimeStateEntry> entries = {{"b", "4"}};
      store->set_runtime_state_values(entries, "t4");
    }).join();
    EXPECT_EQ(store->select_runtime_state_value("b"), (RuntimeStateRow{"b", "4", "t4"}));
    EXPECT_FALSE(store->read_or_create_install_id("t5").empty());
    write_aside("a", "5");
    EXPECT_EQ(store->get_runtime_state_value("a"), "5");
    write_aside("a", "6");
    EXPECT_EQ(store->get_runtime_state_value("a"), "5");
  }
  // The next hold starts out holding a and b as they are when it is made.
  const auto held = store->hold_values();
  write_aside("a", "7");
  write_aside("b", "8");
  EXPECT_EQ(store->get_runtime_state_value("a"), "6");
  EXPECT_EQ(store->get_runtime_state_value("b"), "4");
}

TEST_F(HeldValuesTest, AnInnerHoldLeavesTheOuterServingAndAFailedStartHoldsNothing) {
  open().upsert_runtime_state_value("a", "1", "t1");
  {
    const auto outer = store->hold_values();
    EXPECT_EQ(store->get_runtime_state_value("a"), "1");
    { const auto inner = store->hold_values(); }
    write_aside("a", "2");
    EXPECT_EQ(store->get_runtime_state_value("a"), "1");
  }
  // The next hold would read "a" at its start; with the table gone that read fails, and the
  // hold leaves every read to the file, which fails or answers as it would without it.
  raw().execute_batch("ALTER TABLE runtime_state RENAME TO kept_aside");
  const auto held = store->hold_values();
  EXPECT_THROW(store->get_runtime_state_value("a"), RuntimeStateError);
  raw().execute_batch("ALTER TABLE kept_aside RENAME TO runtime_state");
  EXPECT_EQ(store->get_runtime_state_value("a"), "2");
  write_aside("a", "3");
  EXPECT_EQ(store->get_runtime_state_value("a"), "2");
}

TEST_F(HeldValuesTest, ANewHoldSeesWhatWasWrittenBetweenTheHolds) {
  open().upsert_runtime_state_value("a", "1", "t1");
  const auto read_in_a_hold = [&] {
    const auto held = store->hold_values();
    return store->get_runtime_state_value("a");
  };
  EXPECT_EQ(read_in_a_hold(), "1");
  EXPECT_EQ(read_in_a_hold(), "1");  // the file unchanged: the last hold's rows
  write_aside("a", "2");
  EXPECT_EQ(read_in_a_hold(), "2");
  store->upsert_runtime_state_value("a", "3", "t3");
  EXPECT_EQ(read_in_a_hold(), "3");
  {
    const auto held = store->hold_values();
    write_aside("a", "4");
    EXPECT_EQ(store->get_runtime_state_value("a"), "3");
  }
  EXPECT_EQ(read_in_a_hold(), "4");
}

}  // namespace
}  // namespace norva::runtime_state
