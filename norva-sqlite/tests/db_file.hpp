// A database file in a temporary folder, with helpers that look at the file directly through a
// side connection. Shared by the tests of every store (header only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::testing {

// Every row of `table` in the file at `path`, in storage (rowid) order, one text a row: the
// rowid and each column's SQL literal (quote()), joined by " | ". What a writer stored, down to
// the order of its inserts.
inline std::vector<std::string> table_rows(const std::string& path, const std::string& table) {
  sqlite::Connection db = sqlite::Connection::open(path);
  std::string columns = "CAST(rowid AS TEXT)";
  {
    sqlite::Statement info = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    info.bind_at(1, table);
    while (info.step()) columns += " || ' | ' || quote(\"" + info.text(0) + "\")";
  }
  sqlite::Statement rows =
      db.prepare("SELECT " + columns + " FROM \"" + table + "\" ORDER BY rowid");
  std::vector<std::string> out;
  while (rows.step()) out.push_back(rows.text(0));
  return out;
}

// The SQL literal of a blob holding `bytes`, as quote() writes it: X'...' in upper-case hex.
inline std::string blob_literal(std::string_view bytes) {
  std::string out = "X'";
  for (const char c : bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += kHex[static_cast<uint8_t>(c) >> 4];
    out += kHex[static_cast<uint8_t>(c) & 15];
  }
  return out + "'";
}

class DbFileTest : public ::testing::Test {
 protected:
  explicit DbFileTest(const std::string& file_name) : path(dir.file(file_name)) {}

  TempDir dir;
  std::string path;

  sqlite::Connection raw() { return sqlite::Connection::open(path); }

  // The first column of every row, as text.
  std::vector<std::string> texts(const std::string& sql) {
    sqlite::Connection db = raw();
    sqlite::Statement s = db.prepare(sql);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
  int64_t scalar(const std::string& sql) {
    sqlite::Connection db = raw();
    sqlite::Statement s = db.prepare(sql);
    s.step();
    return s.int64(0);
  }
  std::vector<std::string> tables() {
    return texts("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  }
  std::vector<std::string> recorded_names() {
    return texts("SELECT name FROM norva_migrations ORDER BY name");
  }
  // Everything that tells two states of the file apart here: the schema, and the migration
  // rows with their times.
  std::string snapshot() {
    std::string out;
    for (const auto& line : texts("SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM "
                                  "sqlite_master ORDER BY name")) {
      out += line + "\n";
    }
    if (scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'norva_migrations'") > 0) {
      for (const auto& line :
           texts("SELECT name || ' ' || applied_at FROM norva_migrations ORDER BY name")) {
        out += line + "\n";
      }
    }
    return out;
  }
};

}  // namespace norva::testing
