/*
 * Decides which rate sheet is in force and answers questions from it. A load asks the lending host
 * for a posted sheet, then a sample sheet, then the institution's configuration block, and each
 * candidate goes through the checks of rate_sheet.cpp before it is wrapped in a RateSheetLoad. The
 * look-up and the rate check take a sheet that has already been loaded and rely on those checks:
 * bands rise, tier floors fall, and the position of a tier is also the position of its APR in each
 * band. Callers must therefore test the load status before they use the sheet pointer.
 */
#include "norva-loan-application/src/rates/lookup.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/lending_host.hpp"

namespace norva::loan_application {

namespace {

constexpr std::string_view kProduct = "consumer-qc";

// The validator takes text, so the parsed value is written back to JSON first. A LendingError
// becomes the Unreadable status with no sheet, and the sample flag is then dropped because it has
// meaning only for a posted sheet.
RateSheetLoad checked(const json::Value& sheet, bool sample) {
  try {
    return {RatesPosted::Posted, sample,
            std::make_shared<const RateSheet>(validate_rate_sheet(json::to_string(sheet)))};
  } catch (const LendingError&) {
    return {RatesPosted::Unreadable, false, nullptr};
  }
}

std::string joined(const std::vector<std::string_view>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

// The position of `label` among the sheet's tiers.
std::optional<size_t> tier_position(const RateSheet& sheet, std::string_view label) {
  for (size_t i = 0; i < sheet.tiers.size(); ++i) {
    if (sheet.tiers[i].label == label) return i;
  }
  return std::nullopt;
}

// A whole number of months written in `text` (trimmed), from 1 to `longest`.
std::optional<uint32_t> whole_months(std::string_view text, uint32_t longest) {
  const std::optional<double> months = forms::read_decimal(json::trim_unicode(text));
  // The range test comes before the cast, so the conversion to uint32_t cannot overflow. A value
  // of 48.5 fails because its floor is 48; with a longest term of 60, 72 fails as well.
  if (!months || !std::isfinite(*months) || *months < 1 || *months > longest ||
      std::floor(*months) != *months) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(*months);
}

}  // namespace

const json::EnumDesc& enum_desc(const RatesPosted*) {
  // Built once, on the first call. The names stand in the order of the RatesPosted enumerators, so
  // keep the two lists in step.
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("RatesPosted", {"none", "posted", "unreadable"}));
  return *d;
}

// A failed read counts as "not a demonstration tenant", so a configuration error withholds the
// sample sheet instead of showing sample rates to a real institution.
bool is_demo_tenant(const chat::ChatContext& context, std::stop_token stop) {
  std::optional<json::Value> marker;
  try {
    marker = context.service<LendingHost>().host_institution_profile(kProduct, "demoTenant", stop);
  } catch (const std::exception&) {
    return false;
  }
  if (!marker || !marker->is_object()) return false;
  const json::Value* version = marker->find("version");
  const json::Value* demo = marker->find("demo");
  // Both members are compared as optionals: a value of the wrong type yields no number or no
  // boolean, which equals neither 1 nor true.
  return version != nullptr && version->as_u64() == 1u && demo != nullptr &&
         demo->as_bool() == true;
}

RateSheetLoad load_rate_sheet(const chat::ChatContext& context, std::stop_token stop) {
  LendingHost& host = context.service<LendingHost>();
  // A posted sheet settles the outcome even when it fails its checks: the result is then
  // Unreadable, and neither the sample sheet nor the configuration block is tried in its place.
  if (std::optional<json::Value> posted = host.host_posted_rate_sheet(stop)) {
    return checked(*posted, false);
  }
  if (std::optional<json::Value> sample = host.host_sample_rate_sheet(stop)) {
    // The marker is read only once a sample sheet exists, which spares a host call otherwise. For
    // any other tenant the sample is ignored and the search goes on to the configuration block.
    if (is_demo_tenant(context, stop)) return checked(*sample, true);
  }
  std::optional<json::Value> block;
  try {
    block = host.host_institution_profile(kProduct, "lendingRateSheet", stop);
  } catch (const std::exception&) {
    return {RatesPosted::Unreadable, false, nullptr};
  }
  // A missing or null block means that no sheet applies. The default RateSheetLoad says so with
  // status None, which callers can tell apart from a block that exists but is faulty.
  if (!block || block->is_null()) return {};
  try {
    return {RatesPosted::Posted, false,
            std::make_shared<const RateSheet>(read_rate_sheet_block(*block))};
  } catch (const LendingError&) {
    return {RatesPosted::Unreadable, false, nullptr};
  }
}

json::Value rate_rows(const std::vector<Tier>& tiers, const std::vector<double>& aprs) {
  json::Value rows = json::Value::array();
  for (size_t i = 0; i < tiers.size() && i < aprs.size(); ++i) {
    json::Value row = json::Value::object();
    row["apr"] = json::Value(aprs[i]);
    // The text is rounded to two decimals for display while "apr" keeps the full number: 7.249
    // gives "7.25%" beside 7.249.
    row["aprText"] = json::Value(fmt::format("{:.2f}%", aprs[i]));
    row["minScore"] = json::Value(tiers[i].min_score);
    row["tier"] = json::Value(tiers[i].label);
    rows.as_array()->push_back(std::move(row));
  }
  return rows;
}

json::Value lookup_posted_rates(const RateSheet& sheet, std::string_view collateral,
                                std::optional<uint32_t> term_months,
                                std::optional<uint32_t> credit_score) {
  const CollateralRates* entry = nullptr;
  for (const CollateralRates& candidate : sheet.collateral) {
    if (candidate.collateral == collateral) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) {
    std::vector<std::string_view> types;
    for (const CollateralRates& candidate : sheet.collateral) types.push_back(candidate.collateral);
    throw LendingError(
        fmt::format("Unknown collateral '{}'; use one of {}", collateral, joined(types)));
  }
  if (entry->bands.empty()) throw LendingError(fmt::format("No posted rates for {}", entry->label));
  const uint32_t longest = entry->bands.back().max_term;
  // Without a term, the quote is for the longest term of the shortest band, and "termMonths"
  // reports that value back.
  const uint32_t term = term_months.value_or(entry->bands.front().max_term);
  // This check also bounds the band search below, which has no end test of its own: a term no
  // greater than the last band's limit is sure to stop it.
  if (term == 0 || term > longest) {
    throw LendingError(
        fmt::format("The longest posted term for a {} is {} months", entry->label, longest));
  }
  // Picks the first band whose limit reaches the term. With limits 36, 60 and 72, a term of 48
  // passes over 36 and stops at index 1, and the band text becomes "37 to 60 months".
  size_t index = 0;
  while (entry->bands[index].max_term < term) ++index;
  const Band& band = entry->bands[index];
  const std::string term_band =
      index == 0
          ? fmt::format("up to {} months", band.max_term)
          : fmt::format("{} to {} months", entry->bands[index - 1].max_term + 1, band.max_term);

  json::Value quote = json::Value::object();
  quote["collateral"] = json::Value(collateral);
  quote["effectiveDate"] = json::Value(sheet.effective_date);
  quote["label"] = json::Value(entry->label);
  quote["longestTermMonths"] = json::Value(longest);
  if (credit_score) {
    // Floors fall from tier to tier, so the first one at or below the score is the best tier the
    // member reaches. With floors 720, 660 and 600, a score of 700 gets the 660 tier; a score of
    // 580 meets no floor and keeps the last tier, set here beforehand.
    const Tier* tier = &sheet.tiers.back();
    for (const Tier& candidate : sheet.tiers) {
      if (candidate.min_score <= *credit_score) {
        tier = &candidate;
        break;
      }
    }
    // The tier was taken from this sheet and labels are unique, so the position is found and is
    // the tier's own.
    const size_t position = *tier_position(sheet, tier->label);
    json::Value matched = json::Value::object();
    matched["apr"] = position < band.aprs.size() ? json::Value(band.aprs[position]) : json::Value();
    matched["score"] = json::Value(*credit_score);
    matched["tier"] = json::Value(tier->label);
    quote["matched"] = std::move(matched);
  }
  quote["note"] = json::Value(sheet.note);
  quote["rates"] = rate_rows(sheet.tiers, band.aprs);
  quote["termBand"] = json::Value(term_band);
  quote["termMonths"] = json::Value(term);
  quote["unscoredTier"] = json::Value(sheet.unscored_tier);
  return quote;
}

PostedAprs posted_apr_list(const chat::ChatContext& context, std::stop_token stop) {
  const RateSheetLoad load = load_rate_sheet(context, std::move(stop));
  if (load.status != RatesPosted::Posted) return {load.status, {}, false};
  return {RatesPosted::Posted, sheet_aprs(*load.sheet), load.sample};
}

bool check_posted_rate(const RateSheet& sheet, std::optional<std::string_view> collateral,
                       std::optional<std::string_view> term_months,
                       std::optional<std::string_view> credit_tier, std::string_view rate) {
  const std::optional<double> value = forms::read_decimal(rate);
  if (!value || !std::isfinite(*value)) return false;
  std::vector<const CollateralRates*> entries;
  if (collateral) {
    for (const CollateralRates& entry : sheet.collateral) {
      if (entry.collateral == json::trim_unicode(*collateral)) entries.push_back(&entry);
    }
  }
  // An absent or unmatched collateral widens the check to the whole sheet instead of refusing the
  // rate.
  if (entries.empty()) {
    for (const CollateralRates& entry : sheet.collateral) entries.push_back(&entry);
  }
  const std::optional<size_t> tier =
      credit_tier ? tier_position(sheet, json::trim_unicode(*credit_tier)) : std::nullopt;
  // The argument of value_or is evaluated even when a tier was matched, so the unscored tier must
  // be one of the sheet's tiers in every case. Validation guarantees that.
  const size_t position = tier.value_or(*tier_position(sheet, sheet.unscored_tier));
  std::vector<double> allowed;
  for (const CollateralRates* entry : entries) {
    // The term is read afresh for each entry, against that entry's own longest term. With 84
    // months, an entry ending at 84 contributes one band, while an entry ending at 60 reads no
    // term and contributes all its bands.
    const std::optional<uint32_t> term =
        term_months && !entry->bands.empty()
            ? whole_months(*term_months, entry->bands.back().max_term)
            : std::nullopt;
    for (const Band& band : entry->bands) {
      if (term) {
        if (band.max_term < *term) continue;
      }
      if (position < band.aprs.size()) allowed.push_back(band.aprs[position]);
      if (term) break;  // the first band that covers the term
    }
  }
  return forms::matches_allowed_number(allowed, *value);
}

std::string posted_rate_refusal(std::string_view rate_key) {
  return fmt::format(
      "{}: not a posted APR for this collateral, term and credit tier; use a rate that "
      "lookup_rates lists for them",
      rate_key);
}

}  // namespace norva::loan_application
