// What the schema itself enforces, seen through the store's own connection.
#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/tests/catalog_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::catalog {
namespace {

// Opens a fresh catalog for each test and runs SQL on the store's own connection. That matters
// because SQLite sets foreign key enforcement per connection, so another connection could accept
// rows that this one refuses.
class CatalogSchemaTest : public testing::CatalogFileTest {
 protected:
  CatalogStore store = open_catalog_store(path, platform::default_env());
  // Declared after store, which it is initialised from. The lambda spells out its reference return
  // type because a deduced one would drop the reference and ask for a copy of the connection.
  sqlite::Connection& db =
      store.file().with_connection([](sqlite::Connection& c) -> sqlite::Connection& { return c; });

  // The primary SQLite result code of running `sql`, or SQLITE_OK.
  int fails_with(const std::string& sql) {
    try {
      db.execute_batch(sql);
      return 0;
    } catch (const sqlite::SqliteError& e) {
      // The primary code is the low byte of an extended one: a unique violation, 2067, and a
      // foreign key violation, 787, both reduce to 19. Tests can thus compare against one
      // constant.
      return e.primary_code();
    }
  }
};

constexpr int kConstraint = 19;  // SQLITE_CONSTRAINT

TEST_F(CatalogSchemaTest, OneActiveVersionPerRecipe) {
  const std::string insert =
      "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, version, "
      "bundle_json, active, updated_at) VALUES ";
  EXPECT_EQ(fails_with(insert + "('r1', '*ALL', 'auto', 'k', '1.0.0', '{}', 1, 't')"), 0);
  // Another version may be stored while inactive; the default is inactive.
  EXPECT_EQ(fails_with("INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, "
                       "version, bundle_json, updated_at) VALUES ('r2', '*ALL', 'auto', 'k', "
                       "'1.1.0', '{}', 't')"),
            0);
  // The id and the version are both new, so the only thing left to clash is the second active row
  // for the same recipe key.
  EXPECT_EQ(fails_with(insert + "('r3', '*ALL', 'auto', 'k', '1.2.0', '{}', 1, 't')"), kConstraint);
  // This row is inactive and has a new id, so the refusal comes from repeating version 1.0.0 of
  // r1.
  EXPECT_EQ(fails_with(insert + "('r4', '*ALL', 'auto', 'k', '1.0.0', '{}', 0, 't')"),
            kConstraint);  // one row per version
}

TEST_F(CatalogSchemaTest, ForeignKeysAreEnforced) {
  // Parents come before children because the references are checked as the rows go in. Each
  // product gets one kind of dependent, p1 a workflow and p2 an institution config, so the two
  // deletes below show different rules.
  db.execute_batch(
      "INSERT INTO products (product_id, product_key, label, updated_at) VALUES ('p1', 'auto', "
      "'Auto', 't'), ('p2', 'heloc', 'HELOC', 't');"
      "INSERT INTO workflows (workflow_id, product_id, workflow_key, label, updated_at) VALUES "
      "('w1', 'p1', 'intake', 'Intake', 't');"
      "INSERT INTO institution_product_configs (institution_id, product_id, institution_name, "
      "config, updated_at) VALUES ('cu1', 'p2', 'CU', '{}', 't');"
      "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES ('tx', 'Docs', 'global', "
      "'t');"
      "INSERT INTO taxonomy_terms (id, taxonomy_id, label) VALUES ('t1', 'tx', 'Paystub');");

  EXPECT_EQ(fails_with("DELETE FROM products WHERE product_id = 'p1'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM workflows"), 0);  // cascaded

  // Unlike workflows, an institution config blocks the delete of its product instead of going with
  // it.
  EXPECT_EQ(fails_with("DELETE FROM products WHERE product_id = 'p2'"), kConstraint);
  // Terms protect their taxonomy in the same way: t1 still refers to tx.
  EXPECT_EQ(fails_with("DELETE FROM taxonomies WHERE id = 'tx'"), kConstraint);
  EXPECT_EQ(fails_with("INSERT INTO taxonomy_terms (id, taxonomy_id, label) VALUES ('t2', "
                       "'missing', 'W-2')"),
            kConstraint);
}

}  // namespace
}  // namespace norva::catalog

namespace norva::catalog {
namespace {

TEST(CatalogStoreErrorText, AWorkflowSourceErrorWrapsTheDefinitionError) {
  const std::runtime_error source("x");
  const WorkflowConfigError definition =
      WorkflowConfigError::invalid_config("wf-1", source, std::make_exception_ptr(source));
  // The exception_ptr keeps the definition error reachable as a cause, while its text is folded
  // into the message. The expected text has three layers: the store's prefix, the workflow message
  // with its id, and the "x" of the source.
  const CatalogStoreError error =
      CatalogStoreError::workflow_source(definition, std::make_exception_ptr(definition));
  EXPECT_EQ(error.kind(), CatalogStoreErrorKind::WorkflowSource);
  EXPECT_STREQ(error.what(),
               "workflow source error: workflow wf-1 has invalid workflow config JSON: x");
  EXPECT_NE(next_cause(error), nullptr);
}

}  // namespace
}  // namespace norva::catalog
