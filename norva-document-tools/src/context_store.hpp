// What the six context store tools share: the input schemas of the two import tools (with the
// schema of the import steps), the role form's field keys and the reading of the chosen role
// from a submission's field values, the dashless form of a source id, and the small text rules
// of their answers (a clip that blanks control characters, a byte cut at a character boundary).
//
// The tools themselves: context_import.hpp (import_context_source, preview_context_import),
// context_role.hpp (claim_context_role and the role form), context_reads.hpp (query_context,
// read_context_blob, list_context_sources). None of them marks an input as sensitive.
//
// Pure functions; any thread. None fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::document_tools {

// The most bytes of a preview, a query's rows, a blob's text or a listing handed to the model.
inline constexpr size_t kContextTextCap = 200'000;

// The schema of the import steps: an array whose items are one of the six step objects
// (fillDown, dropRows, splitLines, splitColumn, parseDates, trim), in that order.
json::Value context_import_schema();
// The input schemas of import_context_source and preview_context_import.
json::Value import_context_source_schema();
json::Value preview_context_import_schema();

// The role form's key filter: its own copy of "role" or "customRole" (exact bytes), else none.
std::optional<std::string> role_form_key(std::string_view key);

// The role chosen in a role form's field values: "role", or "customRole" when "role" is
// "_other", in normal form (context::normalize_context_role); none when the one taken is missing
// or not a string, or has no normal form.
std::optional<std::string> read_chosen_role(const json::Value& fields);

// The text without any "-": how the role form and claim_context_role carry a source id.
std::string dashless(std::string_view id);

// Keeps at most `count` characters of the text and turns every control character (C0, DEL and
// C1) into a space.
std::string clip_clean_chars(std::string_view text, size_t count);

// The longest start of the text of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes) noexcept;

// The guidance that import_context_source and claim_context_role give with a drawn role form.
inline constexpr std::string_view kRoleFormGuidance =
    "Only the user picks the role, in the form: don't choose one for them and don't call "
    "claim_context_role with a role yourself. When they submit it, their message ends with the "
    "form's values; call claim_context_role with its source, form and fields copied unchanged.";

}  // namespace norva::document_tools
