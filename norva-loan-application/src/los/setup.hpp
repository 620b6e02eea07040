// The institution's loan-origination setup: reading a setup's JSON, and finding the setup in
// force among the places one can be kept, in a fixed order: the provider the desktop
// application chose, the setup it posted, the institution profile's `losSetup`, its
// `sync1Submission` block, and the sample setup a demo tenant may use.
//
// Nothing is cached: each resolution reads the places anew through the chat context's lending
// host (lending_host.hpp), blocking on each read and watching `stop`. Resolved setups are new
// shared values. Failures are LendingError, or the host's errors as they come. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::loan_application {

// The setup a JSON value holds, after check_los_provider; LendingError "The LOS setup is not
// usable: {}" (the problems joined by one space) when it has problems.
SharedLosSetup parse_los_setup(const json::Value& value);

// The problems of a Fineract setup's values that are not its slots: "The setup has no slot
// {}." for each such member, in member-name order.
std::vector<std::string> check_fineract_slot(const json::Value& values);

// The Sync1 setup a `sync1Submission` block stands for: the mapping checked (LendingError "the
// sync1Submission block is not a usable Sync1 mapping: {}" with its problems), read, and turned
// into the setup values it stands for.
SharedLosSetup read_sync1_submission_block(const json::Value& block);

// The list readers of what Sync1 and Fineract answer when a setup is proposed. An answer that is
// not an array counts as an empty list.
//
// The items of a Sync1 list whose `isEnabled` is not false (missing or not a boolean: enabled),
// in order, each handed to `map` with its index among the enabled items (from 0).
void enabled_sync1_items(const json::Value& list,
                         const std::function<void(size_t, const json::Value&)>& map);
// A Sync1 loan product as the object {id, name, direct, controlType}.
json::Value sync1_product_entry(uint64_t id, std::string_view name, bool direct,
                                std::string_view control_type);
// The elements of the `codes` arrays of the groups whose `codeType` is the text `type`, in
// order; a group whose `codes` is not an array gives none.
std::vector<const json::Value*> sync1_codes_of_type(const json::Value& groups,
                                                    std::string_view type);
// The Fineract loan products whose `status` is not the text "loanProduct.inActive" (a missing
// status counts as active), in order.
std::vector<const json::Value*> active_fineract_products(const json::Value& products);

// The setup in force for `requested` (none: any provider), by the ordered resolution: a
// requested "staff" at once; the posted setup; the profile's `losSetup`; for sync1 or no
// request the `sync1Submission` block; the sample setup on a demo tenant. A candidate whose
// text `provider` differs from a requested one is passed over, as is one without a text
// provider when one is requested. None when no place holds one.
SharedLosSetup read_los_setup(std::optional<std::string_view> requested,
                              const chat::ChatContext& context, std::stop_token stop = {});

// `given` through check_los_name when there is one; else by the host's provider choice: never
// chosen resolves without a request, chosen none answers none, a name resolves with it.
SharedLosSetup load_los_setup(SharedLosSetup given, const chat::ChatContext& context,
                              std::stop_token stop = {});
// The same; none becomes LendingError "Submission is not set up for this institution.".
SharedLosSetup load_los_setup_for_submission(SharedLosSetup given, const chat::ChatContext& context,
                                             std::stop_token stop = {});
// The setup in force, with every failure dropped (none).
SharedLosSetup check_los_setup(const chat::ChatContext& context, std::stop_token stop = {});

}  // namespace norva::loan_application
