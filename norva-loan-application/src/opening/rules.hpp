// For an opening: what its chosen products require, whether a consent on record is still
// valid, what has to be filled before staff can review, and editing field values and consents.
// Picked keys the catalog no longer offers contribute nothing. The edits change the record as
// they go and throw LendingError at the first refused entry: callers pass a working copy.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-loan-application/src/opening/record.hpp"

namespace norva::loan_application {

inline constexpr size_t kMaxOpeningValueBytes = 500;

// The needed field keys and the asked consent keys, in catalog order, each once.
std::vector<std::string> opening_needs(const Opening& opening, const ProductCatalog& catalog);
std::vector<std::string> asked_consents(const Opening& opening, const ProductCatalog& catalog);

// The last decision recorded on `key`, while its disclosure and version are the catalog's.
std::optional<ConsentDecision> current_consent_decision(const Opening& opening,
                                                        const ProductCatalog& catalog,
                                                        std::string_view key);

// "membership", the needed fields neither the opening nor the application holds, and
// "consent:{key}" for each required asked consent not accepted.
std::vector<std::string> opening_missing_items(const Opening& opening,
                                               const ProductCatalog& catalog,
                                               const ValueMap& application_values);

// Whether a picked key is a product of the catalog.
bool any_offered_pick(const Opening& opening, const ProductCatalog& catalog);

// Sets (trimmed) or clears (none or blank) field values, in key order.
void apply_opening_fields(Opening& opening, const ProductCatalog& catalog,
                          const FieldTexts& updates);

// Records a decision against the catalog's current disclosure and version, replacing any earlier
// one on the key.
void record_opening_consent(Opening& opening, const ProductCatalog& catalog, std::string_view key,
                            ConsentDecision decision, std::string at);

}  // namespace norva::loan_application
