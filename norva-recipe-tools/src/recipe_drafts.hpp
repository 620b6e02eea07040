// Recipe drafts as the bundle builder reads them: the draft named by an artifact id or a
// recipe:// address, its lineage references, the version rules a draft passes before it is
// sealed, the `derivedFrom` object of its bundle, and the seal stamps written back on it.
//
// A draft is a "recipe-draft" artifact of the chat (written by edit_artifact): the script as its
// text and its lineage as references (recipeKey, productKey, parentSha256, parentVersion,
// parentSource, parentInstitutionId, parentName, edits, specs; the seal stamps sealedVersion,
// sealedScriptSha256 and sealedSha256 are written here).
//
// Threads: any; the context operations block on the host. Refusals are texts; the host's
// failures pass through.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_tools {

struct LoadedDraft {
  std::string id;
  std::string text;  // as stored, not trimmed
  chat::ArtifactRefs refs;
};

// The first value of the reference `key`, or none.
std::optional<std::string> draft_ref_value(const LoadedDraft& draft, std::string_view key);

// The draft named by `draft_id` (trimmed, not empty): an artifact id of the chat, or a
// recipe:// address (the newest recipe draft carrying that recipe key, at the wanted parent
// version when one is named). Answers the draft or the refusal text.
std::variant<LoadedDraft, std::string> resolve_recipe_draft(const chat::ChatContext& context,
                                                            std::string_view draft_id,
                                                            std::stop_token stop = {});

// The seal of the script as a JSON string value (quotes and escapes included).
std::string script_seal_hash(std::string_view script);

// None when the draft may be sealed under `version`, else the refusal text: the parent's
// version reused, a CHANGELOG version that differs, or a changed script under the version it
// was last sealed with.
std::optional<std::string> check_draft_versions(const LoadedDraft& draft, std::string_view version,
                                                const std::optional<std::string>& changelog,
                                                std::string_view script_hash,
                                                std::string_view date);

// The name argument, else the draft's parentName, else "Starlark recipe".
std::string draft_bundle_name(const std::optional<std::string>& name, const LoadedDraft& draft);
// The draft's `specs` reference when it holds a JSON object; an empty object otherwise.
json::Value parse_draft_specs(const LoadedDraft& draft);
// The lineage object of the bundle, only for a draft with a parentSha256 reference.
std::optional<json::Value> derived_from_lineage(const LoadedDraft& draft);

// Writes the seal stamps on the draft (its text unchanged, earlier stamps replaced); the note
// for the reply when that fails, else none.
std::optional<std::string> stamp_sealed_draft(const chat::ChatContext& context,
                                              const LoadedDraft& draft, std::string_view version,
                                              std::string_view script_hash,
                                              std::string_view bundle_sha256,
                                              std::stop_token stop = {});

}  // namespace norva::recipe_tools
