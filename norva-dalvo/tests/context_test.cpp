// The context module through the script run against a real context store, with a host whose
// context operations read the store only through its guarded read-only query connection
// (norva-context/src/query.hpp): the word check and its texts, the parameter forms, the row
// limit and its default, rows keyed in byte order, the views bound to the run's roles, view(role)
// with its two texts, and the legacy globals.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-context-data/testing/unscripted_context_host.hpp"
#include "norva-context/src/db.hpp"
#include "norva-context/src/query.hpp"
#include "norva-dalvo/src/modules/context.hpp"
#include "norva-dalvo/src/road/evaluation.hpp"
#include "norva-dalvo/tests/vocab_fixture.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::dalvo {
namespace {

using testing::VocabTest;

// Context operations over the store's file, through its read-only query connection.
class ContextReadHost final : public chat::testing::UnscriptedChatHost,
                              public context_data::testing::UnscriptedContextHost {
 public:
  // The object registers itself as the ContextHost service of its own chat host side, so one
  // instance answers both interfaces. The registration is unowned, so it does not keep the object
  // alive.
  explicit ContextReadHost(std::filesystem::path path) : path_(std::move(path)) {
    chat::testing::provide_unowned<context_data::ContextHost>(*this, *this);
  }
  // Turns each view of the store into the dict that a script sees from views(). A source without a
  // role gets an explicit null, so v["role"] can be read on every entry.
  std::vector<json::Value> host_list_context_sources(std::stop_token) override {
    std::vector<json::Value> out;
    for (const context::SourceView& view : context::list_context_views(path_)) {
      json::Value::Array columns(view.columns.begin(), view.columns.end());
      json::Value::Array skipped(view.skipped.begin(), view.skipped.end());
      out.emplace_back(json::Value::Object{
          {"sourceId", json::Value(view.source_id)},
          {"view", json::Value(view.view)},
          {"columns", json::Value(std::move(columns))},
          {"skipped", json::Value(std::move(skipped))},
          {"role", view.role ? json::Value(*view.role) : json::Value()},
      });
    }
    return out;
  }
  // Passes the SQL, the parameters and the row cap on unchanged. Exceeding the cap or a refusal by
  // the connection leaves as an exception, which the tests then read as the run's failure.
  context_data::ContextQueryResult host_query_context(std::string_view sql,
                                                      const std::vector<json::Value>& params,
                                                      uint64_t row_cap, std::stop_token) override {
    // Counted before the query runs, so a statement that the connection refuses counts too. A
    // count of 0 therefore means that nothing reached the host at all.
    ++queries;
    return json::Value(
        context::query_context_views(path_, sql, params, row_cap, platform::default_env()));
  }
  int queries = 0;

 private:
  std::filesystem::path path_;
};

// A table source of `columns` (a JSON array text) holding `role`.
context::SourceRecord source(std::string id, std::string name, std::optional<std::string> role,
                             std::string columns) {
  // The file name is built from r.name, because the parameter name has already been moved from at
  // that point.
  context::SourceRecord r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.source_type = "csv";
  r.file_name = r.name + ".csv";
  r.key_columns = "[]";
  r.column_names = std::move(columns);
  r.role = std::move(role);
  r.imported_at = r.updated_at = "2026-01-01T00:00:00.000Z";
  return r;
}

// The rates source: 501 rows of a term and a rate, holding the role "rates".
std::vector<context::PreparedRow> rate_rows() {
  std::vector<context::PreparedRow> rates;
  // 501 is one more than the default row limit of 500, so an unrestricted SELECT over this source
  // exceeds the limit by a single row.
  for (int term = 1; term <= 501; ++term) {
    // The doubled braces are format escapes. Term 7 gives the key "7" and the row
    // {"term":7,"rate":"6.5"}: the term is a number, which lets the queries compare it with bound
    // integers, and the rate is a string.
    rates.push_back({std::to_string(term), fmt::format(R"({{"term":{},"rate":"6.5"}})", term)});
  }
  return rates;
}

// Fills a store with two sources, one that holds a role and one that does not, then lets the
// scripts reach it through the host.
class ContextModuleTest : public VocabTest {
 protected:
  ContextModuleTest() {
    std::filesystem::create_directories(tmp.path() / "ctx");
    // The store object is local to the constructor. The tests do not use it again; the host opens
    // the same file by its path.
    context::ContextStore store = context::open_context_store(path, platform::default_env());
    store.create_source_with_rows(source("src-rates", "rates", "rates", R"(["term","rate"])"),
                                  rate_rows(), std::nullopt);
    // The columns are declared as b, a, which is not byte order, so a test can tell sorted row
    // keys from declared column order. The source holds no role, so it can be bound to one for a
    // single run.
    store.create_source_with_rows(source("src-fees", "fees", std::nullopt, R"(["b","a"])"),
                                  std::vector<context::PreparedRow>{{"1", R"({"b":"2","a":"1"})"}},
                                  std::nullopt);
  }

  testing::RunEnd query_run(std::string_view script, recipe::RecipeRunContext run_context = {}) {
    // An empty notebook_id marks the default argument and replaces the whole context. A caller
    // that sets bound roles must start from context(), or its roles would be dropped here.
    if (run_context.notebook_id.empty()) run_context = context();
    return testing::run_script(host, script, run_context);
  }
  // Returns the failure message even if the run unexpectedly gave a value; the expectation then
  // marks the test as failed and prints the script.
  std::string query_failure(std::string_view script) {
    const testing::RunEnd end = query_run(script);
    EXPECT_FALSE(end.value) << script;
    return testing::failure_message(end);
  }

  // Must stay declared before host, because members are initialised in declaration order and the
  // host's initialiser reads the path.
  std::filesystem::path path = tmp.path() / "ctx" / "context.norvadb";
  std::shared_ptr<ContextReadHost> host = std::make_shared<ContextReadHost>(path);
};

// Declares the role that view("rates") may be asked for. Scripts that only query by a literal view
// name run without it.
constexpr std::string_view kHeader = "CONTEXT = [\"rates\"]\n";

// Parameters may be a list, a tuple, a single bare value or None, and one trailing semicolon is
// accepted. The keys of a row come out as a, b although the SELECT names b first. The last query
// counts 501 rows under max_rows = 1, which works because the limit applies to the rows returned,
// here one, and not to the rows read.
TEST_F(ContextModuleTest, QueriesBindTheirParametersAndKeyRowsInByteOrder) {
  EXPECT_EQ(query_run(std::string(kHeader) + R"([
      norva.context.query("SELECT term FROM " + norva.context.view("rates") +
                          " WHERE term < ? ORDER BY term;", [3]),
      norva.context.query("SELECT ? AS x", 5),
      norva.context.query(sql = "SELECT 1 AS x", params = None),
      norva.context.query("SELECT ? AS a, ? AS b", (1, "two")),
      list(norva.context.query("SELECT b, a FROM v_fees")[0].keys()),
      query("SELECT count(*) AS n FROM v_rates", max_rows = 1),
  ])")
                .value,
            R"([[{"term":1},{"term":2}],[{"x":5}],[{"x":1}],[{"a":1,"b":"two"}],["a","b"],)"
            R"([{"n":501}]])");
}

TEST_F(ContextModuleTest, TheRowLimitIs500UnlessGivenAndMustBePositive) {
  // Exactly 500 rows pass; the next query returns 501 and fails as a whole instead of being cut
  // short.
  EXPECT_EQ(query_run("len(norva.context.query(\"SELECT * FROM v_rates LIMIT 500\"))").value,
            "500");
  EXPECT_EQ(query_failure("norva.context.query(\"SELECT * FROM v_rates\")"),
            "query returned more than 500 rows; narrow it with a WHERE clause or aggregate");
  EXPECT_EQ(query_run("len(norva.context.query(\"SELECT * FROM v_rates\", max_rows = 501))").value,
            "501");
  // The third positional argument is max_rows, and None in the second place stands for no
  // parameters.
  EXPECT_EQ(query_failure("norva.context.query(\"SELECT * FROM v_rates\", None, 3)"),
            "query returned more than 3 rows; narrow it with a WHERE clause or aggregate");
  EXPECT_EQ(query_failure("norva.context.query(\"SELECT 1\", max_rows = 0)"),
            "norva.context.query: max_rows must be positive, got 0");
  // The message starts with the name the script called, so the legacy global reports itself as
  // query and not as norva.context.query.
  EXPECT_EQ(query_failure("query(\"SELECT 1\", max_rows = -2)"),
            "query: max_rows must be positive, got -2");
  // 2147483648 is one above the largest signed 32-bit value, 2147483647. It is refused while the
  // argument is being read, with a different text from the check for a positive limit.
  EXPECT_EQ(query_failure("norva.context.query(\"SELECT 1\", max_rows = 2147483648)"),
            "norva.context.query: for parameter max_rows: 2147483648 out of range (want value in "
            "signed 32-bit range)");
  EXPECT_EQ(query_failure("norva.context.query(\"SELECT 1\", max_rows = \"5\")"),
            "norva.context.query: for parameter max_rows: got string, want int");
}

TEST_F(ContextModuleTest, TheWordCheckComesFirstButTheConnectionIsTheGuard) {
  // The check works on words and does not parse SQL: 'drop' is refused even inside a string
  // literal, and a leading comment hides the SELECT behind it. The doubled backslash leaves \n for
  // the script, whose own string literal turns it into a line break.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 'drop' FROM v_rates", "SQL contains a forbidden keyword: drop"},
      {"SELECT 1; SELECT 2", "Only one SQL statement is allowed"},
      {"update v_rates set rate = 1", "Only SELECT and WITH queries are allowed"},
      {"-- rates\\nSELECT 1", "Only SELECT and WITH queries are allowed"},
      {"  ", "SQL must not be empty"},
  };
  for (const auto& [sql, message] : cases) {
    EXPECT_EQ(query_failure(fmt::format("norva.context.query(\"{}\")", sql)), message) << sql;
  }
  // Lower case and a semicolon after a space both pass, so the refusal of two statements depends
  // on text after the semicolon.
  EXPECT_EQ(query_run("len(norva.context.query(\"select term from v_rates limit 2 ;\"))").value,
            "2");

  // The check runs before the parameters are converted and the row limit is tested, and a
  // refused statement never reaches the host.
  host->queries = 0;
  // This call has three faults: a DELETE, a function as its parameter and a limit of 0. The error
  // names only the statement, which proves the order of the checks.
  EXPECT_EQ(query_failure("def f():\n    return 1\nnorva.context.query(\"DELETE FROM v_rates\", f, "
                          "max_rows = 0)"),
            "Only SELECT and WITH queries are allowed");
  EXPECT_EQ(host->queries, 0);
  // What passes the words is still read-only: the connection refuses the history tables.
  const std::string refused = query_failure(
      "norva.context.query(\"SELECT * FROM "
      "CONTEXT_SOURCE_VERSIONS\")");
  // The script wrote the table name in capitals and the error gives it in lower case, so the
  // refusal comes from the connection after it resolved the table, not from the word check.
  EXPECT_EQ(refused, "storage error: access to context_source_versions.id is prohibited");
  // Two values for one placeholder fail in the store. rfind with position 0 tests only that the
  // message starts with the prefix.
  EXPECT_EQ(
      query_failure("norva.context.query(\"SELECT ? AS x\", [1, 2])").rfind("storage error: ", 0),
      0u);
}

// Without bound roles, each view shows the role stored with its source. The run's own bindings
// then take the place of the stored roles.
TEST_F(ContextModuleTest, ViewsAndViewFollowTheRolesBoundForTheRun) {
  EXPECT_EQ(
      query_run(std::string(kHeader) + R"([
          [(v["sourceId"], v["view"], v["role"], v["columns"]) for v in norva.context.views()],
          norva.context.view("rates"), context_views() == norva.context.views()])")
          .value,
      R"([[["src-rates","v_rates","rates",["term","rate"]],["src-fees","v_fees",null,["b","a"]]],)"
      R"("v_rates",true])");

  // Starting from context() keeps the notebook id set, so query_run uses this context as it
  // stands.
  recipe::RecipeRunContext bound = context();
  bound.bound_roles = std::make_shared<std::map<std::string, std::string, std::less<>>>(
      std::map<std::string, std::string, std::less<>>{{"rates", "src-fees"}});
  // The binding moves the role for this run: rates now belongs to src-fees, so v_rates shows null
  // although its source record still holds the role, and view("rates") answers v_fees.
  EXPECT_EQ(query_run(std::string(kHeader) + R"([
                          [(v["view"], v["role"]) for v in norva.context.views()],
                          norva.context.view("rates")])",
                      bound)
                .value,
            R"([[["v_rates",null],["v_fees","rates"]],"v_fees"])");

  // view takes a declared role and not a source name. A source called fees exists, but the name is
  // not in CONTEXT, and the message quotes it back as the entry to declare.
  EXPECT_EQ(query_failure(std::string(kHeader) + "norva.context.view(\"fees\")"),
            "norva.context.view: \"fees\" is not in this recipe's CONTEXT; declare every role the "
            "recipe reads, e.g. CONTEXT = [\"fees\"]");
}

TEST_F(ContextModuleTest, ADeclaredRoleWithoutAViewFailsView) {
  // The run road refuses a declared role that nothing holds; the member's own text answers when
  // the run's views hold none.
  EvaluationInputs inputs;
  inputs.script = "CONTEXT = [\"rates\"]\nnorva.context.view(\"rates\")";
  inputs.module_name = "recipe.star";
  // The evaluation is started directly here, so the header has to be read from the script by hand,
  // after the script has been set. The run is given only this header and the host, with no views
  // or bindings, which is why view fails although src-rates holds the role in the store.
  inputs.run.header = recipe_check::check_dalvo_header(inputs.script);
  inputs.run.host = host;
  // The inputs are moved into the task, so they must not be read after this call.
  const testing::RunEnd end =
      testing::ended([&] { return run_evaluation_task(std::move(inputs)); });
  EXPECT_EQ(testing::failure_message(end),
            "norva.context.view: no context source holds the role \"rates\"");
}

// The kit's own host on a workspace with a context store: the run road binds the role through
// the host's listing and the members query through the host's read-only context query.
TEST(KitContextQuery, TheKitsHostAnswersTheModuleThroughTheRunRoad) {
  // Declared first so that it is destroyed last, after the host, the kit and the directory. The
  // directory in turn outlives the kit whose workspace lies in it.
  testing::RuntimeAttachment runtime;
  norva::testing::TempDir dir;
  const std::shared_ptr<sdk::NorvaKit> kit =
      testing::open_workspace_kit(dir.path(), /*catalog=*/true, /*context_store=*/true);
  kit->context_store().create_source_with_rows(
      source("src-rates", "rates", "rates", R"(["term","rate"])"), rate_rows(), std::nullopt);
  recipe::RecipeRunContext run;
  // The run needs a notebook from this kit's own registry, and both ids are set to the same new
  // one.
  run.notebook_id = run.artifact_notebook_id =
      notebooks::notebooks_registry(*kit).create_notebook("Loan", std::nullopt).id;
  const auto host = chat_host::make_kit_host(kit, nullptr, nullptr);

  // Covers in one script the path from the declared role to the view name, a query at the default
  // limit, one bound number that matches a single row, and the role in the listing.
  const testing::RunEnd end = testing::run_script(host, std::string(kHeader) + R"([
      norva.context.view("rates"),
      len(norva.context.query("SELECT * FROM " + norva.context.view("rates") + " LIMIT 500")),
      list(norva.context.query("SELECT rate, term FROM v_rates WHERE term = ?", 7)[0].keys()),
      [v["role"] for v in norva.context.views()],
  ])",
                                                  run);
  EXPECT_EQ(end.value, R"(["v_rates",500,["rate","term"],["rates"]])") << end.error;
  // The same texts as with the test's own host, so the row limit and the word check do not depend
  // on which host answers.
  const std::pair<std::string, std::string> failures[] = {
      {"norva.context.query(\"SELECT * FROM v_rates\")",
       "query returned more than 500 rows; narrow it with a WHERE clause or aggregate"},
      {"norva.context.query(\"SELECT 1\", max_rows = 0)",
       "norva.context.query: max_rows must be positive, got 0"},
      {"norva.context.query(\"SELECT 'drop' AS x\")", "SQL contains a forbidden keyword: drop"},
  };
  for (const auto& [call, message] : failures) {
    // Each call is a separate run on the same host, so a failure in one does not stop the next.
    EXPECT_EQ(testing::failure_message(testing::run_script(host, std::string(kHeader) + call, run)),
              message)
        << call;
  }
}

}  // namespace
}  // namespace norva::dalvo
