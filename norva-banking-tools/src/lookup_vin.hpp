// `lookup_vin`: checks and normalises a vehicle identification number, reads the MarketCheck key
// from Connected Systems, and asks MarketCheck, one request after another, for the decoded
// specifications, a price prediction (only with an odometer reading), the listing history and
// the active listings (for photos). Answers with one sentence, the vehicle as JSON and the
// vehicle card (src/vehicle.hpp).
//
// The key goes only to the secure base address (https, or http on this computer for local
// fakes), percent-encoded into the query; no address carrying it is logged or shown. Listing
// photos come from MarketCheck's answers and are fetched only through the host's checked fetch
// (https, every resolved address checked, no redirects), after the address itself passed
// is_public_https_url.
//
// Threads: any; a call blocks on MarketCheck, the photo downloads (a few threads, at most five at
// once) and the photo conversion (the blocking pool when a run time is there).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tool_table.hpp"

namespace norva::banking_tools {

// The card's widget JSON is kept at or under this many bytes by dropping photos from the end.
inline constexpr size_t kVehicleCardLimit = 163'840;
inline constexpr size_t kMaxPhotos = 5;

// The time limits of the requests that may stall without spoiling the answer.
struct LookupVinLimits {
  std::chrono::milliseconds history{4000};
  std::chrono::milliseconds listings{4000};
  std::chrono::milliseconds photo{4000};
};

// Upper case (full Unicode), then every White_Space character and "-" removed.
std::string normalize_vin(std::string_view vin);
// 17 characters of 0-9 and A-Z without I, O and Q.
bool is_vin_form(std::string_view vin) noexcept;
// The North American check character of a well-formed VIN ("0".."9" or "X").
char vin_check_character(std::string_view vin) noexcept;
// The five-digit ZIP code at the start of `zip` (after white space), or none.
std::optional<std::string> zip_code(std::string_view zip);

chat::ToolHandle make_lookup_vin(chat::ToolVariant variant);
chat::ToolHandle make_lookup_vin_with(LookupVinLimits limits);

}  // namespace norva::banking_tools
