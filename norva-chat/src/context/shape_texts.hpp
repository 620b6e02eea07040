// Bits shared by services that sit next to the chat host: how record-reading errors describe
// the shape they wanted, filtering recipe slots, the keys kept when an oversized recorded
// value is reduced, and a ledger entry read from a JSON value.
//
// The expected-shape texts come from the record engine's naming, so that a record's own reader
// and anything that words the same error agree: "struct {Name}" for a record, "struct variant
// {Enum}::{Variant}" for a variant of a tagged record, "variant identifier" for the tag itself.
//
// Pure functions over constant tables; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::chat {

// "struct {Name}" of the record's table.
std::string_view expected_record_shape(const json::RecordDesc& record) noexcept;
// "struct variant {Enum}::{Variant}" of the variant at `index` of a tagged record.
std::string expected_variant_shape(const json::TaggedDesc& tagged, size_t index);
// What a tag's value must be.
inline constexpr std::string_view kVariantIdentifierShape = "variant identifier";

// What the slot filter looks for: a recipe key, optionally narrowed by institution id and
// product key.
struct RecipeSlotQuery {
  std::string recipe_key;
  std::optional<std::string> institution_id;
  std::optional<std::string> product_key;
};
// A recipe slot: its recipe key, institution id and product key ("*ALL" matches any).
struct RecipeSlot {
  std::string recipe_key;
  std::string institution_id;
  std::string product_key;
};
inline constexpr std::string_view kAnyScope = "*ALL";

// The same recipe key, and each of institution id and product key either not asked for, equal, or
// "*ALL" on the slot's side (a query's "*ALL" is an ordinary value).
bool recipe_slot_matches(const RecipeSlotQuery& query, const RecipeSlot& slot) noexcept;

// True exactly for "error", "headline", "status", "reason" and "counts".
bool is_summary_key(std::string_view key) noexcept;

// The value read as a ToolLedgerEntry, or nothing when it has another shape.
std::optional<ToolLedgerEntry> value_to_ledger_entry(const json::Value& value);

}  // namespace norva::chat
