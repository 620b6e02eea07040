// The institution's rate sheet. Credit tiers are set by a minimum credit score; each collateral
// type has term bands, and each band gives an APR for every tier. A sheet arrives as a plain
// sheet (the desktop application hands posted and sample sheets over so) or as the
// `lendingRateSheet` block of the institution's configuration (a plain sheet with `version` 1).
// Nothing quotes from a sheet that did not pass `validate_rate_sheet`.
//
// Reading is strict (every member required, null refused, unknown and repeated members refused,
// the array form of each record accepted). A checked sheet keeps these invariants: 1 to 24
// tiers, collateral types and bands each; every entry has bands whose `maxTerm` rise from above
// 0, each with one APR per tier, 0 to 100; tier floors fall strictly; `unscoredTier` is one of
// the tiers' labels; labels are unique as the checks say.
//
// Pure functions; any thread. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_application {

struct Tier {
  std::string label;
  uint32_t min_score = 0;
};
const json::RecordDesc& record_desc(const Tier*);

struct Band {
  uint32_t max_term = 0;     // the longest term in months the band covers
  std::vector<double> aprs;  // one per tier, in tier order, in percent
};
const json::RecordDesc& record_desc(const Band*);

struct CollateralRates {
  std::string collateral;   // the type as the look-up names it
  std::string label;        // as shown to people
  std::vector<Band> bands;  // shortest first
};
const json::RecordDesc& record_desc(const CollateralRates*);

struct RateSheet {
  std::string effective_date;
  std::vector<Tier> tiers;  // best first
  std::string unscored_tier;
  std::vector<CollateralRates> collateral;
  std::string note;
};
const json::RecordDesc& record_desc(const RateSheet*);

inline constexpr size_t kMaxRateSheetBytes = 65536;

// Checks the JSON text of a plain sheet; throws LendingError with the first failing check (the
// reader's own message when the text does not read as a sheet).
RateSheet validate_rate_sheet(std::string_view text);

// Checks a `lendingRateSheet` block: an object whose `version` is the whole number 1, the rest
// checked as a plain sheet (its compact text). Throws LendingError.
RateSheet read_rate_sheet_block(const json::Value& block);

// Whether a tier of the sheet is labelled `label` exactly.
bool rate_sheet_has_tier(const RateSheet& sheet, std::string_view label);

// Every APR of the sheet: entries in order, their bands in order, each band's APRs in tier order.
std::vector<double> sheet_aprs(const RateSheet& sheet);

}  // namespace norva::loan_application
