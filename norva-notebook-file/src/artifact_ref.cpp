// Artifact references: named text values of an artifact, several per key, in insertion order.
#include <cmath>

#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// The id is left for the database to assign, and the readers sort by that id to get insertion
// order back. The append and both replace operations share this text, so its parameter order binds
// all three.
constexpr std::string_view kInsertRef =
    "INSERT INTO artifact_refs (artifact_id, ref_key, ref_value, ref_type) VALUES (?1, ?2, ?3, "
    "?4)";

}  // namespace

namespace {

// Reads columns by position, so every SELECT that uses it must list id, artifact_id, ref_key,
// ref_value, ref_type in exactly this order.
ArtifactRefRow read_ref_row(const Statement& s) {
  return ArtifactRefRow{s.int64(0), s.text(1), s.text(2), s.text(3), s.text(4)};
}

}  // namespace

std::vector<ArtifactRefRow> NotebookDb::select_artifact_refs(std::string_view artifact_id) {
  return run([&](Connection& c) {
    return c.query_rows(
        "SELECT id, artifact_id, ref_key, ref_value, ref_type FROM artifact_refs WHERE "
        "artifact_id = ?1 ORDER BY id",
        read_ref_row, artifact_id);
  });
}

std::vector<ArtifactRefRow> NotebookDb::select_all_artifact_refs() {
  return run([&](Connection& c) {
    return c.query_rows(
        "SELECT id, artifact_id, ref_key, ref_value, ref_type FROM artifact_refs ORDER BY "
        "artifact_id, id",
        read_ref_row);
  });
}

std::vector<std::optional<std::string>> NotebookDb::select_first_ref_values(
    std::string_view notebook_id, std::string_view artifact_type, std::string_view key) {
  return run([&](Connection& c) {
    // The subquery yields NULL for an artifact without the key, so that artifact still gets an
    // element, an empty optional. The arguments bind by number: ?3 is the key although it comes
    // first in the text.
    return c.query_rows(
        "SELECT (SELECT r.ref_value FROM artifact_refs r WHERE r.artifact_id = a.id AND "
        "r.ref_key = ?3 ORDER BY r.id LIMIT 1) FROM artifacts a WHERE a.notebook_id = ?1 AND "
        "a.type = ?2",
        [](const Statement& s) { return s.optional_text(0); }, notebook_id, artifact_type, key);
  });
}

std::vector<ArtifactRefRow> NotebookDb::select_refs_of_artifacts(std::string_view notebook_id,
                                                                 std::string_view artifact_type) {
  // The inner join gives no row for an artifact without references, so a caller cannot tell from
  // the result that such an artifact exists.
  return run([&](Connection& c) {
    return c.query_rows(
        "SELECT r.id, r.artifact_id, r.ref_key, r.ref_value, r.ref_type FROM artifacts a JOIN "
        "artifact_refs r ON r.artifact_id = a.id WHERE a.notebook_id = ?1 AND a.type = ?2 "
        "ORDER BY a.rowid, r.id",
        read_ref_row, notebook_id, artifact_type);
  });
}

void NotebookDb::append_artifact_ref(std::string_view artifact_id, std::string_view key,
                                     std::string_view value, std::string_view type) {
  // Looks for no earlier reference of the key: a repeated call adds another row, and
  // select_first_ref_values keeps answering the oldest.
  run([&](Connection& c) { c.execute(kInsertRef, artifact_id, key, value, type); });
}

void NotebookDb::replace_artifact_refs(std::string_view artifact_id, std::string_view key,
                                       std::span<const std::string> values, std::string_view type) {
  run([&](Connection& c) {
    // Without the transaction, a failed insert would leave the key's old values deleted and only
    // some new ones stored. Empty `values` simply removes the key; other keys are untouched.
    sqlite::WriteTransaction transaction(c);
    c.execute("DELETE FROM artifact_refs WHERE artifact_id = ?1 AND ref_key = ?2", artifact_id,
              key);
    for (const std::string& value : values) c.execute(kInsertRef, artifact_id, key, value, type);
    transaction.commit();
  });
}

void NotebookDb::replace_all_artifact_refs(std::string_view artifact_id,
                                           std::span<const NewArtifactRef> refs) {
  run([&](Connection& c) {
    c.execute("DELETE FROM artifact_refs WHERE artifact_id = ?1", artifact_id);
    for (const NewArtifactRef& ref : refs) {
      c.execute(kInsertRef, artifact_id, ref.ref_key, ref.ref_value, ref.ref_type);
    }
  });
}

void NotebookDb::rewrite_artifact_refs(std::string_view artifact_id,
                                       std::span<const NewArtifactRef> refs) {
  run([&](Connection& c, NotebookDb& scope) {
    sqlite::WriteTransaction transaction(c);
    // Called on the scope, since this handle's lock is already held here and a call on the handle
    // itself would throw. The scope uses the same connection, so the delete and inserts fall
    // inside the transaction above.
    scope.replace_all_artifact_refs(artifact_id, refs);
    transaction.commit();
  });
}

void NotebookDb::delete_artifact_refs(std::string_view artifact_id) {
  run([&](Connection& c) {
    c.execute("DELETE FROM artifact_refs WHERE artifact_id = ?1", artifact_id);
  });
}

std::optional<RefValue> json_to_ref_value(const json::Value& value) {
  // Each dereference below relies on the kind just matched. Only numbers leave the switch, as they
  // need a further choice between "int" and "float".
  switch (value.kind()) {
    case json::Value::Kind::Null: return std::nullopt;
    case json::Value::Kind::Bool: return RefValue{*value.as_bool() ? "1" : "0", "bool"};
    case json::Value::Kind::String: return RefValue{*value.as_string(), "string"};
    case json::Value::Kind::Array:
    case json::Value::Kind::Object: return RefValue{json::to_string(value), "json"};
    case json::Value::Kind::Number: break;
  }
  // Keeps an integer's own digits instead of going through a double, which would round
  // 9007199254740993 to 9007199254740992. The unsigned test covers values above the signed 64-bit
  // maximum.
  if (value.as_i64() || value.as_u64()) return RefValue{*value.number_text(), "int"};
  // A fraction or an exponent: written as a double, the way the JSON writer prints one
  // (1e3 gives 1000.0); "float" only when the value is not whole.
  const std::optional<double> number = value.as_f64();
  if (!number)
    return RefValue{*value.number_text(), "float"};  // beyond the double range: as written
  std::string text;
  json::Writer(text).f64_value(*number);
  // The type follows the value, not the spelling: 2.5 truncates to 2 and is "float", while 3.0
  // equals its truncation and is "int" with the text "3.0".
  return RefValue{std::move(text), std::trunc(*number) != *number ? "float" : "int"};
}

}  // namespace norva::notebook_file
