/*
 * Edits the text of a recipe draft by exact replacement and records where the draft came from. A
 * request passes through read_draft_edits, which has parse_artifact_edits check each element, and
 * then through apply_draft_edits, which places every edit before it writes anything. Each stage
 * returns either its value or a refusal worded for the model, and a single bad edit refuses the
 * whole call, so no half-edited text comes out. Beside this, recipe_draft_lineage sets up the
 * artifact references of a new draft and bump_edit_count keeps their running total.
 */
#include "norva-notebook-tools/src/draft_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::string_view kEditsRequired = "`edits` is required (an array of {oldText, newText}).";
constexpr std::string_view kEditsNotArray = "`edits` must be an array of {oldText, newText}.";
constexpr std::string_view kEditsNotJson =
    "`edits` was a string that is not JSON — send an array of {oldText, newText}.";
constexpr std::string_view kEditsEmpty = "`edits` is empty — nothing to apply.";

// The byte length of the UTF-8 character that starts `text`.
size_t first_char_bytes(std::string_view text) {
  // Returns at least 1, so a search that resumes after this many bytes always moves on.
  size_t pos = 0;
  json::next_code_point(text, pos);
  return std::max<size_t>(pos, 1);
}

}  // namespace

CatalogRecipe catalog_recipe_from(const json::Value& entry) {
  CatalogRecipe recipe;
  recipe.recipe_key = bundle_text_field(entry, "recipeKey");
  recipe.name = bundle_text_field(entry, "name");
  recipe.version = bundle_text_field(entry, "version");
  recipe.institution_id = bundle_text_field(entry, "institutionId");
  recipe.product_key = bundle_text_field(entry, "productKey");
  recipe.sha256 = bundle_text_field(entry, "sha256");
  recipe.source = bundle_text_field(entry, "source");
  recipe.bundle_json = bundle_text_field(entry, "bundleJson");
  // An absent member leaves the default of the struct in place.
  if (const json::Value* active = entry.find("active")) recipe.active = active->as_bool() == true;
  return recipe;
}

// Accepts an array, a single object standing for a list of one, or a string holding the JSON of
// either.
std::variant<std::vector<DraftEdit>, std::string> read_draft_edits(const json::Value* edits) {
  if (edits == nullptr || edits->is_null()) return std::string(kEditsRequired);
  if (edits->is_bool() || edits->is_number()) return std::string(kEditsNotArray);
  // Declared out here because list and elements may point into it until the last edit has been
  // copied out.
  json::Value parsed;
  const json::Value* list = edits;
  if (edits->is_string()) {
    try {
      parsed = json::parse(edits->as_string()->view());
    } catch (const std::exception&) {
      return std::string(kEditsNotJson);
    }
    // A string such as "42" parses but is no list, so it gets a different refusal from text that
    // is not JSON at all.
    if (!parsed.is_array() && !parsed.is_object()) return std::string(kEditsNotArray);
    list = &parsed;
  }
  std::vector<const json::Value*> elements;
  if (list->is_array()) {
    for (const json::Value& element : *list->as_array()) elements.push_back(&element);
  } else if (list->is_object()) {
    elements.push_back(list);
  } else {
    return std::string(kEditsNotArray);
  }
  if (elements.empty()) return std::string(kEditsEmpty);
  if (elements.size() > kMaxDraftEdits) {
    return fmt::format(
        "Too many edits in one call: {} given; split them into calls of at most {} "
        "edits each, checking the draft between them.",
        elements.size(), kMaxDraftEdits);
  }
  std::vector<DraftEdit> out;
  for (size_t i = 0; i < elements.size(); ++i) {
    auto edit = parse_artifact_edits(*elements[i], i);
    if (auto* refusal = std::get_if<std::string>(&edit)) return std::move(*refusal);
    out.push_back(std::move(std::get<DraftEdit>(edit)));
  }
  return out;
}

std::variant<DraftEdit, std::string> parse_artifact_edits(const json::Value& element,
                                                          size_t position) {
  const size_t n = position + 1;
  const json::Value* old_text = element.find("oldText");
  // Empty text would match at every position, and apply_draft_edits relies on each edit covering
  // at least one byte.
  if (old_text == nullptr || !old_text->is_string() || old_text->as_string()->empty())
    return fmt::format("edit {}: `oldText` is required and must be non-empty.", n);
  const json::Value* new_text = element.find("newText");
  if (new_text == nullptr || !new_text->is_string())
    return fmt::format("edit {}: `newText` is required (use \"\" to delete).", n);
  return DraftEdit{old_text->as_string()->str(), new_text->as_string()->str()};
}

std::variant<DraftEditResult, std::string> apply_draft_edits(std::string_view text,
                                                             const std::vector<DraftEdit>& edits) {
  // Byte offsets into the original text, with end exclusive; position is the index of the edit in
  // the caller's list.
  struct Located {
    size_t start;
    size_t end;
    size_t position;
  };
  std::vector<Located> located;
  for (size_t i = 0; i < edits.size(); ++i) {
    const std::string& old_text = edits[i].old_text;
    // Every search runs on the original text, so an edit cannot match what another one inserts,
    // and the order of the list does not affect the outcome.
    const size_t at = text.find(old_text);
    if (at == std::string_view::npos) {
      return fmt::format(
          "edit {}: the text \"{}\" is not in the draft — copy it exactly, with "
          "its spaces and line breaks, from a fresh read.",
          i + 1, clip_one_line(old_text));
    }
    // Resuming one character on, not after the whole match, also finds overlapping repeats: "aa"
    // in "aaa" matches at 0 and again at 1, and is refused as ambiguous.
    const size_t next = at + first_char_bytes(old_text);
    if (text.find(old_text, next) != std::string_view::npos) {
      return fmt::format(
          "edit {}: the text \"{}\" occurs more than once in the draft — include "
          "more of the surrounding lines so that it matches once.",
          i + 1, clip_one_line(old_text));
    }
    located.push_back({at, at + old_text.size(), i});
  }
  std::stable_sort(located.begin(), located.end(),
                   [](const Located& a, const Located& b) { return a.start < b.start; });
  for (size_t i = 1; i < located.size(); ++i) {
    // After sorting, comparing neighbours is enough to prove all ranges apart. Ranges that only
    // touch, such as 0 to 3 and 3 to 5, are allowed.
    if (located[i].start < located[i - 1].end) {
      const size_t a = located[i - 1].position + 1;
      const size_t b = located[i].position + 1;
      return fmt::format("edits {} and {} overlap in the draft — merge them into one edit.",
                         std::min(a, b), std::max(a, b));
    }
  }
  DraftEditResult result;
  result.lines.assign(edits.size(), 0);
  size_t cursor = 0;
  uint64_t line_feeds = 0;
  for (const Located& edit : located) {
    const std::string_view before = text.substr(cursor, edit.start - cursor);
    line_feeds += static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
    result.text.append(before);
    result.lines[edit.position] = line_feeds + 1;
    const std::string& replacement = edits[edit.position].new_text;
    line_feeds += static_cast<uint64_t>(std::count(replacement.begin(), replacement.end(), '\n'));
    result.text += replacement;
    cursor = edit.end;
  }
  // Copies the tail after the last edit, or the whole text when there are no edits.
  result.text.append(text.substr(cursor));
  return result;
}

uint64_t count_lines(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto feeds = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // A final line feed closes its line and opens no new one: "a\nb" and "a\nb\n" both count 2.
  return text.back() == '\n' ? feeds : feeds + 1;
}

// Line feeds become a visible sign so that quoted draft text stays on one line of a message.
std::string clip_one_line(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      replaced += "\u23CE";
    } else {
      replaced += c;
    }
  }
  const std::string_view kept = json::first_chars(replaced, 80);
  std::string out(kept);
  // Added only when something was cut, so the result can reach 81 characters.
  if (kept.size() < replaced.size()) out += "\u2026";
  return out;
}

std::optional<std::pair<std::string, std::optional<std::string>>> parse_recipe_address(
    std::string_view rest) {
  // The first @ divides the address: "a@b@c" gives key "a" and version "b@c". Without an @ the
  // version stays open, while "key@" and "@1" are rejected, not read as a bare key.
  const size_t at = rest.find('@');
  if (at == std::string_view::npos) {
    const std::string_view key = json::trim_unicode(rest);
    if (key.empty()) return std::nullopt;
    return std::make_pair(std::string(key), std::optional<std::string>());
  }
  const std::string_view key = json::trim_unicode(rest.substr(0, at));
  const std::string_view version = json::trim_unicode(rest.substr(at + 1));
  if (key.empty() || version.empty()) return std::nullopt;
  return std::make_pair(std::string(key), std::optional<std::string>(std::string(version)));
}

chat::ArtifactRefs recipe_draft_lineage(const CatalogRecipe& source, const json::Value& bundle) {
  const json::Value* specs = bundle.find("specs");
  // Missing specs, or specs that are not an object, are stored as an empty object, so this
  // reference holds a JSON object in every case.
  const std::string specs_text =
      specs != nullptr && specs->is_object() ? json::to_string(*specs) : std::string("{}");
  // The key and product describe the draft itself, while the parent entries pin the exact bundle
  // it was copied from. The count starts at "0" for bump_edit_count to raise.
  return {
      {"construct", "recipe-draft"},
      {"name", "Draft: " + clip_one_line(source.name)},
      {"recipeKey", source.recipe_key},
      {"productKey", source.product_key},
      {"institutionId", source.institution_id},
      {"specs", specs_text},
      {"parentSha256", source.sha256},
      {"parentSource", source.source},
      {"parentVersion", source.version},
      {"parentInstitutionId", source.institution_id},
      {"parentName", source.name},
      {"edits", "0"},
  };
}

// Raises the stored count by n, so "7" and 2 give "9". An empty, non-numeric or too large value
// counts as 0, and a missing entry is appended.
void bump_edit_count(chat::ArtifactRefs& refs, uint64_t n) {
  for (auto& [key, value] : refs) {
    if (key != "edits") continue;
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    uint64_t count = 0;
    bool readable = !digits.empty();
    for (const char c : digits) {
      if (c < '0' || c > '9') {
        readable = false;
        break;
      }
      const auto digit = static_cast<uint64_t>(c - '0');
      // Tested before multiplying, since unsigned overflow would wrap unnoticed. At
      // 1844674407370955161 a further digit 5 still fits and a 6 does not.
      if (count > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        readable = false;
        break;
      }
      count = count * 10 + digit;
    }
    value = std::to_string((readable ? count : 0) + n);
    return;
  }
  refs.emplace_back("edits", std::to_string(n));
}

// A member of another type reads as empty, just like a missing one: a version given as the number
// 2 yields no text.
std::string bundle_text_field(const json::Value& bundle, std::string_view key) {
  const json::Value* member = bundle.find(key);
  return member != nullptr && member->is_string() ? member->as_string()->str() : std::string();
}

// Meant for reading: a key or version over 80 characters is shortened, so the label does not
// always lead back to the recipe.
std::string draft_source_label(const CatalogRecipe& source) {
  if (source.source == "session") {
    return fmt::format("session bundle \"{}\" v{}", clip_one_line(source.name),
                       clip_one_line(source.version));
  }
  return fmt::format("recipe://{}@{}", clip_one_line(source.recipe_key),
                     clip_one_line(source.version));
}

}  // namespace norva::notebook_tools
