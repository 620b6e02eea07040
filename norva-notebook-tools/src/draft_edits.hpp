// The pure operations behind recipe drafts: reading the `edits` argument, applying exact-text
// edits to a draft (every match located in the unedited text, missing, repeated and
// overlapping matches refused), counting lines, the one-line preview of labels and quoted
// script, `recipe://` addresses, the reference list a new draft carries with its edit counter,
// and the label of a sealed source.
//
// A recipe draft is an artifact of the chat of type "recipe-draft" and media type
// "text/x-starlark" whose content is the script and whose references are the list below.
//
// Pure functions over values; any thread. None throws but by exhausting memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::notebook_tools {

inline constexpr size_t kMaxDraftEdits = 50;

struct DraftEdit {
  std::string old_text;  // at least one byte
  std::string new_text;  // empty deletes
};

// A sealed source of a draft: a catalog recipe, or a bundle built in the chat (source
// "session").
struct CatalogRecipe {
  std::string recipe_key;
  std::string name;
  std::string version;
  std::string institution_id;
  std::string product_key;
  std::string sha256;
  std::string source;
  std::string bundle_json;
  bool active = false;
};

// The catalog's answer for a recipe (the host's recipe entry) as a CatalogRecipe; missing
// members are empty.
CatalogRecipe catalog_recipe_from(const json::Value& entry);

// The edits, or the refusal text.
std::variant<std::vector<DraftEdit>, std::string> read_draft_edits(const json::Value* edits);
std::variant<DraftEdit, std::string> parse_artifact_edits(const json::Value& element,
                                                          size_t position);

struct DraftEditResult {
  std::string text;
  std::vector<uint64_t> lines;  // per edit, in list order: the 1-based line of its replacement
};
// The new text, or the refusal reason.
std::variant<DraftEditResult, std::string> apply_draft_edits(std::string_view text,
                                                             const std::vector<DraftEdit>& edits);

// 0 for an empty text; else the pieces between line feeds, less one after a final line feed.
uint64_t count_lines(std::string_view text) noexcept;
// Line feeds as "⏎", the first 80 characters, and "…" when there were more.
std::string clip_one_line(std::string_view text);
// Splits what follows "recipe://" into a key and an optional "@" version; none if, once trimmed,
// the key or a given version is empty.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_recipe_address(
    std::string_view rest);
// The twelve references of a new draft of `source`, in order.
chat::ArtifactRefs recipe_draft_lineage(const CatalogRecipe& source, const json::Value& bundle);
// Adds `n` to the first "edits" reference (an unreadable value counts as 0), or appends one.
void bump_edit_count(chat::ArtifactRefs& refs, uint64_t n);
// The top-level string member `key` of a bundle; empty otherwise.
std::string bundle_text_field(const json::Value& bundle, std::string_view key);
// 'session bundle "{name}" v{version}' for a bundle of the chat, else
// "recipe://{key}@{version}" (each piece through clip_one_line).
std::string draft_source_label(const CatalogRecipe& source);

}  // namespace norva::notebook_tools
