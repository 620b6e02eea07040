// The workstation settings the host reads for recipe runs and scripts: the recipe grants, the
// corroboration flags, the operating-system user, and whether a tool's credential is at hand.
//
// Pure functions over values the caller read, besides probe_requirement and os_user_record,
// which read the kit, the vault, the environment and the user database.
// Threads: any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "norva-chat/src/tool.hpp"
#include "norva-processing/src/segmentation_settings.hpp"
#include "norva-recipe-check/src/run_host.hpp"

namespace norva::platform {
class Environment;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_host {

// The grants and the connectors granted sending and changing operations ("mutate-{id}"), read
// from the stored `recipeGrants` text (a JSON list of texts). Entries that are no grant are
// skipped; a missing or unreadable value gives empty sets.
struct RecipeGrantLists {
  std::set<std::string, std::less<>> grants;
  std::set<std::string, std::less<>> mutate_connectors;
};
RecipeGrantLists read_recipe_grant_lists(const std::optional<std::string>& stored);

// The pipeline settings read for the corroboration flags: the workstation's values first, the
// catalog's where the workstation has none.
inline constexpr std::string_view kCorroborationSettingKeys[] = {
    "segmentation_payload",
    "segmentation_ladder",
    "segmentation_model",
    "segmentation_prewarm_page_images",
    "segmentation_seam_merge",
    "segmentation_cache_taxonomy",
    "segmentation_page_image_engine",
    "segmentation_boundaries",
    "classification_escalation_model",
    "differential_corroboration",
    "corroboration_text",
};
using SettingMap = std::map<std::string, std::string, std::less<>>;

struct CorroborationFlags {
  bool differential_corroboration = false;
  bool corroboration_text = true;
};
// Differential corroboration defaults to on exactly when the segmentation mode reads page
// texts through transcription; a stored boolean word ("1", "on", "yes", "true" / "0", "no",
// "off", "false", byte for byte) overrides it. Text corroboration is on when stored as a true
// word, else the opposite of differential corroboration.
CorroborationFlags read_corroboration_flags(const SettingMap& local, const SettingMap& catalog);
// The same for a segmentation mode already resolved from those settings.
CorroborationFlags read_corroboration_flags(const processing::SegmentationSettings& mode,
                                            const SettingMap& local, const SettingMap& catalog);

// The effective user as the user database gives it: the login name and the full-name field.
struct UserRecord {
  std::string name;
  std::optional<std::string> full_name;
};
using UserLookup = std::function<std::optional<UserRecord>()>;
// The process's effective user (getpwuid_r); none when the lookup fails.
std::optional<UserRecord> effective_user_record();
// The account (untrimmed; none when not UTF-8 or blank) and the display name: the full name up
// to its first comma, trimmed; absent when empty, not UTF-8, or equal to the account.
std::optional<recipe_check::OsUser> os_user_from(const std::optional<UserRecord>& record);

// Whether one credential of a tool is at hand. An entry without a setting key asks whether the
// catalog holds the product "policy-details". Otherwise the Connected Systems value counts when
// it is non-blank; a read failure goes to `warn` (with the key and the failure) and, for a sealed
// field, sets `secret_store_failed`, after which sealed fields are no longer read this turn.
// Then the entry's environment variable counts when it holds non-blank UTF-8.
struct RequirementProbeParts {
  std::function<bool()> has_policy_details;
  std::function<std::optional<std::string>(std::string_view key)> read_value;
  std::function<void(std::string_view key, std::string_view error)> warn;
  const platform::Environment* environment = nullptr;
};
bool probe_credential(const chat::CredentialKey& entry, bool& secret_store_failed,
                      const RequirementProbeParts& parts);
// The same over the kit, its vault and the process environment. A read failure is the debug line
// "requirement probe: secret store read failed; gated tools hidden this turn" (fields `key`,
// `error`), and the first one of the process is kept for report_hidden_tools.
bool probe_requirement(sdk::NorvaKit& kit, const chat::CredentialKey& entry,
                       bool& secret_store_failed);
// Once per process at most, after a tool selection whose probe could not read the secret store:
// the info line that names the failure and the tools it hides ("the secret store cannot be read
// ({error}); the tools that need a credential kept there are hidden: {tools}"). Nothing when the
// store has been read without failure, or the line was said already.
void report_hidden_tools(const chat::ToolRegistry& registry);

// Reads a Connected Systems value of the kit: a field of the field table by the credentials
// service's rule, one of its few names outside the table (outside_table_values) as HQ
// provisioned it, else as the runtime-state value; any other name is refused. Blocks on the
// keychain, the vault and the stores.
std::optional<std::string> read_connected_value(sdk::NorvaKit& kit, std::string_view key);

}  // namespace norva::chat_host
