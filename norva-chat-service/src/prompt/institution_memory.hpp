// The institution memory document: sections of Markdown guidance for the agent, each for the
// whole institution or scoped to one product and/or one workflow. Read from the catalog's stored
// JSON text by the record engine's rules (errors name "struct InstitutionMemory" and so on);
// never written by the program.
//
// Plain values and pure functions; any thread may use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"

namespace norva::chat_service {

// Where a section applies; an absent key does not narrow it.
struct MemoryScope {
  std::optional<std::string> product_key;
  std::optional<std::string> workflow_key;
  bool operator==(const MemoryScope&) const = default;
};

struct MemorySection {
  std::string title;
  MemoryScope scope;
  std::string markdown;
  bool operator==(const MemorySection&) const = default;
};

struct InstitutionMemory {
  std::string schema_version;  // kept as text
  std::vector<MemorySection> sections;
  bool operator==(const InstitutionMemory&) const = default;
};

const json::RecordDesc& record_desc(const MemoryScope*);
const json::RecordDesc& record_desc(const MemorySection*);
const json::RecordDesc& record_desc(const InstitutionMemory*);

// Reads the stored document (all of the text); throws json::Error.
InstitutionMemory parse_institution_memory(std::string_view text);

// Whether a section scoped so applies to a request for `product` and `workflow` (none: the
// request names none): each key of the scope is absent or equals the requested one exactly.
bool section_applies(const MemoryScope& scope, std::optional<std::string_view> product,
                     std::optional<std::string_view> workflow) noexcept;

// The institution's context for a chat turn from the stored document: the sections that apply to
// a request naming neither product nor workflow, in document order, each as "## " and its title,
// a line break and its Markdown, joined by a blank line. None when no section applies or the
// document does not read (an unreadable document counts as none, silently).
std::optional<std::string> institution_context_text(std::string_view memory_json);

}  // namespace norva::chat_service
