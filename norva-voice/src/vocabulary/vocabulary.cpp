#include "norva-voice/src/vocabulary/vocabulary.hpp"

#include <set>
#include <string_view>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::voice {

namespace {

constexpr std::string_view kKeyTerms[] = {
    "Sync1",
    "MeridianLink",
    "LoansPQ",
    "CalcWorks",
    "MarketCheck",
    "Norva",
    "Merivane",
    "Salesforce",
    "NADA",
    "Kelley Blue Book",
    "J.D. Power",
    "Carfax",
    "AutoCheck",
    "Experian",
    "Equifax",
    "TransUnion",
    "FICO",
    "CUNA",
    "NCUA",
    "loan origination system",
    "LOS",
    "stipulation",
    "stips",
    "funding packet",
    "indirect lending",
    "dealer reserve",
    "buy rate",
    "credit tier",
    "LTV",
    "DTI",
    "APR",
    "GAP",
    "MSRP",
    "VIN",
    "ACH",
    "RBPN",
    "risk-based pricing notice",
    "Reg Z",
    "TILA",
    "adverse action",
    "book value",
    "negative equity",
    "payment protection",
    "debt protection",
    "co-borrower",
    "co-signer",
    "promissory note",
    "lien",
    "payoff",
    "title",
    "membership eligibility",
    "credit union",
    "underwriting",
    "decisioning",
    "auto loan",
    "cross-sell",
};
static_assert(std::size(kKeyTerms) == 56);

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"Sync1", "Sync One"},
    {"Sync 1", "Sync One"},
    {"MeridianLink", "Meridian Link"},
    {"LoansPQ", "Loans P Q"},
    {"CalcWorks", "Calc Works"},
    {"MarketCheck", "Market Check"},
    {"Merivane", "Merry Vane"},
    {"LTV", "L T V"},
    {"DTI", "D T I"},
    {"MSRP", "M S R P"},
    {"RBPN", "R B P N"},
    {"NCUA", "N C U A"},
    {"CUNA", "Kyoo-nuh"},
    {"FICO", "Fye-co"},
};
static_assert(std::size(kAliases) == 14);

constexpr size_t kMaxTermChars = 50;
constexpr size_t kMaxTerms = 100;

}  // namespace

std::vector<std::string> builtin_key_terms() {
  return std::vector<std::string>(std::begin(kKeyTerms), std::end(kKeyTerms));
}

std::vector<std::string> filter_vocabulary(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  for (const std::string& term : terms) {
    if (kept.size() >= kMaxTerms) break;
    const std::string_view t = json::trim_unicode(term);
    if (t.empty() || json::char_count(t) > kMaxTermChars) continue;
    if (!seen.insert(platform::unicode_lower(t)).second) continue;
    kept.emplace_back(t);
  }
  return kept;
}

std::vector<std::string> speech_vocabulary(sdk::NorvaKit& kit) {
  std::vector<std::string> terms = builtin_key_terms();
  if (runtime_state::RuntimeStateStore* state = kit.stores().runtime_state.get()) {
    try {
      if (std::optional<std::string> name = state->get_runtime_state_value("institutionName")) {
        if (json::is_valid_utf8(*name) && !json::is_blank(*name)) terms.push_back(std::move(*name));
      }
    } catch (const std::exception&) {
      // A failed read adds nothing.
    }
  }
  return filter_vocabulary(terms);
}

std::vector<std::pair<std::string, std::string>> spoken_name_aliases() {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(std::size(kAliases));
  for (const auto& [written, spoken] : kAliases) out.emplace_back(written, spoken);
  return out;
}

}  // namespace norva::voice
