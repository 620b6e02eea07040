/*
 * Checks a pasted recipe export stage by stage and answers with either one problem sentence or the
 * names of an accepted recipe. The text is trimmed, read as a bundle, tested for unknown
 * capabilities and verified against its seal; only then are its fields picked out and judged for
 * structure and institution. Errors thrown by the bundle reader and the seal check become fixed
 * sentences. Refusals from the early stages carry the problem alone, while those from the last
 * stage also carry the fields that were read.
 */
#include "norva-recipe/src/export.hpp"

#include <string>

#include "norva-json/src/text.hpp"
#include "norva-recipe/src/bundle.hpp"
#include "norva-recipe/src/errors.hpp"

namespace norva::recipe {

namespace {

constexpr std::string_view kEmptyPaste = "Paste the sealed recipe from its export.";
constexpr std::string_view kNotABundle =
    "This isn't a recipe bundle — paste the whole export, from { to }.";
constexpr std::string_view kUnknownCapability =
    "This recipe needs a capability this version of Norva does not know. Update Norva, then "
    "paste it again.";
constexpr std::string_view kBrokenSeal =
    "The recipe's seal doesn't match its contents — it was cut short or edited after sealing. "
    "Copy the export again.";
constexpr std::string_view kBadStructure =
    "This recipe is missing its name or routing, or uses names intake can't file. Export it "
    "again from the recipe workspace.";
constexpr std::string_view kNoInstitution =
    "This workstation hasn't synced an institution yet, so it can't submit recipes.";
constexpr std::string_view kOtherInstitution =
    "This recipe is routed to a different institution than this workstation's. Export it for "
    "this institution and paste it again.";

constexpr size_t kNameUnits = 200;  // UTF-16 code units
constexpr size_t kRoutingNameChars = 64;

RecipeSubmissionCheck refusal(std::string_view problem) {
  RecipeSubmissionCheck check;
  check.problem = std::string(problem);
  return check;
}

// Missing, non-string and empty members all come back as none, so the checks below need to test
// only for presence.
std::optional<std::string> nonempty_string(const json::Value& document, std::string_view key) {
  const json::Value* value = document.find(key);
  if (value == nullptr || !value->is_string() || value->as_string()->empty()) return std::nullopt;
  return value->as_string()->str();
}

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `text` without Unicode white space and U+FEFF at either end.
std::string_view trim_text(std::string_view text) noexcept {
  auto trimmable = [](uint32_t cp) { return cp == 0xFEFF || json::is_unicode_white_space(cp); };
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!trimmable(json::next_code_point(text, next))) break;
    start = next;
  }
  size_t end = text.size();
  while (end > start) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that a whole code
    // point is decoded. For a trailing U+FEFF, stored as EF BB BF, `back` moves from BF to EF and
    // all three bytes are dropped together. The bound at `start` keeps the walk out of what was
    // already trimmed in front.
    size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    size_t next = back;
    if (!trimmable(json::next_code_point(text, next))) break;
    end = back;
  }
  return text.substr(start, end - start);
}

// The length of UTF-8 `text` in UTF-16 code units, and whether it holds a control character.
bool is_display_name(std::string_view text) noexcept {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    const uint32_t cp = json::next_code_point(text, pos);
    if (cp < 0x20 || cp == 0x7F) return false;
    // A code point above U+FFFF takes two UTF-16 units, so 100 emoji such as U+1F600 reach the
    // limit of 200 just as 200 ASCII letters do. Both 1 and 200 units are accepted.
    units += cp > 0xFFFF ? 2 : 1;
  }
  return units > 0 && units <= kNameUnits;
}

bool routing_name(const std::optional<std::string>& text) { return text && is_routing_name(*text); }

// An absent `mode` means declarative, which needs a `steps` array; its entries are not looked at
// here. Mode "starlark" needs a `script` string that is not blank. A `mode` that is not a string,
// or is some other text, is refused.
bool body_fits_mode(const json::Value& document) {
  const json::Value* mode = document.find("mode");
  if (mode == nullptr || (mode->is_string() && *mode->as_string() == "declarative")) {
    const json::Value* steps = document.find("steps");
    return steps != nullptr && steps->is_array();
  }
  if (mode->is_string() && *mode->as_string() == "starlark") {
    const json::Value* script = document.find("script");
    return script != nullptr && script->is_string() && !json::is_blank(*script->as_string());
  }
  return false;
}

bool well_formed(const RecipeSubmissionCheck& check, const json::Value& document) {
  // Trimming serves the check alone: a name of nothing but spaces is refused, yet check.name keeps
  // its text as pasted.
  if (!check.name || !is_display_name(trim_text(*check.name))) return false;
  // "*ALL" needs its own test because is_routing_name refuses a leading "*".
  if (!check.product_key || (*check.product_key != "*ALL" && !is_routing_name(*check.product_key)))
    return false;
  if (!routing_name(check.recipe_key) || !routing_name(check.version) ||
      !routing_name(check.institution_id)) {
    return false;
  }
  if (const json::Value* specs = document.find("specs"); specs != nullptr && specs->is_object()) {
    // The keys of `specs` must be routing names as well; the values are not examined.
    for (const auto& member : *specs->as_object()) {
      if (!is_routing_name(member.first)) return false;
    }
  }
  return body_fits_mode(document);
}

}  // namespace

bool is_routing_name(std::string_view text) noexcept {
  // The empty test must come before front(), which is undefined on an empty view. size() counts
  // bytes, but for a name that passes this equals its characters, since the loop refuses non-ASCII
  // bytes.
  if (text.empty() || text.size() > kRoutingNameChars || !is_ascii_alnum(text.front()))
    return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

RecipeSubmissionCheck read_recipe_export(std::string_view paste,
                                         std::optional<std::string_view> institution_id) {
  const std::string_view text = json::trim_unicode(paste);
  if (text.empty()) return refusal(kEmptyPaste);

  RecipeBundle bundle;
  try {
    bundle = read_recipe_bundle(text);
  } catch (const RecipeError&) {
    return refusal(kNotABundle);
  }
  // Tested ahead of the seal, so a bundle that has an unknown capability and a broken seal gets
  // the advice to update.
  if (!bundle.requires_unknown.empty()) return refusal(kUnknownCapability);
  try {
    verify_bundle_sha256(bundle);
  } catch (const RecipeError&) {
    return refusal(kBrokenSeal);
  }

  const json::Value& document = bundle.document;
  RecipeSubmissionCheck check;
  check.name = nonempty_string(document, "name");
  check.recipe_key = nonempty_string(document, "recipeKey");
  check.version = nonempty_string(document, "version");
  check.institution_id = nonempty_string(document, "institutionId");
  check.product_key = nonempty_string(document, "productKey");
  check.sha256 = nonempty_string(document, "sha256");

  // The order of these branches matters: well_formed returns true only when check.institution_id
  // is present, which is what allows the comparison further down to dereference it. The
  // workstation's own institution is likewise tested for absence before it is compared.
  if (!well_formed(check, document)) {
    check.problem = std::string(kBadStructure);
  } else if (!institution_id || institution_id->empty()) {
    check.problem = std::string(kNoInstitution);
  } else if (*check.institution_id != *institution_id) {
    check.problem = std::string(kOtherInstitution);
  } else {
    check.ok = true;
  }
  return check;
}

}  // namespace norva::recipe
