/*
 * Turns one notice into at most one stored work item and answers what became of it. The text is
 * parsed first, and a notice that is not a request returns before anything is written. Any other
 * verdict becomes a placement, which is a status with a reason or route keys, and a dedup key.
 * Both go into a single insert, whose result tells a new item from a repeated one. The answer is
 * then built from the item as the store reads it back.
 */
#include "norva-intake/src/enqueue.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-import-zones/src/routing.hpp"
#include "norva-intake/src/meridianlink.hpp"
#include "norva-intake/src/notice.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::intake {

namespace {

// An external reference is used as it stands. Without one, the same subject and body give the same
// hash, so the same mail handed in twice still meets its first item.
std::string notice_reference(std::string_view subject, std::string_view body,
                             const std::optional<std::string>& external_ref) {
  if (external_ref) return *external_ref;
  std::string text(subject);
  text += '\n';
  text += body;
  return crypto::sha256_hex(text);
}

struct Placement {
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> product_key;
  std::optional<std::string> recipe_key;
};

// Chooses the status in a fixed order: the application type, then the presence of a queue, then a
// routing rule. The first check that fails sets the reason, so a request with a bad type and no
// queue is "unreadable", not "unroutable".
Placement place_request(sdk::NorvaKit& kit, const ReviewRequest& request) {
  json::Value::Object args;
  args.insert_or_assign("app_type", json::Value(request.app_type));
  if (std::optional<std::string> refusal = connectors::parse_app_type(json::Value(std::move(args))))
    return {"unreadable", std::move(refusal), std::nullopt, std::nullopt};
  if (!request.queue)
    return {"unroutable", "the notice names no queue", std::nullopt, std::nullopt};
  std::vector<import_zones::QueueRule> rules = import_zones::load_intake_routing(kit);
  // Rules of the sync1 source are dropped before matching, so a queue that only such a rule names
  // counts as unmapped here.
  std::erase_if(rules, import_zones::is_sync1_rule);
  const std::optional<import_zones::IntakeRoute> route =
      import_zones::resolve_intake_route(rules, *request.queue);
  if (!route) {
    return {"unroutable",
            fmt::format("e-mail queue `{}` is not mapped for this institution", *request.queue),
            std::nullopt, std::nullopt};
  }
  return {"queued", std::nullopt, route->product_key, route->recipe_key};
}

}  // namespace

NoticeOutcome enqueue_notice(sdk::NorvaKit& kit, std::string_view subject, std::string_view body,
                             const std::optional<std::string>& external_ref) {
  const ParsedMessage parsed = parse_sync1_notice(subject, body);
  if (std::holds_alternative<NotARequest>(parsed))
    return {"ignored", work_queue::intake_outcome_json("ignored", std::nullopt, std::nullopt)};
  const std::string reference = notice_reference(subject, body, external_ref);

  // The payload stays the JSON text "null" and the queue stays empty for a notice that could not
  // be parsed. A request refused for its type keeps both.
  Placement placement;
  std::string dedup_key;
  std::string payload = "null";
  std::optional<std::string> queue;
  if (const auto* unreadable = std::get_if<UnreadableNotice>(&parsed)) {
    placement = {"unreadable", unreadable->reason, std::nullopt, std::nullopt};
    dedup_key = "review:unreadable:" + reference;
  } else {
    const ReviewRequest& request = std::get<ReviewRequest>(parsed);
    placement = place_request(kit, request);
    // An unreadable type never shapes the key: it is kept under the unreadable prefix.
    dedup_key = placement.status == "unreadable"
                    ? "review:unreadable:" + reference
                    : review_key_prefix(request.app_type, request.app_num) + reference;
    // The payload holds the values as the notice gave them; upper-casing the type happens only in
    // the key. Type "pl", number 123 and reference "norva-inbox:7" give the key
    // "review:PL:123:norva-inbox:7".
    payload = json::to_string(review_request_value(request));
    queue = request.queue;
  }

  const std::string now = platform::format_utc_millis(kit.env().now());
  // The payload and the queue are moved into the item, but the dedup key is copied because the
  // duplicate lookup below still needs it.
  const runtime_state::WorkItem item{.id = kit.env().new_uuid(),
                                     .source = "email",
                                     .external_ref = external_ref,
                                     .dedup_key = dedup_key,
                                     .kind = "review_request",
                                     .payload_json = std::move(payload),
                                     .queue_name = std::move(queue),
                                     .product_key = placement.product_key,
                                     .recipe_key = placement.recipe_key,
                                     .status = placement.status,
                                     .error = placement.reason,
                                     .first_seen_at = now,
                                     .updated_at = now};
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  // A true result means the key was already taken. The answer then carries the item stored
  // earlier, not the one built here.
  if (store.insert_work_item(item)) {
    return {"duplicate",
            work_queue::intake_outcome_json(
                "duplicate", store.find_work_item_by_dedup_key(dedup_key), std::nullopt)};
  }
  // The stored status "queued" is reported as "enqueued"; "unroutable" and "unreadable" keep their
  // names.
  const std::string outcome = placement.status == "queued" ? "enqueued" : placement.status;
  return {outcome, work_queue::intake_outcome_json(outcome, store.read_work_item_by_id(item.id),
                                                   placement.reason)};
}

}  // namespace norva::intake
