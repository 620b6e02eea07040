/*
 * Turns JSON into a RateSheet and enforces the rules that the quoting code depends on. The record
 * descriptors fix the member names and the strict reading; validate_rate_sheet then tests what a
 * descriptor cannot express, such as order, uniqueness and matching list lengths. A configuration
 * block takes the same path once its version has been checked and removed. Each refusal is a
 * LendingError, and the first check that fails decides its message.
 */
#include "norva-loan-application/src/rates/rate_sheet.hpp"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"

namespace norva::loan_application {

namespace {

using json::RecordDesc;

constexpr auto kStrict = json::Strictness::RefuseUnknown;
constexpr size_t kMaxEntries = 24;
constexpr size_t kMaxLabelChars = 120;
constexpr size_t kMaxNoteChars = 600;
constexpr std::string_view kBlockName = "lendingRateSheet";

// Marked noreturn so that code after a refusal may assume the check passed.
[[noreturn]] void refuse(const std::string& message) { throw LendingError(message); }

// Comparing the text with its trimmed form refuses surrounding spaces instead of silently removing
// them, so later exact comparisons of labels hold. The length is counted in characters, not bytes.
bool is_label(std::string_view text) {
  return !text.empty() && json::trim_unicode(text) == text &&
         json::char_count(text) <= kMaxLabelChars;
}

// Checks more than order: it also ties each band's APR list to the number of tiers, which lets a
// tier's position serve as an index into any band.
bool entry_ascends(const CollateralRates& entry, size_t tiers) {
  if (entry.bands.empty()) return false;
  for (size_t i = 0; i < entry.bands.size(); ++i) {
    const Band& band = entry.bands[i];
    if (band.max_term == 0 || band.aprs.size() != tiers) return false;
    // Limits must rise strictly. 36, 60, 72 passes; 36, 60, 60 fails at the second band, since a
    // third band with the same limit could never be chosen for a term.
    if (i + 1 < entry.bands.size() && band.max_term >= entry.bands[i + 1].max_term) return false;
    for (const double apr : band.aprs) {
      // The finite test is needed for NaN, which is neither below 0 nor above 100 and would pass
      // the two comparisons.
      if (!std::isfinite(apr) || apr < 0 || apr > 100) return false;
    }
  }
  return true;
}

}  // namespace

// The pointer parameter only selects the overload by type and is never read. Each descriptor is a
// function-local static, built on first use and shared afterwards.
const RecordDesc& record_desc(const Tier*) {
  using T = Tier;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Tier",
                      {
                          json::field<&T::label>("label"),
                          json::field<&T::min_score>("minScore"),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const Band*) {
  using T = Band;
  static const NoDestructor<RecordDesc> d(json::record<T>("Band",
                                                          {
                                                              json::field<&T::max_term>("maxTerm"),
                                                              json::field<&T::aprs>("aprs"),
                                                          },
                                                          kStrict));
  return *d;
}

const RecordDesc& record_desc(const CollateralRates*) {
  using T = CollateralRates;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("CollateralRates",
                      {
                          json::field<&T::collateral>("collateral"),
                          json::field<&T::label>("label"),
                          json::field<&T::bands>("bands"),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const RateSheet*) {
  using T = RateSheet;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("RateSheet",
                      {
                          json::field<&T::effective_date>("effectiveDate"),
                          json::field<&T::tiers>("tiers"),
                          json::field<&T::unscored_tier>("unscoredTier"),
                          json::field<&T::collateral>("collateral"),
                          json::field<&T::note>("note"),
                      },
                      kStrict));
  return *d;
}

RateSheet validate_rate_sheet(std::string_view text) {
  // Size is tested before parsing, so oversized text costs no parsing work.
  if (text.size() > kMaxRateSheetBytes) {
    refuse(fmt::format("a rate sheet is at most {} bytes", kMaxRateSheetBytes));
  }
  RateSheet sheet;
  try {
    sheet = json::parse_params<RateSheet>(text);
  } catch (const json::Error& e) {
    // Reader errors are rethrown as LendingError, so callers need to catch only one type for a bad
    // sheet.
    refuse(e.message());
  }
  if (sheet.tiers.empty() || sheet.collateral.empty()) {
    refuse("a rate sheet needs tiers and collateral");
  }
  // Only the upper limit is tested here for bands; an entry with no bands is refused later by
  // entry_ascends.
  bool too_many = sheet.tiers.size() > kMaxEntries || sheet.collateral.size() > kMaxEntries;
  for (const CollateralRates& entry : sheet.collateral) {
    too_many = too_many || entry.bands.size() > kMaxEntries;
  }
  if (too_many) {
    refuse(fmt::format("a rate sheet has at most {} tiers, collateral types and bands each",
                       kMaxEntries));
  }
  bool labels = true;
  for (const Tier& tier : sheet.tiers) labels = labels && is_label(tier.label);
  for (const CollateralRates& entry : sheet.collateral) {
    labels = labels && is_label(entry.collateral) && is_label(entry.label);
  }
  if (!labels || !is_label(sheet.effective_date)) {
    refuse(fmt::format("each label is 1 to {} characters, with no surrounding spaces",
                       kMaxLabelChars));
  }
  if (json::char_count(sheet.note) > kMaxNoteChars) {
    refuse(fmt::format("the note is at most {} characters", kMaxNoteChars));
  }
  // The sets hold views into the strings of `sheet`, so the sheet must not be changed while they
  // are in use.
  std::unordered_set<std::string_view> tier_labels;
  std::unordered_set<std::string_view> types;
  bool unique = true;
  // After the first duplicate the short circuit stops further inserts and the set may be
  // incomplete. The uniqueness refusal must therefore come before the set is searched for the
  // unscored tier.
  for (const Tier& tier : sheet.tiers) unique = unique && tier_labels.insert(tier.label).second;
  for (const CollateralRates& entry : sheet.collateral) {
    unique = unique && types.insert(entry.collateral).second;
  }
  if (!unique) refuse("tier labels and collateral types must each be unique");
  if (!tier_labels.contains(sheet.unscored_tier)) {
    refuse("the unscored tier is not one of the sheet's tiers");
  }
  for (size_t i = 0; i + 1 < sheet.tiers.size(); ++i) {
    // Floors of 720, 660, 660 are refused: the look-up takes the first floor a score reaches, so a
    // second tier at 660 could never be matched.
    if (sheet.tiers[i].min_score <= sheet.tiers[i + 1].min_score) {
      refuse("tiers must run best first, each floor below the last");
    }
  }
  for (const CollateralRates& entry : sheet.collateral) {
    if (!entry_ascends(entry, sheet.tiers.size())) {
      refuse(fmt::format("{}: bands must ascend, with one APR per tier", entry.collateral));
    }
  }
  return sheet;
}

RateSheet read_rate_sheet_block(const json::Value& block) {
  if (!block.is_object()) refuse(fmt::format("the {} block is not an object", kBlockName));
  const json::Value* version = block.find("version");
  // An absent number compares unequal to 1, so a version of the wrong type is refused like a wrong
  // one.
  if (version == nullptr || version->as_u64() != 1u) {
    refuse(fmt::format("the {} block needs version {}", kBlockName, 1));
  }
  // The version has to be taken out first, because RateSheet has no such member and strict reading
  // would refuse it as unknown.
  return validate_rate_sheet(json::to_string_without_member(block, "version"));
}

bool rate_sheet_has_tier(const RateSheet& sheet, std::string_view label) {
  for (const Tier& tier : sheet.tiers) {
    if (tier.label == label) return true;
  }
  return false;
}

// Repeated values are kept, so the list has one number for each tier of each band.
std::vector<double> sheet_aprs(const RateSheet& sheet) {
  std::vector<double> aprs;
  for (const CollateralRates& entry : sheet.collateral) {
    for (const Band& band : entry.bands)
      aprs.insert(aprs.end(), band.aprs.begin(), band.aprs.end());
  }
  return aprs;
}

}  // namespace norva::loan_application
