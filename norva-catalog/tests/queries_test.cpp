// The catalog store's statements on a real catalog file.
#include "norva-catalog-store/src/db.hpp"

#include "norva-catalog/tests/catalog_fixture.hpp"

namespace norva::catalog {
namespace {

// Calls the store's own methods directly on real files, without going through the service. The
// reading tests plant rows with raw SQL, including inactive and malformed ones, and compare what
// the store returns. The publishing tests use one recipe slot and follow which version is active
// after each step. Both fixture stores have the same type, so recipes and feedback are tested on
// the local one and catalog reads on the HQ one. The row copying test opens two plain SQLite
// connections instead.
class QueriesTest : public testing::CatalogTest {
 protected:
  template <class F>
  decltype(auto) on_hq(F&& f) {
    // A fatal assertion inside the callback ends only the callback, not the test, so code placed
    // after on_hq would still run.
    return std::forward<F>(f)(hq);
  }

  // Catches store errors only, so an exception of another type escapes and fails the test by
  // itself.
  static std::string storage_failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const CatalogStoreError& e) {
      // This has to be EXPECT, because gtest's fatal assertions need a function that returns void.
      EXPECT_EQ(e.kind(), CatalogStoreErrorKind::Sqlite);
      return e.what();
    }
    return "no error";
  }

  // Every version lands in the same slot, cu/auto/k. Version 1.0.0 gets the id cu:auto:k:1.0.0 and
  // the hash sha-1.0.0, so two versions never collide.
  static PreparedRecipe version(std::string v) {
    return PreparedRecipe{"cu:auto:k:" + v, "cu", "auto", "k", "K", v, "{}", "sha-" + v};
  }
  std::vector<std::string> versions(CatalogStore& db, bool active_only) {
    std::vector<std::string> out;
    // Only these two versions are asked for, and in this order, so the result is ordered by the
    // loop and not by the store.
    for (const auto& v : {"1.0.0", "1.1.0"}) {
      for (const CatalogRecipe& r : db.get_recipe_by_key("k", v)) {
        if (!active_only || r.active) out.push_back(r.version);
      }
    }
    return out;
  }
};

TEST_F(QueriesTest, AbsentRowsAreNoneAndInactiveRowsAreFoundButNotListed) {
  run(hq, testing::kHqRows);
  run(hq,
      "UPDATE products SET active = 0; UPDATE taxonomy_terms SET active = 2;"
      "UPDATE institution_memory SET active = 0;");
  on_hq([](CatalogStore& db) {
    EXPECT_EQ(db.read_catalog_setting("nope"), std::nullopt);
    EXPECT_EQ(db.get_product_key_by_id("nope"), std::nullopt);
    // An inactive memory row counts as absent, whereas the inactive product below is still found
    // by id and by key.
    EXPECT_EQ(db.get_institution_memory("cu1"), std::nullopt);
    EXPECT_TRUE(db.list_active_products().empty());
    ASSERT_TRUE(db.get_product_by_id("p1").has_value());
    EXPECT_FALSE(db.find_product_by_key("auto")->active);
    EXPECT_EQ(db.get_product_key_by_id("p1"), "auto");
    // A flag is true only for a stored 1.
    const auto terms = db.list_taxonomy_terms("tx");
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_FALSE(terms[0].active);
    EXPECT_EQ(terms[0].parent_id, std::nullopt);
  });
}

TEST_F(QueriesTest, ExtractionSchemasByCategoryOrAll) {
  run(hq,
      "INSERT INTO extraction_schemas (schema_id, category, label, schema_json, active,"
      " updated_at) VALUES ('1', 'b', 'Z', '{}', 1, 't'), ('2', 'a', 'Y', '{}', 1, 't'),"
      " ('3', 'b', 'A', '{}', 1, 't'), ('4', 'b', 'B', '{}', 0, 't'), ('5', '', 'E', '{}', 1,"
      " 't');");
  on_hq([](CatalogStore& db) {
    auto ids = [](const std::vector<ExtractionSchema>& rows) {
      std::string out;
      for (const auto& r : rows) out += r.schema_id;
      return out;
    };
    // Rows are sorted by category and then label: the empty category first, then a, then b with
    // label A before Z. Schema 4 is inactive and missing.
    EXPECT_EQ(ids(db.list_extraction_schemas(std::nullopt)), "5231");
    EXPECT_EQ(ids(db.list_extraction_schemas("b")), "31");
    // An empty category is a filter of its own and matches only schema 5. Only an absent category
    // means all.
    EXPECT_EQ(ids(db.list_extraction_schemas("")), "5");
  });
}

TEST_F(QueriesTest, PublishingAVersionMakesItTheOnlyActiveOne) {
  [&](CatalogStore& db) {
    db.publish_recipe_row(version("1.0.0"));
    // Publishing 1.1.0 also deactivates 1.0.0, which stays stored as an inactive row.
    db.publish_recipe_row(version("1.1.0"));
    EXPECT_EQ(versions(db, false), (std::vector<std::string>{"1.0.0", "1.1.0"}));
    EXPECT_EQ(versions(db, true), (std::vector<std::string>{"1.1.0"}));
    // Publishing a stored version again replaces its hash and makes it active. The slot still has
    // two rows afterwards, not three.
    PreparedRecipe again = version("1.0.0");
    again.sha256 = "new";
    db.publish_recipe_row(again);
    EXPECT_EQ(versions(db, true), (std::vector<std::string>{"1.0.0"}));
    EXPECT_EQ(db.get_recipe_by_key("k", "1.0.0").at(0).sha256, "new");
    EXPECT_EQ(versions(db, false).size(), 2u);

    EXPECT_EQ(db.deactivate_recipe("cu", "auto", "k"), 1);
    // The second call finds nothing active and changes no row, so repeating it does no harm.
    EXPECT_EQ(db.deactivate_recipe("cu", "auto", "k"), 0);
    // Two inactive versions still give their slot, and give it only once.
    EXPECT_EQ(db.recipe_key_scopes("k"), (std::vector<RecipeScope>{{"cu", "auto", "k"}}));
    // Deletion takes every version of the slot, the inactive ones included.
    EXPECT_EQ(db.delete_recipe_row("cu", "auto", "k"), 2);
  }(local);
}

TEST_F(QueriesTest, AFailedPublicationKeepsTheActiveVersion) {
  [&](CatalogStore& db) {
    db.publish_recipe_row(version("1.0.0"));
    db.file().with_connection([](sqlite::Connection& c) {
      // The trigger refuses the new row. If deactivating the old version were not undone together
      // with the failed insert, the slot would be left with no active version.
      c.execute_batch(
          "CREATE TRIGGER refuse BEFORE INSERT ON recipes BEGIN SELECT RAISE(ABORT, 'no'); END;");
    });
    // The text given to RAISE follows the store's own prefix.
    EXPECT_EQ(storage_failure([&] { db.publish_recipe_row(version("1.1.0")); }),
              "storage error: no");
    EXPECT_EQ(versions(db, true), (std::vector<std::string>{"1.0.0"}));
  }(local);
}

TEST_F(QueriesTest, FeedbackEventsKeepTheirOrderAndNulls) {
  [](CatalogStore& db) {
    db.insert_feedback_event("thumbs", std::nullopt, std::nullopt, std::nullopt, "{}");
    db.insert_feedback_event("skill", "a1", "plug", "s", R"({"x":1})");
    auto events = db.list_feedback_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "thumbs");
    EXPECT_EQ(events[0].assistant_id, std::nullopt);
    // A ten-character date, the T, twelve characters of time with milliseconds and the Z make 24.
    EXPECT_EQ(events[0].at.size(), 24u);  // 2026-03-04T05:06:07.089Z
    EXPECT_EQ(events[1].skill, "s");
    EXPECT_EQ(db.clear_feedback_events(), 2);
    db.insert_feedback_event("again", std::nullopt, std::nullopt, std::nullopt, "{}");
    // The two cleared events used ids 1 and 2. An ordinary SQLite rowid would start again at 1 in
    // an empty table.
    EXPECT_EQ(db.list_feedback_events().at(0).id, 3);  // ids are never reused
  }(local);
}

TEST_F(QueriesTest, RowsThatDoNotFitTheirRecordFailTheWholeRead) {
  // The byte c3 opens a two-byte UTF-8 sequence that never ends. The cast stores it as text
  // without checking it.
  run(hq,
      "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES (NULL, 'n', 's', 't');"
      "INSERT INTO settings (key, value, updated_at) VALUES ('k', CAST(x'c3' AS TEXT), 't');");
  on_hq([](CatalogStore& db) {
    EXPECT_NE(storage_failure([&] { db.list_active_taxonomies(); }), "no error");
    // Columns are counted from zero, so column 1 is the value and not the key.
    EXPECT_EQ(storage_failure([&] { db.list_catalog_settings(); }),
              "storage error: invalid UTF-8 text in column 1");
  });
}

TEST_F(QueriesTest, CopyingRowsKeepsEachValuesStorageClass) {
  sqlite::Connection source = sqlite::Connection::open((dir.path() / "source.db").string());
  // Columns without a declared type have no affinity, so SQLite stores each value as given and any
  // conversion would have to come from the copy.
  source.execute_batch("CREATE TABLE t (a, b, c); INSERT INTO t VALUES (x'01ff', 2.5, NULL);");
  sqlite::Connection destination = sqlite::Connection::open((dir.path() / "dest.db").string());
  destination.execute_batch("CREATE TABLE t (a, b, c); CREATE TABLE u (a);");
  const std::string_view columns[] = {"a", "b", "c"};
  EXPECT_EQ(copy_table_rows(source, destination, "t", columns), 1);
  // The source has no table u, and the copy reports 0 rows instead of failing.
  EXPECT_EQ(copy_table_rows(source, destination, "u", std::span(columns, 1)), 0);
  // typeof gives the text null for a NULL, so the joined result is not itself NULL.
  auto types = destination.query_row("SELECT typeof(a) || typeof(b) || typeof(c) FROM t",
                                     [](const sqlite::Statement& s) { return s.text(0); });
  EXPECT_EQ(types, "blobrealnull");
}

}  // namespace
}  // namespace norva::catalog
