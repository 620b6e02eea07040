// Agent keys, profiles and model defaults, and the tool set of every agent in the standard
// registry, built over stub tools that declare what the real tools declare.
#include <gtest/gtest.h>

#include <map>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/testing/scripted_host.hpp"

namespace norva::chat {
namespace {

using namespace testing;
using Names = std::vector<std::string>;

// Two kinds of name are in play: the bare profile name ("group-recipe-v2") and the agent key with
// the "profile:" prefix. The checks pin which function takes which, and that passing the wrong
// kind gives nullopt or false instead of being converted.
TEST(AgentProfiles, KeysAndProfileNames) {
  EXPECT_EQ(canonical_agent_key("batch-lane"), "profile:group-recipe-v2");
  EXPECT_EQ(canonical_agent_key("consumer-lending-poc"), "general-assistant");
  // The capital B makes this a different key, since matching is by exact case. Comparing data()
  // shows that the result views the caller's own characters, so that text has to outlive the
  // returned view.
  const std::string_view odd = "Batch-lane";
  EXPECT_EQ(canonical_agent_key(odd).data(), odd.data()) << "other keys come back as the same text";
  // The trailing space is not trimmed, so this is not the alias from the first check and comes
  // back unchanged.
  EXPECT_EQ(canonical_agent_key("batch-lane "), "batch-lane ");

  // An old version resolves to the current one (group-recipe-v1 gives v2), while read-only-sql-v1
  // is itself current and maps to itself.
  EXPECT_EQ(profile_names("group-recipe-v1"), "group-recipe-v2");
  EXPECT_EQ(profile_names("read-only-sql-v1"), "read-only-sql-v1");
  EXPECT_EQ(profile_names("profile:briefing-v2"), std::nullopt);
  EXPECT_EQ(profile_key_for("briefing-v1"), "profile:briefing-v2");
  EXPECT_EQ(profile_key_for("profile:briefing-v2"), std::nullopt);
  // The bare name is refused here, but the recipe author's agent key counts as a group recipe
  // profile even though group_recipe_prompt() has no prompt for it below.
  EXPECT_FALSE(is_group_recipe_profile("group-recipe-v2"));
  EXPECT_TRUE(is_group_recipe_profile("starlark-recipe-authoring"));
  EXPECT_TRUE(is_member_guide_key("member-guide"));
  EXPECT_FALSE(is_member_guide_key("member-guide "));

  // Both versions of a name lead to one prompt, so a caller that still holds the old name gets the
  // current text.
  EXPECT_EQ(profile_prompt("briefing-v1"), profile_prompt("briefing-v2"));
  EXPECT_NE(profile_prompt("briefing-v2"), profile_prompt("read-only-sql-v1"));
  EXPECT_EQ(profile_prompt("nope"), std::nullopt);
  // group_recipe_prompt() is given the prefixed key and profile_prompt() the bare name, here the
  // old one; both must arrive at the same text.
  EXPECT_EQ(group_recipe_prompt("profile:group-recipe-v2"), profile_prompt("group-recipe-v1"));
  EXPECT_EQ(group_recipe_prompt("starlark-recipe-authoring"), std::nullopt);
  EXPECT_FALSE(agent_profile_prompt().empty());
}

// An agent without defaults gives nullopt, and within an entry the provider and the context window
// can each be absent on their own: norva-guide leaves its provider open, general-assistant-crusoe
// its context window.
TEST(AgentProfiles, ModelDefaults) {
  EXPECT_FALSE(agent_model_defaults("general-assistant").has_value());
  const auto guide = agent_model_defaults("norva-guide");
  // ASSERT rather than EXPECT, because the lines after it dereference the optional.
  ASSERT_TRUE(guide.has_value());
  EXPECT_EQ(guide->model, "claude-haiku-4-5-20251001");
  EXPECT_EQ(guide->context_window, 200000u);
  EXPECT_EQ(guide->max_output_tokens, 16384u);
  EXPECT_EQ(guide->provider, std::nullopt);
  EXPECT_EQ(agent_model_defaults("image-studio")->provider, inference::InferenceProviderId::Xai);
  EXPECT_EQ(agent_model_defaults("general-assistant-fallback")->context_window, 500000u);
  const auto crusoe = agent_model_defaults("general-assistant-crusoe");
  EXPECT_EQ(crusoe->context_window, std::nullopt);
  EXPECT_EQ(crusoe->provider, inference::InferenceProviderId::Baseten);
  EXPECT_EQ(crusoe->model, "nvidia/NVIDIA-Nemotron-3.5-Super-VL-120B-A12B");
}

// ---- the standard registry over stub tools ------------------------------------------------------

CredentialSet keys(std::vector<std::pair<std::string, std::string>> entries) {
  CredentialSet set;
  for (auto& [key, env] : entries) {
    // An empty half of a pair becomes nullopt rather than an empty string, so the shorthand in the
    // lists below can leave out either the key or the environment name.
    set.push_back(CredentialKey{key.empty() ? std::nullopt : std::optional(key),
                                env.empty() ? std::nullopt : std::optional(env)});
  }
  return set;
}

// Shared by the sync1_ tools and pin_applications. Both must name identical keys, or a change to
// one would leave the other asking for different credentials.
const CredentialSet kSync1 = keys({{"sync1_username", "SYNC1_USERNAME"},
                                   {"sync1_password", "SYNC1_PASSWORD"},
                                   {"sync1_base_url", "SYNC1_BASE_URL"}});
const CredentialSet kCuAnswers = keys({{"cuanswers_app_key", "CUANSWERS_APP_KEY"},
                                       {"cuanswers_credit_union_id", "CUANSWERS_CREDIT_UNION_ID"}});
const CredentialSet kMemberClose = keys({{"memberclose_client_id", "MEMBERCLOSE_CLIENT_ID"},
                                         {"memberclose_client_secret", "MEMBERCLOSE_CLIENT_SECRET"},
                                         {"memberclose_base_url", "MEMBERCLOSE_BASE_URL"}});
const CredentialSet kLoansPq = keys({{"loanspq_api_user_id", "LOANSPQ_API_USER_ID"},
                                     {"loanspq_api_password", "LOANSPQ_API_PASSWORD"}});

// What each tool declares.
ToolRequirement declared(std::string_view name) {
  auto agents = [](Names list, std::vector<CredentialSet> credentials = {}) {
    return AgentsRequirement{std::move(list), std::move(credentials)};
  };
  auto credentials = [](std::vector<CredentialSet> sets) {
    return CredentialsRequirement{std::move(sets)};
  };
  auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The first matching line decides. A tool limited to certain agents has to list each agent key
  // exactly as the tests pass it to sees().
  if (name == "query_source_notebook")
    return agents({"profile:read-only-sql-v1", "profile:briefing-v2"});
  if (name.starts_with("loan_mod_")) return agents({"commercial-loan-modification"});
  if (name == "set_image_defaults") return agents({"image-studio"});
  if (in({"highlight_ui", "file_support_ticket", "create_cheat_sheet"}))
    return agents({"norva-guide"});
  if (in({"find_notebooks", "organize_notebooks"}))
    return agents({"profile:group-recipe-v2", "library"});
  if (in({"list_notebook_groups", "select_notebook_group", "run_recipe_on_group", "preview_import",
          "import_documents"})) {
    return agents({"profile:group-recipe-v2"});
  }
  if (name == "list_recipes")
    return agents({"profile:group-recipe-v2", "starlark-recipe-authoring"});
  if (in({"list_document_types", "build_starlark_bundle", "run_starlark_bundle", "list_artifacts",
          "read_artifact", "edit_artifact", "publish_recipe", "export_recipe", "unpublish_recipe",
          "delete_recipe"})) {
    return agents({"starlark-recipe-authoring"});
  }
  if (in({"get_application", "update_application", "lookup_rates", "submission_status",
          "show_on_screen"})) {
    return agents({"lending-guide", "member-guide"});
  }
  // The only tools here limited by agent and by credentials at once: a guide agent still loses
  // them when the credentials are absent, which the bare registry below checks.
  if (in({"create_id_check", "get_id_check"})) {
    return agents({"lending-guide", "member-guide"}, {keys({{"incode_api_key", ""},
                                                            {"incode_api_url", ""},
                                                            {"incode_client_id", ""},
                                                            {"incode_flow_id", ""}}),
                                                      keys({{"incode_api_key", ""}})});
  }
  if (in({"get_opening", "select_products", "update_opening", "set_consent"}))
    return agents({"member-guide"});
  if (name.starts_with("sync1_")) return credentials({kSync1});
  if (name.starts_with("cuanswers_")) return credentials({kCuAnswers});
  if (name.starts_with("memberclose_")) return credentials({kMemberClose});
  if (in({"search_loans", "get_loan"})) return credentials({kLoansPq});
  // Names two credential sets. The tests supply either every declared set or none, so they do not
  // show what happens when just one of the two is available.
  if (name == "pin_applications") return credentials({kLoansPq, kSync1});
  if (name == "lookup_vin") return credentials({keys({{"marketcheck_api_key", ""}})});
  if (name == "lookup_customer") return credentials({keys({{"dci_api_key", ""}})});
  if (name == "calculate_payment") return credentials({keys({{"calcworks_api_key", ""}})});
  if (name == "generate_image") return credentials({keys({{"xai_api_key", ""}})});
  if (name == "search_documents") return credentials({keys({{"", ""}})});
  // A name that matches nothing above is declared without any requirement. A new restricted tool
  // therefore needs its own line here, or its stub will not carry the restriction under test.
  return NoRequirement{};
}

// Runs the real default_turn_config() over stubs, so the choice and order of tools come from the
// code under test and only the tools themselves are fake. It starts without credentials; call
// all_credentials() before sees() to test the full sets.
struct StandardRegistry {
  StandardRegistry() {
    // Assigned in the body, not in the initializer list, because the factory appends to `made`,
    // which is declared after `registry` and would not be constructed yet.
    registry =
        default_turn_config([this](std::string_view name, ToolVariant variant) -> ToolHandle {
          // Logs each request with its variant, so a test can tell the guides' version of a tool
          // from the standard one, which has the same name.
          made.push_back(std::string(name) + (variant == ToolVariant::Guides ? " (guides)" : ""));
          auto tool = stub_tool(std::string(name), declared(name));
          // Marks the stubs that a spoken turn must not be offered; the notebook agent test relies
          // on this flag.
          tool->typed_only = name == "import_context_source" || name == "claim_context_role";
          return tool;
        });
  }
  // Gathers the credentials from the tools' own requirements, so a new credential in declared() is
  // available here without a second list to maintain.
  void all_credentials() {
    for (const ToolHandle& tool : tools_of_all()) {
      const ToolRequirement& r = tool->requirements();
      // Stays null for a tool without requirements, which is then skipped. An agents-only tool
      // does yield a pointer, but to an empty list, so it adds nothing.
      const std::vector<CredentialSet>* sets = nullptr;
      if (auto* a = std::get_if<AgentsRequirement>(&r)) sets = &a->credentials;
      if (auto* c = std::get_if<CredentialsRequirement>(&r)) sets = &c->sets;
      if (!sets) continue;
      for (const CredentialSet& set : *sets)
        registry.available_credentials.insert(set.begin(), set.end());
    }
  }
  std::vector<ToolHandle> tools_of_all() const {
    std::vector<ToolHandle> out;
    for (const auto& [name, tool] : registry.tools) out.push_back(tool);
    return out;
  }
  // Keeps the order in which tools_by_name() returns the tools, so comparing the result checks
  // order as well as membership.
  Names sees(std::string_view agent) const {
    Names names;
    for (const ToolHandle& tool : registry.tools_by_name(agent))
      names.push_back(tool->definition().name);
    return names;
  }
  ToolRegistry registry;
  Names made;
};

// Joins the lists in the order given and keeps duplicates, so a name listed in two parts makes the
// expected list too long and the comparison fails.
Names concat(std::initializer_list<Names> parts) {
  Names out;
  for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Works on its own copy, so the shared constants stay intact. A name in `gone` that is not in the
// list is ignored without complaint.
Names without(Names names, const Names& gone) {
  std::erase_if(names, [&](const std::string& n) {
    return std::find(gone.begin(), gone.end(), n) != gone.end();
  });
  return names;
}

const Names kContextStore = {"list_context_sources",  "query_context",
                             "read_context_blob",     "preview_context_import",
                             "import_context_source", "claim_context_role"};
// Leaves out search_documents, which is registered in the middle of these tools and stays visible
// to the read-only SQL profile when this list is removed.
const Names kSourceNotebook = {
    "list_source_notebooks", "select_source_notebook",         "list_documents",
    "read_document",         "list_source_notebook_artifacts", "read_source_notebook_artifact"};
const Names kCredentialTools = {"lookup_vin",
                                "lookup_customer",
                                "search_loans",
                                "get_loan",
                                "calculate_payment",
                                "sync1_search_applications",
                                "sync1_get_application",
                                "sync1_get_decision",
                                "sync1_get_funding_requirements",
                                "sync1_get_credit",
                                "sync1_get_files",
                                "sync1_get_crosssells",
                                "sync1_send_comment",
                                "cuanswers_get_member",
                                "cuanswers_search_members",
                                "cuanswers_list_accounts",
                                "cuanswers_get_account_activity",
                                "cuanswers_get_loan_options",
                                "cuanswers_get_member_details",
                                "memberclose_products",
                                "memberclose_find_orders",
                                "memberclose_get_order",
                                "memberclose_place_order",
                                "memberclose_send_message",
                                "memberclose_upload_documents",
                                "memberclose_raise_dispute",
                                "memberclose_download_document",
                                "pin_applications",
                                "generate_image"};
// Must stay below kContextStore: namespace-scope objects in one file are initialized in order of
// definition, so placed higher it would copy a list not yet built. It holds 5 + 6 + 7 = 18 names.
const Names kOpenTools = concat(
    {{"list_sheets", "read_sheet", "render_pdf", "render_svg", "analyze_credit_report"},
     kContextStore,
     {"list_source_notebooks", "select_source_notebook", "list_documents", "read_document",
      "search_documents", "list_source_notebook_artifacts", "read_source_notebook_artifact"}});

// Compares whole lists, so an extra tool, a missing one or a changed registration order fails for
// the agent concerned.
TEST(AgentToolSets, EveryAgentSeesItsToolsInRegistrationOrder) {
  StandardRegistry s;
  s.all_credentials();
  // 18 open tools and 29 credential tools make 47, the base from which several of the lists below
  // are derived.
  const Names general = concat({kOpenTools, kCredentialTools});
  const Names guide = {"render_pdf",         "lookup_vin",   "calculate_payment", "get_application",
                       "update_application", "lookup_rates", "submission_status", "show_on_screen",
                       "create_id_check",    "get_id_check"};
  const std::map<std::string, Names> expected = {
      {"notebook-agent", {"list_documents", "read_document"}},
      {"norva-guide", {"highlight_ui", "file_support_ticket", "create_cheat_sheet"}},
      {"image-studio", {"generate_image", "set_image_defaults"}},
      {"starlark-recipe-authoring",
       concat({kContextStore,
               {"list_source_notebooks", "select_source_notebook", "list_documents",
                "read_document", "list_recipes", "list_document_types", "build_starlark_bundle",
                "run_starlark_bundle", "list_artifacts", "read_artifact", "edit_artifact",
                "publish_recipe", "export_recipe", "unpublish_recipe", "delete_recipe"}})},
      {"profile:group-recipe-v2",
       {"find_notebooks", "organize_notebooks", "list_notebook_groups", "select_notebook_group",
        "list_recipes", "run_recipe_on_group", "preview_import", "import_documents"}},
      {"lending-guide", guide},
      {"member-guide",
       concat({guide, {"get_opening", "select_products", "update_opening", "set_consent"}})},
      {"general-assistant", general},
      {"notebook-qa", general},
      {"library", concat({general, {"find_notebooks", "organize_notebooks"}})},
      {"commercial-loan-modification",
       [&] {
         // The four loan_mod_ tools are registered just before the memberclose_ ones. With 18 open
         // tools and 19 credential tools ahead of them, they take indexes 37 to 40, and the list
         // grows from 47 to 51.
         Names n = general;
         const auto at = std::find(n.begin(), n.end(), "memberclose_products");
         n.insert(at, {"loan_mod_lookup", "loan_mod_form", "loan_mod_submit", "loan_mod_godocs"});
         return n;
       }()},
      {"profile:read-only-sql-v1",
       [&] {
         // The six notebook tools go first and the position is looked up afterwards in the
         // shortened list: lookup_vin moves from index 18 to 12, and query_source_notebook is
         // inserted there.
         Names n = without(general, kSourceNotebook);
         n.insert(std::find(n.begin(), n.end(), "lookup_vin"), "query_source_notebook");
         return n;
       }()},
  };
  for (const auto& [agent, names] : expected) EXPECT_EQ(s.sees(agent), names) << agent;

  // Without credentials, every tool that needs one is gone, but the guides keep calculate_payment.
  StandardRegistry bare;
  EXPECT_EQ(bare.sees("general-assistant"), without(kOpenTools, {"search_documents"}));
  // declared() sees only the name and gives both variants of calculate_payment the same credential
  // requirement, so its survival here comes from how the registry is set up for the guides. Seven
  // of the ten guide tools remain.
  EXPECT_EQ(bare.sees("lending-guide"),
            without(guide, {"lookup_vin", "create_id_check", "get_id_check"}));

  // The guides' calculate_payment replaces the standard one and keeps its place.
  EXPECT_EQ(std::count(s.made.begin(), s.made.end(), "calculate_payment (guides)"), 1);
  // The 74 are the 47 general tools, 4 loan_mod_, 1 SQL, 1 image, 3 norva-guide, 2 library, 5
  // group, list_recipes and 10 recipe author tools. The replaced calculate_payment is not counted
  // again.
  EXPECT_EQ(s.registry.order.size(), 85u);  // 74 standard tools and 11 more of the guides
}

// Needs no all_credentials() call, since neither of the two tools requires a credential.
TEST(AgentToolSets, TheNotebookAgentIsOfferedExactlyItsTwoDocumentTools) {
  StandardRegistry s;
  const auto defs = s.registry.tool_definitions("notebook-agent", false);
  // Stops the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].name, "list_documents");
  EXPECT_EQ(defs[1].name, "read_document");
  // A spoken turn of the recipe author is not offered the typed-chat-only context tools.
  const auto spoken = s.registry.tool_definitions("starlark-recipe-authoring", false);
  // The same agent does see this tool through sees(), so its absence here comes from the
  // typed_only flag and not from the agent's tool set.
  EXPECT_TRUE(std::none_of(spoken.begin(), spoken.end(),
                           [](const auto& d) { return d.name == "claim_context_role"; }));
}

// A factory returns a null handle for a tool the program does not have. The registry must skip it
// entirely, leaving no name behind in `order`.
TEST(AgentToolSets, ToolsThisProgramLacksAreLeftOut) {
  const ToolRegistry registry =
      default_turn_config([](std::string_view name, ToolVariant) -> ToolHandle {
        return name == "render_pdf" ? stub_tool("render_pdf") : nullptr;
      });
  EXPECT_EQ(registry.order, Names{"render_pdf"});
}

}  // namespace
}  // namespace norva::chat
