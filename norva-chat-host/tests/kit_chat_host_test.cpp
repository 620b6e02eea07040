// The kit's host object on a real workspace: every host interface served, the conversation scope
// rules, the texts of the operations whose service is not part of the addon yet, the time, and the
// lock statistics.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "norva-browser/src/page_host.hpp"
#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-import-zones/src/zone_host.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_host {
namespace {

using chat::ConversationScope;
using chat::HostError;
using chat::HostErrorKind;

constexpr std::string_view kOutOfScopeC = "Notebook \"C\" is not available in this conversation.";

class KitChatHostTest : public ::testing::Test {
 protected:
  std::shared_ptr<sdk::NorvaKit> open_kit(bool catalog = true) {
    sdk::NorvaKitOptions o;
    o.config_dir = (tmp.path() / "app").string();
    o.notebooks_dir = (tmp.path() / "notebooks").string();
    o.disable_catalog = !catalog;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return sdk::open_norva_kit(o, hooks);
  }
  // A host scoped to notebook A with the further notebook B, or an unscoped one.
  std::shared_ptr<KitChatHost> host(bool scoped, bool catalog = true) {
    std::shared_ptr<const ConversationScope> scope;
    if (scoped) scope = std::make_shared<ConversationScope>(ConversationScope{"A", {"B"}});
    return std::make_shared<KitChatHost>(open_kit(catalog), nullptr, scope);
  }
  // The kind and text of the host error that `call` throws.
  static std::pair<HostErrorKind, std::string> failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const HostError& e) {
      return {e.kind(), e.what()};
    }
    return {HostErrorKind::Failed, "no failure"};
  }

  norva::testing::TempDir tmp;
};

// The host serves each interface of its table, made for this host: a second host has its own.
TEST_F(KitChatHostTest, ServesEveryHostInterface) {
  const auto a = host(false);
  const auto b = std::make_shared<KitChatHost>(a->kit(), nullptr, nullptr);
  const auto served = [](chat::ChatHost& h) {
    return std::vector<const void*>{
        &h.service<notebooks::DocumentHost>(),       &h.service<notebooks::NotebookListHost>(),
        &h.service<notebooks::FolderHost>(),         &h.service<context_data::ContextHost>(),
        &h.service<import_zones::ZoneHost>(),        &h.service<catalog::CatalogHost>(),
        &h.service<catalog::RecipeStoreHost>(),      &h.service<recipe_check::RecipeRunHost>(),
        &h.service<recipe_check::WorkstationHost>(), &h.service<connectors::ConnectorHost>(),
        &h.service<loan_application::LendingHost>(), &h.service<browser::PageHost>(),
    };
  };
  const std::vector<const void*> of_a = served(*a);
  const std::vector<const void*> of_b = served(*b);
  for (size_t i = 0; i < of_a.size(); ++i) EXPECT_NE(of_a[i], of_b[i]) << i;
}

// Operations that name a notebook, each called with the notebook `nb`.
std::vector<std::pair<std::string, std::function<void(chat::ChatHost&, const std::string&)>>>
notebook_operations() {
  return {
      {"host_find_artifacts",
       [](chat::ChatHost& h, const std::string& nb) { h.host_find_artifacts(nb, {}); }},
      {"host_replace_artifact_content",
       [](chat::ChatHost& h, const std::string& nb) {
         h.host_replace_artifact_content(nb, "art", {}, {}, {});
       }},
      {"host_notebook_sql",
       [](chat::ChatHost& h, const std::string& nb) {
         h.service<notebooks::NotebookListHost>().host_notebook_sql(nb, "SELECT 1", {}, {});
       }},
      {"host_list_file_sheets",
       [](chat::ChatHost& h, const std::string& nb) {
         h.service<context_data::ContextHost>().host_list_file_sheets(nb, "file", json::Value(),
                                                                      {});
       }},
      {"host_run_recipe",
       [](chat::ChatHost& h, const std::string& nb) {
         h.service<recipe_check::RecipeRunHost>().host_run_recipe(nb, "recipe", std::nullopt,
                                                                  std::nullopt, json::Value(), {});
       }},
      {"host_browser_page",
       [](chat::ChatHost& h, const std::string& nb) {
         browser::BrowserPageRequest r;
         r.notebook = nb;
         h.service<browser::PageHost>().host_browser_page(std::move(r), {});
       }},
  };
}

TEST_F(KitChatHostTest, AScopeAdmitsItsOwnAndOtherNotebooksAndRefusesTheRestFirst) {
  auto scoped = host(true);
  auto unscoped = host(false);
  for (const auto& [name, call] : notebook_operations()) {
    // A and B get past the scope to the operation itself; none of the notebooks exists.
    for (const std::string nb : {"A", "B"}) {
      EXPECT_NE(failure([&, &call = call] { call(*scoped, nb); }).first, HostErrorKind::OutOfScope)
          << name << nb;
    }
    EXPECT_EQ(failure([&, &call = call] { call(*scoped, "C"); }),
              std::pair(HostErrorKind::OutOfScope, std::string(kOutOfScopeC)))
        << name;
    EXPECT_NE(failure([&, &call = call] { call(*unscoped, "C"); }).first, HostErrorKind::OutOfScope)
        << name;
  }
  // Byte equality: no trimming, no case folding.
  EXPECT_EQ(failure([&] { scoped->host_find_artifacts("a", {}); }).first,
            HostErrorKind::OutOfScope);
  EXPECT_EQ(failure([&] { scoped->host_find_artifacts("B ", {}); }).first,
            HostErrorKind::OutOfScope);
}

TEST_F(KitChatHostTest, WorkspaceChangesAreRefusedInAScopedConversationWithTheirLabel) {
  const import_zones::ZoneImportRequest zone{"Member files", std::nullopt, std::nullopt,
                                             std::nullopt};
  const std::vector<std::pair<std::string, std::function<void(chat::ChatHost&)>>> cases = {
      {"Importing into the context store",
       [](chat::ChatHost& h) {
         h.service<context_data::ContextHost>().host_import_context_file("A", "file", json::Value(),
                                                                         {});
       }},
      {"Claiming a context role",
       [](chat::ChatHost& h) {
         h.service<context_data::ContextHost>().host_claim_context_role("A", "rates",
                                                                        "loan-new-report", {});
       }},
      {"Publishing a recipe",
       [](chat::ChatHost& h) {
         h.service<catalog::RecipeStoreHost>().host_publish_recipe("{}", "cu-1", "auto", "income",
                                                                   {});
       }},
      {"Removing a recipe",
       [](chat::ChatHost& h) {
         h.service<catalog::RecipeStoreHost>().host_remove_recipe("income", std::nullopt,
                                                                  std::nullopt, false, {});
       }},
      {"Creating a notebook folder",
       [](chat::ChatHost& h) {
         h.service<notebooks::FolderHost>().host_create_notebook_folder("Q3", {});
       }},
      {"Changing notebook folders",
       [](chat::ChatHost& h) {
         h.service<notebooks::FolderHost>().host_change_notebook_folders("f1", {"A"}, {});
       }},
      {"Changing notebook folders",
       [](chat::ChatHost& h) {
         h.service<notebooks::FolderHost>().host_remove_from_notebook_folder("f1", {"A"}, {});
       }},
      {"Import zones",
       [](chat::ChatHost& h) { h.service<import_zones::ZoneHost>().host_list_import_zones({}); }},
      {"Import zones",
       [](chat::ChatHost& h) {
         h.service<import_zones::ZoneHost>().host_preview_zone_folder("Member files", std::nullopt,
                                                                      {});
       }},
      {"Import zones",
       [&zone](chat::ChatHost& h) {
         h.service<import_zones::ZoneHost>().host_plan_zone_import(zone, {});
       }},
      {"Importing into new notebooks",
       [&zone](chat::ChatHost& h) {
         h.service<import_zones::ZoneHost>().host_import_into_notebooks(zone, {});
       }},
  };
  auto scoped = host(true);
  auto unscoped = host(false);
  for (const auto& [label, call] : cases) {
    EXPECT_EQ(
        failure([&, &call = call] { call(*scoped); }),
        std::pair(HostErrorKind::ScopedRefusal, label + " is not available in this conversation."));
    // Without a scope the rule lets the operation go on to its own work.
    EXPECT_NE(failure([&, &call = call] { call(*unscoped); }).first, HostErrorKind::ScopedRefusal)
        << label;
  }
}

TEST_F(KitChatHostTest, PublishingIsRefusedByTheScopeEvenWithoutTheLocalRecipeStore) {
  auto scoped = host(true, /*catalog=*/false);
  ASSERT_EQ(scoped->kit()->stores().local_recipe_store, nullptr);
  EXPECT_EQ(failure([&] {
              scoped->service<catalog::RecipeStoreHost>().host_publish_recipe("{}", "cu-1", "auto",
                                                                              "income", {});
            }),
            std::pair(HostErrorKind::ScopedRefusal,
                      std::string("Publishing a recipe is not available in this conversation.")));
}

TEST_F(KitChatHostTest, UnbuiltOperationsNameTheirServiceAndNeverAnswer) {
  auto h = host(false);
  EXPECT_EQ(
      failure([&] { h->service<browser::PageHost>().host_browser_page({}, {}); }),
      std::pair(HostErrorKind::NotBuilt,
                std::string("the browser sessions service is not built into this addon yet")));
}

TEST_F(KitChatHostTest, TimeAndScopeAnswerAtOnce) {
  auto scoped = host(true);
  EXPECT_TRUE(
      std::regex_match(scoped->host_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << scoped->host_now();
  ASSERT_NE(scoped->host_notebook_scope(), nullptr);
  EXPECT_EQ(scoped->host_notebook_scope()->own_notebook, "A");
  EXPECT_EQ(host(false)->host_notebook_scope(), nullptr);
}

TEST_F(KitChatHostTest, LockStatisticsCountTheKitStateLock) {
  auto kit = open_kit();
  const sdk::LockStats before = lock_stats_snapshot();
  { const sdk::StateGuard guard(kit->state.lock); }
  const sdk::LockStats after = lock_stats_snapshot();
  EXPECT_EQ(after.acquisitions, before.acquisitions + 1);
  EXPECT_EQ(after.contended, before.contended);
  EXPECT_GE(after.wait_max_us, before.wait_max_us);
}

}  // namespace
}  // namespace norva::chat_host
