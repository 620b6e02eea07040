/*
 * Reads labelled lines into a fixed array of optional values, one slot for each member, and then
 * judges which slots are filled. Subject and body share that array, and the subject is read first,
 * so its values win. The same request can then be written as a stored payload, read back from one,
 * or written as a tagged answer for the caller. The payload's writer and reader must agree on
 * their key names, since a stored item is read again when it runs.
 */
#include "norva-intake/src/notice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::intake {

namespace {

// The enumerators are indexes into the array of values, and the last one is its size, so a new
// member must come before it.
enum Member : size_t { AppNum, AppType, Queue, Status, Originating, Funding, Source, kMembers };

struct Label {
  std::string_view folded;
  Member member;
};
// These texts are compared with folded labels, so an entry with a capital, a space or a hyphen
// could never match. "App Num", "app-num" and "APPNUM" all fold to "appnum".
constexpr Label kLabels[] = {
    {"appnum", AppNum},
    {"applicationnumber", AppNum},
    {"apptype", AppType},
    {"applicationtype", AppType},
    {"queue", Queue},
    {"queuename", Queue},
    {"applicationstatus", Status},
    {"originatingbranch", Originating},
    {"fundingbranch", Funding},
    {"source", Source},
};

using Members = std::array<std::optional<std::string>, kMembers>;

// Fills only empty slots, so calls on the same array add to each other and an earlier value is
// never replaced.
void read_lines(std::string_view text, Members& members) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The rest of the text is set before any of the skips below, which keeps the loop moving. A
    // last line without a line feed leaves it empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string label = work_queue::fold_label_key(line.substr(0, colon));
    // Only the first colon splits the line, so "Queue: A: B" gives "A: B". Trimming also removes
    // the carriage return of a CRLF ending.
    const std::string_view value = json::trim_unicode(line.substr(colon + 1));
    // An empty value leaves the slot open, so a later line with the same label can still fill it.
    if (value.empty()) continue;
    for (const Label& known : kLabels) {
      if (known.folded == label && !members[known.member]) members[known.member] = value;
    }
  }
}

// True for empty text as well; its caller never passes any, because empty values are not stored.
bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

json::Value optional_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

const json::RecordDesc& record_desc(const ReviewRequest*) {
  using json::field;
  using json::optional;
  // Built once on first use and never destroyed, so the returned reference stays valid even during
  // shutdown.
  static const norva::NoDestructor<json::RecordDesc> d(json::record<ReviewRequest>(
      "ReviewRequest", {
                           field<&ReviewRequest::app_num>("appNum"),
                           field<&ReviewRequest::app_type>("appType"),
                           field<&ReviewRequest::queue>("queue", optional),
                           field<&ReviewRequest::application_status>("applicationStatus", optional),
                           field<&ReviewRequest::originating_branch>("originatingBranch", optional),
                           field<&ReviewRequest::funding_branch>("fundingBranch", optional),
                           field<&ReviewRequest::source>("source", optional),
                       }));
  return *d;
}

// Absent members are written as null rather than left out, so a payload has the same keys whatever
// the notice held.
json::Value review_request_value(const ReviewRequest& request) {
  json::Value::Object out;
  out.insert_or_assign("appNum", json::Value(request.app_num));
  out.insert_or_assign("appType", json::Value(request.app_type));
  out.insert_or_assign("queue", optional_value(request.queue));
  out.insert_or_assign("applicationStatus", optional_value(request.application_status));
  out.insert_or_assign("originatingBranch", optional_value(request.originating_branch));
  out.insert_or_assign("fundingBranch", optional_value(request.funding_branch));
  out.insert_or_assign("source", optional_value(request.source));
  return json::Value(std::move(out));
}

ParsedMessage parse_sync1_notice(std::string_view subject, std::string_view body) {
  // With the subject "App Num: 123" and the body "App Num: 456" and "Queue: Auto", the number is
  // 123 and the queue Auto. No type was named, so the verdict is unreadable.
  Members members;
  read_lines(subject, members);
  read_lines(body, members);
  const std::optional<std::string>& num = members[AppNum];
  const std::optional<std::string>& type = members[AppType];
  if (!num && !type) return NotARequest{};
  if (!num) return UnreadableNotice{"the notice names no application number"};
  if (!type) return UnreadableNotice{"the notice names no application type"};
  // The number stays text after this check, so leading zeros survive and its length has no numeric
  // limit.
  if (!all_ascii_digits(*num))
    return UnreadableNotice{fmt::format("the application number `{}` is not a number", *num)};
  // The number and type are references into the array and are copied; the other five slots are
  // moved out, as the array is not used again.
  return ReviewRequest{*num,
                       *type,
                       std::move(members[Queue]),
                       std::move(members[Status]),
                       std::move(members[Originating]),
                       std::move(members[Funding]),
                       std::move(members[Source])};
}

std::string parsed_message_json(const ParsedMessage& message) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("kind");
  if (std::holds_alternative<NotARequest>(message)) {
    w.string_value("notARequest");
  } else if (const auto* unreadable = std::get_if<UnreadableNotice>(&message)) {
    w.string_value("unreadable");
    w.key("reason");
    w.string_value(unreadable->reason);
  } else {
    const ReviewRequest& request = std::get<ReviewRequest>(message);
    w.string_value("request");
    // The table fixes the order of the optional keys and holds pointers into the message, so
    // nothing is copied.
    const std::pair<std::string_view, const std::optional<std::string>*> rest[] = {
        {"queue", &request.queue},
        {"applicationStatus", &request.application_status},
        {"originatingBranch", &request.originating_branch},
        {"fundingBranch", &request.funding_branch},
        {"source", &request.source},
    };
    w.key("appNum");
    w.string_value(request.app_num);
    w.key("appType");
    w.string_value(request.app_type);
    for (const auto& [key, value] : rest) {
      w.key(key);
      if (*value) {
        w.string_value(**value);
      } else {
        w.null_value();
      }
    }
  }
  w.end_object();
  return out;
}

}  // namespace norva::intake
