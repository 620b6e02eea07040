// The account opening a notebook holds: the products picked, whether the person is a member,
// the field values given, the consent decisions, and the stamp of its sending to staff. Stored as
// the content of an `account-opening` artifact in one compact JSON form: members in declared
// order, `fields` by key bytes, `submission` and `submittedBy` left out when absent, never null.
// Reading skips unknown members (they are lost at the next write), refuses a member given twice,
// and keeps the later of two equal keys inside `fields`.
//
// Plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/opening/catalog.hpp"

namespace norva::loan_application {

struct ConsentRecord {
  std::string key;
  std::string disclosure;  // the catalog's disclosure and version when decided
  std::string version;
  ConsentDecision decision = ConsentDecision::Accepted;
  std::string at;  // RFC 3339, +00:00
  bool operator==(const ConsentRecord&) const = default;
};
const json::RecordDesc& record_desc(const ConsentRecord*);

struct OpeningSubmission {
  std::string reference;
  std::string received_at;
  uint64_t approved_revision = 0;
  std::optional<std::string> submitted_by;
  bool operator==(const OpeningSubmission&) const = default;
};
const json::RecordDesc& record_desc(const OpeningSubmission*);

struct Opening {
  uint32_t schema_version = 1;
  uint64_t revision = 0;
  MembershipKind membership = MembershipKind::Unknown;
  std::vector<std::string> products;  // in the order picked
  ValueMap fields;
  std::vector<ConsentRecord> consents;  // oldest first, one per key
  std::optional<OpeningSubmission> submission;
  bool operator==(const Opening&) const = default;
};
const json::RecordDesc& record_desc(const Opening*);

// Throws json::Error for a text that is no opening.
Opening deserialize_opening(std::string_view text);
std::string serialize_opening(const Opening& opening);

json::Value membership_value(MembershipKind membership);
// {approvedRevision, receivedAt, reference, submittedBy (only when present)}.
json::Value opening_submission_value(const OpeningSubmission& submission);

}  // namespace norva::loan_application
