/*
 * Turns a request to change a recipe script into a stored draft artifact, leaving sealed sources
 * as they are. The call first resolves its target to a draft that exists or to a draft yet to be
 * made, held as two alternatives of one variant. The edits are then applied in memory, and the
 * result must pass the size limit and the recipe check before the first write. The link between a
 * source and its draft lives in the references saved with the draft: a later call finds the draft
 * by searching them, so what is written at creation must match what the search looks for.
 */
#include "norva-notebook-tools/src/edit_artifact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/draft_edits.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-notebook-tools/src/session_artifacts.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/reach.hpp"

namespace norva::notebook_tools {

namespace {

// Written when a draft is saved and compared when drafts are searched or a target is resolved, so
// these uses must agree. Drafts stored under another type would no longer be found.
constexpr std::string_view kDraftType = "recipe-draft";
constexpr std::string_view kDraftMediaType = "text/x-starlark";

constexpr std::string_view kDescription =
    "Change a recipe script by exact text replacement. The target is a recipe-draft artifact of "
    "this chat, a recipe-bundle built in this chat, or a catalog recipe as "
    "recipe://<recipe_key> (or recipe://<recipe_key>@<version>). A sealed bundle or catalog "
    "recipe is never changed: the first edit makes a new recipe draft in this chat with the "
    "edited script, and later edits of the same source go to that draft. Each edit replaces one "
    "oldText, which must occur exactly once in the current script (copy it exactly, white space "
    "included, from read_artifact), with its newText; edits are matched against the unedited "
    "script and must not overlap. The edited script is checked before it is stored; nothing is "
    "stored when an edit does not apply or the check fails. The answer lists the line of each "
    "change.";
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,
  "required":["target","edits"],"properties":{
  "target":{"type":"string","description":"A recipe-draft or recipe-bundle artifact id of this chat, or recipe://<recipe_key>[@<version>] for a catalog recipe."},
  "edits":{"type":"array","minItems":1,"description":"The replacements, each matched once against the unedited script.",
    "items":{"type":"object","additionalProperties":false,"required":["oldText","newText"],"properties":{
      "oldText":{"type":"string","description":"Text that occurs exactly once in the script."},
      "newText":{"type":"string","description":"Its replacement."}}}}}})";

// `refs` is the whole list read from the artifact, since the store call hands the list back
// together with the new text.
struct ExistingDraft {
  std::string text;
  std::string id;
  chat::ArtifactRefs refs;
};
// `source` outlives the resolving step because the refusals and the headline still name where the
// script came from.
struct NewDraft {
  std::string text;
  chat::ArtifactRefs refs;
  CatalogRecipe source;
};
using EditTarget = std::variant<ExistingDraft, NewDraft>;

// A key that occurs twice yields its earliest value. The result is a copy, so it stays valid when
// the list is changed or moved afterwards.
std::optional<std::string> first_ref(const chat::ArtifactRefs& refs, std::string_view key) {
  for (const auto& [k, v] : refs)
    if (k == key) return v;
  return std::nullopt;
}

// Malformed JSON becomes a default value instead of an exception. Both callers look for a "script"
// string next, so a broken bundle is meant to end as a refusal in words, not as a failed call.
json::Value parse_or_null(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    return json::Value();
  }
}

// Names the target in refusals that come after resolving: an existing draft by its id, a draft not
// yet made by its source, as it has no id yet.
std::string draft_label(const EditTarget& target) {
  if (const auto* existing = std::get_if<ExistingDraft>(&target))
    return fmt::format("draft {}", existing->id);
  return draft_source_label(std::get<NewDraft>(target).source);
}

// The target, or the reply that ends the call.
std::variant<EditTarget, std::string> resolve_recipe_address(const chat::ChatContext& context,
                                                             const std::string& target,
                                                             const std::string& preview,
                                                             std::stop_token stop) {
  // The caller has already matched the prefix, so cutting it off here stays in range.
  const auto address =
      parse_recipe_address(std::string_view(target).substr(kRecipeAddressPrefix.size()));
  if (!address) {
    return fmt::format(
        "\"{}\" is not a usable recipe address — write recipe://<recipe_key> or "
        "recipe://<recipe_key>@<version>.",
        preview);
  }
  const auto& [key, version] = *address;
  // The chat's drafts are searched before the catalog. In the other order each edit of the same
  // address would start again from the sealed script and lose the earlier edits.
  if (std::optional<FoundDraft> draft = find_recipe_draft(context, "recipeKey", key, stop)) {
    // A draft without a recorded parent version shows "?", which differs from a real version, so
    // an address that names a version is then refused, while one without a version goes on with
    // the draft.
    const std::string parent = first_ref(draft->refs, "parentVersion").value_or("?");
    if (version && parent != *version) {
      const std::string k = clip_one_line(key);
      const std::string v = clip_one_line(*version);
      return fmt::format(
          "This chat already has draft {} of recipe://{}, made from version {}, not {}. Edit "
          "draft {} to go on with it, or ask for a fresh start: recipe://{}@{} can only be "
          "edited once that draft is no longer wanted. Read recipe://{}@{} to compare.",
          draft->id, k, parent, v, draft->id, k, v, k, v);
    }
    return EditTarget(
        ExistingDraft{std::move(draft->text), std::move(draft->id), std::move(draft->refs)});
  }
  // Without a version in the address the host is asked with none, which leaves the choice of
  // version to the catalog.
  const std::optional<json::Value> entry = context.service<catalog::CatalogHost>().host_get_recipe(
      key, version ? std::optional<std::string_view>(*version) : std::nullopt, stop);
  if (!entry) {
    if (version)
      return fmt::format("No version \"{}\" of recipe \"{}\" in this install's catalog.", *version,
                         key);
    return fmt::format(
        "No recipe \"{}\" in this install's catalog — call list_recipes to see the recipe keys.",
        key);
  }
  CatalogRecipe recipe = catalog_recipe_from(*entry);
  const json::Value bundle = parse_or_null(recipe.bundle_json);
  const json::Value* script = bundle.find("script");
  if (script == nullptr || !script->is_string()) {
    return fmt::format("recipe://{} is not a Starlark recipe: its bundle has no script to edit.",
                       key);
  }
  // The references are built while `recipe` is still whole, because the next line moves it into
  // the result. `script` points into `bundle`, a separate value, so that move does not disturb it.
  chat::ArtifactRefs refs = recipe_draft_lineage(recipe, bundle);
  return EditTarget(NewDraft{script->as_string()->str(), std::move(refs), std::move(recipe)});
}

std::variant<EditTarget, std::string> resolve_artifact(const chat::ChatContext& context,
                                                       const std::string& target,
                                                       const std::string& preview,
                                                       std::stop_token stop) {
  const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
  const auto found = std::find_if(artifacts.begin(), artifacts.end(),
                                  [&](const chat::ArtifactEntry& a) { return a.id == target; });
  if (found == artifacts.end()) {
    return fmt::format(
        "No artifact \"{}\" in this chat — call list_artifacts for the ids, or use "
        "recipe://<recipe_key> for a catalog recipe.",
        preview);
  }
  // A draft named by its id is edited directly, with no search by reference and no comparison of
  // versions.
  if (found->artifact_type == kDraftType) {
    std::optional<std::string> text = context.read_artifact_text(target, stop);
    if (!text) return fmt::format("Draft \"{}\" has no readable content.", preview);
    chat::ArtifactRefs refs = context.read_artifact_refs(target, stop);
    return EditTarget(ExistingDraft{std::move(*text), target, std::move(refs)});
  }
  if (found->artifact_type == "recipe-bundle") {
    // A bundle that was edited before already has a draft pointing back at it. That draft is taken
    // instead of the bundle's own script, so the edits add up.
    if (std::optional<FoundDraft> draft =
            find_recipe_draft(context, "parentArtifactId", target, stop)) {
      return EditTarget(
          ExistingDraft{std::move(draft->text), std::move(draft->id), std::move(draft->refs)});
    }
    const std::optional<std::string> text = context.read_artifact_text(target, stop);
    if (!text) return fmt::format("Bundle \"{}\" has no readable content.", preview);
    const json::Value bundle = parse_or_null(*text);
    const json::Value* script = bundle.find("script");
    if (script == nullptr || !script->is_string())
      return fmt::format("Bundle \"{}\" holds no Starlark script to edit.", preview);
    // The bundle carries the recipe's members under the names the catalog's answer uses.
    CatalogRecipe source = catalog_recipe_from(bundle);
    // These three members are set by hand because the bundle describes a recipe and not a catalog
    // entry. The value "session" is tested again when the headline is written, so both places must
    // use the same word.
    source.source = "session";
    source.bundle_json = *text;
    source.active = false;
    chat::ArtifactRefs refs = recipe_draft_lineage(source, bundle);
    // This reference is what the search above looks for at the next edit of the same bundle.
    // Without it each edit would make one more draft.
    refs.emplace_back("parentArtifactId", target);
    return EditTarget(NewDraft{script->as_string()->str(), std::move(refs), std::move(source)});
  }
  return fmt::format(
      "Artifact \"{}\" is a {} artifact; edit_artifact changes only {} artifacts, bundles built "
      "in this chat and recipe:// addresses.",
      preview, found->artifact_type, kDraftType);
}

// At most the first 12 characters; a shorter or empty value comes back whole.
std::string sha_prefix(const std::string& sha) {
  return std::string(sha.substr(0, std::min<size_t>(sha.size(), 12)));
}

// Keeps no fields of its own: each call finds its target afresh from the chat and the catalog, so
// calls share state only through the stored artifacts.
class EditArtifact final : public FactTool {
 public:
  EditArtifact()
      : FactTool(
            {"edit_artifact", kDescription, kSchema, skills({"starlark-recipe-authoring"}), {}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> target = trimmed_string(input, "target");
    if (!target)
      return reply("A target is required — a recipe-draft artifact id, or recipe://<recipe_key>.");
    const std::string preview = clip_one_line(*target);
    // The edits are read before the target is looked up, so a malformed list is refused without
    // asking the chat or the catalog.
    auto read = read_draft_edits(input.find("edits"));
    if (auto* refusal = std::get_if<std::string>(&read)) return reply(std::move(*refusal));
    const std::vector<DraftEdit>& edits = std::get<std::vector<DraftEdit>>(read);

    auto resolved =
        target->size() >= kRecipeAddressPrefix.size() && target->starts_with(kRecipeAddressPrefix)
            ? resolve_recipe_address(context, *target, preview, stop)
            : resolve_artifact(context, *target, preview, stop);
    if (auto* refusal = std::get_if<std::string>(&resolved)) return reply(std::move(*refusal));
    EditTarget& edit_target = std::get<EditTarget>(resolved);
    const std::string label = draft_label(edit_target);
    // A reference into `edit_target`, not a copy. The lambda spells out its return type because a
    // deduced one would return a temporary string. The text must therefore stay unmoved until its
    // lines are counted below.
    const std::string& before =
        std::visit([](const auto& t) -> const std::string& { return t.text; }, edit_target);

    auto applied = apply_draft_edits(before, edits);
    if (auto* reason = std::get_if<std::string>(&applied))
      return reply(fmt::format("No changes made to {}: {}", label, *reason));
    DraftEditResult& result = std::get<DraftEditResult>(applied);
    // The limit counts characters, not bytes, and looks at the edited script: 2,000,000 characters
    // pass and 2,000,001 do not. An edit that shortens a script is still refused if the result
    // stays over the limit.
    const size_t chars = json::char_count(result.text);
    if (chars > kMaxDraftChars) {
      return reply(fmt::format(
          "No changes made to {}: the edited script would have {} characters, over the limit of "
          "{}.",
          label, chars, kMaxDraftChars));
    }
    recipe_check::DalvoReach report;
    try {
      // The task captures its own copy of the script, so it does not depend on `result` in this
      // frame. The two handlers keep a script that the checker rejects apart from a check that did
      // not finish; either way nothing has been written yet.
      report = dispatch::run_blocking(
          [script = result.text] { return recipe_check::check_dalvo_reach(script); });
    } catch (const recipe_check::DalvoCheckError& e) {
      return reply(fmt::format(
          "No changes made to {}: the edited script does not pass the check: {}", label, e.what()));
    } catch (const dispatch::BlockingTaskError& e) {
      return reply(fmt::format("No changes made to {}: the script check did not finish: {}", label,
                               e.what()));
    }
    const uint64_t lines_before = count_lines(before);
    const uint64_t lines_after = count_lines(result.text);

    std::string headline;
    std::string note;
    std::string draft_id;
    if (auto* existing = std::get_if<ExistingDraft>(&edit_target)) {
      // Asked before the references are changed and before the store. It answers with an empty
      // text when the catalog fails, so it can't hold up the edit.
      note = staleness_note(context, existing->refs, stop);
      // Counts single edits, not calls: a draft at 3 that receives 2 edits is stored with 5. If
      // the store fails, the raised count is dropped with this local copy.
      bump_edit_count(existing->refs, edits.size());
      try {
        context.replace_artifact_content(existing->id, text_bytes(result.text), existing->refs,
                                         stop);
      } catch (const std::exception& e) {
        return reply(fmt::format("Draft {} was not updated: {}", existing->id, e.what()));
      }
      draft_id = existing->id;
      headline = fmt::format("Updated draft {}", draft_id);
    } else {
      NewDraft& fresh = std::get<NewDraft>(edit_target);
      // The new draft starts with this call's edits already counted, so its first stored
      // references match its first stored text.
      bump_edit_count(fresh.refs, edits.size());
      try {
        // The id exists only once the save returns, and the headline and the closing advice need
        // it. A failed save returns early, so no id is shown for a draft that was not made.
        draft_id =
            context.save_artifact_parts(std::string(kDraftType), std::string(kDraftMediaType),
                                        text_bytes(result.text), fresh.refs, stop);
      } catch (const std::exception& e) {
        return reply(fmt::format("No draft was made from {}: {}", draft_source_label(fresh.source),
                                 e.what()));
      }
      if (fresh.source.source == "session") {
        headline = fmt::format(
            "Created draft {} from {} (sha {}…) — the sealed bundle is untouched", draft_id,
            draft_source_label(fresh.source), sha_prefix(fresh.source.sha256));
      } else {
        headline = fmt::format(
            "Created draft {} from the {} recipe {} v{} (sha {}…) — the catalog recipe is "
            "untouched",
            draft_id, fresh.source.source, fresh.source.recipe_key, fresh.source.version,
            sha_prefix(fresh.source.sha256));
      }
    }

    // Reached only after the check and the store have succeeded, which is what lets the text say
    // "parses".
    std::string out = fmt::format("{}. {} edit(s) applied; {} → {} lines; parses.\n", headline,
                                  edits.size(), lines_before, lines_after);
    // `result.lines` follows the order of `edits`, so one index serves both, even when the edits
    // are listed out of their order in the script.
    for (size_t i = 0; i < edits.size(); ++i) {
      out += fmt::format("  {}. line {}: -{} / +{}\n", i + 1, result.lines[i],
                         clip_one_line(edits[i].old_text), clip_one_line(edits[i].new_text));
    }
    if (!note.empty()) out += note + "\n";
    if (!report.capabilities.empty()) {
      std::string names;
      for (const recipe_check::RecipeCapability& capability : report.capabilities) {
        if (!names.empty()) names += ", ";
        names += recipe_check::capability_name(capability);
      }
      out += "The script \nrequires: " + names;
      for (const std::string& n : report.notes) out += "\n  " + n;
      out += "\n";
    }
    out += fmt::format(
        "Read it back with read_artifact {} before building from it; later edits go to draft {}.",
        draft_id, draft_id);
    return reply(std::move(out));
  }

 private:
  // The note that the catalog now serves another version than the draft was made from; empty
  // when it serves the same, none, or cannot be read.
  static std::string staleness_note(const chat::ChatContext& context,
                                    const chat::ArtifactRefs& refs, std::stop_token stop) {
    const std::optional<std::string> key = first_ref(refs, "recipeKey");
    const std::optional<std::string> parent = first_ref(refs, "parentVersion");
    // Without a recipe key or a parent version there is nothing to compare, so the catalog is not
    // asked.
    if (!key || !parent || key->empty()) return {};
    try {
      // No version is passed, to get the one the catalog serves now and not the one the draft came
      // from.
      const std::optional<json::Value> entry =
          context.service<catalog::CatalogHost>().host_get_recipe(*key, std::nullopt, stop);
      if (!entry) return {};
      const CatalogRecipe current = catalog_recipe_from(*entry);
      // Tests for a difference, not for a newer version: a catalog that went back from 1.3.0 to
      // 1.2.0 also produces the note.
      if (current.version == *parent) return {};
      return fmt::format(
          "Note: the catalog now serves recipe://{} at version {}, but this draft was made from "
          "version {}; compare before publishing.",
          *key, clip_one_line(current.version), *parent);
    } catch (const std::exception&) {
      // The note is only advice. An exception leaving here would end the call before the edited
      // draft is stored.
      return {};
    }
  }
};

}  // namespace

std::optional<FoundDraft> find_recipe_draft(const chat::ChatContext& context, std::string_view key,
                                            std::string_view value, std::stop_token stop) {
  const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
  // Walks the list from its end, so "newest" rests on the chat listing its artifacts from oldest
  // to newest.
  for (auto it = artifacts.rbegin(); it != artifacts.rend(); ++it) {
    // Only drafts count: a recipe export carries the same recipe key.
    if (it->artifact_type != kDraftType) continue;
    chat::ArtifactRefs refs = context.read_artifact_refs(it->id, stop);
    // Key and value must match exactly and within the same reference; any position in the list
    // will do.
    const bool carries = std::any_of(refs.begin(), refs.end(), [&](const chat::ArtifactRef& ref) {
      return ref.first == key && ref.second == value;
    });
    if (!carries) continue;
    std::optional<std::string> text = context.read_artifact_text(it->id, stop);
    // A match whose text can't be read is passed over and the search goes on. If drafts A and B
    // both carry the reference and B is later but has no text, A is returned.
    if (text) return FoundDraft{std::move(*text), it->id, std::move(refs)};
  }
  return std::nullopt;
}

// The variant is ignored: the tool is the same for each of them.
chat::ToolHandle make_edit_artifact(chat::ToolVariant) { return std::make_shared<EditArtifact>(); }

}  // namespace norva::notebook_tools
