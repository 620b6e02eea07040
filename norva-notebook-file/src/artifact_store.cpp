// Artifact content: at most one blob per artifact, in `artifact_store`.
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// From this size on a new content is written into its row in place.
constexpr size_t kInPlaceContentBytes = 64 * 1024;

}  // namespace

std::optional<std::vector<uint8_t>> NotebookDb::read_artifact_content(
    std::string_view artifact_id) {
  return run([&](Connection& c) -> std::optional<std::vector<uint8_t>> {
    // The row is found without loading its content (typeof needs only the value's header);
    // a BLOB is then read straight into the answer while this statement holds the row.
    Statement row = c.prepare_cached(
        "SELECT rowid, typeof(content) = 'blob' FROM artifact_store WHERE artifact_id = ?1 "
        "LIMIT 1");
    row.bind_all_in_place(artifact_id);
    if (!row.step()) return std::nullopt;
    if (row.int64(1) != 0) return c.read_blob("artifact_store", "content", row.int64(0));
    // Anything else is read as a blob column is, and refused the same way.
    return c.query_row(
        "SELECT content FROM artifact_store WHERE artifact_id = ?1 LIMIT 1",
        [](const Statement& s) { return s.blob(0); }, artifact_id);
  });
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> NotebookDb::read_contents_of_artifacts(
    std::string_view notebook_id, std::string_view artifact_type) {
  return run([&](Connection& c) {
    return c.query_rows(
        "SELECT s.artifact_id, s.content FROM artifacts a JOIN artifact_store s ON "
        "s.artifact_id = a.id WHERE a.notebook_id = ?1 AND a.type = ?2",
        [](const Statement& s) { return std::pair(s.text(0), s.blob(1)); }, notebook_id,
        artifact_type);
  });
}

std::optional<uint64_t> NotebookDb::artifact_content_size(std::string_view artifact_id) {
  return run([&](Connection& c) {
    return c.query_row(
        "SELECT length(CAST(content AS BLOB)) FROM artifact_store WHERE artifact_id = ?1 LIMIT 1",
        [](const Statement& s) { return static_cast<uint64_t>(s.int64(0)); }, artifact_id);
  });
}

void NotebookDb::insert_artifact_content(std::string_view artifact_id,
                                         std::span<const uint8_t> content) {
  run([&](Connection& c) {
    if (content.size() < kInPlaceContentBytes) {
      c.execute("INSERT INTO artifact_store (artifact_id, content) VALUES (?1, ?2)", artifact_id,
                content);
      return;
    }
    // A large content is copied once, into its pages: the row is made with a zero-filled value
    // of its size (which SQLite does not assemble in memory), then the bytes are written into
    // it. Both in one savepoint, so that a failed write leaves no row behind.
    sqlite::WriteTransaction transaction(c);
    c.execute("INSERT INTO artifact_store (artifact_id, content) VALUES (?1, zeroblob(?2))",
              artifact_id, static_cast<int64_t>(content.size()));
    c.write_blob("artifact_store", "content", c.last_insert_rowid(), content);
    transaction.commit();
  });
}

void NotebookDb::insert_artifact_content(std::string_view artifact_id,
                                         const StreamedContent& content) {
  run([&](Connection& c) {
    sqlite::WriteTransaction transaction(c);
    c.execute("INSERT INTO artifact_store (artifact_id, content) VALUES (?1, zeroblob(?2))",
              artifact_id, static_cast<int64_t>(content.size));
    c.write_blob("artifact_store", "content", c.last_insert_rowid(), content.write);
    transaction.commit();
  });
}

int64_t NotebookDb::update_artifact_content(std::string_view artifact_id,
                                            std::span<const uint8_t> content) {
  return run([&](Connection& c) {
    return c.execute("UPDATE artifact_store SET content = ?1 WHERE artifact_id = ?2", content,
                     artifact_id);
  });
}

bool NotebookDb::replace_artifact_content_and_refs(std::string_view artifact_id,
                                                   std::span<const uint8_t> content,
                                                   std::span<const NewArtifactRef> refs) {
  return run([&](Connection& c, NotebookDb& scope) {
    sqlite::WriteTransaction transaction(c);
    if (scope.update_artifact_content(artifact_id, content) == 0) return false;
    scope.replace_all_artifact_refs(artifact_id, refs);
    transaction.commit();
    return true;
  });
}

void NotebookDb::delete_artifact_content(std::string_view artifact_id) {
  run([&](Connection& c) {
    c.execute("DELETE FROM artifact_store WHERE artifact_id = ?1", artifact_id);
  });
}

}  // namespace norva::notebook_file
