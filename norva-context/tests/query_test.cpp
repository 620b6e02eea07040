// The read-only query connection, the number functions and the source views, on real files.
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norva-context/src/db.hpp"
#include "norva-context/src/query.hpp"
#include "norva-context/src/views.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::context {
namespace {

class QueryTest : public norva::testing::DbFileTest {
 protected:
  QueryTest()
      : DbFileTest("context.norvadb"), store(open_context_store(path, platform::default_env())) {}

  // The answer as one JSON text, or the error's text.
  std::string run(std::string_view sql, std::vector<json::Value> params = {},
                  std::optional<uint64_t> max_rows = std::nullopt,
                  std::chrono::milliseconds time_limit = sqlite::kGuardedQueryTimeLimit) {
    // Only ContextStoreError is turned into text, so a test can compare an answer and a refusal
    // with the same EXPECT_EQ. An exception of another type escapes and fails the test.
    try {
      std::string out = "[";
      for (const json::Value& row :
           query_context_views(path, sql, params, max_rows, platform::default_env(), time_limit)) {
        // The text starts as one bracket, so a size above 1 means a row is already in it and a
        // comma is due.
        if (out.size() > 1) out += ",";
        out += json::to_string(row);
      }
      return out + "]";
    } catch (const ContextStoreError& e) {
      return e.what();
    }
  }

  // Builds a csv record, a kind that gets a view, with key column a and columns a and b by
  // default. Tests that need a source without a view set source_type to "blob" afterwards.
  SourceRecord source(std::string id, std::string name, std::optional<std::string> role = {},
                      std::string columns = R"(["a","b"])") {
    SourceRecord r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.source_type = "csv";
    r.file_name = "f.csv";
    r.key_columns = R"(["a"])";
    r.column_names = std::move(columns);
    r.role = std::move(role);
    r.imported_at = r.updated_at = "2025-01-01T00:00:00.000Z";
    return r;
  }

  ContextStore store;
};

TEST_F(QueryTest, NumberFunctionsReadMoneyTexts) {
  struct Case {
    json::Value input;
    std::string number;  // to_number as JSON
    std::string cents;   // to_cents as JSON
  };
  // Brackets, a trailing minus and a leading minus each make a number negative, but two signs
  // together, as in "(-5)" or "-5-", give null. Cents are rounded from the double, halves away
  // from zero: -0.005 gives -1, while 1.005 is held just below its decimal value and gives 100.
  // 1e300 is a valid number whose cents do not fit an integer, so only to_cents is null.
  const Case cases[] = {
      {"$1,234.50", "1234.5", "123450"},
      {"(1,234.50)", "-1234.5", "-123450"},
      {"1234.50-", "-1234.5", "-123450"},
      {"12%", "12.0", "1200"},
      {"1 000", "1000.0", "100000"},
      {"1\u00a0000", "1000.0", "100000"},
      {"-5", "-5.0", "-500"},
      {"12.345", "12.345", "1235"},
      {"-0.005", "-0.005", "-1"},
      {"1.005", "1.005", "100"},
      {"1e300", "1e300", "null"},
      {3, "3.0", "300"},
      {"(-5)", "null", "null"},
      {"-5-", "null", "null"},
      {"--5", "null", "null"},
      {"()", "null", "null"},
      {"-", "null", "null"},
      {"\u20ac5", "null", "null"},
      {"abc", "null", "null"},
      {"", "null", "null"},
      {"inf", "null", "null"},
      {"1e", "null", "null"},
      {"\t5", "null", "null"},
      {nullptr, "null", "null"},
  };
  for (const Case& c : cases) {
    // Both calls name ?1, so one bound value feeds the two columns.
    const std::string got = run("SELECT to_number(?1) AS n, to_cents(?1) AS c", {c.input});
    // An error from run is not JSON, so a failing query shows up here at the parse instead of as a
    // wrong value.
    const json::Value row = json::parse(got).as_array()->front();
    EXPECT_EQ(json::to_string(*row.find("n")), c.number) << json::to_string(c.input);
    EXPECT_EQ(json::to_string(*row.find("c")), c.cents) << json::to_string(c.input);
  }
  // A BLOB is no number; the functions exist only on query connections.
  EXPECT_EQ(run("SELECT to_number(x'31') AS n"), R"([{"n":null}])");
  EXPECT_THROW(store.with_connection(
                   [](sqlite::Connection& db) { db.execute_batch("SELECT to_cents('1')"); }),
               sqlite::SqliteError);
}

TEST_F(QueryTest, ViewNames) {
  // The first eight letters and digits of this id are abcdEF12: the hyphen and the underscore are
  // passed over and the case is kept.
  const std::string id = "ab-cd_EF12-3456-7890";
  // ASCII letters are lowered, each run of other characters becomes one underscore, and
  // underscores at the ends go. A name with nothing left, such as the Japanese or the empty one
  // below, falls back to v_source_ and the start of the id.
  EXPECT_EQ(source_view_name("Rate Sheet (2024)", id), "v_rate_sheet_2024");
  EXPECT_EQ(source_view_name("--Loans--", id), "v_loans");
  EXPECT_EQ(source_view_name("\u00dcber-Tabelle", id), "v_ber_tabelle");
  EXPECT_EQ(source_view_name("\u30c7\u30fc\u30bf", id), "v_source_abcdEF12");
  EXPECT_EQ(source_view_name("", "x-1"), "v_source_x1");

  // Role holders first, then by name in byte order; a taken name gets the id's first eight
  // letters and digits.
  const std::vector<SourceView> plan = plan_source_views({
      {"rates-2", "rates", {"a"}, std::nullopt},
      {"rates-1", "Rates", {"a"}, std::nullopt},
      {"zz-9999-1", "prime rates", {}, std::nullopt},
      {"aa-0000-1", "zeta", {}, std::string("prime-rates")},
      {"blank-1", "blank", {}, std::string("  ")},
  });
  std::vector<std::pair<std::string, std::string>> names;
  for (const SourceView& v : plan) names.emplace_back(v.source_id, v.view);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {"blank-1", "v_blank"},
                       {"aa-0000-1", "v_prime_rates"},
                       {"rates-1", "v_rates"},
                       {"zz-9999-1", "v_prime_rates_zz99991"},
                       {"rates-2", "v_rates_rates2"},
                   }));
  // A role of spaces only is reported as no role and the view is named after the source, yet the
  // source still sorts among the role holders. That is why blank-1 comes before "Rates", although
  // "R" is the lower byte.
  EXPECT_EQ(plan[0].role, std::nullopt);
  EXPECT_EQ(plan[1].role, std::optional<std::string>("prime-rates"));

  // The column names cover both kinds of quoting. A single quote is doubled inside the SQL string
  // literal but stays single in the double-quoted column alias. Names that are empty or hold a
  // double quote or a backslash are left out of the view and returned in skipped, in their input
  // order.
  const SourceViewStatement s = create_source_view(
      "v_x", "it's", std::vector<std::string>{"O'Brien", "say \"hi\"", "", "back\\slash", "b"});
  EXPECT_EQ(s.sql,
            "CREATE VIEW \"v_x\" AS SELECT key_value, json_extract(data, '$.\"O''Brien\"') AS "
            "\"O'Brien\", json_extract(data, '$.\"b\"') AS \"b\" FROM context_data WHERE "
            "source_id = 'it''s'");
  EXPECT_EQ(s.columns, (std::vector<std::string>{"O'Brien", "b"}));
  EXPECT_EQ(s.skipped, (std::vector<std::string>{"say \"hi\"", "", "back\\slash"}));
}

TEST_F(QueryTest, ViewsFollowTheSourcesAndAnUnchangedRebuildTouchesNoView) {
  store.insert_source(source("s1", "Rates"), std::nullopt, std::nullopt);
  SourceRecord blob = source("s2", "Letter");
  // A blob source takes no part in the views, so "Letter" is missing from the list checked below.
  blob.source_type = "blob";
  store.insert_source(blob, std::vector<uint8_t>{1, 2}, "application/pdf");
  store.create_source_with_rows(source("s3", "Branches"),
                                std::vector<PreparedRow>{{"k", R"({"a":1,"b":"x"})"}},
                                std::nullopt);
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
            (std::vector<std::string>{"v_branches", "v_rates"}));
  // The view selects key_value first, but the JSON object prints its keys in sorted order, so it
  // comes last.
  EXPECT_EQ(run("SELECT * FROM v_branches"), R"([{"a":1,"b":"x","key_value":"k"}])");

  // SQLite raises schema_version on each schema change, so an equal number afterwards proves that
  // no view was dropped and made again, even with the same text.
  const int64_t version = scalar("PRAGMA schema_version");
  store.sync_views();
  // A description has no part in a view's name or columns, so this update must leave the schema
  // alone.
  SourceRecordUpdate describe;
  describe.description = "only text";
  store.update_source("s1", describe);
  EXPECT_EQ(scalar("PRAGMA schema_version"), version);

  // The view name comes from the source name, so the rename has to replace v_rates and not just
  // add v_rate_grid.
  SourceRecordUpdate rename;
  rename.name = "Rate Grid";
  store.update_source("s1", rename);
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
            (std::vector<std::string>{"v_branches", "v_rate_grid"}));
  // The two are v_branches and v_rate_grid; the stored blob source adds none.
  EXPECT_EQ(list_context_views(path).size(), 2u);
  store.remove_source("s3");
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
            (std::vector<std::string>{"v_rate_grid"}));
}

TEST_F(QueryTest, ANewSourceMayNotTakeAnotherSourcesView) {
  // These two hold v_rates, by name, and v_prime_rates, by role.
  const std::vector<SourceRecord> sources = {source("s-rates", "Rates"),
                                             source("s-held", "Held", "prime-rates")};
  // Role holders are named first, so a newcomer with role "rates" would get v_rates and push
  // "Rates" to a longer name. The message names both sources and the view.
  const std::string takeover =
      "A source named \"Other\" with role \"rates\" would take the v_rates view from \"Rates\", "
      "and anything reading that view would silently switch to the new data. Choose a different "
      "name or role.";
  struct Case {
    std::string name;
    std::optional<std::string> role;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"Other", "rates", takeover},
      {"rates", std::nullopt, std::nullopt},   // sorts after "Rates" and gets the longer name
      {"Other", "prime-rates", std::nullopt},  // held exactly: the role rule refuses it
      {"Other", "other", std::nullopt},
      {"A Rates", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_takeover_refusal(sources, c.name, c.role), c.refusal) << c.name;
  }
  // A blob has no view to lose, so a new source may use the same name and role.
  SourceRecord letter = source("a-blob", "Letter");
  letter.source_type = "blob";
  EXPECT_EQ(view_takeover_refusal(std::vector<SourceRecord>{letter}, "Letter", "letter"),
            std::nullopt);

  // The write checks again, against the sources its own transaction sees, and writes nothing.
  store.insert_source(sources[0], std::nullopt, std::nullopt);
  // The error is caught by hand because both its kind and its full text are checked.
  try {
    store.create_source_with_rows(source("s-new", "Other", "rates"),
                                  std::vector<PreparedRow>{{"k", "{}"}}, std::nullopt,
                                  ViewGuard::RefuseTakeover);
    ADD_FAILURE() << "written";
  } catch (const ContextStoreError& e) {
    EXPECT_EQ(e.kind(), ContextStoreErrorKind::ViewTakeover);
    EXPECT_EQ(std::string(e.what()), takeover);
  }
  // The refused source is absent here and its row is absent from context_data, so neither half of
  // the write was kept.
  EXPECT_EQ(texts("SELECT name FROM context_sources"), (std::vector<std::string>{"Rates"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM context_data"), 0);
}

TEST_F(QueryTest, CapsOnRowsAndBytes) {
  // Counts from 1 up to ?1, so the parameter sets the exact number of rows.
  const std::string rows =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?1) SELECT x "
      "FROM n";
  // Exactly as many rows as the cap pass. One more refuses the whole answer instead of cutting it
  // short.
  EXPECT_EQ(json::parse(run(rows, {100}, 100)).as_array()->size(), 100u);
  EXPECT_EQ(run(rows, {101}, 100),
            "query returned more than 100 rows; narrow it with a WHERE clause or aggregate");
  EXPECT_EQ(run("SELECT 1 AS a", {}, 0),
            "query returned more than 0 rows; narrow it with a WHERE clause or aggregate");
  // A cap of zero still lets a query run; it is the first row that breaks it.
  EXPECT_EQ(run("SELECT 1 AS a WHERE 0", {}, 0), "[]");

  // 20 MiB of BLOB counts twice (hex digits), past the cap; the same length of TEXT passes.
  EXPECT_EQ(run("SELECT zeroblob(20971520) AS b"),
            "query result exceeds 33554432 bytes; select narrower columns (a blob content cell "
            "is the usual cause) or fewer rows");
  // Read directly and not through run, so that the 20 MiB text is measured as a value. As text it
  // counts once, 20971520 bytes against the cap of 33554432; the blob above counts as 41943040.
  const std::vector<json::Value> text = query_context_views(
      path, "SELECT printf('%.*c', 20971520, 'x') AS t", {}, std::nullopt, platform::default_env());
  EXPECT_EQ(text.at(0).find("t")->as_string()->size(), 20971520u);
  EXPECT_EQ(run("SELECT x'00ff' AS b"), R"([{"b":"0x00ff"}])");
}

TEST_F(QueryTest, ParametersColumnsAndStatements) {
  // A JSON true is bound as the integer 1.
  EXPECT_EQ(run("SELECT ?1 + 1 AS v", {true}), R"([{"v":2}])");
  // An object is bound as its JSON text, with sorted keys and the number kept as written, 1.50. It
  // therefore comes back as a string, not as a nested object.
  EXPECT_EQ(run("SELECT ?1 AS v", {json::parse(R"({"b":1.50,"a":[1]})")}),
            R"([{"v":"{\"a\":[1],\"b\":1.50}"}])");
  // Row objects are keyed by column name, so of two columns with the same name the last one stays.
  EXPECT_EQ(run("SELECT 1 AS a, 2 AS a"), R"([{"a":2}])");
  EXPECT_EQ(run("SELECT 1 AS a -- trailing comment\n"), R"([{"a":1}])");
  // Text after the statement may be a comment, but not a second statement.
  EXPECT_TRUE(run("SELECT 1; SELECT 2").starts_with("storage error: "))
      << run("SELECT 1; SELECT 2");
  // A placeholder without a value is an error; it is not quietly read as null.
  EXPECT_TRUE(run("SELECT ?1, ?2", {1}).starts_with("storage error: "));
  // Double-quoted text is an identifier in a WHERE clause.
  EXPECT_EQ(run("SELECT name FROM context_sources WHERE name = \"x\""),
            "storage error: no such column: x");
}

TEST_F(QueryTest, TheQueryConnectionOnlyReads) {
  struct Case {
    std::string sql;
    std::string error;
  };
  const Case cases[] = {
      {"SELECT id FROM context_source_versions",
       "access to context_source_versions.id is prohibited"},
      {"SELECT id FROM CONTEXT_Source_Versions",
       "access to context_source_versions.id is prohibited"},
      {"SELECT data FROM context_version_rows",
       "access to context_version_rows.data is prohibited"},
      {"SELECT COUNT(*) FROM Context_Version_Rows", "not authorized"},
      {"ATTACH DATABASE ':memory:' AS other", "not authorized"},
      {"DETACH DATABASE other", "not authorized"},
      {"PRAGMA table_info(context_sources)", "not authorized"},
      {"SELECT * FROM pragma_table_info('context_sources')", "not authorized"},
      {"DELETE FROM context_data", "not authorized"},
      {"CREATE TABLE t (x)", "not authorized"},
  };
  for (const Case& c : cases) {
    const std::string got = run(c.sql);
    EXPECT_TRUE(got.starts_with("storage error: ")) << c.sql << ": " << got;
    EXPECT_NE(got.find(c.error), std::string::npos) << c.sql << ": " << got;
  }
  // An ordinary read still works, so the refusals above do not come from a connection that refuses
  // everything.
  EXPECT_EQ(run("SELECT COUNT(*) AS n FROM context_data"), R"([{"n":0}])");
}

TEST_F(QueryTest, RunawayQueriesStopAtTheGuard) {
  // The outer WHERE never holds, so no row comes out and the row cap cannot end this endless
  // recursion. Only the time limit can.
  EXPECT_EQ(run("WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r "
                "WHERE x < 0",
                {}, std::nullopt, std::chrono::milliseconds(200)),
            "query stopped after running longer than 200 ms");
  // The result would be one small number, so the limit has to act on the value built inside the
  // expression, not on the answer.
  EXPECT_EQ(run("SELECT length(printf('%.*c', 300000000, 'x')) AS n"),
            "query has a value larger than 33554432 bytes");
  EXPECT_EQ(run("SELECT hex(fts3_tokenizer('simple')) AS a"),
            "storage error: not authorized to use function: fts3_tokenizer");
  // Functions of SQLite and the number functions stay usable beside the refused one.
  EXPECT_EQ(run("SELECT to_cents('$1.50') AS c, upper('x') AS u"), R"([{"c":150,"u":"X"}])");
}

TEST_F(QueryTest, AMissingFileIsAStorageError) {
  const std::string missing = dir.file("none.norvadb");
  try {
    query_context_views(missing, "SELECT 1", {}, std::nullopt, platform::default_env());
    FAIL();
  } catch (const ContextStoreError& e) {
    EXPECT_EQ(e.kind(), ContextStoreErrorKind::Sqlite);
    EXPECT_TRUE(std::string(e.what()).starts_with("storage error: ")) << e.what();
  }
  // Opening for a query must not create the file, as a plain read-write open in SQLite could.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(QueryTest, ReferenceFilesReadByExactName) {
  SourceRecord blob = source("s2", "Letter");
  blob.source_type = "blob";
  store.insert_source(blob, std::vector<uint8_t>{1, 2, 3}, "text/plain");
  store.insert_source(source("s1", "Rates"), std::nullopt, std::nullopt);
  const auto found = read_blob_by_name(path, "Letter");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source.id, "s2");
  EXPECT_EQ(found->content.bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(found->content.content_type, std::optional<std::string>("text/plain"));
  // The name is matched with its case, and "Rates" below is found by name but is not a blob.
  EXPECT_FALSE(read_blob_by_name(path, "letter"));
  EXPECT_FALSE(read_blob_by_name(path, "Rates"));
}

TEST_F(QueryTest, ASourceWhoseViewCannotBeMadeIsNotKept) {
  // A table that holds the view's name makes the rebuild fail: the insert goes with it.
  raw().execute_batch("CREATE TABLE v_rates (x)");
  // Tables and views share one set of names in SQLite, so CREATE VIEW v_rates fails while the
  // table exists.
  EXPECT_THROW(store.insert_source(source("s1", "Rates"), std::nullopt, std::nullopt),
               ContextStoreError);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM context_sources"), 0);
  EXPECT_THROW(store.create_source_with_rows(source("s1", "Rates"),
                                             std::vector<PreparedRow>{{"k", "{}"}}, std::nullopt),
               ContextStoreError);
  // The rows are written along with their source, so they too must be gone after the failed
  // rebuild.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM context_data"), 0);
}

}  // namespace
}  // namespace norva::context
