// A workspace in a temporary folder (a kit with the notebook index only) holding one chat session
// file, and small writers of stored rows with any refs, for the tests of this component.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_service::testing {

using Refs = std::vector<std::pair<std::string, std::string>>;

// 2026-03-02T09:00:00Z.
inline std::chrono::system_clock::time_point test_start() {
  using namespace std::chrono;
  return sys_days(year(2026) / March / 2) + hours(9);
}

// The display text of the kit error that `body` throws, or "no error".
inline std::string kit_error_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const sdk::SdkError& error) {
    return error.what();
  }
  return "no error";
}

class SessionTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string session_id = "5d7f7c1e-2b1a-4c51-9a0e-3f4f1c2d9e10";
  platform::ManualEnv env{test_start()};
  std::optional<notebook_file::NotebookDb> db;
  int rows_written = 0;

  SessionTest() {
    kit = notebooks::testing::open_index_only_kit(dir.path());
    std::filesystem::create_directories(kit->chats_dir());
    db.emplace(notebook_file::NotebookDb::open(session_path(), env));
    db->insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0, "2026-03-01T00:00:00.000Z",
                              "2026-03-01T00:00:00.000Z"});
  }

  std::filesystem::path session_path() const {
    return kit->chats_dir() / (session_id + ".norvanb");
  }

  // A stored row with exactly these refs (all of type "string") and content; created one second
  // after the row before it unless `created_at` is given. Answers its id ("row1", "row2", ...).
  std::string raw_row(const Refs& refs, std::optional<std::string> content,
                      std::optional<std::string> created_at = std::nullopt) {
    ++rows_written;
    notebook_file::NewArtifact artifact;
    artifact.row.id = "row" + std::to_string(rows_written);
    artifact.row.notebook_id = session_id;
    artifact.row.provenance = "authored";
    artifact.row.artifact_type = "chat-message";
    artifact.row.mime_type = "text/plain";
    artifact.row.created_at =
        created_at.value_or("2026-03-01T10:00:" + std::string(rows_written < 10 ? "0" : "") +
                            std::to_string(rows_written) + ".000Z");
    std::vector<notebook_file::NewArtifactRef> stored;
    for (const auto& [key, value] : refs) stored.push_back({key, value, "string"});
    artifact.refs = stored;
    if (content) {
      artifact.content = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content->data()),
                                                  content->size());
    }
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
    return artifact.row.id;
  }

  void set_meta(const std::string& key, const std::string& value) {
    notebook_file::NotebookMetadata metadata = db->select_notebook_meta_metadata();
    metadata[key] = value;
    db->update_notebook_meta_metadata(metadata, "2026-03-01T00:00:00.000Z");
  }
  std::optional<std::string> meta(const std::string& key) {
    const notebook_file::NotebookMetadata metadata = db->select_notebook_meta_metadata();
    const auto found = metadata.find(key);
    if (found == metadata.end()) return std::nullopt;
    return found->second;
  }

  TranscriptPage load() { return load_transcript(*db, session_id); }
};

}  // namespace norva::chat_service::testing
