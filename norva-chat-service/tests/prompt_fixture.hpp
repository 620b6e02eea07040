// A workspace (notebook index, catalog, runtime state, the test's directory of assistants and
// feature manifests) with one chat session file, and writers of the session's artifacts, the
// catalog's extraction schemas, taxonomy and institution memory, for the system-prompt tests.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::chat_service::testing {

class PromptTest : public AgentsTest {
 protected:
  PromptTest() {
    std::filesystem::create_directories(kit->chats_dir());
    session.emplace(
        notebook_file::NotebookDb::open(kit->chats_dir() / (session_id + ".norvanb"), kit->env()));
    session->insert_notebook_meta(
        {session_id, "Chat", "staging", 0, 0, 0, std::string(kWrittenAt), std::string(kWrittenAt)});
  }

  // An artifact of the session with this type and content; created one second after the one
  // before it unless `created_at` is given. Answers its id.
  std::string artifact(std::string_view type, std::optional<std::string_view> content,
                       std::optional<std::string> created_at = std::nullopt,
                       std::optional<std::string> parent = std::nullopt) {
    ++written;
    notebook_file::NewArtifact row;
    row.row.id = "a" + std::to_string(written);
    row.row.notebook_id = session_id;
    row.row.provenance = "authored";
    row.row.artifact_type = std::string(type);
    row.row.mime_type = "application/json";
    row.row.parent_id = std::move(parent);
    row.row.created_at =
        created_at.value_or("2026-03-01T10:00:" + std::string(written < 10 ? "0" : "") +
                            std::to_string(written) + ".000Z");
    if (content) {
      row.content = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content->data()),
                                             content->size());
    }
    session->insert_new_artifact(row, notebook_file::ExistingArtifact::Fail);
    return row.row.id;
  }
  size_t artifacts_of(std::string_view type) {
    notebook_file::ArtifactFilter filter;
    filter.artifact_type = std::string(type);
    return session->query_artifacts(filter).size();
  }

  void add_schema(std::string_view id, std::string_view category, std::string_view label,
                  std::string_view schema_json) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO extraction_schemas (schema_id, category, label, description, schema_json, "
          "system_prompt, guidance, version, active, updated_at) "
          "VALUES (?1, ?2, ?3, ?3 || ' fields', ?4, '', '', '1', 1, ?5)",
          id, category, label, schema_json, kWrittenAt);
    });
  }
  // The active "document_type" taxonomy with terms (label, aliases JSON) in sort order.
  void add_taxonomy(const std::vector<std::pair<std::string, std::string>>& terms) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO taxonomies (id, name, scope, version, active, updated_at) "
          "VALUES ('tx', 'Document types', 'document_type', '1', 1, ?1)",
          kWrittenAt);
      int order = 0;
      for (const auto& [label, aliases] : terms) {
        db.execute(
            "INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases, category, description, "
            "sort_order, active) VALUES (?1, 'tx', ?2, ?3, 'doc', '', ?4, 1)",
            "t" + std::to_string(order), label, aliases, order);
        ++order;
      }
    });
  }
  void add_memory(std::string_view institution, std::string_view memory_json) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO institution_memory (institution_id, institution_name, memory_json, active, "
          "updated_at) VALUES (?1, 'Credit union', ?2, 1, ?3)",
          institution, memory_json, kWrittenAt);
    });
  }

  std::string session_id = "5d7f7c1e-2b1a-4c51-9a0e-3f4f1c2d9e10";
  std::optional<notebook_file::NotebookDb> session;
  int written = 0;
};

}  // namespace norva::chat_service::testing
