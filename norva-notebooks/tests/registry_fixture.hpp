// A notebooks folder and its notebook index in a temporary folder, a registry over them with a
// manual clock, and helpers that make notebook files directly.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebooks::testing {

namespace fs = std::filesystem;

// Gives each registry test a real folder, a real index database and a manual clock starting at
// 2026-01-01T00:00:00Z, so results can be checked on disk. The constructor creates the folder and
// then opens the index; registry() builds registries over that same folder, index, clock and list
// of lines, so one registry sees what another stored. The static helpers put files on disk without
// adding index rows, so a test that wants a row inserts it itself.
inline constexpr std::chrono::system_clock::time_point kStart{std::chrono::seconds(1767225600)};

class RegistryTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  fs::path folder = dir.path() / "notebooks";
  // Optional because it is opened in the constructor body. Declared after dir, it is destroyed
  // before dir is.
  std::optional<notebook_index::NotebookIndex> index;
  platform::ManualEnv env{kStart};
  std::vector<std::string> lines;
  NotebookListingMemory memory;

  RegistryTest() {
    fs::create_directories(folder);
    index.emplace(notebook_index::NotebookIndex::open(dir.file("notebooks.norvadb"),
                                                      platform::default_env()));
  }

  // The registry gets a pointer to index and a callback that captures this, so it must not outlive
  // the fixture.
  NotebookRegistry registry(bool with_index = true) {
    return NotebookRegistry(folder, with_index ? &*index : nullptr, env,
                            [this](std::string_view line) { lines.emplace_back(line); });
  }

  // A notebook file at `path` whose meta row names `id`.
  static void make_notebook(const fs::path& path, const std::string& id,
                            const std::string& updated_at = "2026-01-01T00:00:00.000Z",
                            const notebook_file::NotebookMetadata& metadata = {}) {
    fs::create_directories(path.parent_path());
    notebook_file::NotebookDb db = notebook_file::NotebookDb::open(path, platform::default_env());
    db.insert_notebook_meta({id, "Notebook " + id, "staging", 0, 0, 0, updated_at, updated_at});
    if (!metadata.empty()) db.update_notebook_meta_metadata(metadata, updated_at);
  }

  static void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // Moves the file's modification time `seconds` into the past.
  static void age(const fs::path& path, int seconds = 10) {
    // Both times are read first, so the shift is relative and keeps the nanoseconds. A failing
    // ASSERT_EQ returns from this helper only; the calling test runs on.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[0].tv_sec -= seconds;
    times[1].tv_sec -= seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::vector<std::string> ids(const std::vector<NotebookSummary>& summaries) {
    std::vector<std::string> out;
    for (const auto& s : summaries) out.push_back(s.id);
    return out;
  }
};

}  // namespace norva::notebooks::testing
