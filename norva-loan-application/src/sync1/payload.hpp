// The body a Sync1 application is created from, built from a loan application and the
// institution's Sync1 mapping, with the free-text readers it needs (the legal name, the
// address, the vehicle), the fields that still keep an application from Sync1, and the summary
// of a submitted application's status.
//
// Bodies are JSON values, whose members are written in byte order. Numbers of the application
// are written as doubles with a decimal point; the mapping's ids as integers. The social
// security number is never part of a body built here. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/src/los/sync1_mapping.hpp"

namespace norva::forms {
struct FormSchema;
}

namespace norva::loan_application {

// The application body for Sync1's `create_application`, with `source_application_id` (the
// notebook's id) as `sourceApplicationId`. LendingError with the whole text of the first
// failing check: "amount is required", "termMonths is required", "this collateral has no
// Sync1 product", "this institution takes no refinance applications in Sync1", "maritalStatus
// is required", "employmentStatus is required", "legalName is required", or split_legal_name's.
json::Value build_sync1_application_payload(const Application& application,
                                            const Sync1Mapping& mapping,
                                            std::string_view source_application_id);

// The fields keeping the application from Sync1: the submission's extra fields, then
// "address" (an address that does not parse to city, state and zip), "collateral" (no product
// for its kind; listed even when listed already), "intent", "maritalStatus" and
// "employmentStatus" (each once).
std::vector<std::string> sync1_missing_fields(const Application& application,
                                              const forms::FormSchema& schema,
                                              const Sync1Mapping& mapping);

// The words of `text` between runs of Unicode white space.
std::vector<std::string_view> unicode_words(std::string_view text);

struct LegalName {
  std::string first;
  std::optional<std::string> middle_initial;
  std::string last;
};
// The first word, the first character of the second of three or more words, and the last
// word; LendingError "legalName needs at least a first and last name" for fewer than two.
LegalName split_legal_name(std::string_view text);

// The address object {addressLine1, city?, isCurrent, isMailing, state?, zip?}; never fails.
json::Value parse_sync1_address(std::string_view text);

struct Sync1Vehicle {
  std::optional<uint32_t> year;
  std::optional<std::string> make;
  std::optional<std::string> model;
};
// "2019 Honda Civic LX": year, make and model; without a leading year the whole text is the
// model.
Sync1Vehicle parse_sync1_vehicle(std::string_view text);

// [email] and [{number, optInToSMS, phoneType, preferredContact}].
json::Value sync1_email_list(std::string_view email);
json::Value build_sync1_contact_fields(std::string_view phone);

// A copy of each of `keys` that `source` (an object) holds with a value other than null.
json::Value pick_present_members(const json::Value& source,
                                 const std::vector<std::string_view>& keys);
// The status summary {application, decision, losApplicationId, note, submittedAt}.
json::Value read_sync1_submit_result(std::string_view application_id,
                                     const json::Value& submitted_at,
                                     const json::Value& application, const json::Value& decision);

}  // namespace norva::loan_application
