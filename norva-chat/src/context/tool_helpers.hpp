// Small helpers that the chat tools share beside ChatContext: image options, product
// choices for tool results, time windows, a member's direct-deposit line, the
// default loan-origination setup, pulling account numbers from file and folder names, and the fixed
// error texts that tools and the host raise.
//
// Widgets are built with make_widget (widgets.hpp) and a turn's cancellation handle with
// new_chat_cancel (cancel.hpp). Everything here is a pure function or a constant.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::chat {

// Fixed error texts. The first holds the notebook id in place of {}; the last two the cause.
inline constexpr std::string_view kNotebookOutOfScopeText =
    "Notebook \"{}\" is not available in this conversation.";
inline constexpr std::string_view kSavedApplicationUnreadableText =
    "The saved application could not be read";
inline constexpr std::string_view kBundleRouteSealFailedText =
    "failed to route + seal the bundle: {}";
inline constexpr std::string_view kBundleSerializeFailedText = "failed to serialize bundle: {}";

// The value of image option `key`: a JSON string member that is not blank, trimmed. From
// `first` it is taken as given; from `second` only when `key` is not "quality", "resolution" or
// "aspect_ratio", or its trimmed text is one of that option's allowed values. `prefer_first`
// looks at `first` before `second`; otherwise the other way round.
std::optional<std::string> resolve_image_option(std::string_view key, bool prefer_first,
                                                const json::Value& first,
                                                const json::Value& second);

// The "product" strings of the offers that are objects with one, in order.
std::vector<std::string> offer_products(const std::vector<json::Value>& offers);

// The first (key, label) with a usable key: non-empty, no white space at either end, not "none",
// no longer than 64 characters and not yet in `used_keys`. Its label comes back without control
// characters and cut to 80 characters ("…" added when cut); a blank label gives way to the key,
// cleaned the same way.
std::optional<std::pair<std::string, std::string>> first_product_choice(
    const std::vector<std::pair<std::string, std::string>>& entries,
    const std::vector<std::string>& used_keys);

// A bound of a time window: a local date, or a local date and time.
struct LocalDateTime {
  std::chrono::year_month_day date;
  std::chrono::nanoseconds time_of_day{0};
};
using WindowBound = std::variant<std::chrono::year_month_day, LocalDateTime>;

// The instant of an RFC 3339 date-time ("2025-01-31T09:30:00.125+01:00"), or none.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s);

// Whether the RFC 3339 `timestamp`, seen at the fixed UTC `offset`, lies within the inclusive
// bounds. No bound: always true; an unreadable timestamp is outside every bounded window.
bool within_window(std::string_view timestamp, const std::optional<WindowBound>& after,
                   const std::optional<WindowBound>& before, std::chrono::minutes offset);

// "{n} pending ACH item(s) ({total})?; {m} deposit source(s)(: names)?" of a member's deposit
// record ("Pending" items with their "Amount", "Depositors" with their "CompanyName").
std::string deposit_summary_line(const json::Value& record);

// The loan-origination setup of a product that has none: {"provider": "staff"}.
json::Value default_los_setup();

// The account number in a text taken from a file or folder name: a whole number written with
// zero decimals loses them, a number in exponent form gives none, a text with letters keeps
// the digits it starts with, any other keeps all its digits; leading zeros go. None when no
// digit remains.
std::optional<std::string> normalize_account_number(std::string_view text);

}  // namespace norva::chat
