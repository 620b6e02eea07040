// Artifacts: rows, the filtered listing, the subtree delete and the insert at the next revision.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "norva-error/src/no_destructor.hpp"
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// Every read of artifacts selects these columns, in this order, from "artifacts a".
constexpr std::string_view kArtifactColumns =
    "a.id, a.notebook_id, a.provenance, a.type AS artifact_type, a.mime_type, a.schema_id, "
    "a.parent_id, a.inputs, a.created_at";

// Built once, on first use, from the shared column list, so its result columns fit
// read_artifact_row.
const std::string& select_artifact_sql() {
  static const NoDestructor<std::string> sql("SELECT " + std::string(kArtifactColumns) +
                                             " FROM artifacts a WHERE a.id = ?1 LIMIT 1");
  return *sql;
}

// The indexes follow kArtifactColumns, so a column added or moved there must change here too.
// Columns 5 and 6, the schema and parent ids, may be NULL.
ArtifactRow read_artifact_row(const Statement& s) {
  return ArtifactRow{s.text(0),          s.text(1),          s.text(2), s.text(3), s.text(4),
                     s.optional_text(5), s.optional_text(6), s.text(7), s.text(8)};
}

// The revisions (values of "revision" references) must be canonical non-negative decimals of at
// most 18 digits to count: "007", "+7", "1.0" and "-1" do not.
constexpr std::string_view kCurrentRevision =
    "SELECT COALESCE(MAX(CAST(r.ref_value AS INTEGER)), 0) FROM artifacts a JOIN artifact_refs r "
    "ON r.artifact_id = a.id WHERE a.notebook_id = ?1 AND a.type = ?2 AND r.ref_key = 'revision' "
    "AND length(CAST(r.ref_value AS BLOB)) BETWEEN 1 AND 18 AND CAST(r.ref_value AS INTEGER) >= 0 "
    "AND r.ref_value = CAST(CAST(r.ref_value AS INTEGER) AS TEXT)";

// The largest revision that kCurrentRevision can count. One more would have 19 digits, and the
// query would overlook it.
constexpr uint64_t kRevisionCeiling = 999'999'999'999'999'999ULL;  // 10^18 - 1

}  // namespace

// The result is empty when no artifact has this id.
std::optional<ArtifactRow> NotebookDb::select_artifact(std::string_view id) {
  return run(
      [&](Connection& c) { return c.query_row(select_artifact_sql(), read_artifact_row, id); });
}

// Set filters are joined with AND; with none set, every artifact in the file is listed.
std::vector<ArtifactRow> NotebookDb::query_artifacts(const ArtifactFilter& filter) {
  // The conditions come from fixed text; every filter value is bound.
  struct Condition {
    // Refers into the caller's filter without copying; the views collected in values point there
    // too, and the filter outlives both.
    const std::optional<std::string>& value;
    std::string_view sql;
  };
  // Each text holds exactly one placeholder, so the nth set filter belongs to the nth parameter.
  const Condition conditions[] = {
      {filter.notebook_id, "a.notebook_id = ?"},
      {filter.provenance, "a.provenance = ?"},
      {filter.artifact_type, "a.type = ?"},
      {filter.schema_id, "a.schema_id = ?"},
      {filter.parent_id, "a.parent_id = ?"},
      {filter.run_id,
       "EXISTS (SELECT 1 FROM artifact_refs r WHERE r.artifact_id = a.id AND r.ref_key = "
       "'run_id' AND r.ref_value = ?)"},
      {filter.display,
       "EXISTS (SELECT 1 FROM artifact_refs r WHERE r.artifact_id = a.id AND r.ref_key = "
       "'display' AND r.ref_value = ?)"},
  };
  std::string sql = "SELECT " + std::string(kArtifactColumns) + " FROM artifacts a";
  std::vector<std::string_view> values;
  for (const Condition& condition : conditions) {
    // Only an unset filter is skipped; an empty string is still a condition and matches only empty
    // values.
    if (!condition.value) continue;
    // The list is still empty at the first set filter, which therefore gets WHERE. With a notebook
    // and a type set, the text becomes "WHERE a.notebook_id = ? AND a.type = ?".
    sql += values.empty() ? " WHERE " : " AND ";
    sql += condition.sql;
    values.push_back(*condition.value);
  }
  // The rowid settles the order of artifacts with equal creation times, so repeated listings
  // agree.
  sql += " ORDER BY a.created_at, a.rowid";

  return run([&](Connection& c) {
    // The text depends only on which filters are set, not on their values, so calls with the same
    // set of filters can share a cached statement.
    Statement statement = c.prepare_cached(sql);
    statement.check_parameter_count(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
      // One value at a time: the number of conditions is known only now.
      statement.bind_at(static_cast<int>(i) + 1, values[i]);
    }
    std::vector<ArtifactRow> rows;
    while (statement.step()) rows.push_back(read_artifact_row(statement));
    return rows;
  });
}

void NotebookDb::insert_artifact(const ArtifactRow& row) {
  run([&](Connection& c) {
    c.execute(
        "INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, schema_id, "
        "parent_id, inputs, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        row.id, row.notebook_id, row.provenance, row.artifact_type, row.mime_type, row.schema_id,
        row.parent_id, row.inputs, row.created_at);
  });
}

// Writes all artifacts in one transaction and returns how many were written; those skipped under
// Keep are not counted. The commit follows the last one, so an exception part way through never
// reaches it.
std::size_t NotebookDb::insert_new_artifacts(std::span<const NewArtifact> artifacts,
                                             ExistingArtifact existing) {
  // Checked over the whole list before the transaction begins, so a refused call has written
  // nothing.
  if (existing == ExistingArtifact::Update) {
    for (const NewArtifact& artifact : artifacts) {
      if (artifact.streamed != nullptr) {
        throw std::invalid_argument("an artifact updated in place takes held content");
      }
    }
  }
  return run([&](Connection& c, NotebookDb& scope) {
    sqlite::WriteTransaction transaction(c);
    std::size_t written = 0;
    for (const NewArtifact& artifact : artifacts) {
      const ArtifactRow& row = artifact.row;
      // Kept or updated: checked first. Fail: the insert's own constraint error ends the write.
      const bool stored =
          existing != ExistingArtifact::Fail && c.query_row(
                                                    "SELECT 1 FROM artifacts WHERE id = ?1 LIMIT 1",
                                                    [](const Statement&) { return true; }, row.id);
      // A kept artifact is left alone entirely: its content and references from the argument are
      // ignored too.
      if (stored && existing == ExistingArtifact::Keep) continue;
      // Under Update a stored row keeps its own columns; only its content and references can
      // change.
      if (!stored) scope.insert_artifact(row);
      // Streamed content takes precedence if both kinds are given. An artifact with neither gets
      // only its row and references.
      if (artifact.streamed != nullptr) {
        scope.insert_artifact_content(row.id, *artifact.streamed);
      } else if (artifact.content && existing == ExistingArtifact::Update) {
        // Zero changed rows means that the artifact has no content yet, either because its row is
        // new or because it was stored without any, so the content is inserted instead.
        if (scope.update_artifact_content(row.id, *artifact.content) == 0) {
          scope.insert_artifact_content(row.id, *artifact.content);
        }
      } else if (artifact.content) {
        scope.insert_artifact_content(row.id, *artifact.content);
      }
      // An empty list leaves stored references as they are, so an update cannot clear them this
      // way.
      if (!artifact.refs.empty()) scope.replace_all_artifact_refs(row.id, artifact.refs);
      ++written;
    }
    transaction.commit();
    return written;
  });
}

bool NotebookDb::insert_new_artifact(const NewArtifact& artifact, ExistingArtifact existing) {
  // The count is 0 or 1, and 0 arises only under Keep when the id is already stored, so false
  // means "kept".
  return insert_new_artifacts(std::span(&artifact, 1), existing) == 1;
}

// Collects the whole subtree first and deletes afterwards, because the children are found through
// parent links. An id without a row of its own is still walked, so artifacts naming it as parent
// are deleted as well.
void NotebookDb::delete_artifact_subtree(std::string_view id) {
  run([&](Connection& c) {
    sqlite::WriteTransaction transaction(c);
    // Depth first from the given id; the newest child is visited first. The seen-set ends the
    // walk on a cycle of parent links.
    std::vector<std::string> stack{std::string(id)};
    std::unordered_set<std::string> seen;
    std::vector<std::string> visited;
    while (!stack.empty()) {
      std::string current = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(current).second) continue;
      // Oldest first, so that the newest child ends up on top of the stack. If A has children B
      // and the newer C, and C has child D, the visit order is A, C, D, B and the deletion order
      // B, D, C, A.
      auto children = c.query_rows(
          "SELECT id FROM artifacts WHERE parent_id = ?1 ORDER BY created_at",
          [](const Statement& s) { return s.text(0); }, current);
      // Moved only now, since the query above still needed the id.
      visited.push_back(std::move(current));
      for (auto& child : children) stack.push_back(std::move(child));
    }
    // Every artifact goes after all of its descendants; the given one last.
    for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
      // References and content name the artifact by id, so they are removed ahead of its row.
      c.execute("DELETE FROM artifact_refs WHERE artifact_id = ?1", *it);
      c.execute("DELETE FROM artifact_store WHERE artifact_id = ?1", *it);
      c.execute("DELETE FROM artifacts WHERE id = ?1", *it);
    }
    transaction.commit();
  });
}

// Inserts only if the caller knows the latest revision of this notebook and type. With 4 stored,
// expecting 4 creates revision 5, while expecting 3 reports a conflict carrying 4. Where no
// revision counts yet the current one is 0, so the first insert expects 0 and creates 1.
RevisionInsertOutcome NotebookDb::insert_artifact_at_next_revision(const ArtifactRow& row,
                                                                   std::span<const uint8_t> content,
                                                                   std::vector<NewArtifactRef> refs,
                                                                   uint64_t expected) {
  return run([&](Connection& c, NotebookDb& scope) {
    // The write lock is taken before the read, so a second writer expecting the same revision
    // waits and then sees this one's.
    sqlite::WriteTransaction transaction(c);
    const int64_t stored = c.query_row(
                                kCurrentRevision, [](const Statement& s) { return s.int64(0); },
                                row.notebook_id, row.artifact_type)
                               .value_or(0);
    // A negative value would turn into a huge number when made unsigned, so it is taken as 0.
    const uint64_t current = stored < 0 ? 0 : static_cast<uint64_t>(stored);
    // The ceiling itself is refused even when it matches, since its successor could not be
    // counted. Nothing has been written at this point, so returning without a commit loses
    // nothing.
    if (expected >= kRevisionCeiling || expected != current) {
      return RevisionInsertOutcome{RevisionInsertOutcome::Status::Conflict, current};
    }
    const uint64_t next = expected + 1;
    // Any revision supplied by the caller is dropped, so that the artifact carries exactly one,
    // the number assigned here. The list is a by-value parameter, so the caller's argument keeps
    // its entries.
    std::erase_if(refs, [](const NewArtifactRef& ref) { return ref.ref_key == "revision"; });
    // std::to_string gives plain digits without sign or leading zeros, the form that
    // kCurrentRevision accepts on the next call.
    refs.push_back({"revision", std::to_string(next), "string"});
    scope.insert_artifact(row);
    scope.insert_artifact_content(row.id, content);
    scope.replace_all_artifact_refs(row.id, refs);
    // Row, content and references become visible together, so no reader finds the new revision
    // without its content.
    transaction.commit();
    return RevisionInsertOutcome{RevisionInsertOutcome::Status::Created, next};
  });
}

}  // namespace norva::notebook_file
