/*
 * Small stateless helpers that word expected record shapes, match recipe slots, pick out summary
 * keys and read ledger entries.
 */
#include "norva-chat/src/context/shape_texts.hpp"

#include <array>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"

namespace norva::chat {

std::string_view expected_record_shape(const json::RecordDesc& record) noexcept {
  return record.expecting;
}

std::string expected_variant_shape(const json::TaggedDesc& tagged, size_t index) {
  return "struct variant " + tagged.name + "::" + tagged.tags.debug_names.at(index);
}

bool recipe_slot_matches(const RecipeSlotQuery& query, const RecipeSlot& slot) noexcept {
  // The wildcard works on the slot's side only: asking for "A" accepts slots holding "A" or
  // "*ALL", while asking for "*ALL" accepts only a slot that holds "*ALL" itself. An id that was
  // not asked for accepts any slot.
  auto scope_matches = [](const std::optional<std::string>& asked, const std::string& held) {
    return !asked || held == *asked || held == kAnyScope;
  };
  return slot.recipe_key == query.recipe_key &&
         scope_matches(query.institution_id, slot.institution_id) &&
         scope_matches(query.product_key, slot.product_key);
}

bool is_summary_key(std::string_view key) noexcept {
  static constexpr std::array<std::string_view, 5> kKeys = {"error", "headline", "status", "reason",
                                                            "counts"};
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

std::optional<ToolLedgerEntry> value_to_ledger_entry(const json::Value& value) {
  try {
    // Only a json::Error turns into an empty result; other exceptions, such as a failed
    // allocation, reach the caller.
    return json::read_from_value<ToolLedgerEntry>(value);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace norva::chat
