// How a notebook file's failure met while resolving a reference becomes the kit error, and a
// call's hold of its notebooks with the writes it groups.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/tests/registry_fixture.hpp"
#include "norva-notebooks/tests/test_kit.hpp"

namespace norva::notebooks {
namespace {

using notebook_file::NotebookDbError;
using sdk::SdkErrorKind;

// The failure as resolution meets it: the registry's Store error around the store's error.
std::exception_ptr as_registry_failure(const NotebookDbError& store_error) {
  try {
    try {
      throw store_error;
    } catch (const NotebookDbError&) {
      throw NotebookLifecycleError::store(std::current_exception());
    }
  } catch (...) {
    return std::current_exception();
  }
}

std::exception_ptr sqlite_failure(int code, const char* message) {
  return std::make_exception_ptr(sqlite::SqliteError(code, message));
}

TEST(NotebookStoreFailure, MapsToNotWritableAlreadyOpenOrStore) {
  const struct {
    NotebookDbError error;
    SdkErrorKind kind;
    std::string text;
  } cases[] = {
      {NotebookDbError::not_writable("/nb/a.norvanb", sqlite_failure(SQLITE_READONLY, "readonly")),
       SdkErrorKind::NotebookNotWritable,
       "notebook \"ref\" cannot be written: /nb/a.norvanb is read-only."},
      {NotebookDbError::sqlite(sqlite::SqliteError(SQLITE_BUSY, "database is locked"),
                               sqlite_failure(SQLITE_BUSY, "database is locked")),
       SdkErrorKind::NotebookAlreadyOpen, "notebook \"ref\" is already open by another process"},
      {NotebookDbError::sqlite(sqlite::SqliteError(SQLITE_CORRUPT, "malformed"),
                               sqlite_failure(SQLITE_CORRUPT, "malformed")),
       SdkErrorKind::Store, "notebook store error: storage error: malformed"},
  };
  for (const auto& c : cases) {
    const sdk::SdkError mapped = map_notebook_store_failure("ref", as_registry_failure(c.error));
    EXPECT_EQ(mapped.kind(), c.kind) << c.text;
    EXPECT_TRUE(std::string(mapped.what()).starts_with(c.text)) << mapped.what();
  }
}

using testing::RegistryTest;

TEST_F(RegistryTest, ABareNotebookFileIsNamedByItsIdAndStaysOutOfTheIndex) {
  const NotebookSummary made = create_notebook_file(dir.path() / "chats", "Chat", env);
  EXPECT_EQ(made.db_path, (dir.path() / "chats" / (made.id + ".norvanb")).string());
  EXPECT_EQ(NotebookRegistry(dir.path() / "chats", nullptr, platform::default_env())
                .open_notebook(made.id)
                ->name,
            "Chat");
  EXPECT_TRUE(index->select_notebook_storage().empty());
}

TEST_F(RegistryTest, WhatABareNotebookIsFilledWithJoinsItsMetaRowOrIsRolledBackAlone) {
  const std::filesystem::path chats = dir.path() / "chats";
  std::string seen;
  const NotebookSummary made = create_notebook_file(
      chats, "Run", env, [&](notebook_file::NotebookDb& scope, const NotebookSummary& summary) {
        seen = summary.id;
        scope.insert_workflow_run({"r1", summary.id, "w", "2026-01-01T00:00:00.000Z"});
      });
  EXPECT_EQ(seen, made.id);
  notebook_file::NotebookDb db =
      notebook_file::NotebookDb::open(chats / (made.id + ".norvanb"), env);
  EXPECT_TRUE(db.select_notebook_meta().has_value());
  EXPECT_TRUE(db.select_workflow_run("r1").has_value());

  // A fill that fails leaves the notebook made, without what the fill wrote; its error passes on.
  std::string failed_id;
  EXPECT_THROW(
      create_notebook_file(chats, "Run", env,
                           [&](notebook_file::NotebookDb& scope, const NotebookSummary& s) {
                             failed_id = s.id;
                             scope.insert_workflow_run({"r2", s.id, "w", "t"});
                             throw std::invalid_argument("no run");
                           }),
      std::invalid_argument);
  notebook_file::NotebookDb left =
      notebook_file::NotebookDb::open(chats / (failed_id + ".norvanb"), env);
  EXPECT_EQ(left.select_notebook_meta()->name, "Run");
  EXPECT_FALSE(left.select_workflow_run("r2").has_value());
}

TEST(NotebookCallHold, AWriteGroupsTheOperationsOfItsThreadInOneCommitOrLeavesNothing) {
  norva::testing::TempDir tmp;
  const std::shared_ptr<sdk::NorvaKit> kit = testing::open_index_only_kit(tmp.path());
  const std::string id = create_notebook_file(kit->builder_runs_dir(), "Run", kit->env()).id;
  NotebookCallHold hold(*kit);
  notebook_file::NotebookDb& held = hold.resolve(id);
  const auto run = [&](const char* run_id) {
    return notebook_file::NewWorkflowRun{run_id, id, "w", "2026-01-01T00:00:00.000Z"};
  };
  // What another connection sees committed.
  const auto stored = [&](const char* run_id) {
    return resolve_notebook_ref(*kit, id).select_workflow_run(run_id).has_value();
  };

  uint64_t commits = held.commit_count();
  notebook_file::NotebookDb* other_thread = nullptr;
  hold.write(id, [&] {
    notebook_file::NotebookDb& scope = hold.resolve(id);
    EXPECT_NE(&scope, &held);
    scope.insert_workflow_run(run("r1"));
    // A write that fails alone is rolled back alone (a duplicate run id).
    EXPECT_THROW(hold.resolve(id).insert_workflow_run(run("r1")), notebook_file::NotebookDbError);
    hold.resolve(id).start_workflow_run_step("r1", "s1", "2026-01-01T00:00:01.000Z");
    EXPECT_FALSE(stored("r1"));  // nothing is committed before the write ends
    // Another thread gets the held file itself, whose operations wait for the write.
    std::thread([&] { other_thread = &hold.resolve(id); }).join();
  });
  EXPECT_EQ(held.commit_count(), commits + 1);
  EXPECT_EQ(other_thread, &held);
  EXPECT_TRUE(stored("r1"));
  EXPECT_TRUE(held.select_workflow_run_step(notebook_file::workflow_run_step_row_id("r1", "s1")));
  EXPECT_EQ(&hold.resolve(id), &held);  // the scope was answered only while the write ran

  commits = held.commit_count();
  EXPECT_THROW(hold.write(id,
                          [&] {
                            hold.resolve(id).insert_workflow_run(run("r2"));
                            throw std::runtime_error("stopped");
                          }),
               std::runtime_error);
  EXPECT_EQ(held.commit_count(), commits);
  EXPECT_FALSE(stored("r2"));
  held.insert_workflow_run(run("r2"));  // the file is usable as before
  EXPECT_TRUE(stored("r2"));
}

}  // namespace
}  // namespace norva::notebooks
