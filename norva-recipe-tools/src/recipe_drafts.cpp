/*
 * Finds a recipe draft in the chat, checks whether it can be sealed under a version, builds the
 * facts its bundle carries, and records the seal on it. A LoadedDraft passes through the functions
 * as a snapshot of text and references, read through draft_ref_value. The stamps that
 * stamp_sealed_draft writes are what check_draft_versions compares on a later load, so the script
 * hash given to both has to be made the same way. Refusals come back as texts, while host failures
 * during resolving pass through.
 */
#include "norva-recipe-tools/src/recipe_drafts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebook-tools/src/draft_edits.hpp"
#include "norva-notebook-tools/src/edit_artifact.hpp"
#include "norva-recipe-check/src/changelog.hpp"
#include "norva-recipe-tools/src/tool_error.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;
using notebook_tools::clip_one_line;

constexpr std::string_view kDraftType = "recipe-draft";
constexpr std::string_view kAddressPrefix = "recipe://";

// The "?" stands in for a missing reference, both in messages and in the version comparison of
// resolve_recipe_draft.
std::string ref_or_unknown(const LoadedDraft& draft, std::string_view key) {
  return draft_ref_value(draft, key).value_or("?");
}

// A missing reference becomes JSON null, so the lineage object keeps the same members whatever the
// draft carries.
Value ref_value(const LoadedDraft& draft, std::string_view key) {
  const std::optional<std::string> value = draft_ref_value(draft, key);
  return value ? Value(*value) : Value();
}

}  // namespace

std::optional<std::string> draft_ref_value(const LoadedDraft& draft, std::string_view key) {
  for (const chat::ArtifactRef& ref : draft.refs) {
    if (ref.first == key) return ref.second;
  }
  return std::nullopt;
}

std::variant<LoadedDraft, std::string> resolve_recipe_draft(const chat::ChatContext& context,
                                                            std::string_view draft_id,
                                                            std::stop_token stop) {
  if (draft_id.starts_with(kAddressPrefix)) {
    const auto address =
        notebook_tools::parse_recipe_address(draft_id.substr(kAddressPrefix.size()));
    if (!address) return fmt::format("\"{}\" is not a recipe address.", clip_one_line(draft_id));
    const auto& [key, version] = *address;
    // Only recipe drafts count: an export of the recipe carries the same recipe key.
    std::optional<notebook_tools::FoundDraft> found =
        notebook_tools::find_recipe_draft(context, "recipeKey", key, stop);
    if (!found) {
      return fmt::format(
          "No recipe draft of this chat carries the recipe key {}: edit recipe://{} with "
          "edit_artifact first to make one, or pass the draft's artifact id.",
          clip_one_line(key), clip_one_line(key));
    }
    LoadedDraft draft{std::move(found->id), std::move(found->text), std::move(found->refs)};
    // The version in the address is the parent's, not the one to be sealed. A draft without
    // parentVersion compares as "?", so a named version such as 2 is refused, while an address
    // without a version accepts the draft found.
    if (version) {
      const std::string parent = ref_or_unknown(draft, "parentVersion");
      if (parent != *version) {
        return fmt::format(
            "The draft of recipe://{} comes from version {}, not {}: pass its artifact id, or "
            "the address without a version.",
            clip_one_line(key), clip_one_line(parent), clip_one_line(*version));
      }
    }
    return draft;
  }

  const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
  const auto entry = std::find_if(artifacts.begin(), artifacts.end(),
                                  [&](const chat::ArtifactEntry& a) { return a.id == draft_id; });
  if (entry == artifacts.end()) {
    return fmt::format("No artifact with id \"{}\" in this session \u2014 call list_artifacts.",
                       clip_one_line(draft_id));
  }
  // The type is tested before the content is read, so another artifact's text is not loaded as a
  // script.
  if (entry->artifact_type != kDraftType) {
    return fmt::format("\"{}\" is a {} artifact, not a recipe-draft.", clip_one_line(draft_id),
                       entry->artifact_type);
  }
  std::optional<std::string> text = context.read_artifact_text(draft_id, stop);
  if (!text) return fmt::format("Draft \"{}\" has no readable content.", clip_one_line(draft_id));
  return LoadedDraft{std::string(draft_id), std::move(*text),
                     context.read_artifact_refs(draft_id, stop)};
}

std::string script_seal_hash(std::string_view script) {
  return catalog::bundle_sha256(Value(script));
}

std::optional<std::string> check_draft_versions(const LoadedDraft& draft, std::string_view version,
                                                const std::optional<std::string>& changelog,
                                                std::string_view script_hash,
                                                std::string_view date) {
  // A draft without parentVersion passes this rule. The suggested version is worked out from the
  // parent's version and the given date.
  if (const std::optional<std::string> parent = draft_ref_value(draft, "parentVersion");
      parent && *parent == version) {
    return fmt::format(
        "Not sealed: draft {} derives from version {}, and a draft is never sealed under its "
        "parent's version {}. Seal it as {} instead.",
        clip_one_line(draft.id), *parent, version,
        recipe_check::next_recipe_version(*parent, date));
  }
  if (changelog && *changelog != version) {
    return fmt::format(
        "Not sealed: the script's CHANGELOG names version {}, but the bundle would be version {}. "
        "Make the two agree.",
        clip_one_line(*changelog), version);
  }
  const std::optional<std::string> sealed_version = draft_ref_value(draft, "sealedVersion");
  const std::optional<std::string> sealed_script = draft_ref_value(draft, "sealedScriptSha256");
  // Both stamps have to be present for this rule to apply. For a draft sealed as version 2 with
  // hash A, version 2 with A passes again, version 2 with B is refused, and version 3 with B
  // passes.
  if (sealed_version && sealed_script && *sealed_version == version &&
      *sealed_script != script_hash) {
    return fmt::format(
        "Not sealed: draft {} was sealed as version {} with another script, and a changed script "
        "needs a new version, such as {}.",
        clip_one_line(draft.id), version, recipe_check::next_recipe_version(version, date));
  }
  return std::nullopt;
}

std::string draft_bundle_name(const std::optional<std::string>& name, const LoadedDraft& draft) {
  // A given name is used as it is, even when empty; the fallbacks apply to a missing argument.
  if (name) return *name;
  return draft_ref_value(draft, "parentName").value_or("Starlark recipe");
}

Value parse_draft_specs(const LoadedDraft& draft) {
  // Text that does not parse is treated like a missing reference, and so is valid JSON of another
  // kind: [1] parses but falls through to the empty object.
  if (const std::optional<std::string> specs = draft_ref_value(draft, "specs")) {
    try {
      Value parsed = json::parse(*specs);
      if (parsed.is_object()) return parsed;
    } catch (const std::exception&) {
    }
  }
  return Value::object();
}

std::optional<Value> derived_from_lineage(const LoadedDraft& draft) {
  // parentSha256 alone decides whether there is a lineage; the other references may be missing and
  // then show as null.
  if (!draft_ref_value(draft, "parentSha256")) return std::nullopt;
  Value lineage = Value::object();
  lineage["sha256"] = ref_value(draft, "parentSha256");
  lineage["version"] = ref_value(draft, "parentVersion");
  lineage["source"] = ref_value(draft, "parentSource");
  lineage["institutionId"] = ref_value(draft, "parentInstitutionId");
  lineage["recipeKey"] = ref_value(draft, "recipeKey");
  lineage["productKey"] = ref_value(draft, "productKey");
  lineage["draftId"] = draft.id;
  lineage["edits"] = ref_value(draft, "edits");
  return lineage;
}

std::optional<std::string> stamp_sealed_draft(const chat::ChatContext& context,
                                              const LoadedDraft& draft, std::string_view version,
                                              std::string_view script_hash,
                                              std::string_view bundle_sha256,
                                              std::stop_token stop) {
  // New stamps are appended at the end, and draft_ref_value returns the first match, so an old
  // sealedVersion left in the list would hide the new one. The other references keep their order.
  chat::ArtifactRefs refs;
  for (const chat::ArtifactRef& ref : draft.refs) {
    if (ref.first == "sealedSha256" || ref.first == "sealedScriptSha256" ||
        ref.first == "sealedVersion") {
      continue;
    }
    refs.push_back(ref);
  }
  refs.emplace_back("sealedVersion", version);
  refs.emplace_back("sealedScriptSha256", script_hash);
  refs.emplace_back("sealedSha256", bundle_sha256);
  // The call takes content and references together, so the unchanged text is sent again as bytes.
  // A failure becomes a note saying the bundle is saved, so this function has to run after the
  // bundle is stored.
  try {
    context.replace_artifact_content(draft.id, chat::Bytes(draft.text.begin(), draft.text.end()),
                                     std::move(refs), stop);
  } catch (const std::exception& e) {
    return fmt::format(
        "\nNote: the draft could not be marked as sealed ({}); the bundle itself is saved.",
        chain_text(e));
  }
  return std::nullopt;
}

}  // namespace norva::recipe_tools
