// The host's institution, catalog and lending reads on a real workspace (catalog and runtime
// state files), and the recipe settings, user and credential checks behind them.
#include <gtest/gtest.h>

#include <functional>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-credentials/testing/seal.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-loan-application/src/lending_overrides.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_host {
namespace {

using chat::HostError;

// Every kit a test opens lives under that test's own temporary directory. Tests write rows and
// values through the kit and then read them back through a host built on it.
class HostKitReadsTest : public ::testing::Test {
 protected:
  // The parameters say what is enabled while the kit options say what is disabled, hence the
  // negations below. The token matters only to the test that opens provisioned secrets.
  std::shared_ptr<sdk::NorvaKit> open_kit(bool catalog = true, bool runtime_state = true,
                                          std::optional<std::string> norva_token = std::nullopt) {
    sdk::NorvaKitOptions o;
    o.norva_token = std::move(norva_token);
    o.config_dir = (tmp.path() / "app").string();
    o.notebooks_dir = (tmp.path() / "notebooks").string();
    o.disable_catalog = !catalog;
    o.disable_runtime_state = !runtime_state;
    sdk::KitOpenHooks hooks;
    // Both hooks do nothing, so opening a kit prints no operator lines and starts no logging in
    // the test process.
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return sdk::open_norva_kit(o, hooks);
  }
  // The host shares ownership of the kit. A test can keep its own pointer and change stored state
  // after the host is built, and several tests rely on the host seeing such changes.
  std::shared_ptr<KitChatHost> host(std::shared_ptr<sdk::NorvaKit> kit) {
    return std::make_shared<KitChatHost>(std::move(kit), nullptr, nullptr);
  }
  static void catalog_rows(sdk::NorvaKit& kit, std::string_view sql) {
    kit.catalog().file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }
  // This is an upsert, so a second call with the same key replaces the value. Tests use that to
  // move one workspace through several enrolment states.
  static void state_value(sdk::NorvaKit& kit, std::string_view key, std::string_view value) {
    kit.runtime_state().upsert_runtime_state_value(key, value, "2026-01-01T00:00:00.000Z");
  }
  // Only HostError is caught. An exception of another type leaves the helper and fails the test,
  // so each text compared here also proves that the host reported the error as its own type.
  static std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const HostError& e) {
      return e.what();
    }
    return "no failure";
  }
  // The order is kept, so comparing labels also checks how the terms were sorted.
  static std::vector<std::string> labels(const std::vector<catalog::TaxonomyTerm>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms) out.push_back(t.label);
    return out;
  }

  // Kits and hosts are locals of the test bodies, so they are released before this directory
  // object is destroyed.
  norva::testing::TempDir tmp;
};

TEST_F(HostKitReadsTest, TaxonomyOfAScopeIsTheLatestActiveOneWithItsTerms) {
  auto kit = open_kit();
  // Among the document types "off" has the newest date but is inactive, so the choice falls to
  // "new" over "old". The terms of "new" are inserted out of order, with sort_order 2 before 1.
  catalog_rows(*kit,
               "INSERT INTO taxonomies (id, name, scope, active, updated_at) VALUES"
               " ('old', 'A', 'document_type', 1, '2025-01-01'),"
               " ('new', 'B', 'document_type', 1, '2025-06-01'),"
               " ('off', 'C', 'document_type', 0, '2026-01-01'),"
               " ('loan', 'D', 'loan_type', 1, '2025-01-01');"
               "INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases, sort_order, active)"
               " VALUES ('o1', 'old', 'Old', '[]', 0, 1), ('n2', 'new', 'W-2', '[\"w2\"]', 2, 1),"
               " ('n1', 'new', 'Paystub', '[]', 1, 1), ('n3', 'new', 'Retired', '[]', 3, 0),"
               " ('x1', 'off', 'Off', '[]', 0, 1);");
  auto h = host(kit);
  const auto terms = h->service<catalog::CatalogHost>().host_document_types({});
  // The active flag decides between taxonomies but does not filter terms, which is why "Retired"
  // is still listed. The order follows sort_order: 1, 2, 3.
  EXPECT_EQ(labels(terms), (std::vector<std::string>{"Paystub", "W-2", "Retired"}));
  // Aliases come back as the stored JSON text and are not parsed into a list.
  EXPECT_EQ(terms[1].aliases, "[\"w2\"]");
  EXPECT_EQ(terms[1].taxonomy_id, "new");
  EXPECT_TRUE(h->service<catalog::CatalogHost>()
                  .host_taxonomy_terms("loan_type", {})
                  .empty());  // a taxonomy without terms
  // An unknown scope gives an empty list, the same answer as a taxonomy without terms, and is not
  // an error.
  EXPECT_TRUE(h->service<catalog::CatalogHost>().host_taxonomy_terms("no_such_scope", {}).empty());
  EXPECT_TRUE(h->service<catalog::CatalogHost>()
                  .host_taxonomy_terms("Document_type", {})
                  .empty());  // byte equality
}

TEST_F(HostKitReadsTest, ReportTemplateContentIsReadWhateverItsActiveFlag) {
  auto kit = open_kit();
  catalog_rows(*kit,
               "INSERT INTO report_templates (template_id, label, content, active, updated_at)"
               " VALUES ('r1', 'Summary', '# Old summary', 0, 't1');");
  auto h = host(kit);
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_report_template("r1", {}),
            std::optional<std::string>("# Old summary"));
  // An unknown template id gives no value instead of a failure, so a caller can tell it from a
  // disabled catalog.
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_report_template("r2", {}), std::nullopt);
}

TEST_F(HostKitReadsTest, WithoutTheCatalogTheCatalogReadsFail) {
  // Runtime state stays on, so the enrolment can still be read and the missing catalog is the only
  // cause of failure.
  auto kit = open_kit(/*catalog=*/false);
  auto h = host(kit);
  EXPECT_EQ(failure([&] { h->service<catalog::CatalogHost>().host_document_types({}); }),
            "catalog is disabled");
  EXPECT_EQ(failure([&] { h->service<catalog::CatalogHost>().host_report_template("r1", {}); }),
            "catalog is disabled");
  // The institution reads fail only once an institution is known.
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_institution_memory({}), std::nullopt);
  // The same host answered calmly one line earlier. Enrolment is read on each call and comes
  // before the catalog, so storing an institution id is enough to turn the answer into a failure.
  state_value(*kit, "institutionId", "cu1");
  EXPECT_EQ(failure([&] { h->service<catalog::CatalogHost>().host_institution_memory({}); }),
            "catalog is disabled");
  EXPECT_EQ(failure([&] {
              h->service<loan_application::LendingHost>().host_institution_profile("auto", "rates",
                                                                                   {});
            }),
            "catalog is disabled");
}

TEST_F(HostKitReadsTest, InstitutionMemoryFollowsTheEnrolment) {
  auto kit = open_kit();
  // The row with the empty institution id is bait: a lookup that took an empty enrolment for a
  // real id would find it. "cu2" has a row too, but an inactive one.
  catalog_rows(*kit,
               "INSERT INTO institution_memory (institution_id, institution_name, memory_json,"
               " active, updated_at) VALUES ('', 'Nobody', '{\"empty\":1}', 1, 't1'),"
               " ('cu1', 'First CU', '{\"tone\":\"warm\"}', 1, 't1'),"
               " ('cu2', 'Second CU', '{}', 0, 't1');");
  auto h = host(kit);
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_institution_memory({}),
            std::nullopt);  // not enrolled
  // An empty id counts as not enrolled, the same as no stored id.
  state_value(*kit, "institutionId", "");
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_institution_memory({}),
            std::nullopt);  // the row of "" is never read

  state_value(*kit, "institutionId", "cu1");
  auto entry = h->service<catalog::CatalogHost>().host_institution_memory({});
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->institution_id, "cu1");
  EXPECT_EQ(entry->memory_json, std::optional<std::string>("{\"tone\":\"warm\"}"));

  // A deprovisioned workstation keeps reading its memory (only the product profile is hidden).
  state_value(*kit, "deauthorizedAt", "2026-02-01T00:00:00.000Z");
  entry = h->service<catalog::CatalogHost>().host_institution_memory({});
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->memory_json, std::optional<std::string>("{\"tone\":\"warm\"}"));

  // Enrolled in an institution whose memory is inactive: the id without memory.
  state_value(*kit, "deauthorizedAt", "");
  state_value(*kit, "institutionId", "cu2");
  // Three answers must stay apart: no entry when not enrolled, an entry without memory when the
  // row is inactive, and an entry with its JSON text.
  entry = h->service<catalog::CatalogHost>().host_institution_memory({});
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->memory_json, std::nullopt);
}

TEST_F(HostKitReadsTest, InstitutionProfileAnswersOneMemberOfTheActiveConfiguration) {
  auto kit = open_kit();
  // Each product isolates one condition. "auto" is sound, "broken" has JSON cut off in the middle,
  // and "list" holds an array instead of an object. "retired" is an inactive product with an
  // active configuration, and "idle" is an active product with an inactive one.
  catalog_rows(
      *kit,
      "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
      " ('p1', 'auto', 'Auto', 1, 't1'), ('p2', 'broken', 'Broken', 1, 't1'),"
      " ('p3', 'list', 'List', 1, 't1'), ('p4', 'retired', 'Retired', 0, 't1'),"
      " ('p5', 'idle', 'Idle', 1, 't1');"
      "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
      " config, active, updated_at) VALUES ('cu1', 'p1', 'First CU', '{\"rates\":{\"apr\":5.25}}',"
      " 1, 't1'), ('cu1', 'p2', 'First CU', '{\"rates\":', 1, 't1'),"
      " ('cu1', 'p3', 'First CU', '[1,2]', 1, 't1'), ('cu1', 'p4', 'First CU', '{\"rates\":1}', 1,"
      " 't1'), ('cu1', 'p5', 'First CU', '{\"rates\":1}', 0, 't1');");
  auto h = host(kit);
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("auto", "rates", {}),
      std::nullopt);  // not enrolled
  state_value(*kit, "institutionId", "cu1");
  auto rates =
      h->service<loan_application::LendingHost>().host_institution_profile("auto", "rates", {});
  ASSERT_TRUE(rates.has_value());
  // The result is the JSON value under the requested member, not the whole configuration, so the
  // outer "rates" key is gone.
  EXPECT_EQ(json::to_string(*rates), R"({"apr":5.25})");
  // The configuration is found but has no such member, which gives no value and no error.
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("auto", "fees", {}),
      std::nullopt);
  // An array has no named members, so it is treated as a member that is absent, although the text
  // itself parses.
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("list", "rates", {}),
      std::nullopt);
  // An active configuration does not help when its product is inactive. The next check is the
  // reverse, and both must be active for an answer.
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("retired", "rates", {}),
      std::nullopt);
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("idle", "rates", {}),
      std::nullopt);
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("missing", "rates", {}),
      std::nullopt);
  // The expected message is produced by giving the parser the same broken text. The test therefore
  // pins that the host passes the parser's message on unchanged, without fixing its wording.
  std::string parser_text;
  try {
    json::parse("{\"rates\":");
  } catch (const std::exception& e) {
    parser_text = e.what();
  }
  EXPECT_EQ(failure([&] {
              h->service<loan_application::LendingHost>().host_institution_profile("broken",
                                                                                   "rates", {});
            }),
            parser_text);

  // An empty mark counts as not deauthorized, so clearing the value brings the profile back.
  state_value(*kit, "deauthorizedAt", "");
  EXPECT_TRUE(h->service<loan_application::LendingHost>()
                  .host_institution_profile("auto", "rates", {})
                  .has_value());
  // The value is no timestamp and still hides the profile, so the text is not read as a date.
  state_value(*kit, "deauthorizedAt", "yes");
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("auto", "rates", {}),
      std::nullopt);
  // This configuration raised a parse error above. Now it gives no value, which shows that the
  // deauthorization check comes before the configuration is parsed.
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("broken", "rates", {}),
      std::nullopt);
}

TEST_F(HostKitReadsTest, WithoutRuntimeStateTheInstitutionReadsAnswerNothing) {
  // The institution id is kept in runtime state. Without that store the reads behave as if not
  // enrolled, while a disabled catalog makes them fail once an institution is known.
  auto h = host(open_kit(/*catalog=*/true, /*runtime_state=*/false));
  EXPECT_EQ(h->service<catalog::CatalogHost>().host_institution_memory({}), std::nullopt);
  EXPECT_EQ(
      h->service<loan_application::LendingHost>().host_institution_profile("auto", "rates", {}),
      std::nullopt);
  // The settings read must not fail either: with no stored grants or flags it falls back to its
  // defaults.
  const recipe_check::RecipeRunSettings settings =
      h->service<recipe_check::WorkstationHost>().recipe_run_settings({});
  EXPECT_TRUE(settings.grants.empty());
  EXPECT_TRUE(settings.differential_corroboration);  // the default mode transcribes pages
  EXPECT_FALSE(settings.corroboration_text);
}

TEST_F(HostKitReadsTest, LendingValuesAreCopiesOfTheKitsOverrides) {
  auto kit = open_kit();
  auto h = host(kit);
  EXPECT_EQ(h->service<loan_application::LendingHost>().host_sample_rate_sheet({}), std::nullopt);
  EXPECT_EQ(h->service<loan_application::LendingHost>().host_posted_los_setup({}), std::nullopt);
  // The setting has two levels. An empty outer value means never set, an outer value with nothing
  // inside means deliberately no provider, and a filled inner value names one. Folding the first
  // two together would lose the operator's choice.
  EXPECT_EQ(h->service<loan_application::LendingHost>().host_los_provider({}),
            loan_application::LosProviderSetting());  // never set
  // This is a reference to the kit's own slot and not a copy, so the writes below reach the host
  // that already exists.
  auto& overrides = kit->slot<loan_application::LendingOverrides>();
  {
    // The fields are written under the slot's mutex. The inner block ends the lock before the host
    // is called again.
    const MutexLock lock(overrides.mutex);
    overrides.sample_rate_sheet = json::parse(R"({"sheet":"sample"})");
    overrides.posted_rate_sheet = json::parse(R"({"sheet":"posted"})");
    overrides.posted_los_setup = json::parse("[1]");
    overrides.sample_los_setup = json::parse("[2]");
    // The inner type must be spelled out. Assigning a plain std::nullopt would clear the outer
    // level and mean "never set" again.
    overrides.los_provider = std::optional<std::string>();  // set to no provider
  }
  EXPECT_EQ(
      json::to_string(*h->service<loan_application::LendingHost>().host_sample_rate_sheet({})),
      R"({"sheet":"sample"})");
  EXPECT_EQ(
      json::to_string(*h->service<loan_application::LendingHost>().host_posted_rate_sheet({})),
      R"({"sheet":"posted"})");
  // All four values differ, so mixing up sample and posted, or rate sheet and setup, would show
  // here.
  EXPECT_EQ(json::to_string(*h->service<loan_application::LendingHost>().host_posted_los_setup({})),
            "[1]");
  EXPECT_EQ(json::to_string(*h->service<loan_application::LendingHost>().host_sample_los_setup({})),
            "[2]");
  const loan_application::LosProviderSetting none_set =
      h->service<loan_application::LendingHost>().host_los_provider({});
  // The check must stop the test when the outer level is empty, because the next line dereferences
  // it.
  ASSERT_TRUE(none_set.has_value());
  EXPECT_EQ(*none_set, std::nullopt);
  {
    const MutexLock lock(overrides.mutex);
    overrides.los_provider = std::optional<std::string>("fineract");
  }
  EXPECT_EQ(h->service<loan_application::LendingHost>().host_los_provider({}),
            loan_application::LosProviderSetting(std::optional<std::string>("fineract")));
}

TEST_F(HostKitReadsTest, RecipeRunSettingsReadGrantsAndFlagsFromTheWorkspace) {
  auto kit = open_kit();
  state_value(
      *kit, "recipeGrants",
      R"(["browser","mutate-sendgrid","connectors.sync1","mutate-","bogus","mutate-sendgrid"])");
  // The payload mode turns differential corroboration off, and with that off the text flag is on.
  // The stored "off" for corroboration_text does not change this, as the expectations below show.
  catalog_rows(*kit,
               "INSERT INTO settings (key, value, updated_at) VALUES"
               " ('segmentation_payload', 'pdf', 't1'), ('corroboration_text', 'off', 't1');");
  const recipe_check::RecipeRunSettings settings =
      host(kit)->service<recipe_check::WorkstationHost>().recipe_run_settings({});
  // Of six stored entries two are plain grants. The repeated mutate entry yields one connector,
  // kept in the other set without its prefix, while "mutate-" with no name and the unknown "bogus"
  // are dropped.
  EXPECT_EQ(settings.grants, (std::set<std::string, std::less<>>{"browser", "connectors.sync1"}));
  EXPECT_EQ(settings.mutate_connectors, (std::set<std::string, std::less<>>{"sendgrid"}));
  EXPECT_FALSE(settings.differential_corroboration);
  EXPECT_TRUE(settings.corroboration_text);

  // The workstation's own value goes before the catalog's.
  state_value(*kit, "segmentation_payload", "text");
  // With "text" stored locally the "pdf" in the catalog no longer counts, so the default mode
  // returns and differential corroboration is on again.
  EXPECT_TRUE(host(kit)
                  ->service<recipe_check::WorkstationHost>()
                  .recipe_run_settings({})
                  .differential_corroboration);
}

TEST(RecipeGrantLists, TheStoredListGivesGrantsAndMutatedConnectors) {
  using Set = std::set<std::string, std::less<>>;
  struct Case {
    // No value means that nothing was stored; the result is then the same as for text that cannot
    // be read as a list.
    std::optional<std::string> stored;
    Set grants;
    Set mutate;
  };
  // A wrong shape empties both sets, but a wrong entry in a proper list is dropped alone. Names
  // after "connectors." may hold lower-case letters, digits, "_" and "-"; an empty name and the
  // capital in "connectors.Sync" are refused. The mutate prefix is matched by case, so "Mutate-c"
  // is lost. Sets also remove the duplicate "mutate-b".
  const Case cases[] = {
      {std::nullopt, {}, {}},
      {"not json", {}, {}},
      {R"({"browser":1})", {}, {}},
      {R"(["browser", 3])", {}, {}},  // not a list of texts: nothing at all
      {R"(["recursion","connectors","connectors.fine_ract-2","connectors.","connectors.Sync"])",
       {"connectors", "connectors.fine_ract-2", "recursion"},
       {}},
      {R"(["mutate-","mutate-b","mutate-a","mutate-b","Mutate-c"])", {}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    const RecipeGrantLists lists = read_recipe_grant_lists(c.stored);
    EXPECT_EQ(lists.grants, c.grants) << c.stored.value_or("(none)");
    EXPECT_EQ(lists.mutate_connectors, c.mutate) << c.stored.value_or("(none)");
  }
}

TEST(CorroborationFlags, DefaultsFollowTheSegmentationModeAndStoredWordsOverrideThem) {
  struct Case {
    // local stands for the workstation's own values and catalog for the shared ones; where both
    // hold a key, local wins.
    SettingMap local;
    SettingMap catalog;
    bool differential;
    bool text;
  };
  // A payload of "pdf" or "thumbnail", or the ladder "extracted", switches differential off by
  // default, and a stored ladder goes before the payload. Stored words are matched by case: "yes"
  // overrides the pdf default, but "TRUE" does not. The text flag is on when differential is off
  // or when its own word is exactly "on", so "false" cannot silence it while differential is off.
  const Case cases[] = {
      {{}, {}, true, false},
      {{{"segmentation_ladder", "transcribed"}}, {}, true, false},
      {{{"segmentation_payload", "pdf"}}, {}, false, true},
      {{{"segmentation_payload", "thumbnail"}}, {}, false, true},
      {{{"segmentation_ladder", "extracted"}}, {}, false, true},
      {{{"segmentation_payload", "pdf"}, {"segmentation_ladder", "transcribed"}}, {}, true, false},
      {{{"differential_corroboration", "TRUE"}, {"segmentation_payload", "pdf"}}, {}, false, true},
      {{{"differential_corroboration", "yes"}, {"segmentation_payload", "pdf"}}, {}, true, false},
      {{{"differential_corroboration", "off"}}, {}, false, true},
      {{{"differential_corroboration", "false"}, {"corroboration_text", "false"}}, {}, false, true},
      {{{"corroboration_text", "on"}}, {}, true, true},
      {{{"corroboration_text", "ON"}}, {}, true, false},
      {{}, {{"segmentation_payload", "pdf"}}, false, true},
      {{{"segmentation_payload", "text"}}, {{"segmentation_payload", "pdf"}}, true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CorroborationFlags flags = read_corroboration_flags(cases[i].local, cases[i].catalog);
    EXPECT_EQ(flags.differential_corroboration, cases[i].differential) << "case " << i;
    EXPECT_EQ(flags.corroboration_text, cases[i].text) << "case " << i;
  }
}

TEST(OsUser, TheAccountAndTheFirstPartOfTheFullName) {
  struct Case {
    std::optional<UserRecord> record;
    // No expected account means that no user at all is returned, not a user with an empty account.
    std::optional<std::string> account;
    std::optional<std::string> display;
  };
  // A blank account or one that is not UTF-8 rejects the whole record, while a bad full name only
  // loses the display name. The full name is cut at the first comma and trimmed, then dropped if
  // it is empty or equals the account. In the last case the account still has its blanks, so it
  // differs from the name and the name is kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {UserRecord{"   ", "Someone"}, std::nullopt, std::nullopt},
      {UserRecord{"bad\xff", "Someone"}, std::nullopt, std::nullopt},
      {UserRecord{"jdoe", std::nullopt}, "jdoe", std::nullopt},
      {UserRecord{"jdoe", "jdoe"}, "jdoe", std::nullopt},
      {UserRecord{"jdoe", "  Jane Doe , Room 4, 555-0100"}, "jdoe", "Jane Doe"},
      {UserRecord{"jdoe", " , Room 4"}, "jdoe", std::nullopt},
      {UserRecord{"jdoe", "Jane\xff"}, "jdoe", std::nullopt},
      {UserRecord{" jdoe ", "jdoe"}, " jdoe ", "jdoe"},  // the account is kept untrimmed
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::optional<recipe_check::OsUser> user = os_user_from(cases[i].record);
    EXPECT_EQ(user.has_value(), cases[i].account.has_value()) << "case " << i;
    // When only one side has a user, the line above has already reported it; skipping here avoids
    // dereferencing an empty value.
    if (!user || !cases[i].account) continue;
    EXPECT_EQ(user->account, *cases[i].account) << "case " << i;
    EXPECT_EQ(user->display_name, cases[i].display) << "case " << i;
  }
}

TEST_F(HostKitReadsTest, TheOperatingSystemUserCanBeSwitchedOff) {
  auto kit = open_kit();
  // The expected value is taken from the account running the test, so it holds on any machine,
  // even one where no usable user record exists.
  const auto expected = os_user_from(effective_user_record());
  const auto user = host(kit)->service<recipe_check::WorkstationHost>().host_os_user({});
  ASSERT_EQ(user.has_value(), expected.has_value());
  if (user) {
    EXPECT_EQ(user->account, expected->account);
  }

  // The second kit is built directly from a copy of the first kit's configuration, with the
  // identity switch as the one changed setting.
  sdk::NorvaKitConfig config = kit->config();
  config.os_identity = false;
  auto quiet =
      std::make_shared<sdk::NorvaKit>(sdk::testing::real_kit_env(), config, tmp.path() / "runs");
  // No user is expected even on a machine where the first half of the test found one.
  EXPECT_EQ(host(quiet)->service<recipe_check::WorkstationHost>().host_os_user({}), std::nullopt);
}

TEST(RequirementProbe, ASealedFailureSilencesTheVaultForTheRestOfTheTurn) {
  // The variable has blanks around it but is not blank itself, so it counts as present.
  platform::MapEnvironment environment{{"DCI_KEY", " key "}};
  // The counter is the real evidence here: the answers alone would not show whether the vault was
  // asked again.
  int vault_reads = 0;
  std::vector<std::string> warnings;
  RequirementProbeParts parts;
  parts.has_policy_details = [] { return true; };
  // Each read throws, so the probe has to catch the error, turn it into a warning and go on to the
  // environment variable.
  parts.read_value = [&](std::string_view) -> std::optional<std::string> {
    ++vault_reads;
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::KeychainUnavailable, "vault locked");
  };
  parts.warn = [&](std::string_view key, std::string_view error) {
    warnings.push_back(std::string(key) + ": " + std::string(error));
  };
  parts.environment = &environment;

  // The caller owns this flag and passes it to every probe of one turn. The first sealed failure
  // sets it, and later probes then skip the vault for sealed fields.
  bool failed = false;
  const chat::CredentialKey sealed{"dci_api_key", "DCI_KEY"};
  EXPECT_TRUE(probe_credential(sealed, failed, parts));  // the variable still counts
  EXPECT_TRUE(failed);
  EXPECT_TRUE(probe_credential(sealed, failed, parts));
  // Two probes made one read, so the second was answered from the variable alone. The single
  // warning checked next shows that the user is not told twice.
  EXPECT_EQ(vault_reads, 1);
  ASSERT_EQ(warnings.size(), 1u);
  // The prefix "dci_api_key: " is 13 characters long. The error text after it is left open.
  EXPECT_EQ(warnings[0].substr(0, 13), "dci_api_key: ");

  // A plain field is still read, and its failure does not set the flag on a fresh turn.
  bool fresh = false;
  // The read fails and the variable is not set, so nothing satisfies the requirement. The flag
  // stays false, since the failure of a plain field says nothing about sealed ones.
  EXPECT_FALSE(probe_credential({"dci_base_url", "UNSET"}, fresh, parts));
  EXPECT_FALSE(fresh);
  EXPECT_EQ(vault_reads, 2);

  // A stored value counts when it is not blank; no key asks the catalog.
  parts.read_value = [](std::string_view) { return std::optional<std::string>("  "); };
  // Two blanks are a stored value but count as none, and there is no variable to fall back on.
  EXPECT_FALSE(probe_credential({"dci_base_url", std::nullopt}, fresh, parts));
  parts.read_value = [](std::string_view) { return std::optional<std::string>("https://x"); };
  EXPECT_TRUE(probe_credential({"dci_base_url", std::nullopt}, fresh, parts));
  parts.has_policy_details = [] { return false; };
  // The variable is still set in the environment, yet the answer is false. With no field key the
  // policy details in the catalog decide, and the variable is not enough.
  EXPECT_FALSE(probe_credential({std::nullopt, "DCI_KEY"}, fresh, parts));
}

TEST_F(HostKitReadsTest, ConnectedValuesAreOnlyConnectedSystemsFields) {
  auto kit = open_kit();
  // The value really is stored, so the refusal below comes from the name and not from a missing
  // value.
  state_value(*kit, "anthropic_api_key", "sk-secret");
  auto h = host(kit);
  // A provider key kept in the runtime state is never handed out.
  EXPECT_EQ(failure([&] {
              h->service<connectors::ConnectorHost>().host_connected_value("anthropic_api_key", {});
            }),
            "anthropic_api_key is not a Connected Systems account");
  // The refusals run before a runtime is attached, so the name is checked before any work is
  // handed to the pool.
  EXPECT_EQ(failure([&] {
              h->service<connectors::ConnectorHost>().host_connected_value("norva.hq_secret", {});
            }),
            "norva.hq_secret is not a Connected Systems account");
  // A field is read on the blocking pool; without a keychain service it has no value.
  dispatch::attach_runtime();
  // This is an EXPECT on purpose of order: an ASSERT that failed would return early and skip the
  // detach below.
  EXPECT_EQ(h->service<connectors::ConnectorHost>().host_connected_value("dci_base_url", {}),
            std::nullopt);
  dispatch::detach_runtime();
}

TEST_F(HostKitReadsTest, FiveNamesOutsideTheTableAreReadAsProvisionedElseAsRuntimeState) {
  auto kit = open_kit(true, true, "tok-1");
  // The blob is sealed with the same token the kit was opened with, and the token id in the seal
  // matches the one in the envelope stored next. Keep these pairs equal when changing the test
  // data.
  const std::string blob = crypto::base64_encode(credentials::testing::seal_v1(
      "tok-1", "tid-5", R"({"calcworks_api_key":"ck-provisioned","crm_token":"t"})"));
  state_value(*kit, "provisioned_secrets_sealed",
              R"({"format":1,"tokenId":"tid-5","blob":")" + blob + R"("})");
  // This key also exists in the sealed blob, with another value, so the test can show which source
  // goes first.
  state_value(*kit, "calcworks_api_key", "ck-state");
  state_value(*kit, "calcworks_base_url", "https://calc.example:8443");
  state_value(*kit, "marketcheck_api_key", "mc-state");
  // This name shares its prefix with accepted ones but is not one of the five.
  state_value(*kit, "calcworks_other", "x");
  auto h = host(kit);
  // The reference belongs to the host h, which must stay alive while it is used.
  auto& connected = h->service<connectors::ConnectorHost>();
  dispatch::attach_runtime();
  // Both sources hold this key and the provisioned value wins. The next two are not in the blob,
  // so runtime state answers for them.
  EXPECT_EQ(connected.host_connected_value("calcworks_api_key", {}), "ck-provisioned");
  EXPECT_EQ(connected.host_connected_value("calcworks_base_url", {}), "https://calc.example:8443");
  EXPECT_EQ(connected.host_connected_value("marketcheck_api_key", {}), "mc-state");
  // An accepted name with no value in either source gives no value. That differs from the refusals
  // below, which are failures.
  EXPECT_EQ(connected.host_connected_value("marketcheck_base_url", {}), std::nullopt);
  EXPECT_EQ(connected.host_connected_value("calcworks_rate_file", {}), std::nullopt);
  dispatch::detach_runtime();
  // Other provisioned secrets and runtime-state values stay refused.
  EXPECT_EQ(failure([&] { connected.host_connected_value("crm_token", {}); }),
            "crm_token is not a Connected Systems account");
  // The value is stored and still refused, so names are matched whole and not by prefix.
  EXPECT_EQ(failure([&] { connected.host_connected_value("calcworks_other", {}); }),
            "calcworks_other is not a Connected Systems account");
  // The requirement probe reads them the same way.
  bool failed = false;
  // A value found in runtime state satisfies the requirement. The next name has none, which makes
  // it unmet but is no read failure, so the flag stays false.
  EXPECT_TRUE(probe_requirement(*kit, {"marketcheck_api_key", std::nullopt}, failed));
  EXPECT_FALSE(probe_requirement(*kit, {"calcworks_rate_file", std::nullopt}, failed));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace norva::chat_host
