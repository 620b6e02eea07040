// The e-mail enqueue: one queue notice read and put on the work queue as a "review_request"
// item of the source "email".
//
// Outcomes: a notice that is not a request is "ignored" (nothing stored); an unreadable one, or
// a request whose type is not a LoansPQ type, is stored "unreadable" with its reason; a request
// routed by the institution's e-mail rules (every rule whose source is not "sync1", matched by
// folded queue name) is stored "queued" with the rule's product and recipe keys; one without a
// matching rule or without a queue is stored "unroutable". A second notice with the same dedup
// key is "duplicate" with the stored item.
//
// Dedup key: "review:{APPTYPE}:{appNum}:{ref}" ("review:unreadable:{ref}" for an unreadable
// notice), where {ref} is the external reference when given, else the SHA-256 hex of the
// subject, a line feed and the body.
//
// Errors: store and catalog failures as kit errors. Threads: any worker thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::intake {

struct NoticeOutcome {
  std::string outcome;  // "enqueued", "duplicate", "unroutable", "unreadable" or "ignored"
  std::string json;     // the written IntakeOutcome
};

NoticeOutcome enqueue_notice(sdk::NorvaKit& kit, std::string_view subject, std::string_view body,
                             const std::optional<std::string>& external_ref);

}  // namespace norva::intake
