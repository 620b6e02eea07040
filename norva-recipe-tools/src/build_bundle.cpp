/*
 * Implements the chat tool that seals a Starlark recipe script into a recipe bundle and saves it
 * as an artifact of the chat. The script comes inline or from a recipe draft. A call validates the
 * arguments, loads the draft, runs the recipe check, builds the JSON, hashes it, saves it and, for
 * a draft, stamps the draft last. Each step can end the call with a plain message for the model,
 * and nothing is written before the save. One clock reading and one script hash serve the whole
 * call, so version, creation time and draft stamp agree.
 */
#include "norva-recipe-tools/src/build_bundle.hpp"

#include <fmt/format.h>

#include "norva-catalog/src/bundle.hpp"
#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/draft_edits.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-recipe-check/src/changelog.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"
#include "norva-recipe-tools/src/recipe_drafts.hpp"
#include "norva-recipe-tools/src/tool_error.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;
using notebook_tools::clip_one_line;

// What the script check says of a script: why it is refused, or what it needs.
struct ScriptCheck {
  // When set, the script must not be sealed, and the two fields below stay empty.
  std::optional<std::string> refusal;
  // Becomes the bundle's `requires` list.
  std::vector<std::string> capabilities;
  // The newest version in the script's changelog, or empty when none is found; a draft's versions
  // are checked against it.
  std::optional<std::string> changelog;
};

// The changelog is read only after the reach check has accepted the script. Exceptions are left to
// the caller, which tells a fault in the script from a check that did not finish.
ScriptCheck check_script(const std::string& script) {
  ScriptCheck check;
  catalog::ScriptReach reach = catalog::dalvo_script_reach(script);
  if (reach.refusal) {
    check.refusal = std::move(reach.refusal);
    return check;
  }
  check.capabilities = std::move(reach.capabilities);
  check.changelog = recipe_check::newest_changelog_version(script);
  return check;
}

bool version_has_blank_or_control(std::string_view version) {
  size_t pos = 0;
  while (pos < version.size()) {
    // Advances pos past one code point. Whole code points are tested because the bytes 0x80 to
    // 0x9F also occur inside ordinary letters: À is C3 80 in UTF-8 and must pass, while U+0085
    // must not.
    const uint32_t cp = json::next_code_point(version, pos);
    // Besides white space this refuses the control ranges below 0x20 and from 0x7F to 0x9F. The
    // plain space, 0x20, lies outside both and is caught by the white space test.
    if (json::is_unicode_white_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

// Lists the member names with commas. An empty object and a value that is not an object both give
// "none".
std::string spec_names(const Value& specs) {
  std::string out;
  if (const Value::Object* members = specs.as_object()) {
    for (const auto& member : *members) {
      if (!out.empty()) out += ", ";
      out += member.first.view();
    }
  }
  return out.empty() ? std::string("none") : out;
}

// For display only: a missing reference becomes "?", which draft_summary also reads as "no recipe
// key". The clipping keeps a long or multi-line value from breaking up the one-paragraph message.
std::string label_ref(const LoadedDraft& draft, std::string_view key) {
  const std::optional<std::string> value = draft_ref_value(draft, key);
  return value ? clip_one_line(*value) : std::string("?");
}

// The day of `instant` in UTC as "%Y.%m.%d".
std::string seal_date(std::chrono::system_clock::time_point instant) {
  // floor rounds down to the start of the day, also for instants before the epoch, and
  // system_clock counts in UTC, so the host's time zone plays no part. Month 3, day 7 is padded to
  // ".03.07".
  const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(instant));
  return fmt::format("{:04}.{:02}.{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// Shortens a hash for messages; the bundle itself keeps the full one.
std::string first12(std::string_view text) { return std::string(json::first_chars(text, 12)); }

std::string draft_summary(const LoadedDraft& draft, const std::string& name,
                          const std::string& version, const std::string& script, const Value& specs,
                          const std::optional<std::string>& changelog, const std::string& sha256) {
  const std::string source = label_ref(draft, "parentSource");
  // The raw reference is compared, not the clipped label. A parentSource of "session" with
  // parentVersion 7 reads "session bundle v7"; other sources read "source key@version", with "?"
  // for each part the draft lacks.
  const std::string parent =
      draft_ref_value(draft, "parentSource") == std::optional<std::string>("session")
          ? fmt::format("session bundle v{}", label_ref(draft, "parentVersion"))
          : fmt::format("{} {}@{}", source, label_ref(draft, "recipeKey"),
                        label_ref(draft, "parentVersion"));
  const std::optional<std::string> parent_sha = draft_ref_value(draft, "parentSha256");
  const std::string recipe_key = label_ref(draft, "recipeKey");
  // The closing sentence depends on whether the draft knows a recipe key. A missing key arrives as
  // "?" and an empty one as blank; both must ask for a key, or the message would suggest
  // publishing under a key that does not exist.
  const std::string routing =
      // A draft of a bundle sealed in this chat carries the bundle's empty key.
      recipe_key == "?" || json::is_blank(recipe_key)
          ? std::string("It has no recipe key yet: pass one when publishing or exporting it.")
          : fmt::format(
                "Publish or export it with recipeKey {} and productKey {} to replace the "
                "recipe it came from.",
                recipe_key, label_ref(draft, "productKey"));
  return fmt::format(
      "Sealed \"{}\" v{} from draft {} (derived from {}, sha256 {}, {} edit(s)): {} line(s), "
      "specs: {}, CHANGELOG version {}, sha256 {}. The bundle is saved in this chat; test it "
      "with run_starlark_bundle. {}",
      name, version, clip_one_line(draft.id), parent,
      parent_sha ? clip_one_line(first12(*parent_sha)) : std::string("?"),
      label_ref(draft, "edits"), notebook_tools::count_lines(script), spec_names(specs),
      changelog ? clip_one_line(*changelog) : std::string("none"), first12(sha256), routing);
}

// Holds nothing but its requirement, so a call depends only on its input and the chat context.
class BuildStarlarkBundle final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    // The adjacent raw strings join into one JSON schema, so a comma or brace lost at a seam
    // breaks the whole text. The schema has no `required` list: that exactly one of `script` and
    // `draftId` must be given is enforced in call(). The argument names here must match those that
    // call() reads.
    chat::ToolDefinition definition = tool_definition(
        "build_starlark_bundle",
        std::string("Seal a Starlark recipe script into a recipe bundle saved in this chat, after "
                    "the recipe check passes. Pass the script inline as `script`, or name a "
                    "recipe draft of this chat (its artifact id or its recipe:// address) as "
                    "`draftId`. PARAMS fields may declare a typed field kind: ") +
            std::string(field_type_hints()) +
            ". The bundle is not published: test it with run_starlark_bundle, then publish or "
            "export it.",
        R"({"type":"object","additionalProperties":false,"properties":{)"
        R"("script":{"type":"string","description":"The recipe script to seal."},)"
        R"("draftId":{"type":"string","description":"A recipe draft of this chat: its artifact )"
        R"(id or a recipe:// address."},)"
        R"("version":{"type":"string","description":"The bundle version; today's date in UTC )"
        R"(and .1 when omitted."},)"
        R"("name":{"type":"string","description":"The bundle's name."},)"
        R"("specs":{"type":"object","additionalProperties":true,"description":"Named policy )"
        R"(documents the bundle carries (inline scripts only)."}}})");
    return definition;
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Points into `input`, which therefore has to stay unmoved until the specs are copied below.
    // An explicit null counts as omitted; any other value that is not an object is refused.
    const Value* specs_arg = input.find("specs");
    if (specs_arg && !specs_arg->is_null() && !specs_arg->is_object()) {
      return chat::ToolOutput::plain(
          "`specs` must be an object of named policy documents (or omitted).");
    }
    const bool has_specs = specs_arg && specs_arg->is_object();
    // Read once, so the default version, the date passed to the draft check and createdAt agree
    // even when a call runs across midnight.
    const auto now = context.host->host_env().now();
    const std::string date = seal_date(now);
    const std::string version = text_arg(input, "version").value_or(date + ".1");
    // Counts characters, not bytes, so a version in a non-Latin script gets the same length.
    if (json::char_count(version) > kBundleVersionChars) {
      return chat::ToolOutput::plain(fmt::format(
          "Not sealed: a bundle version has at most {} characters.", kBundleVersionChars));
    }
    // The default version, digits and dots, passes; this matters for a version the caller
    // supplies.
    if (version_has_blank_or_control(version)) {
      return chat::ToolOutput::plain(
          "Not sealed: a bundle version holds no white space or control characters.");
    }

    const std::optional<std::string> inline_script = text_arg(input, "script");
    const std::optional<std::string> draft_id = text_arg(input, "draftId");
    if (inline_script && draft_id) {
      return chat::ToolOutput::plain("Pass either `script` or `draftId`, not both.");
    }
    if (!inline_script && !draft_id) {
      return chat::ToolOutput::plain(
          "Nothing to seal: pass the recipe script as `script`, or a recipe draft of this chat "
          "as `draftId`.");
    }
    // An empty `specs` object counts as given and is refused too; only null or a missing member
    // goes with a draft.
    if (draft_id && has_specs) {
      return chat::ToolOutput::plain(
          "A draft carries its own specs: pass `draftId` without `specs`.");
    }
    std::optional<LoadedDraft> draft;
    if (draft_id) {
      auto resolved = resolve_recipe_draft(context, *draft_id, stop);
      // The resolver answers with either a draft or a ready message, which is passed on unchanged.
      if (auto* refusal = std::get_if<std::string>(&resolved))
        return chat::ToolOutput::plain(std::move(*refusal));
      draft = std::move(std::get<LoadedDraft>(resolved));
    }
    // Exactly one source is set by now, so without a draft inline_script must hold a value. From
    // here on both kinds share the same check.
    const std::string script = draft ? draft->text : *inline_script;

    ScriptCheck check;
    try {
      // The check is handed to run_blocking, as work that may hold its thread. The lambda borrows
      // `script`, so that string has to outlive the check.
      check = dispatch::run_blocking([&script] { return check_script(script); });
    } catch (const recipe_check::DalvoCheckError& e) {
      // A DalvoCheckError speaks about the script, so it joins the ordinary refusals below. Any
      // other exception means that no verdict was reached, and the message asks for a retry
      // instead of blaming the script.
      check.refusal = e.message();
    } catch (const std::exception& e) {
      return chat::ToolOutput::plain(
          fmt::format("Not sealed: the recipe check did not complete ({}). Retry.", e.what()));
    }
    if (check.refusal) {
      return chat::ToolOutput::plain("Not sealed: the script is not a recipe Norva can run.\n" +
                                     *check.refusal);
    }

    // The draft check and the later stamp must see the same hash, so it is computed once.
    const std::string script_hash = script_seal_hash(script);
    std::string name = text_arg(input, "name").value_or("Starlark recipe");
    // Copies the specs out of `input`. For a draft this is an empty object, replaced below by the
    // draft's own specs.
    Value specs = has_specs ? *specs_arg : Value::object();
    std::optional<Value> lineage;
    if (draft) {
      // Runs before anything is built or saved, so a version conflict leaves both the chat and the
      // draft as they were.
      if (auto refusal =
              check_draft_versions(*draft, version, check.changelog, script_hash, date)) {
        return chat::ToolOutput::plain(std::move(*refusal));
      }
      specs = parse_draft_specs(*draft);
      // Gets the optional argument, not the default set above, so the helper can tell a name that
      // was passed from one that was not.
      name = draft_bundle_name(text_arg(input, "name"), *draft);
      lineage = derived_from_lineage(*draft);
    }

    Value bundle = Value::object();
    bundle["construct"] = "recipe-bundle";
    bundle["id"] = "composed";
    bundle["name"] = name;
    bundle["version"] = version;
    // The institution, product and recipe keys are present but null: the bundle is not yet tied to
    // a place in a catalog, and `active` stays false below.
    bundle["institutionId"] = Value();
    bundle["productKey"] = Value();
    bundle["recipeKey"] = Value();
    bundle["mode"] = "starlark";
    bundle["script"] = script;
    // Moves the specs away; later uses must read bundle["specs"], as both summaries do.
    bundle["specs"] = std::move(specs);
    bundle["createdAt"] = platform::format_rfc3339_utc(now);
    bundle["active"] = false;
    if (lineage) bundle["derivedFrom"] = std::move(*lineage);
    // A script that needs nothing gets no `requires` member at all, rather than an empty list. The
    // loop moves the names out, so check.capabilities is not to be used afterwards.
    if (!check.capabilities.empty()) {
      Value names = Value::array();
      for (std::string& capability : check.capabilities)
        names.as_array()->push_back(Value(std::move(capability)));
      bundle["requires"] = std::move(names);
    }
    // Taken once all other members are set and before `sha256` itself is added, since a hash
    // cannot cover its own value. A new member belongs above this line.
    const std::string sha256 = catalog::bundle_sha256(bundle);
    bundle["sha256"] = sha256;
    // Serialized after the hash is in place, so the saved artifact carries it.
    const std::string text = chat::to_pretty_json(bundle);

    // A failed save is reported as "Not sealed" and returns before the draft is stamped, so no
    // draft points to a bundle that was not stored.
    try {
      context.save_artifact(chat::NewArtifact{"recipe-bundle",
                                              "application/json",
                                              chat::Bytes(text.begin(), text.end()),
                                              {{"construct", "recipe-bundle"}}},
                            stop);
    } catch (const std::exception& e) {
      return chat::ToolOutput::plain("Not sealed: the bundle could not be saved in this chat: " +
                                     chain_text(e));
    }
    if (!draft) {
      return chat::ToolOutput::plain(fmt::format(
          "Sealed \"{}\" v{}: {} line(s), specs: {}, sha256 {}. The bundle is saved in this "
          "chat; test it with run_starlark_bundle, then publish or export it.",
          name, version, notebook_tools::count_lines(script), spec_names(bundle["specs"]),
          first12(sha256)));
    }
    // Comes after the save, so the bundle already exists whatever the stamping gives. A returned
    // note is only added to the success message and does not undo the sealing.
    const std::optional<std::string> note =
        stamp_sealed_draft(context, *draft, version, script_hash, sha256, stop);
    return chat::ToolOutput::plain(
        draft_summary(*draft, name, version, script, bundle["specs"], check.changelog, sha256) +
        note.value_or(""));
  }

 private:
  // Kept as a member because requirements() returns a reference to it.
  chat::ToolRequirement requirement_ = skills({"starlark-recipe-authoring"});
};

}  // namespace

// The variant is ignored: every caller gets a new instance with the same definition.
chat::ToolHandle make_build_starlark_bundle(chat::ToolVariant) {
  return std::make_shared<BuildStarlarkBundle>();
}

}  // namespace norva::recipe_tools
