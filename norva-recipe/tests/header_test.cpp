// The recipe header lookup on real catalog files.
#include "norva-recipe/src/header.hpp"
#include "norva-platform/src/env.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::recipe {
namespace {

using catalog::CatalogRecipe;

// A test calls open() first, because kit_ is null until then. It then adds rows to the stores the
// kit owns and asks for the header through lookup().
class RecipeHeader : public ::testing::Test {
 protected:
  // A kit over a local recipe store and, unless switched off, a catalog.
  void open(bool with_catalog = true) {
    sdk::KitStores stores;
    stores.local_recipe_store = std::make_unique<catalog::CatalogStore>(
        catalog::CatalogStore::open(tmp_.file("local"), platform::default_env()));
    // Left empty, this store makes the lookup end in "catalog is disabled".
    if (with_catalog) {
      stores.catalog = std::make_unique<catalog::CatalogStore>(
          catalog::CatalogStore::open(tmp_.file("catalog"), platform::default_env()));
    }
    sdk::NorvaKitConfig config;
    config.config_dir = tmp_.path();
    kit_ = std::make_unique<sdk::NorvaKit>(sdk::testing::real_kit_env(), config,
                                           tmp_.path() / "runs", std::nullopt, std::move(stores));
  }

  static void add_recipe(catalog::CatalogStore& store, std::string_view key,
                         std::string_view bundle_json) {
    // The row goes in by plain SQL, so the bundle is stored exactly as given even when its seal is
    // wrong or its JSON is cut off. Both values are pasted between single quotes and must not
    // contain one.
    store.file().with_connection([&](sqlite::Connection& db) {
      db.execute_batch(fmt::format(
          "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, "
          "version, bundle_json, active, updated_at) VALUES ('{0}', '*ALL', '*ALL', '{0}', "
          "'{0}', '1.0.0', '{1}', 1, 't');",
          key, bundle_json));
    });
  }

  // The lookup's names, or the kit error's text.
  std::string lookup(std::string_view key) {
    // Plays the caller's part of choosing a slot: the first recipe with the key wins, local list
    // before catalog list, and institution and product are not compared.
    auto pick = [this](const std::vector<CatalogRecipe>& local,
                       const std::vector<CatalogRecipe>& hq, std::string_view recipe_key,
                       std::optional<std::string_view> product_key) {
      EXPECT_EQ(product_key, "auto");
      // Noted before the search, so the list sizes are known even when the key is not found and
      // the function throws.
      seen_ = {local.size(), hq.size()};
      for (const auto* list : {&local, &hq}) {
        for (const CatalogRecipe& recipe : *list) {
          if (recipe.recipe_key == recipe_key) return recipe;
        }
      }
      throw sdk::SdkError::with_text(sdk::SdkErrorKind::RecipeNotFound, std::string(recipe_key));
    };
    try {
      // fmt::join gives only a view of the names, so it is formatted in the same expression that
      // produces them.
      return fmt::format("{}", fmt::join(load_recipe_header(*kit_, key, "auto", pick), ","));
    } catch (const sdk::SdkError& e) {
      return e.what();
    }
  }

  // Declared before kit_ and so destroyed after it: the kit's stores have their files in this
  // directory.
  norva::testing::TempDir tmp_;
  std::unique_ptr<sdk::NorvaKit> kit_;
  std::pair<size_t, size_t> seen_;
};

// The seal "broken" of the local recipe matches nothing, yet its answer is an empty name list and
// not a seal error.
TEST_F(RecipeHeader, ReadsThePickedBundleWithoutCheckingItsSeal) {
  open();
  add_recipe(kit_->local_recipe_store(), "local", R"({"steps":[],"sha256":"broken"})");
  add_recipe(kit_->catalog(), "declarative", R"({"steps":[{"id":"a"}]})");
  add_recipe(kit_->catalog(), "script",
             R"({"mode":"starlark","script":"DALVO = 1\nPARAMS = {\"b\": {}, \"a\": {}}"})");
  add_recipe(kit_->catalog(), "bare_script", R"({"mode":"starlark","script":"x = 1"})");
  add_recipe(kit_->catalog(), "bad_script", R"({"mode":"starlark","script":"PARAMS = [1]"})");
  add_recipe(kit_->catalog(), "number_script", R"({"mode":"starlark","script":5})");
  add_recipe(kit_->catalog(), "broken", R"({"steps":)");
  struct Case {
    std::string_view key;
    std::string_view answer;
  };
  // Names keep the order of the script's dict ("b,a"), and a script that is not text (5) counts as
  // having no parameters. The broken bundle is 9 characters long, hence column 9 in its message.
  const Case cases[] = {
      {"local", ""},
      {"declarative", ""},
      {"number_script", ""},
      {"script", "b,a"},
      {"bare_script", ""},
      {"bad_script", "workflow run failed: PARAMS must be a dict of name -> {\"label\": ...}"},
      {"broken", "JSON error: EOF while parsing a value at line 1 column 9"},
      {"missing", "recipe \"missing\" not found in catalog"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(c.key), c.answer) << c.key;
    // One local recipe and six catalog recipes reach the picker for each key, so the lists are
    // handed over unfiltered.
    EXPECT_EQ(seen_, std::make_pair(size_t{1}, size_t{6})) << c.key;
  }
}

// The local store holds a matching recipe, but the lookup still fails, so the catalog is a
// requirement and not just a fallback.
TEST_F(RecipeHeader, NeedsTheCatalogEvenWhenTheRecipeIsLocal) {
  open(/*with_catalog=*/false);
  add_recipe(kit_->local_recipe_store(), "local", R"({"steps":[]})");
  EXPECT_EQ(lookup("local"), "catalog is disabled");
}

}  // namespace
}  // namespace norva::recipe
