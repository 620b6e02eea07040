// A notebook file in a temporary folder, opened through the store, with builders of rows.
#pragma once

#include <optional>
#include <string>

#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::notebook_file::testing {

// Gives each test a notebook file at the base class's path, a manual clock for stamps, and helpers
// that fill rows with fixed defaults. A test calls open() before it uses db or the add_ helpers,
// since db is empty until then. env is declared before db, so the database is destroyed while the
// environment it was opened with still exists.
class NotebookTest : public norva::testing::DbFileTest {
 protected:
  NotebookTest() : DbFileTest("notebook.norvanb") {}

  // What migrations are stamped with: 2026-03-07T08:05:09.042Z.
  platform::ManualEnv env{
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1772870709042))};
  std::optional<NotebookDb> db;

  NotebookDb& open(const NotebookDbOptions& options = {}) {
    // Lets go of the old database first, so a second open() of the same path does not run beside
    // the first handle.
    db.reset();
    db.emplace(NotebookDb::open(path, env, options));
    return *db;
  }

  static ArtifactRow artifact(std::string id, std::string type = "note",
                              std::string created_at = "2026-01-01T00:00:00.000Z",
                              std::optional<std::string> parent_id = std::nullopt,
                              std::string provenance = "derived", std::string notebook_id = "nb1") {
    return ArtifactRow{
        std::move(id),        std::move(notebook_id), std::move(provenance), std::move(type),
        "text/plain",         std::nullopt,           std::move(parent_id),  "[]",
        std::move(created_at)};
  }

  // A notebook_meta row for notebook "nb1".
  void add_meta(const std::string& name = "Loan file") {
    db->insert_notebook_meta(
        {"nb1", name, "staging", 0, 0, 0, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"});
  }

  void add_run(const std::string& id, const std::string& created_at = "2026-01-01T00:00:00.000Z") {
    db->insert_workflow_run({id, "nb1", "wf", created_at, std::nullopt});
  }
};

// Only a view: the text must outlive the span.
inline std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace norva::notebook_file::testing
