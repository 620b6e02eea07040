// The catalog service over a real HQ catalog and local recipe store.
#include "norva-catalog/src/catalog.hpp"

#include <fmt/format.h>

#include "norva-catalog/src/family.hpp"
#include "norva-catalog/tests/catalog_fixture.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::catalog {
namespace {

// The kit error's text that `f` throws, a store error as the catalog family gives it.
std::string sdk_failure(const std::function<void()>& f) {
  // An SdkError gives its text directly. Other exceptions must first pass through the catalog
  // family's translation below.
  try {
    f();
  } catch (const sdk::SdkError& e) {
    return e.what();
  } catch (...) {
    // An exception the catalog family does not know yields no value and is rethrown, so the test
    // fails with the real cause and not with a misleading text comparison.
    const std::optional<sdk::SdkError> e = translate_catalog_errors(std::current_exception());
    if (!e) throw;
    return e->what();
  }
  // Reached only when the call returns normally, so a test that expected a failure shows this text
  // as its mismatch.
  return "no error";
}

// Adds a recipe row builder and a one-line view of the merged listing to the shared fixture.
// Inside this namespace, testing means norva::catalog::testing, while gtest's own needs the
// leading colons.
class ServiceTest : public testing::CatalogTest {
 protected:
  // A recipe row: id, institution, product, key, name, version, active.
  static std::string recipe(std::string_view id, std::string_view institution,
                            std::string_view product, std::string_view key, std::string_view name,
                            std::string_view version = "1.0.0", int active = 1,
                            std::string_view bundle = "{}") {
    // The arguments are placed between quotes unescaped, so none may contain a single quote. The
    // result ends in a semicolon, which lets tests join several rows with + into one batch.
    return fmt::format(
        "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, version,"
        " bundle_json, active, updated_at) VALUES ('{}', '{}', '{}', '{}', '{}', '{}', '{}', {},"
        " 't');",
        id, institution, product, key, name, version, bundle, active);
  }
  // Joins id@source pairs in the order the service returns them. Each pair is followed by a space,
  // so an expected string ends with one too.
  std::string listed() {
    std::string out;
    for (const RecipeListing& r : service.list_recipes()) out += r.recipe_id + "@" + r.source + " ";
    return out;
  }
};

TEST_F(ServiceTest, RecipesMergeByPrecedence) {
  // Four keys are shared by six HQ rows. For key b both rows name a product and no institution, so
  // neither is more specific and hq-b1, inserted first, is kept.
  run(hq, recipe("hq-any", "*ALL", "*ALL", "a", "Alpha") +
              recipe("hq-cu", "cu", "*ALL", "a", "Alpha") +   // more specific: wins
              recipe("hq-b1", "*ALL", "auto", "b", "Beta") +  // equal scores: first stays
              recipe("hq-b2", "*ALL", "heloc", "b", "Beta") +
              recipe("hq-c", "cu", "auto", "c", "Alpha") +  // hidden by the local one
              recipe("hq-d", "*ALL", "*ALL", "d", "Delta", "1.0.0", 1,
                     R"({"class":"  x  ","script":"s"})"));
  run(local, recipe("local-c", "*ALL", "*ALL", "c", "Gamma"));
  // The order follows the names Alpha, Beta, Delta, Gamma and not the keys, which would put c
  // before d. The local row wins key c although hq-c names both an institution and a product.
  EXPECT_EQ(listed(), "hq-cu@hq hq-b1@hq hq-d@hq local-c@local ");
  // Index 2 is hq-d. Its class name keeps the surrounding spaces exactly as the bundle has them.
  EXPECT_EQ(service.list_recipes()[2].class_name, "  x  ");

  // Without a version, the lookup finds the same winner for key c as the listing shows.
  const auto entry = service.find_recipe_entry("c", std::nullopt);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->recipe.recipe_id, "local-c");
  EXPECT_EQ(entry->source, RecipeSource::Local);
  EXPECT_EQ(service.read_recipe_program("d", std::nullopt)->script, "s");
  // An unknown key gives an empty optional and does not throw.
  EXPECT_EQ(service.read_recipe_program("zz", std::nullopt), std::nullopt);
}

TEST_F(ServiceTest, AVersionFindsStoredRowsInTheirOrder) {
  // Both rows hold version 2 of key k. One is active for every scope, and the other is inactive
  // but names an institution and a product.
  run(hq, recipe("hq-active", "*ALL", "*ALL", "k", "K", "2", 1) +
              recipe("hq-cu", "cu", "auto", "k", "K", "2", 0));
  // Active before inactive, whatever the scope.
  EXPECT_EQ(service.find_recipe_entry("k", "2")->recipe.recipe_id, "hq-active");
  // With no active row left, the row that names its institution and product comes first, although
  // it was inserted second.
  run(hq, "UPDATE recipes SET active = 0;");
  EXPECT_EQ(service.find_recipe_entry("k", "2")->recipe.recipe_id, "hq-cu");
  // Local before HQ, even inactive; a bundle that is not JSON has no script.
  run(local, recipe("local-k", "*ALL", "*ALL", "k", "K", "2", 0, "not json"));
  // The program is still returned when its bundle cannot be parsed, and only the script is left
  // empty.
  const auto program = service.read_recipe_program("k", "2");
  EXPECT_EQ(program->source, "local");
  EXPECT_EQ(program->script, std::nullopt);
  EXPECT_EQ(service.find_recipe_entry("k", "3"), std::nullopt);
}

TEST_F(ServiceTest, RetiringNeedsExactlyOneSlot) {
  // Three rows make two slots. Rows 1 and 3 are versions 1.0.0 and 2 of the slot cu/auto/k, and
  // row 2 is the same key under cu2.
  run(local, recipe("1", "cu", "auto", "k", "K") + recipe("2", "cu2", "auto", "k", "K") +
                 recipe("3", "cu", "auto", "k", "K", "2", 0));
  EXPECT_EQ(
      sdk_failure([&] { service.retire_local_recipe("k", std::nullopt, std::nullopt, false); }),
      "workflow run failed: recipe key \"k\" is ambiguous across slots \u2014 pass "
      "institution_id/product_key");
  // A filter that matches no slot is reported as not found, unlike the ambiguous case above.
  EXPECT_EQ(sdk_failure([&] { service.retire_local_recipe("k", "cu3", std::nullopt, false); }),
            "recipe \"k\" not found in catalog");
  // The institution alone narrows the key to one slot, so the product may be left out. Row 3 was
  // already inactive, so only row 1 counts as changed.
  const RetiredRecipe deactivated = service.retire_local_recipe("k", "cu", std::nullopt, false);
  EXPECT_EQ(deactivated.slot, (RecipeScope{"cu", "auto", "k"}));
  EXPECT_EQ(deactivated.changed, 1);
  // With true as the last argument, inactive rows count as well. Both versions of the slot are
  // included, even the one deactivated just before, while the row of cu2 is not.
  EXPECT_EQ(service.retire_local_recipe("k", "cu", "auto", true).changed, 2);
}

TEST_F(ServiceTest, ProductsCarryTheirActiveWorkflowKeysInOrder) {
  run(hq,
      "INSERT INTO products (product_id, product_key, label, extraction_schema_ids,"
      " updated_at) VALUES ('p1', 'auto', 'Auto', '[\"s1\",2]', 't'), ('p2', 'heloc', 'HELOC',"
      " 'nope', 't'), ('p3', 'old', 'Old', '[]', 't');"
      "UPDATE products SET active = 0 WHERE product_id = 'p3';"
      "INSERT INTO workflows (workflow_id, product_id, workflow_key, label, sort_order,"
      " updated_at) VALUES ('w1', 'p1', 'zeta', 'Z', 0, 't'), ('w2', 'p1', 'alpha', 'A', 9,"
      " 't'), ('w3', 'p3', 'x', 'X', 0, 't');");
  // The inactive p3 is left out, which leaves p1 and p2.
  const auto products = service.list_products_with_workflows();
  ASSERT_EQ(products.size(), 2u);
  // Workflow keys are sorted by key and not by sort_order: alpha has 9 and zeta has 0, yet alpha
  // comes first.
  EXPECT_EQ(products[0].workflow_keys, (std::vector<std::string>{"alpha", "zeta"}));
  // List items that are not strings are kept as their JSON text, so the number 2 becomes "2".
  EXPECT_EQ(products[0].extraction_schema_ids, (std::vector<std::string>{"s1", "2"}));
  EXPECT_TRUE(products[1].workflow_keys.empty());
  // The stored text 'nope' is not JSON and reads as an empty list without failing the whole
  // product.
  EXPECT_TRUE(products[1].extraction_schema_ids.empty());
  // The lookup by key also finds an inactive product, which the listing above omits.
  const auto old = service.product_with_workflows_by_key("old");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->workflow_keys, (std::vector<std::string>{"x"}));
}

TEST_F(ServiceTest, TheLatestTaxonomyOfAScopeWinsWithItsTerms) {
  run(hq,
      "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES ('t1', 'B', 'docs', 't2'),"
      " ('t2', 'A', 'docs', 't2'), ('t3', 'C', 'docs', 't1'), ('t4', 'D', 'other', 't9');"
      "INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases, active) VALUES ('x', 't1',"
      " 'X', '[\"a\",3]', 0);");
  // t4 is the newest but belongs to another scope, and t3 is older. That leaves t1 and t2 with
  // equal times, where name B beats name A.
  const auto found = service.taxonomy_by_scope("docs");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->taxonomy.id, "t1");  // equal times: the later in name order
  // The only term is stored as inactive and is still returned, so callers must look at its active
  // flag themselves.
  ASSERT_EQ(found->terms.size(), 1u);
  EXPECT_EQ(found->terms[0].aliases, (std::vector<std::string>{"a", "3"}));
  // Aliases are written as a real JSON array and an absent parent as null. The version and the
  // sort order were not inserted, so they come from the schema's defaults.
  EXPECT_EQ(
      json::to_json(*found),
      R"({"taxonomy":{"id":"t1","name":"B","scope":"docs","version":"1.0.0","active":true,)"
      R"("updatedAt":"t2"},"terms":[{"id":"x","taxonomyId":"t1","label":"X","aliases":["a",)"
      R"("3"],"parentId":null,"category":"","description":"","sortOrder":0,"active":false}]})");
  EXPECT_EQ(service.taxonomy_by_scope("none"), std::nullopt);
}

TEST_F(ServiceTest, IntakeResolvesItsProduct) {
  run(hq, testing::kHqRows);
  run(hq,
      "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
      " ('p9', 'gone', 'Gone', 0, 't');");
  // A given id is returned unchanged, even though no product has that id, and the key beside it is
  // ignored.
  EXPECT_EQ(service.resolve_intake_product("given", "gone"), "given");
  // The key resolves to p9 although that product is inactive.
  EXPECT_EQ(service.resolve_intake_product(std::nullopt, "gone"), "p9");
  EXPECT_EQ(sdk_failure([&] { service.resolve_intake_product(std::nullopt, std::nullopt); }),
            "workflow run failed: intake needs a product: pass productKey (e.g. `consumer-qc`) "
            "or productId. A notebook without a product binds no taxonomy and can run no recipe.");
  // The message offers only active products, so auto is named and gone is not.
  EXPECT_EQ(sdk_failure([&] { service.resolve_intake_product(std::nullopt, "heloc"); }),
            "workflow run failed: no product `heloc` in this install's catalog (have: auto). Sync "
            "the catalog from HQ, or pass a product that exists here.");
  // With no active product left, the list in the message is empty but the error is otherwise the
  // same.
  run(hq, "UPDATE products SET active = 0;");
  EXPECT_EQ(sdk_failure([&] { service.resolve_intake_product(std::nullopt, "heloc"); }),
            "workflow run failed: no product `heloc` in this install's catalog (have: ). Sync "
            "the catalog from HQ, or pass a product that exists here.");
}

TEST_F(ServiceTest, SettingsAndInstitutionConfigsForOtherSubsystems) {
  run(hq, testing::kHqRows);
  // The added product is inactive and its configuration text is not JSON, which the lookups below
  // have to cope with.
  run(hq,
      "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
      " ('pd', 'policy-details', 'P', 0, 't');"
      "INSERT INTO institution_product_configs (institution_id, product_id,"
      " institution_name, config, updated_at) VALUES ('cu1', 'pd', 'First CU', 'nope',"
      " 't');");
  EXPECT_EQ(service.catalog_setting("a"), "one");
  EXPECT_EQ(service.catalog_setting("zz"), std::nullopt);
  EXPECT_EQ(service.all_settings(),
            (std::map<std::string, std::string>{{"a", "one"}, {"b", "two"}}));
  // Unparsable configuration text gives a null config on a row that is still found.
  EXPECT_TRUE(service.institution_config_for_inference("cu1", "pd")->config.is_null());
  EXPECT_EQ(json::to_string(service.institution_config_for_inference("cu1", "p1")->config),
            R"({"k":true})");
  // The institution has rows for both p1 and pd, and p1 is the one returned.
  EXPECT_EQ(service.institution_config_any_product("cu1")->product_id, "p1");
  // The product counts as present although it is stored with active 0.
  EXPECT_TRUE(service.policy_details_product());

  std::string line;
  // Without an HQ store this call does not throw. It returns a false result and passes the reason
  // to the callback as a complete line, newline included.
  EXPECT_FALSE(CatalogService(nullptr, nullptr).policy_details_product([&](std::string_view l) {
    line = std::string(l);
  }));
  EXPECT_EQ(
      line,
      "[ingest-profile] catalog unreadable (catalog is disabled); no policy-details product\n");
}

TEST_F(ServiceTest, AbsentStores) {
  run(local, recipe("local-k", "*ALL", "*ALL", "k", "K"));
  CatalogService no_local(&hq, nullptr);
  EXPECT_TRUE(no_local.list_recipes().empty());  // an absent local store counts as empty
  // Reading treats a missing local store as empty, but publishing has nowhere to write and fails.
  EXPECT_EQ(sdk_failure([&] { no_local.publish_local_recipe("{}", "a", "b", "c"); }),
            "catalog is disabled");
  CatalogService no_hq(nullptr, &local);
  EXPECT_EQ(sdk_failure([&] { no_hq.list_recipes(); }), "catalog is disabled");
  // The local store does hold k in version 1.0.0, the builder's default, yet a missing HQ store
  // still makes the lookup fail.
  EXPECT_EQ(sdk_failure([&] { no_hq.find_recipe_entry("k", "1.0.0"); }), "catalog is disabled");
  EXPECT_EQ(sdk_failure([&] { no_hq.replace_from_replica(dir.path()); }), "catalog is disabled");
}

TEST_F(ServiceTest, AStoreFailureIsTheKitsCatalogError) {
  // Dropping the table makes the next read of agents fail inside SQLite. The fixture is new for
  // each test, so no other test sees this.
  run(hq, "DROP TABLE agents;");
  // A result of 0 from rfind with position 0 means the text starts with the prefix. The rest of
  // the message is not compared.
  EXPECT_EQ(sdk_failure([&] { service.list_agents(); }).rfind("catalog error: storage error: ", 0),
            0u);
}

}  // namespace
}  // namespace norva::catalog
