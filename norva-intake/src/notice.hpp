// Queue-notice e-mails: the review request a notice names, read from its labelled lines.
//
// The format: the lines of the subject, then those of the body. A line that holds ":" gives a
// label (the text before the first ":", folded to its lower-cased letters and digits) and a
// value (the rest, trimmed; an empty value is no value). The labels: "appnum" and
// "applicationnumber" give appNum; "apptype" and "applicationtype" appType; "queue" and
// "queuename" queue; "applicationstatus", "originatingbranch", "fundingbranch" and "source" the
// members of those names. The first line that gives a label a value wins.
//
// The verdict: neither appNum nor appType is "notARequest"; one without the other, or an
// appNum that is not all ASCII digits, is "unreadable" with its reason; otherwise "request".
//
// Pure; never fails; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::intake {

struct ReviewRequest {
  std::string app_num;
  std::string app_type;
  std::optional<std::string> queue;
  std::optional<std::string> application_status;
  std::optional<std::string> originating_branch;
  std::optional<std::string> funding_branch;
  std::optional<std::string> source;
};
// The reader of a stored payload: appNum and appType required, the five others text or null.
const json::RecordDesc& record_desc(const ReviewRequest*);

// The request as a JSON value (a stored payload): the seven keys, null for an absent one.
json::Value review_request_value(const ReviewRequest& request);

struct NotARequest {};
struct UnreadableNotice {
  std::string reason;
};
using ParsedMessage = std::variant<NotARequest, ReviewRequest, UnreadableNotice>;

ParsedMessage parse_sync1_notice(std::string_view subject, std::string_view body);

// {"kind":"notARequest"}, {"kind":"request", the seven keys}, {"kind":"unreadable","reason"}.
std::string parsed_message_json(const ParsedMessage& message);

}  // namespace norva::intake
