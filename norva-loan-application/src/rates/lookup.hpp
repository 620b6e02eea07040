// Which rate sheet applies, and quotes from it: the load (the kit's posted sheet, else its
// sample sheet for a demonstration tenant, else the institution's `lendingRateSheet` block),
// the demonstration-tenant marker, the look-up of one collateral type's rates for a term and a
// credit score, the posted APRs the payment calculator checks rates against, and the check of a
// rate an application is to hold as posted.
//
// Nothing is cached: every load reads afresh through the chat context (the host's lending values
// and the institution's configuration, lending_host.hpp), blocking on each call and watching
// `stop`. A loaded sheet is read-only and shared by counted reference. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/rates/rate_sheet.hpp"

namespace norva::loan_application {

// The outcome of a load: no sheet applies; a checked sheet applies; or a sheet exists but could
// not be read or checked (or the configuration could not be read).
enum class RatesPosted : uint8_t { None, Posted, Unreadable };
const json::EnumDesc& enum_desc(const RatesPosted*);

struct RateSheetLoad {
  RatesPosted status = RatesPosted::None;
  bool sample = false;                     // the kit's sample sheet (posted only)
  std::shared_ptr<const RateSheet> sheet;  // posted only
};

// Never fails: every problem becomes a status.
RateSheetLoad load_rate_sheet(const chat::ChatContext& context, std::stop_token stop = {});

// Whether the institution's `consumer-qc`/`demoTenant` value is an object with `version` the
// whole number 1 and `demo` true; false for anything else, and when it cannot be read.
bool is_demo_tenant(const chat::ChatContext& context, std::stop_token stop = {});

// Pairs tiers with APRs in tier order, one row per pair, stopping at the end of the shorter list:
// {apr, aprText ("6.50%"), minScore, tier}.
json::Value rate_rows(const std::vector<Tier>& tiers, const std::vector<double>& aprs);

// The rates of `collateral` (exact) for the band covering `term_months` (none: the first band's
// longest term), with the tier a `credit_score` falls into when one is given. Throws
// LendingError: "Unknown collateral '{}'; use one of {}", "No posted rates for {}", "The longest
// posted term for a {} is {} months".
json::Value lookup_posted_rates(const RateSheet& sheet, std::string_view collateral,
                                std::optional<uint32_t> term_months,
                                std::optional<uint32_t> credit_score);

// The APRs the payment calculator may quote: none, unreadable, or every APR of the sheet with
// whether it is the sample sheet.
struct PostedAprs {
  RatesPosted status = RatesPosted::None;
  std::vector<double> aprs;
  bool sample = false;
};
PostedAprs posted_apr_list(const chat::ChatContext& context, std::stop_token stop = {});

// Whether `rate` (a trimmed text) is within 1e-9 of a posted APR that fits what the application
// will hold: of the entry for its `collateral` (every entry while it has none, or no entry
// carries it); within that, of the band covering its `term_months` when that reads as a whole
// number of months inside the entry's bands (every band otherwise); within that, at the position
// of its `credit_tier` when that names a tier of the sheet, else at the unscored tier's.
bool check_posted_rate(const RateSheet& sheet, std::optional<std::string_view> collateral,
                       std::optional<std::string_view> term_months,
                       std::optional<std::string_view> credit_tier, std::string_view rate);

// The refusal of a rate that check_posted_rate refuses, for the application field `rate_key`.
std::string posted_rate_refusal(std::string_view rate_key);

}  // namespace norva::loan_application
