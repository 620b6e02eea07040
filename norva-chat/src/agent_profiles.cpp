/*
 * Turns agent keys and profile names into their current spellings, model defaults and prompt
 * texts, and fills a tool registry with tools and per-agent grants. Two forms of name run through
 * it: bare profile names such as "briefing-v1", which profile_names brings up to date, and agent
 * keys, which carry a "profile:" prefix when they stand for a profile. The lookups compare exact
 * text against constants and keep no state. agent_tools builds a registry from the name arrays,
 * and skill_toolsets adds the guides' share to a registry the caller already has; both ask the
 * ToolMaker for the tools by name.
 */
#include "norva-chat/src/agent_profiles.hpp"

#include <array>

namespace norva::chat {

namespace {

using inference::InferenceProviderId;

// Adjacent literals are joined as they stand, so each piece but the last must end in its own
// space. No profile name leads to this text: agent_profile_prompt hands it out, and profile_prompt
// never does.
constexpr std::string_view kContextAssistantPrompt =
    "You help staff work with the institution's context data: the imported tables, their versions "
    "and their roles. Look sources up before you answer, quote the figures you used, and ask "
    "before "
    "importing or replacing anything.";
constexpr std::string_view kReadOnlySqlPrompt =
    "You answer questions from the notebook's data with read-only queries. Inspect the tables "
    "first, query only what the question needs, and show the figures your answer rests on. You "
    "never change data.";
constexpr std::string_view kGroupRecipePrompt =
    "You run recipes over groups of notebooks. Find and select the notebooks first, confirm the "
    "group with the user, then run the recipe and report what each notebook produced and what "
    "failed.";
constexpr std::string_view kBriefingPrompt =
    "You prepare briefings from the notebook's documents and artifacts. Read the sources before "
    "you "
    "write, keep to what they say, and name the document behind every figure.";

// The six tools that read source notebooks, and the six of the context store.
constexpr std::array<std::string_view, 6> kSourceNotebookTools = {
    "list_source_notebooks", "select_source_notebook",         "list_documents",
    "read_document",         "list_source_notebook_artifacts", "read_source_notebook_artifact"};
// These names also stand in kFirstTools, which is where the tools get created; this array only
// drives the profile entries of "starlark-recipe-authoring". A name added here alone would be
// listed for that agent without agent_tools inserting it.
constexpr std::array<std::string_view, 6> kContextStoreTools = {
    "list_context_sources",   "query_context",         "read_context_blob",
    "preview_context_import", "import_context_source", "claim_context_role"};

// The array sizes are written out by hand. Too many names fail to compile, but too few leave empty
// views at the end, which insert_all would pass to the maker as tool names, so change the number
// together with the list.
constexpr std::array<std::string_view, 18> kFirstTools = {"list_sheets",
                                                          "read_sheet",
                                                          "render_pdf",
                                                          "render_svg",
                                                          "analyze_credit_report",
                                                          "list_context_sources",
                                                          "query_context",
                                                          "read_context_blob",
                                                          "preview_context_import",
                                                          "import_context_source",
                                                          "claim_context_role",
                                                          "list_source_notebooks",
                                                          "select_source_notebook",
                                                          "list_documents",
                                                          "read_document",
                                                          "search_documents",
                                                          "list_source_notebook_artifacts",
                                                          "read_source_notebook_artifact"};

// Asks for the standard `calculate_payment`; kSkillTools asks for the same name again in the
// guides' form.
constexpr std::array<std::string_view, 34> kConnectorTools = {"query_source_notebook",
                                                              "lookup_vin",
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
                                                              "loan_mod_lookup",
                                                              "loan_mod_form",
                                                              "loan_mod_submit",
                                                              "loan_mod_godocs",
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

constexpr std::array<std::string_view, 22> kLastTools = {
    "set_image_defaults",  "highlight_ui",          "file_support_ticket",  "create_cheat_sheet",
    "find_notebooks",      "organize_notebooks",    "list_notebook_groups", "select_notebook_group",
    "list_recipes",        "run_recipe_on_group",   "preview_import",       "import_documents",
    "list_document_types", "build_starlark_bundle", "run_starlark_bundle",  "list_artifacts",
    "read_artifact",       "edit_artifact",         "publish_recipe",       "export_recipe",
    "unpublish_recipe",    "delete_recipe"};

constexpr std::array<std::string_view, 12> kSkillTools = {
    "get_application",   "update_application", "lookup_rates",    "calculate_payment",
    "submission_status", "show_on_screen",     "create_id_check", "get_id_check",
    "get_opening",       "select_products",    "update_opening",  "set_consent"};

// Asks for the standard form of each name in array order and passes over those for which the maker
// gives null. The maker must hold a callable: an empty std::function throws std::bad_function_call
// on the first name.
template <size_t N>
void insert_all(ToolRegistry& registry, const ToolMaker& make,
                const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (ToolHandle tool = make(name, ToolVariant::Standard)) registry.insert(std::move(tool));
  }
}

template <size_t N>
std::vector<std::string_view> list(const std::array<std::string_view, N>& names) {
  // An iterator does not convert to string_view, so the braces choose the vector's range
  // constructor and copy all N names instead of making a two-element list. The views point at
  // string literals and stay valid after the vector is gone.
  return {names.begin(), names.end()};
}

}  // namespace

// For the two old keys the result is a literal; for any other it is a view of the caller's own
// text and lives no longer than that text. An unknown key is not an error:
// "profile:group-recipe-v1", for one, passes through unchanged.
std::string_view canonical_agent_key(std::string_view key) noexcept {
  if (key == "batch-lane") return "profile:group-recipe-v2";
  if (key == "consumer-lending-poc") return "general-assistant";
  return key;
}

// Expects the bare name, so "profile:briefing-v2" gives none. A current name maps to itself, which
// makes a second call harmless. The results are literals and do not depend on the lifetime of
// `name`.
std::optional<std::string_view> profile_names(std::string_view name) noexcept {
  if (name == "read-only-sql-v1") return "read-only-sql-v1";
  if (name == "group-recipe-v1" || name == "group-recipe-v2") return "group-recipe-v2";
  if (name == "briefing-v1" || name == "briefing-v2") return "briefing-v2";
  return std::nullopt;
}

// "briefing-v1" becomes "profile:briefing-v2", while "briefing-v3" gives none instead of a key for
// a profile that does not exist.
std::optional<std::string> profile_key_for(std::string_view name) {
  const auto current = profile_names(name);
  if (!current) return std::nullopt;
  return "profile:" + std::string(*current);
}

// Knows current keys only: "batch-lane" gives false unless canonical_agent_key has turned it into
// "profile:group-recipe-v2" first. The test is wider than group_recipe_prompt, which has no text
// for "starlark-recipe-authoring".
bool is_group_recipe_profile(std::string_view key) noexcept {
  return key == "profile:group-recipe-v2" || key == "starlark-recipe-authoring";
}

bool is_member_guide_key(std::string_view key) noexcept { return key == "member-guide"; }

// An empty result means the key has no defaults here. An empty field inside a result leaves just
// that value open, as the provider does for "norva-guide" and the context window for
// "general-assistant-crusoe". The key is compared as given, without normalising it.
std::optional<AgentModelDefaults> agent_model_defaults(std::string_view key) {
  if (key == "norva-guide")
    return AgentModelDefaults{200000, "claude-haiku-4-5-20251001", 16384, std::nullopt};
  if (key == "image-studio" || key == "general-assistant-fallback") {
    return AgentModelDefaults{500000, "grok-4.7", 16384, InferenceProviderId::Xai};
  }
  if (key == "general-assistant-crusoe") {
    return AgentModelDefaults{std::nullopt, "nvidia/NVIDIA-Nemotron-3.5-Super-VL-120B-A12B", 16384,
                              InferenceProviderId::Baseten};
  }
  return std::nullopt;
}

std::string_view agent_profile_prompt() noexcept { return kContextAssistantPrompt; }

std::optional<std::string_view> group_recipe_prompt(std::string_view key) noexcept {
  if (key == "profile:group-recipe-v2") return kGroupRecipePrompt;
  return std::nullopt;
}

std::optional<std::string_view> profile_prompt(std::string_view name) noexcept {
  const auto current = profile_names(name);
  if (!current) return std::nullopt;
  if (*current == "read-only-sql-v1") return kReadOnlySqlPrompt;
  if (*current == "group-recipe-v2") return kGroupRecipePrompt;
  // Only "briefing-v2" can reach this line, because profile_names has three possible results. A
  // further name added there needs its own branch above, or it would silently get the briefing
  // text.
  return kBriefingPrompt;
}

// The three insert_all calls fix the registration order, so moving a group or a name changes it.
// Grants and tool lists go by name and are made even when the maker gave no tool of that name.
ToolRegistry agent_tools(const ToolMaker& make, FormSchemaReader form_reader) {
  ToolRegistry registry(std::move(form_reader));
  for (std::string_view agent : {"notebook-agent", "norva-guide", "image-studio",
                                 "starlark-recipe-authoring", "profile:group-recipe-v2"}) {
    registry.add_toolset_agent(agent);
  }
  insert_all(registry, make, kFirstTools);

  // One list serves three agents in different ways: "notebook-qa" gets the six as core tools and,
  // below, as single grants, while the two profiles get them as profile tools.
  const auto source_tools = list(kSourceNotebookTools);
  registry.add_core_tools("notebook-qa", source_tools);
  registry.add_profile_tools("profile:read-only-sql-v1", source_tools);
  registry.add_profile_tools("profile:briefing-v2", source_tools);
  for (std::string_view tool : kSourceNotebookTools) registry.grant_agent_tool("notebook-qa", tool);
  for (std::string_view tool : {"list_documents", "read_document"})
    registry.grant_agent_tool("notebook-agent", tool);
  // The recipe author is granted four of the six source tools, without the two for artifacts. Its
  // core tools, set further down, are just the document pair out of these four.
  for (std::string_view tool :
       {"list_source_notebooks", "select_source_notebook", "list_documents", "read_document"}) {
    registry.grant_agent_tool("starlark-recipe-authoring", tool);
  }
  for (std::string_view tool : kContextStoreTools)
    registry.add_profile_tool("starlark-recipe-authoring", tool);
  registry.add_core_tools("starlark-recipe-authoring", {"list_documents", "read_document"});

  insert_all(registry, make, kConnectorTools);
  registry.grant_agent_tool("image-studio", "generate_image");
  registry.add_core_tools("image-studio", {"generate_image"});

  insert_all(registry, make, kLastTools);
  return registry;
}

void skill_toolsets(ToolRegistry& registry, const ToolMaker& make) {
  for (std::string_view name : kSkillTools) {
    // The guides' form is asked for by this one name; the other eleven come in the standard form.
    const ToolVariant variant =
        name == "calculate_payment" ? ToolVariant::Guides : ToolVariant::Standard;
    if (ToolHandle tool = make(name, variant)) registry.insert(std::move(tool));
  }
  for (std::string_view guide : {"lending-guide", "member-guide"}) {
    registry.add_toolset_agent(guide);
    registry.grant_agent_tool(guide, "calculate_payment");
    // `lookup_vin` and `render_pdf` are not in kSkillTools, so nothing here creates them;
    // agent_tools inserts them with its own groups.
    registry.add_profile_tool(guide, "lookup_vin");
    registry.add_profile_tool(guide, "render_pdf");
  }
}

}  // namespace norva::chat
