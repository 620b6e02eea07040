// The blocking-pool reads over a kit: with a context store they read its file; without one the
// listing and the blob read answer nothing and the query refuses.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norva-context-data/src/facade.hpp"
#include "norva-context-data/src/tasks.hpp"
#include "norva-context/src/error.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::context_data {
namespace {

// The runtime is attached before a test body runs and detached after it, when the kit, a local of
// the body, is already gone.
class TasksTest : public ::testing::Test {
 protected:
  TasksTest() : runtime_(dispatch::attach_runtime()) {}
  ~TasksTest() override { dispatch::detach_runtime(); }

  // The flag picks both the config folder and whether a context store is opened. The catalog,
  // notebook index and runtime state are off either way, so the two kits differ only in context
  // data.
  std::shared_ptr<sdk::NorvaKit> kit(bool context) {
    sdk::NorvaKitOptions o;
    o.config_dir = dir.file(context ? "app" : "bare");
    o.notebooks_dir = dir.file("notebooks");
    o.disable_catalog = o.disable_notebook_index = o.disable_runtime_state = true;
    o.disable_context_store = !context;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return sdk::open_norva_kit(o, hooks);
  }

  norva::testing::TempDir dir;
  std::shared_ptr<dispatch::Runtime> runtime_;
};

TEST_F(TasksTest, ReadsTheStoreFileOnTheBlockingPool) {
  auto k = kit(true);
  ContextFacade facade(k->context_store(), k->env());
  ContextSourceCreateInput input;
  input.name = "Rates";
  input.type = "csv";
  input.file_name = "r.csv";
  input.key_columns = {"a"};
  input.column_names = {"a"};
  // The key value is worked out from key column a, so this row is stored under "x", which the
  // query below reads back as key_value.
  facade.create_source_with_rows(input,
                                 {json::Value(json::Value::Object{{"a", json::Value("x")}})});
  facade.import_blob("Letter", "", "l.txt", {104, 105}, "text/plain");

  const std::vector<json::Value> rows =
      run_context_query(*k, "SELECT * FROM v_rates WHERE a = ?1", {json::Value("x")}, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::to_string(rows[0]), R"({"a":"x","key_value":"x"})");
  // Two sources are stored but only the table source has a view; the reference file "Letter" gets
  // none.
  EXPECT_EQ(run_views_listing(*k).size(), 1u);
  const auto blob = run_blob_read(*k, "Letter");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->bytes, (std::vector<uint8_t>{104, 105}));
  EXPECT_EQ(blob->file_hash, file_hash(std::vector<uint8_t>{104, 105}));
  // "Rates" exists but is a table source without stored content, so the read answers none instead
  // of failing.
  EXPECT_FALSE(run_blob_read(*k, "Rates"));
}

TEST_F(TasksTest, AKitWithoutAContextStore) {
  auto k = kit(false);
  EXPECT_TRUE(run_views_listing(*k).empty());
  EXPECT_FALSE(run_blob_read(*k, "Letter"));
  try {
    run_context_query(*k, "SELECT 1", {}, 10);
    FAIL();
  } catch (const context::ContextStoreError& e) {
    // Wrapping the constant in std::string compares the texts, not two pointers.
    EXPECT_EQ(e.what(), std::string(kNoContextStore));
  }
}

}  // namespace
}  // namespace norva::context_data
