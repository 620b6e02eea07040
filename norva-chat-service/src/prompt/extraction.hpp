// The institution context of a conversation that runs under the extraction automation: what the
// agent needs to know to extract the institution's documents, read afresh from the catalog at
// every turn (a catalog sync shows in the next turn's prompt):
//
//   # Active automation: extraction
//
//   {instructions}
//
//   {schema heading}                 then per active schema, by category, then label:
//   ### {label} ({category})          "\n### {label} ({category})\n{description}\n" and a
//   {description}                     ```json fence holding the schema as compact JSON
//   ```json
//   {...}
//   ```
//
//   {taxonomy heading}               then "- {label}" (" (aka {aliases, ...})") per term of the
//   - {label} (aka {a}, {b})         active "document_type" taxonomy, in the catalog's order
//   {memory heading}{memory}         only when the institution has institution-wide memory
//
// With no schema, or no taxonomy or terms, the heading is followed by a "(No ... yet.)" line.
//
// Threads: any; the catalog and the runtime state serialise their own reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kExtractionAutomationId = "extraction";
inline constexpr std::string_view kInstitutionIdKey = "institutionId";

// The section for the conversation's automation; none unless the id is exactly "extraction".
// The memory block is left out without a runtime-state store, without an institution id, or
// when the institution's memory is missing, unreadable or has no institution-wide section.
// Throws sdk::SdkError PoisonedLock or CatalogDisabled; the catalog's CatalogStoreError for the
// schema listing, the taxonomy read or the memory read and the runtime state's RuntimeStateError
// for the institution id's read, which a turn reports as Catalog and RuntimeState
// (chat_errors.hpp).
std::optional<std::string> extraction_automation_section(sdk::NorvaKit& kit,
                                                         std::string_view automation_id);

}  // namespace norva::chat_service
