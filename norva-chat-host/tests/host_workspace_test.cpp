// The host's workspace operations on a real workspace: context roles, local recipes, notebook
// folders, products, the merged recipe listing and the run requests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/src/workspace_runs.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-context/src/db.hpp"
#include "norva-context/src/roles.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_host {
namespace {

using chat::ConversationScope;
using chat::HostError;
using chat::HostErrorKind;

// Each flag is turned round into one of the kit's disable options, so a default Stores opens a kit
// with all three stores on.
struct Stores {
  bool catalog = true;
  bool context = true;
  bool index = true;
};

// Each test gets its own temporary folder and at most one kit, which the first host() call opens.
// Hosts made later in the same test share that kit, so a scoped and an unscoped host see the same
// data. Call host() before stores(), which reads through the kit pointer.
class HostWorkspaceTest : public ::testing::Test {
 protected:
  // The stores argument counts only in the call that opens the kit; a later call with other flags
  // gets the kit as it is. A test that wants stores switched off must therefore ask for them in
  // its first call.
  std::shared_ptr<KitChatHost> host(bool scoped, Stores stores = {}) {
    if (!kit_) {
      sdk::NorvaKitOptions o;
      o.config_dir = (tmp.path() / "app").string();
      o.notebooks_dir = (tmp.path() / "notebooks").string();
      o.disable_catalog = !stores.catalog;
      o.disable_context_store = !stores.context;
      o.disable_notebook_index = !stores.index;
      sdk::KitOpenHooks hooks;
      // Both hooks are empty, so whatever the kit reports through them while it opens is dropped.
      hooks.operator_lines = [](std::string_view) {};
      hooks.start_logging = [] {};
      kit_ = sdk::open_norva_kit(o, hooks);
    }
    std::shared_ptr<const ConversationScope> scope;
    // The scoped conversation holds A and B, which leaves C as the outsider the tests use for
    // refusals. Without a scope the pointer stays null, and the host then applies no restriction.
    if (scoped) scope = std::make_shared<ConversationScope>(ConversationScope{"A", {"B"}});
    return std::make_shared<KitChatHost>(kit_, nullptr, scope);
  }
  const sdk::KitStores& stores() const { return kit_->stores(); }

  // The text runs as a batch, so one call can carry several statements joined together, as the
  // product and recipe rows are.
  static void run_sql(catalog::CatalogStore& store, std::string_view sql) {
    store.file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }
  // Builds one INSERT that ends in a semicolon, so rows can be added together into a single batch.
  // The key is used twice: recipe_row("hq-any", "*ALL", "*ALL", "income") stores the recipe key
  // income and the name N-income, at version 1.0.0 and active.
  static std::string recipe_row(std::string_view id, std::string_view institution,
                                std::string_view product, std::string_view key,
                                std::string_view version = "1.0.0") {
    // The doubled braces are fmt's escape for literal ones, so the stored bundle is the empty
    // object {}.
    return fmt::format(
        "INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, version,"
        " bundle_json, active, updated_at) VALUES ('{}', '{}', '{}', '{}', 'N-{}', '{}', '{{}}',"
        " 1, 't');",
        id, institution, product, key, key, version);
  }

  // The text of the host error that `call` throws.
  static std::string failure(const std::function<void()>& call) {
    // Only HostError is caught. An exception of another type leaves this helper and fails the
    // test, so comparing the text also checks that the error arrived as a host error.
    try {
      call();
    } catch (const HostError& e) {
      return e.what();
    }
    return "no failure";
  }

  // Members are destroyed in reverse order, so the fixture lets go of its kit before the folder
  // under the kit's files is removed. Swapping these two declarations would turn that round.
  norva::testing::TempDir tmp;
  std::shared_ptr<sdk::NorvaKit> kit_;
};

// The first host() call opens a kit with no stores, and the scoped host then joins it. Each case
// runs against the unscoped host for the missing store's text, and the write operations run again
// against the scoped one for the refusal.
TEST_F(HostWorkspaceTest, StoresSwitchedOffAnswerTheirTextsAndTheScopeRefusesFirst) {
  auto unscoped = host(false, {.catalog = false, .context = false, .index = false});
  auto scoped = host(true);
  // Turning the catalog off also leaves out the local recipe store, which is why publishing and
  // removing answer with the catalog's text.
  ASSERT_EQ(stores().local_recipe_store, nullptr);
  // The call takes the host as a parameter, so the same operation can be run against both hosts.
  struct Case {
    std::function<void(chat::ChatHost&)> call;
    std::string off;     // the answer of a kit without the store
    std::string scoped;  // the answer in a scoped conversation ("" when the scope lets it pass)
  };
  const std::string catalog_off = "catalog is disabled";
  const std::string index_off = "notebook index disabled on this host";
  const std::vector<Case> cases = {
      {[](chat::ChatHost& h) {
         h.service<catalog::RecipeStoreHost>().host_publish_recipe("{}", "cu-1", "auto", "income",
                                                                   {});
       },
       catalog_off, "Publishing a recipe"},
      {[](chat::ChatHost& h) {
         h.service<catalog::RecipeStoreHost>().host_remove_recipe("income", "auto", "cu-1", true,
                                                                  {});
       },
       catalog_off, "Removing a recipe"},
      {[](chat::ChatHost& h) {
         h.service<notebooks::FolderHost>().host_create_notebook_folder("Q3", {});
       },
       index_off, "Creating a notebook folder"},
      {[](chat::ChatHost& h) {
         h.service<notebooks::FolderHost>().host_change_notebook_folders("f", {"A"}, {});
       },
       index_off, "Changing notebook folders"},
      {[](chat::ChatHost& h) {
         h.service<notebooks::FolderHost>().host_remove_from_notebook_folder("f", {"A"}, {});
       },
       index_off, "Changing notebook folders"},
      {[](chat::ChatHost& h) { h.service<notebooks::FolderHost>().host_list_notebook_index({}); },
       index_off, ""},
      {[](chat::ChatHost& h) { h.service<catalog::CatalogHost>().host_list_products({}); },
       catalog_off, ""},
      {[](chat::ChatHost& h) { h.service<catalog::CatalogHost>().host_list_recipes({}); },
       catalog_off, ""},
      {[](chat::ChatHost& h) {
         h.service<catalog::CatalogHost>().host_get_recipe("income", std::nullopt, {});
       },
       catalog_off, ""},
      {[](chat::ChatHost& h) { h.service<context_data::ContextHost>().host_context_roles({}); },
       "context store is disabled", ""},
      {[](chat::ChatHost& h) {
         // The same missing store gives a longer text here than for the roles above, so the two
         // texts are not interchangeable.
         h.service<context_data::ContextHost>().host_query_context("SELECT 1", {}, 10, {});
       },
       "no context store on this host \u2014 context data is imported in the app, so a headless "
       "run has none unless one is configured",
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { c.call(*unscoped); }), c.off);
    // The scoped host shares the kit without stores: its refusal comes before that is noticed.
    if (!c.scoped.empty()) {
      // The table holds only the start of the sentence. For the first case the full text is
      // "Publishing a recipe is not available in this conversation."
      EXPECT_EQ(failure([&] { c.call(*scoped); }),
                c.scoped + " is not available in this conversation.");
    }
  }
  // These two context reads differ from the calls above: without a store they answer nothing found
  // and an empty list instead of throwing.
  EXPECT_EQ(unscoped->service<context_data::ContextHost>().host_read_context_blob("rates", {}),
            std::nullopt);
  EXPECT_TRUE(unscoped->service<context_data::ContextHost>().host_list_context_sources({}).empty());
}

// The listing starts with four fixed roles in a fixed order, each with the name of the source that
// holds it, if there is one. Roles found only in stored sources follow.
TEST_F(HostWorkspaceTest, ContextRolesAreTheBuiltInOnesThenStoredRolesInNormalForm) {
  auto h = host(false);
  using Offers = std::vector<context_data::ContextRoleOffer>;
  // With no sources imported the built-in roles are still offered, each without a holder.
  const Offers built_in = {{"loan-new-report", std::nullopt},
                           {"loan-renewal-report", std::nullopt},
                           {"core-customer-file", std::nullopt},
                           {"core-deposit-file", std::nullopt}};
  EXPECT_EQ(h->service<context_data::ContextHost>().host_context_roles({}), built_in);

  // Each row covers one rule. Row 3 holds a built-in role. Rows 4 and 1 add new roles, listed by
  // source name and not by id. Row 2 is left out because "Refi Rates" differs from its normal form
  // refi-rates, and row 6 because of its leading space. Row 5 has no role at all.
  stores().context_store->with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO context_sources (id, name, type, file_name, key_columns, column_names, role,"
        " imported_at, updated_at) VALUES"
        " ('1', 'd-zeta', 'csv', 'z.csv', '[]', '[]', 'zeta-rates', 't', 't'),"
        " ('2', 'c-refi', 'csv', 'r.csv', '[]', '[]', 'Refi Rates', 't', 't'),"
        " ('3', 'b-new', 'csv', 'n.csv', '[]', '[]', 'loan-new-report', 't', 't'),"
        " ('4', 'a-auto', 'csv', 'a.csv', '[]', '[]', 'auto-rates', 't', 't'),"
        " ('5', 'e-none', 'blob', 'e.pdf', '[]', '[]', NULL, 't', 't'),"
        " ('6', 'f-spaced', 'csv', 's.csv', '[]', '[]', ' auto-rates', 't', 't');");
  });
  Offers expected = built_in;
  // A source with a built-in role fills in the holder of the entry already there and adds no
  // second entry for loan-new-report.
  expected[0].holder = "b-new";
  expected.push_back({"auto-rates", "a-auto"});  // sources in name order
  expected.push_back({"zeta-rates", "d-zeta"});
  EXPECT_EQ(h->service<context_data::ContextHost>().host_context_roles({}), expected);
}

// Separators at either end vanish and a run of them in the middle becomes one hyphen, so
// "--a__b--" gives a-b. Text without a letter or digit has no normal form.
TEST(ContextRoleNormalForm, RunsOfLettersAndDigitsLowerCasedAndJoined) {
  // The limit is 64 characters, counted on the joined form: 64 pass, 65 do not, and "a-" in front
  // of 64 makes 66. A longer text is turned down, not cut short.
  const std::string sixty_four(64, 'a');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"loan-new-report", "loan-new-report"},
      {"Refi Rates", "refi-rates"},
      {"--a__b--", "a-b"},
      {"caf\u00e9 2", "caf-2"},  // a non-ASCII letter separates runs
      {"", std::nullopt},
      {" - ", std::nullopt},
      {sixty_four, sixty_four},
      {sixty_four + "a", std::nullopt},
      {"a-" + sixty_four, std::nullopt},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(context::normalize_context_role(text), form);
}

// A slot is the institution, product and recipe key together. The steps build on each other: two
// slots share the key income, one is deactivated, the other is deleted, and the return values
// count the rows changed.
TEST_F(HostWorkspaceTest, LocalRecipesArePublishedAndRemovedBySlot) {
  auto h = host(false);
  // The same key goes into the auto and heloc slots on purpose, since the ambiguity further down
  // needs two matches.
  h->service<catalog::RecipeStoreHost>().host_publish_recipe("{}", "cu-1", "auto", "income", {});
  h->service<catalog::RecipeStoreHost>().host_publish_recipe("{}", "cu-1", "heloc", "income", {});
  // An array is valid JSON but not a bundle. The recipe already in this slot stays, as the later
  // removal still finds it.
  EXPECT_EQ(failure([&] {
              h->service<catalog::RecipeStoreHost>().host_publish_recipe("[]", "cu-1", "auto",
                                                                         "income", {});
            }),
            "workflow run failed: recipe bundle must be a JSON object");
  // A script bundle goes through the Dalvo reach check.
  EXPECT_EQ(failure([&] {
              // Inside the raw string the \n is a JSON escape, so the script has two lines once
              // parsed. The bare norva stands on the second, which is the line the message names.
              h->service<catalog::RecipeStoreHost>().host_publish_recipe(
                  R"({"mode":"starlark","script":"DALVO = 1\nn = norva"})", "cu-1", "auto",
                  "income", {});
            }),
            "workflow run failed: this script declares DALVO = 1, so it declares exactly what it "
            "reaches:\nline 2: `norva` is used as a value here, which could reach anything; call "
            "norva.<namespace> directly");

  // With neither institution nor product given, income matches both slots, and the call refuses
  // instead of picking one or removing both.
  EXPECT_EQ(failure([&] {
              h->service<catalog::RecipeStoreHost>().host_remove_recipe("income", std::nullopt,
                                                                        std::nullopt, false, {});
            }),
            "workflow run failed: recipe key \"income\" is ambiguous across slots \u2014 pass "
            "institution_id/product_key");
  // An unknown key fails with the bare text, without the "workflow run failed" prefix that the
  // ambiguous key gets.
  EXPECT_EQ(failure([&] {
              h->service<catalog::RecipeStoreHost>().host_remove_recipe("salary", std::nullopt,
                                                                        std::nullopt, false, {});
            }),
            "recipe \"salary\" not found in catalog");
  // Deactivating keeps the row: a second call finds the slot with nothing left to change.
  EXPECT_EQ(h->service<catalog::RecipeStoreHost>().host_remove_recipe("income", "auto",
                                                                      std::nullopt, false, {}),
            1u);
  // Naming the institution reaches the same slot that the product alone picked out before. The row
  // still exists but is already inactive, so the answer is 0 and not an error.
  EXPECT_EQ(h->service<catalog::RecipeStoreHost>().host_remove_recipe("income", "auto", "cu-1",
                                                                      false, {}),
            0u);
  // Passing true deletes the row instead of deactivating it. That is why repeating this call fails
  // with "not found", where repeating the deactivation answered 0.
  EXPECT_EQ(h->service<catalog::RecipeStoreHost>().host_remove_recipe("income", "heloc",
                                                                      std::nullopt, true, {}),
            1u);
  EXPECT_EQ(failure([&] {
              h->service<catalog::RecipeStoreHost>().host_remove_recipe("income", "heloc",
                                                                        std::nullopt, true, {});
            }),
            "recipe \"income\" not found in catalog");
}

// Both hosts work on one index. The unscoped host makes all the changes, and the scoped one only
// shows how the same folders look from a conversation limited to A and B.
TEST_F(HostWorkspaceTest, FoldersAreCreatedFilledAndListedUnderTheScope) {
  auto h = host(false);
  auto scoped = host(true);
  EXPECT_TRUE(h->service<notebooks::FolderHost>().host_list_notebook_index({}).empty());

  const notebooks::FolderListing first =
      h->service<notebooks::FolderHost>().host_create_notebook_folder("Q3", {});
  const notebooks::FolderListing second =
      h->service<notebooks::FolderHost>().host_create_notebook_folder("Q3", {});
  // A folder is known by its id, not its name, so a second Q3 is a folder of its own and takes the
  // next sort position.
  EXPECT_NE(first.folder.id, second.folder.id);
  EXPECT_EQ(first.folder.name, "Q3");
  EXPECT_EQ(first.folder.parent_id, std::nullopt);
  EXPECT_EQ(first.folder.sort_order, 0);
  EXPECT_EQ(second.folder.sort_order, 1);
  EXPECT_TRUE(first.notebook_ids.empty());
  const notebooks::FolderListing third =
      h->service<notebooks::FolderHost>().host_create_notebook_folder("Other", {});

  // C goes into two folders, so that taking it out of one can later be seen to leave the other
  // alone.
  h->service<notebooks::FolderHost>().host_change_notebook_folders(first.folder.id, {"A", "C"}, {});
  h->service<notebooks::FolderHost>().host_change_notebook_folders(third.folder.id, {"C"}, {});
  // Filing a notebook again keeps the time it was first filed.
  sqlite::Connection::open(stores().notebook_index->path().string())
      .execute("UPDATE notebook_folder_items SET added_at = '2020-01-01T00:00:00.000Z'");
  // The call adds to what the folder holds and does not replace it: C is missing from this list
  // but stays. A was filed before and keeps its time, while D is new.
  h->service<notebooks::FolderHost>().host_change_notebook_folders(first.folder.id, {"A", "D"}, {});
  std::vector<std::string> added;
  for (const auto& item : stores().notebook_index->select_folder_items(first.folder.id)) {
    // Only the year is kept, so A reads A@2020 and the check does not depend on the exact moment
    // of the run.
    added.push_back(item.notebook_id + "@" + item.added_at.substr(0, 4));
  }
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0], "A@2020");
  EXPECT_EQ(added[1], "C@2020");
  EXPECT_EQ(added[2].substr(0, 2), "D@");
  // D was filed after the times were overwritten, so it carries the current time and not the
  // planted year.
  EXPECT_NE(added[2], "D@2020");

  // Writes each folder as its name and its notebooks in brackets, with a space after each id and
  // each folder. An empty Q3 reads "Q3[] ", and the expected texts need those trailing spaces.
  auto listed = [](const std::vector<notebooks::FolderListing>& listings) {
    std::string out;
    for (const auto& l : listings) {
      out += l.folder.name + "[";
      for (const auto& id : l.notebook_ids) out += id + " ";
      out += "] ";
    }
    return out;
  };
  // By sort order: the empty folder shows without a scope and not with one; only A is visible
  // in the scoped conversation.
  EXPECT_EQ(listed(h->service<notebooks::FolderHost>().host_list_notebook_index({})),
            "Q3[A C D ] Q3[] Other[C ] ");
  // C and D fall outside the scope, so the first folder keeps A alone. Other held only C and
  // disappears along with the empty folder.
  EXPECT_EQ(listed(scoped->service<notebooks::FolderHost>().host_list_notebook_index({})),
            "Q3[A ] ");

  // Taking out notebooks that are not in the folder changes nothing.
  h->service<notebooks::FolderHost>().host_remove_from_notebook_folder(first.folder.id, {"C", "X"},
                                                                       {});
  // A is in the first folder but not in this one, so the removal must not reach across folders.
  h->service<notebooks::FolderHost>().host_remove_from_notebook_folder(second.folder.id, {"A"}, {});
  EXPECT_EQ(listed(h->service<notebooks::FolderHost>().host_list_notebook_index({})),
            "Q3[A D ] Q3[] Other[C ] ");
}

// Dropping a table under an open kit makes the next query fail inside SQLite with a predictable
// message. What differs between the cases is the prefix put in front of it on the way out.
TEST_F(HostWorkspaceTest, StoreFailuresReachTheEngineAsHostErrorsWithTheirTexts) {
  auto h = host(false);
  // The local store must be open, since its recipes table is about to be dropped and the removal
  // case reads from it.
  ASSERT_NE(stores().local_recipe_store, nullptr);
  run_sql(*stores().catalog, "DROP TABLE products;");
  run_sql(*stores().local_recipe_store, "DROP TABLE recipes;");
  stores().context_store->with_connection(
      [](sqlite::Connection& db) { db.execute_batch("DROP TABLE context_sources;"); });
  // The index is changed through a second connection to the same file. The schema lives in the
  // file, so the kit's own connection meets the missing table at its next query.
  sqlite::Connection::open(stores().notebook_index->path().string())
      .execute_batch("DROP TABLE notebook_folders;");
  const struct {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      // A catalog store error inside the kit's catalog error...
      {[&] { h->service<catalog::CatalogHost>().host_list_products({}); },
       "catalog error: storage error: no such table: products"},
      // ...but with its own text when a recipe is removed.
      {[&] {
         // The catalog's own recipes table is still in place, so this error can only come from the
         // local recipe store, which is where removal works.
         h->service<catalog::RecipeStoreHost>().host_remove_recipe("income", "auto", "cu-1", false,
                                                                   {});
       },
       "storage error: no such table: recipes"},
      {[&] { h->service<context_data::ContextHost>().host_context_roles({}); },
       "context store error: storage error: no such table: context_sources"},
      {[&] { h->service<notebooks::FolderHost>().host_create_notebook_folder("Q3", {}); },
       "storage error: no such table: notebook_folders"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.call), c.text);
}

// Fills the catalog and the local store with competing recipes, then checks which one wins in the
// listing and in a lookup by key.
TEST_F(HostWorkspaceTest, ProductsAndTheMergedRecipeListing) {
  auto h = host(false);
  // Boat is inactive and must not be listed. The other two are inserted with heloc first, so the
  // expected order shows that the listing sorts them.
  run_sql(*stores().catalog,
          "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
          " ('p1', 'heloc', 'Home equity', 1, 't'), ('p2', 'boat', 'Boat', 0, 't'),"
          " ('p3', 'auto', 'Auto', 1, 't');" +
              recipe_row("hq-any", "*ALL", "*ALL", "income") +
              recipe_row("hq-cu", "cu-1", "*ALL", "income", "2.0.0") +
              recipe_row("hq-cu-auto", "cu-1", "auto", "assets"));
  // This recipe has the widest slot and a lower version than the catalog's assets recipe, so it
  // can win only by being local.
  run_sql(*stores().local_recipe_store, recipe_row("local-any", "*ALL", "*ALL", "assets", "0.1"));

  std::vector<std::string> products;
  for (const auto& p : h->service<catalog::CatalogHost>().host_list_products({}))
    products.push_back(p.key + "=" + p.label);
  EXPECT_EQ(products, (std::vector<std::string>{"auto=Auto", "heloc=Home equity"}));

  // One per key: a local recipe beats a more specific catalog one; within the catalog the
  // institution's recipe beats the one for every institution.
  const std::vector<json::Value> recipes = h->service<catalog::CatalogHost>().host_list_recipes({});
  // Four stored recipes share two keys, and each key yields one entry: assets first, then income.
  ASSERT_EQ(recipes.size(), 2u);
  EXPECT_EQ(json::value_to_json(recipes[0]),
            R"({"institutionId":"*ALL","name":"N-assets","productKey":"*ALL",)"
            R"("recipeKey":"assets","version":"0.1"})");
  // Both income recipes come from the catalog, so the slot decides: hq-cu for cu-1 beats hq-any
  // for every institution.
  EXPECT_EQ(json::value_to_json(recipes[1]),
            R"({"institutionId":"cu-1","name":"N-income","productKey":"*ALL",)"
            R"("recipeKey":"income","version":"2.0.0"})");

  // Without a version the lookup prefers the local recipe just as the listing does, and the entry
  // says where it came from.
  const auto entry = h->service<catalog::CatalogHost>().host_get_recipe("assets", std::nullopt, {});
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(json::value_to_json(*entry->find("source")), R"("local")");
  // Asking for a version passes over the recipe the listing prefers: hq-cu is at 2.0.0, so 1.0.0
  // finds hq-any.
  const auto versioned = h->service<catalog::CatalogHost>().host_get_recipe("income", "1.0.0", {});
  ASSERT_TRUE(versioned.has_value());
  EXPECT_EQ(json::value_to_json(*versioned->find("recipeId")), R"("hq-any")");
  // An unknown version of a known key and an unknown key both answer nothing, not an error.
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_get_recipe("income", "9", {}), std::nullopt);
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_get_recipe("salary", std::nullopt, {}),
            std::nullopt);
}

// Losing the local store must not take the catalog's recipes with it. Listing goes on from the
// catalog alone, while publishing has nowhere to write.
TEST_F(HostWorkspaceTest, WithoutALocalRecipeStoreTheCatalogStillLists) {
  // A folder where the local recipe store's file would be: the kit opens without that store.
  const std::filesystem::path app = tmp.path() / "app";
  // This must come before host(), because the kit opens its stores there. SQLite cannot open a
  // directory as a database file, so the store is left out. The path has to agree with the config
  // folder that host() sets.
  std::filesystem::create_directories(catalog::local_recipe_store_path(app / "catalog.norvadb"));
  auto h = host(false);
  ASSERT_EQ(stores().local_recipe_store, nullptr);
  run_sql(*stores().catalog, recipe_row("hq-any", "*ALL", "*ALL", "income"));
  const std::vector<json::Value> recipes = h->service<catalog::CatalogHost>().host_list_recipes({});
  ASSERT_EQ(recipes.size(), 1u);
  EXPECT_EQ(json::value_to_json(*recipes[0].find("recipeKey")), R"("income")");
  // Publishing writes to the local store, so it answers the "disabled" text although the catalog
  // itself is open and was just written to.
  EXPECT_EQ(failure([&] {
              h->service<catalog::RecipeStoreHost>().host_publish_recipe("{}", "cu-1", "auto",
                                                                         "income", {});
            }),
            "catalog is disabled");
}

// The order matters here: the scope is checked first and the run id drawn second. The fixed
// failure of the random source makes that order visible.
TEST_F(HostWorkspaceTest, ARunOutsideTheScopeIsRefusedBeforeItsRunIdIsMade) {
  platform::ManualEnv env;
  const ConversationScope scope{"A", {"B"}};
  // The next draw of randomness fails: a refused request must not get as far as drawing.
  env.fail_random(1);
  // Had the id been drawn first, a PlatformError would have come out, which failure() does not
  // catch.
  EXPECT_EQ(failure([&] {
              make_recipe_run_request(&scope, "C", "income", std::nullopt, std::nullopt,
                                      std::nullopt, env);
            }),
            "Notebook \"C\" is not available in this conversation.");
  // B is in the scope, so this request gets as far as the draw and uses up the failure set above.
  // The requests after it can draw again.
  EXPECT_THROW(
      make_recipe_run_request(&scope, "B", "income", std::nullopt, std::nullopt, std::nullopt, env),
      platform::PlatformError);

  const RecipeRunRequest one =
      make_recipe_run_request(&scope, "A", "income", "cu-1", "auto", std::nullopt, env);
  // A null scope sets no limit on the notebook. This request also leaves out the institution and
  // product and carries parameters, the opposite of the one before.
  const RecipeRunRequest two = make_recipe_run_request(nullptr, "A", "income", std::nullopt,
                                                       std::nullopt, json::Value(7), env);
  EXPECT_NE(one.run_id, two.run_id);
  // The id has the text form of a version 4 UUID: 36 characters with the version digit at index
  // 14, after 8 digits, a hyphen, 4 digits and a hyphen.
  EXPECT_EQ(one.run_id.size(), 36u);
  EXPECT_EQ(one.run_id[14], '4');
  EXPECT_EQ(one.institution_id, "cu-1");
  EXPECT_EQ(one.product_key, "auto");
  // Parameters that were not given stay absent and do not turn into a JSON null.
  EXPECT_EQ(one.params, std::nullopt);
  EXPECT_EQ(two.params, json::Value(7));

  auto h = host(true);
  // The same refusal must come through the host's own service, here with the scope the host was
  // made with.
  EXPECT_EQ(failure([&] {
              h->service<recipe_check::RecipeRunHost>().host_run_recipe(
                  "C", "income", std::nullopt, std::nullopt, json::Value(), {});
            }),
            "Notebook \"C\" is not available in this conversation.");
  EXPECT_EQ(failure([&] {
              h->service<recipe_check::RecipeRunHost>().host_run_recipe_with_values(
                  "B", "income", json::Value(), {});
            }),
            "the recipe runner is not built into this addon yet");
}

}  // namespace
}  // namespace norva::chat_host
