// The table listing, raw queries and their guards, and the named views.
#include "norva-notebook-file/src/raw_query.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-notebook-file/tests/fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::notebook_file {
namespace {

using testing::bytes;
using testing::NotebookTest;

// Runs SQL against the notebook file by path, apart from the fixture's db handle, and checks the
// JSON it gives or the error it fails with. Tests write rows through db or raw(), then read them
// through query() or expect an error from failure(). They cover result encoding, parameter
// binding, refused statements and functions, limits on time, rows and size, and the named views,
// whose SQL is wrapped in a WITH clause before it runs.
class RawQueryTest : public NotebookTest {
 protected:
  RawQueryTest() { open(); }

  std::string query(std::string_view sql, std::string_view params = "[]",
                    const RawQueryLimits& limits = {}) {
    return raw_query_json(path, sql, params, platform::default_env(), limits);
  }
  // The error a query fails with.
  NotebookDbError failure(std::string_view sql, std::string_view params = "[]",
                          const RawQueryLimits& limits = {}) {
    try {
      query(sql, params, limits);
    } catch (const NotebookDbError& e) {
      return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so an error still has to be
    // returned for the caller's checks.
    ADD_FAILURE() << "query ran: " << sql;
    return NotebookDbError::raw_query_params("no failure");
  }
};

// sqliteX and SQLITE1 are missing from the expected list, so the filter ignores letter case and
// does not need the underscore of SQLite's own sqlite_ names; zz stays and sorts last.
TEST_F(RawQueryTest, TableListingIsSortedWithoutSqlitesOwn) {
  raw().execute_batch("CREATE TABLE sqliteX (a); CREATE TABLE SQLITE1 (a); CREATE TABLE zz (a)");
  EXPECT_EQ(select_notebook_db_tables(path),
            (std::vector<std::string>{"artifact_refs", "artifact_store", "artifacts",
                                      "norva_migrations", "notebook_meta",
                                      "workflow_run_step_llm_calls", "workflow_run_step_messages",
                                      "workflow_run_steps", "workflow_runs", "zz"}));
  // Listing a file that does not exist must fail and must not leave an empty database behind, as
  // opening with SQLite's create flag could.
  const std::string missing = dir.file("missing.norvanb");
  EXPECT_THROW(select_notebook_db_tables(missing), NotebookDbError);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(RawQueryTest, ResultHoldsColumnsAndRowsInJson) {
  EXPECT_EQ(query("SELECT 1 AS a, 'x' AS b, NULL AS c"),
            R"({"columns":["a","b","c"],"rows":[[1,"x",null]]})");
  // Blobs become lower-case hex after 0x, with 0x alone for an empty one. 1e999 overflows to
  // infinity in SQLite, for which JSON has no number, so both signs give null.
  EXPECT_EQ(query("SELECT x'00ff' AS b, x'' AS e, 1.5 AS r, 1e999 AS inf, -1e999 AS ninf"),
            R"({"columns":["b","e","r","inf","ninf"],"rows":[["0x00ff","0x",1.5,null,null]]})");
  EXPECT_EQ(query("SELECT 1 AS a WHERE 0"), R"({"columns":["a"],"rows":[]})");
  db->insert_artifact(artifact("a1"));
  db->insert_artifact(artifact("a2"));
  EXPECT_EQ(query("SELECT id FROM artifacts ORDER BY id"),
            R"({"columns":["id"],"rows":[["a1"],["a2"]]})");
  // Stored text that is not UTF-8 still gives valid JSON.
  raw().execute("UPDATE artifacts SET mime_type = CAST(x'61ff' AS TEXT) WHERE id = 'a1'");
  // The lone byte ff is replaced by U+FFFD, which is ef bf bd in UTF-8, and the a before it is
  // kept.
  EXPECT_EQ(query("SELECT mime_type FROM artifacts WHERE id = 'a1'"),
            "{\"columns\":[\"mime_type\"],\"rows\":[[\"a\xef\xbf\xbd\"]]}");
}

// Column v is declared without a type, so SQLite converts nothing and the real 1.5 and the text
// 1.5 stay different values. A comparison with NULL is not true for any row, hence the empty
// result for null.
TEST_F(RawQueryTest, ParametersBindByPositionAndKind) {
  raw().execute_batch("CREATE TABLE vals (v); INSERT INTO vals VALUES (1.5), ('1.5'), (7)");
  const std::pair<std::string, std::string> cases[] = {
      {"[1.5]", R"([[1.5]])"},         // REAL matches the REAL
      {R"(["1.5"])", R"([["1.5"]])"},  // TEXT matches the TEXT
      {"[7]", R"([[7]])"},
      {"[null]", R"([])"},
  };
  for (const auto& [params, rows] : cases) {
    EXPECT_EQ(query("SELECT v FROM vals WHERE v = ?", params),
              R"({"columns":["v"],"rows":)" + rows + "}")
        << params;
  }
  // true binds as an integer and an object as its JSON text with keys sorted. 9223372036854775807
  // is the largest signed 64-bit integer and stays exact; 18446744073709551615 does not fit and
  // becomes a real. 1e400 is beyond a double and is bound as text. The j delimiter is needed
  // because the expected text itself contains a closing parenthesis followed by a quote.
  EXPECT_EQ(
      query("SELECT typeof(?1), typeof(?2), ?3, ?4, typeof(?5), ?5, ?6",
            R"([true, null, {"b":1,"a":[2]}, 9223372036854775807, 1e400, 18446744073709551615])"),
      R"j({"columns":["typeof(?1)","typeof(?2)","?3","?4","typeof(?5)","?5","?6"],)j"
      R"j("rows":[["integer","null","{\"a\":[2],\"b\":1}",9223372036854775807,"text","1e400",1.8446744073709552e19]]})j");
}

TEST_F(RawQueryTest, BadParametersAndStatementsAreRefused) {
  struct Case {
    std::string sql, params;
    NotebookDbErrorKind kind;
  };
  // A number of parameters that does not match the placeholders is an Sqlite error, as is a second
  // statement; text that is not exactly one JSON array is a RawQueryParams error.
  const Case cases[] = {
      {"SELECT 1", "[1]", NotebookDbErrorKind::Sqlite},  // one too many
      {"SELECT ?", "[]", NotebookDbErrorKind::Sqlite},   // one too few
      {"SELECT 1; SELECT 2", "[]", NotebookDbErrorKind::Sqlite},
      {"SELECT nope FROM nowhere", "[]", NotebookDbErrorKind::Sqlite},
      {"SELECT 1", R"({"a":1})", NotebookDbErrorKind::RawQueryParams},
      {"SELECT 1", "[1] x", NotebookDbErrorKind::RawQueryParams},
      {"SELECT 1", "", NotebookDbErrorKind::RawQueryParams},
  };
  for (const Case& c : cases) {
    const NotebookDbError e = failure(c.sql, c.params);
    EXPECT_EQ(e.kind(), c.kind) << c.sql << " " << c.params << ": " << e.what();
    if (c.kind == NotebookDbErrorKind::RawQueryParams) {
      EXPECT_EQ(std::string(e.what()).rfind("raw query error: invalid params JSON: ", 0), 0u)
          << e.what();
    }
  }
  EXPECT_STREQ(failure("SELECT 1", R"({"a":1})").what(),
               "raw query error: invalid params JSON: invalid type: map, expected a sequence at "
               "line 1 column 0");
}

TEST_F(RawQueryTest, AnythingButReadingTheNotebookIsRefused) {
  db->insert_artifact(artifact("a1"));
  // Closes the fixture's handle before the snapshot, so that a later difference would point to the
  // queries.
  db.reset();
  const std::string before = snapshot();
  const std::string outside = dir.file("outside.db");
  const std::string statements[] = {
      "INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, created_at) VALUES "
      "('x', 'n', 'p', 't', 'm', 'c')",
      "UPDATE artifacts SET type = 'y'",
      "DELETE FROM artifacts",
      "REPLACE INTO notebook_meta (notebook_id, name, created_at, updated_at) VALUES (1,1,1,1)",
      "CREATE TABLE t (a)",
      "CREATE TEMP TABLE t (a)",
      "CREATE TEMP VIEW v AS SELECT 1",
      "DROP TABLE artifacts",
      "ALTER TABLE artifacts ADD COLUMN z",
      "CREATE INDEX i ON artifacts (type)",
      "ATTACH '" + outside + "' AS o",
      "ATTACH ':memory:' AS o",
      "DETACH main",
      "VACUUM",
      "VACUUM INTO '" + outside + "'",
      "SELECT load_extension('libanything.so')",
      "PRAGMA user_version = 5",
      "PRAGMA journal_mode = WAL",
      "PRAGMA writable_schema = ON",
      "PRAGMA main.user_version = 1",
      "PRAGMA optimize",
      "PRAGMA wal_checkpoint",
      "BEGIN",
      "SAVEPOINT s",
      "ANALYZE",
      "REINDEX",
      "WITH x AS (SELECT 1) INSERT INTO notebook_meta SELECT * FROM notebook_meta",
      "SELECT * FROM sqlite_temp_master",
      "UPDATE sqlite_master SET sql = ''",
      "PRAGMA writable_schema",
  };
  for (const std::string& sql : statements) {
    const NotebookDbError e = failure(sql);
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Sqlite) << sql << ": " << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM artifacts"), 1);

  // Reading stays possible, schema introspection included.
  EXPECT_EQ(query("PRAGMA user_version"), R"({"columns":["user_version"],"rows":[[0]]})");
  EXPECT_EQ(query("SELECT name FROM pragma_table_info('artifact_store') ORDER BY cid"),
            R"({"columns":["name"],"rows":[["artifact_id"],["content"]]})");
  EXPECT_EQ(query(R"(SELECT value FROM json_each('[1,"b"]'))"),
            R"({"columns":["value"],"rows":[[1],["b"]]})");
  EXPECT_EQ(query("SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'artifacts'"),
            R"({"columns":["n"],"rows":[[1]]})");
  EXPECT_EQ(query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
                  "SELECT x FROM c"),
            R"({"columns":["x"],"rows":[[1],[2],[3]]})");
}

TEST_F(RawQueryTest, RunawayQueriesStopAtTheirLimits) {
  // COUNT(*) over an endless recursion never yields a row, so the row limit cannot end it; the 200
  // ms have to.
  const NotebookDbError slow = failure(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c",
      "[]", {.time_limit = std::chrono::milliseconds(200)});
  EXPECT_EQ(slow.kind(), NotebookDbErrorKind::RawQueryLimit);
  EXPECT_STREQ(slow.what(), "raw query error: query stopped after running longer than 200 ms");

  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
  const NotebookDbError rows = failure(endless, "[]", {.max_rows = 1000});
  EXPECT_EQ(rows.kind(), NotebookDbErrorKind::RawQueryLimit);
  EXPECT_STREQ(rows.what(), "raw query error: query result has more than 1000 rows");

  const NotebookDbError size = failure(endless, "[]", {.max_bytes = 4096});
  EXPECT_STREQ(size.what(), "raw query error: query result is larger than 4096 bytes");
  // One value of 5000 bytes exceeds 4096 by itself and gives the same kind of error as many small
  // rows do.
  EXPECT_EQ(failure("SELECT zeroblob(5000)", "[]", {.max_bytes = 4096}).kind(),
            NotebookDbErrorKind::RawQueryLimit);
  // The row limit is inclusive: one row under max_rows 1 passes, and the 30 bytes of the result
  // are within 64.
  EXPECT_EQ(query("SELECT 1 AS a", "[]", {.max_rows = 1, .max_bytes = 64}),
            R"({"columns":["a"],"rows":[[1]]})");
}

// The refused names appear in mixed case, quoted, nested in other calls, in a common table
// expression and in a subquery, as the check has to hold wherever a call stands. The message
// prefix is compared too, so a failure for another reason does not pass.
TEST_F(RawQueryTest, OnlyTheCoreFunctionsMayBeCalled) {
  // Functions that hand out or take native pointers, load code or reach past the core set.
  const std::pair<std::string, std::string> refused[] = {
      {"SELECT hex(fts3_tokenizer('simple'))", "[]"},
      {"SELECT FTS3_Tokenizer('simple')", "[]"},
      {R"(SELECT "fts3_tokenizer"('porter'))", "[]"},
      {"SELECT fts3_tokenizer('porter', ?1)", R"(["AAAAAAAA"])"},
      {"SELECT fts3_tokenizer('mine', x'4141414141414141')", "[]"},
      {"WITH t(p) AS (SELECT fts3_tokenizer('simple')) SELECT hex(p) FROM t", "[]"},
      {"SELECT 1 WHERE EXISTS (SELECT fts3_tokenizer('simple'))", "[]"},
      {"SELECT fts5(?1)", "[null]"},
      {"SELECT fts5_source_id()", "[]"},
      {"SELECT rtreenode(2, x'000100000000000000010000000000000000')", "[]"},
      {"SELECT sqlite_log(1, 'x')", "[]"},
      {"SELECT load_extension('libanything.so')", "[]"},
  };
  for (const auto& [sql, params] : refused) {
    const NotebookDbError e = failure(sql, params);
    EXPECT_EQ(e.kind(), NotebookDbErrorKind::Sqlite) << sql;
    EXPECT_EQ(std::string(e.what()).rfind("storage error: not authorized to use function: ", 0), 0u)
        << sql << ": " << e.what();
  }
  EXPECT_STREQ(failure("SELECT hex(fts3_tokenizer('simple'))").what(),
               "storage error: not authorized to use function: fts3_tokenizer");

  // The three amounts give sum 13, absolute minimum 2, count 3 and average 13 / 3 = 4.33; in hex,
  // 5 and 10 join to 5A once the -2 is filtered out.
  raw().execute_batch("CREATE TABLE amounts (v); INSERT INTO amounts VALUES (-2), (5), (10)");
  const std::pair<std::string, std::string> allowed[] = {
      {"SELECT date('2024-01-31', '+1 day')", R"(["2024-02-01"])"},
      {"SELECT strftime('%Y', '2024-05-06'), typeof(current_timestamp)", R"(["2024","text"])"},
      {R"(SELECT json_extract('{"a":[1,2]}', '$.a[1]'), '{"b":"x"}' ->> 'b')", R"([2,"x"])"},
      {R"(SELECT json_group_array(v) FROM amounts)", R"(["[-2,5,10]"])"},
      {"SELECT sum(v), abs(min(v)), count(*), avg(v) FROM amounts",
       R"([13,2,3,4.333333333333333])"},
      {"SELECT round(pi(), 4), sqrt(16), power(2, 10), floor(-1.5), mod(7, 3)",
       R"([3.1416,4.0,1024.0,-2.0,1.0])"},
      {"SELECT group_concat(upper(printf('%x', v)), '') FROM amounts WHERE v > 0", R"(["5A"])"},
      {"SELECT v FROM (SELECT v, row_number() OVER (ORDER BY v DESC) AS n FROM amounts) "
       "WHERE n = 1",
       "[10]"},
  };
  for (const auto& [sql, row] : allowed) {
    const std::string result = query(sql);
    // Compares from rows onward, as the column names here are the long expression texts.
    EXPECT_EQ(result.substr(result.find("\"rows\":")), "\"rows\":[" + row + "]}") << sql;
  }
}

TEST_F(RawQueryTest, NoValueGrowsPastTheResultCap) {
  // Twelve columns that would each grow to 200 MB stop at once.
  std::string twelve = "SELECT ";
  for (int i = 0; i < 12; ++i) {
    // 50,000,000 zero bytes are 100,000,000 hex digits, and replacing each 0 by ab doubles them to
    // 200,000,000. The cap is 67,108,864 bytes, which is 64 * 1024 * 1024, so the hex text alone
    // already exceeds it.
    twelve += fmt::format("{}replace(hex(zeroblob(50000000)), '0', 'ab') AS c{}", i ? ", " : "", i);
  }
  const NotebookDbError wide = failure(twelve);
  EXPECT_EQ(wide.kind(), NotebookDbErrorKind::RawQueryLimit);
  EXPECT_STREQ(wide.what(), "raw query error: query has a value larger than 67108864 bytes");

  const RawQueryLimits small{.max_bytes = 4096};
  // Intermediate values are measured, not just returned ones: the length() results are tiny but
  // their arguments are too large. hex(zeroblob(2000)) has 4000 characters and fits in 4096;
  // replace makes 8000 and fails. A bound text of 5000 characters and a literal of 10000 hex
  // digits, 5000 bytes, count as well.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT length(randomblob(5000))", "[]"},
      {"SELECT length(replace(hex(zeroblob(2000)), '0', 'ab'))", "[]"},
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
       "SELECT length(group_concat(x)) FROM c",
       "[]"},
      {"SELECT length(?1)", "[\"" + std::string(5000, 'x') + "\"]"},
      {"SELECT x'" + std::string(10000, 'a') + "'", "[]"},
  };
  for (const auto& [sql, params] : cases) {
    EXPECT_STREQ(failure(sql, params, small).what(),
                 "raw query error: query has a value larger than 4096 bytes")
        << sql.substr(0, 40);
  }

  // A stored content longer than the cap still gives its size to the views.
  db->insert_artifact(artifact("big", "uploaded-file"));
  db->insert_artifact_content("big", std::vector<uint8_t>(5000, 7));
  const auto sizes = "WITH uploaded_files AS (" +
                     std::string(*notebook_db_view_sql("uploaded_files")) +
                     ") SELECT id, size_bytes FROM uploaded_files";
  EXPECT_EQ(query(sizes, "[]", small), R"({"columns":["id","size_bytes"],"rows":[["big",5000]]})");
  // Asking for the length of stored content passes although the content is 5000 bytes, unlike the
  // randomblob case above, where the query builds the value itself.
  EXPECT_EQ(query("SELECT length(content) AS n FROM artifact_store", "[]", small),
            R"({"columns":["n"],"rows":[[5000]]})");
}

TEST_F(RawQueryTest, QueriesSeeOnlyCommittedData) {
  // The insert stays uncommitted until the lambda returns, and query() reads the file by its path,
  // so it counts 0 inside and 1 after the write.
  db->write([&](NotebookDb& scope) {
    scope.insert_artifact(artifact("pending"));
    // DELETE journal mode: the writer's reserved lock still lets readers see the old file.
    EXPECT_EQ(query("SELECT COUNT(*) AS n FROM artifacts"), R"({"columns":["n"],"rows":[[0]]})");
  });
  EXPECT_EQ(query("SELECT COUNT(*) AS n FROM artifacts"), R"({"columns":["n"],"rows":[[1]]})");
}

TEST_F(RawQueryTest, NamedViewsRunAsCommonTableExpressions) {
  add_meta();
  db->insert_artifact(artifact("up", "uploaded-file"));
  // pageCount and original_size_bytes come out as the numbers 3 and 10, while
  // optimization_reduction_pct stays the text 12.5; size_bytes is 5, the length of the content
  // stored below.
  db->rewrite_artifact_refs("up",
                            std::vector<NewArtifactRef>{{"name", "a.pdf"},
                                                        {"pageCount", "3"},
                                                        {"hash", "h"},
                                                        {"original_size_bytes", "10"},
                                                        {"optimization_reduction_pct", "12.5"}});
  db->insert_artifact_content("up", bytes("12345"));
  db->insert_artifact(artifact("pg", "document-page"));
  // Compared as numbers 10 beats 2; compared as text 2 would win. No content is stored for pg, so
  // its size is null.
  db->append_artifact_ref("pg", "pageIndex", "2", "int");
  db->append_artifact_ref("pg", "pageIndex", "10", "int");  // the greatest wins

  // Wraps the view's SQL under its own name. For an unknown name the expectation records the
  // failure, and value_or avoids dereferencing an empty optional.
  const auto run_view = [&](std::string_view name, std::string_view select) {
    const auto sql = notebook_db_view_sql(name);
    EXPECT_TRUE(sql) << name;
    return query("WITH \"" + std::string(name) + "\" AS (" + std::string(sql.value_or("")) + ") " +
                 std::string(select));
  };
  EXPECT_EQ(run_view("meta", "SELECT id, name, status FROM meta"),
            R"({"columns":["id","name","status"],"rows":[["nb1","Loan file","staging"]]})");
  EXPECT_EQ(
      run_view("uploaded_files", "SELECT * FROM uploaded_files"),
      R"({"columns":["id","notebook_id","parent_id","mime_type","size_bytes","created_at",)"
      R"("file_name","page_count","content_hash","original_size_bytes","optimization_reduction_pct"],)"
      R"("rows":[["up","nb1",null,"text/plain",5,"2026-01-01T00:00:00.000Z","a.pdf",3,"h",10,"12.5"]]})");
  EXPECT_EQ(run_view("document_pages", "SELECT id, size_bytes, page_index FROM document_pages"),
            R"({"columns":["id","size_bytes","page_index"],"rows":[["pg",null,10]]})");
  // Nothing is stored for these, so a count of 0 mainly shows that each view's SQL compiles
  // against the schema.
  for (const char* name : {"runs", "messages", "workflow_run_step_llm_calls", "extracted_images",
                           "ocr_documents", "segments", "split_documents", "file_profiles"}) {
    EXPECT_EQ(run_view(name, "SELECT COUNT(*) AS n FROM " + std::string(name)),
              R"({"columns":["n"],"rows":[[0]]})");
  }
  // Names match by exact case, and a table of the file is not by itself a view name.
  EXPECT_EQ(notebook_db_view_sql("Meta"), std::nullopt);
  EXPECT_EQ(notebook_db_view_sql("artifacts"), std::nullopt);
}

}  // namespace
}  // namespace norva::notebook_file
