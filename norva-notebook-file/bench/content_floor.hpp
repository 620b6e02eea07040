// The floor of the 10 MiB write routes: a route's own commits made on bare SQLite, from C, in a
// notebook file, for the benchmarks that run it beside the route (norva-node/bench/bytes.bench.mjs
// through bench/addon/sqlite_floor.cpp, and bench/artifact_bytes.cpp of norva-notebooks).
//
// Each write opens the file as the notebook store does (read-write, DELETE journal, its cache
// size; the library's own full sync and secure delete), makes the route's writes with the
// route's statements and closes; the read opens it again and reads the content back whole:
//   "save"    BEGIN IMMEDIATE; the artifact row; its content as zeroblob(N) written through
//             incremental blob I/O; COMMIT (artifacts.save)
//   "update"  one UPDATE of the content with the bytes bound (artifacts.updateContent)
//   "stage"   BEGIN IMMEDIATE; the id looked up; the artifact row; the content as for "save";
//             its references deleted and its three written; COMMIT (stagedFiles.create)
// What a route does beyond SQLite (parameters, the hash of a staged file, the store's own
// checks and reads, the reply) is left out: that is what the ratio to this floor measures.
// Failures throw std::runtime_error with SQLite's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace norva::bench {

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_busy_timeout(db, 30000);
    exec("PRAGMA journal_mode = DELETE; PRAGMA cache_size = -65536;");
  }
  ~Db() { sqlite3_close(db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() const { throw std::runtime_error(sqlite3_errmsg(db)); }
};

struct Stmt {
  const Db& db;
  sqlite3_stmt* s = nullptr;
  Stmt(const Db& d, const char* sql) : db(d) {
    if (sqlite3_prepare_v2(db.db, sql, -1, &s, nullptr) != SQLITE_OK) db.fail();
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& text(int at, const std::string& value) {
    sqlite3_bind_text(s, at, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    return *this;
  }
  Stmt& null(int at) {
    sqlite3_bind_null(s, at);
    return *this;
  }
  // Steps once; true on a row.
  bool step() {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) db.fail();
    return false;
  }
  void run() {
    step();
    sqlite3_reset(s);
  }
};

// One route's writes: which route, in which file, for which artifact, with which bytes.
struct FloorWrite {
  std::string route;  // "save", "update" or "stage"
  std::string path;
  std::string notebook_id;
  std::string artifact_id;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

inline void insert_artifact(const Db& db, const FloorWrite& job, const char* type) {
  Stmt artifact(db,
                "INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, schema_id, "
                "parent_id, inputs, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  artifact.text(1, job.artifact_id).text(2, job.notebook_id).text(3, "source").text(4, type);
  artifact.text(5, "application/octet-stream").null(6).null(7).text(8, "[]");
  artifact.text(9, "2025-01-31T09:05:00.250Z").run();
}

inline void insert_content(const Db& db, const FloorWrite& job) {
  Stmt content(db, "INSERT INTO artifact_store (artifact_id, content) VALUES (?1, zeroblob(?2))");
  content.text(1, job.artifact_id);
  sqlite3_bind_int64(content.s, 2, static_cast<sqlite3_int64>(job.size));
  content.run();
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.db, "main", "artifact_store", "content",
                        sqlite3_last_insert_rowid(db.db), 1, &blob) != SQLITE_OK ||
      sqlite3_blob_write(blob, job.data, static_cast<int>(job.size), 0) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    db.fail();
  }
  sqlite3_blob_close(blob);
}

inline void write_route(const FloorWrite& job) {
  const Db db(job.path);
  if (job.route == "update") {
    Stmt update(db, "UPDATE artifact_store SET content = ?1 WHERE artifact_id = ?2");
    sqlite3_bind_blob(update.s, 1, job.data, static_cast<int>(job.size), SQLITE_STATIC);
    update.text(2, job.artifact_id).run();
    return;
  }
  db.exec("BEGIN IMMEDIATE");
  if (job.route == "save") {
    insert_artifact(db, job, "upload");
    insert_content(db, job);
  } else if (job.route == "stage") {
    Stmt seen(db, "SELECT 1 FROM artifacts WHERE id = ?1 LIMIT 1");
    seen.text(1, job.artifact_id).run();
    insert_artifact(db, job, "uploaded-file");
    insert_content(db, job);
    Stmt clear(db, "DELETE FROM artifact_refs WHERE artifact_id = ?1");
    clear.text(1, job.artifact_id).run();
    Stmt ref(db,
             "INSERT INTO artifact_refs (artifact_id, ref_key, ref_value, ref_type) VALUES (?1, "
             "?2, ?3, ?4)");
    const std::string hash(64, 'a');
    ref.text(1, job.artifact_id).text(2, "name").text(3, "upload.bin").text(4, "string").run();
    ref.text(1, job.artifact_id).text(2, "hash").text(3, hash).text(4, "string").run();
    ref.text(1, job.artifact_id).text(2, "size_bytes").text(3, std::to_string(job.size));
    ref.text(4, "int").run();
  } else {
    throw std::runtime_error("unknown route " + job.route);
  }
  db.exec("COMMIT");
}

inline std::vector<uint8_t> read_back(const FloorWrite& job) {
  const Db db(job.path);
  Stmt find(db, "SELECT rowid FROM artifact_store WHERE artifact_id = ?1 LIMIT 1");
  find.text(1, job.artifact_id);
  if (!find.step()) throw std::runtime_error("no content");
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.db, "main", "artifact_store", "content", sqlite3_column_int64(find.s, 0),
                        0, &blob) != SQLITE_OK) {
    db.fail();
  }
  std::vector<uint8_t> out(static_cast<size_t>(sqlite3_blob_bytes(blob)));
  const int rc = sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), 0);
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) db.fail();
  return out;
}

}  // namespace norva::bench
