// The one outgoing message of the mail connectors and its rules: OutgoingEmail, read from an
// operation's JSON arguments by read_email_message, which checks every member in a fixed order
// and gives up at the first refusal; whatever passes here is therefore fit for each of the
// providers alike. Every header text passes a one-line check, so no recipient, name or subject
// can add a header of its own.
//
// Every refusal is a MessageError whose text is meant for the user. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

struct OutgoingEmail {
  std::vector<std::string> to;  // 1 to 10 normalised addresses, first occurrences in order
  std::string from;             // at the sending domain
  std::optional<std::string> from_name;
  std::optional<std::string> reply_to;
  std::string subject;
  std::string text;  // unchanged
  std::optional<std::string> html;
  std::optional<std::string> tag;
  std::optional<std::string> key;  // the caller's own key for the message
};

inline constexpr size_t kMostRecipients = 10;
inline constexpr size_t kLongestAddress = 254;
inline constexpr size_t kLargestBodies = 512 * 1024;

// The trimmed domain without trailing dots, its ASCII letters lower-cased; at least two labels
// of 1 to 63 bytes of "a"-"z", "0"-"9" and "-" (not at a label's ends), 253 bytes at most.
std::string check_email_domain(std::string_view text);
// The trimmed address with its domain normalised (the part before the last "@" unchanged).
std::string check_email_address(std::string_view text);
// The trimmed one-line text of at most `max` characters; `what` names it in the refusal.
std::string check_header_text(std::string_view value, std::string_view what, size_t max);
// The trimmed token member `name` (1 to `max` ASCII letters, digits, "-" or "_"), or none when
// it is missing, not a string or blank.
std::optional<std::string> check_email_tag(const json::Value& args, std::string_view name,
                                           size_t max);
// The message of `args`, whose sender must be at `sending_domain` (normalised).
OutgoingEmail read_email_message(const json::Value& args, std::string_view sending_domain);

}  // namespace norva::connectors
