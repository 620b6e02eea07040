/*
 * Ties the opening's record types to their JSON form. Each descriptor table pairs a member with
 * its stored name; reading and writing an opening both go through these tables, so the two
 * directions agree. The value builders at the end make separate JSON values and do not use the
 * tables.
 */
#include "norva-loan-application/src/opening/record.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::loan_application {

namespace {

using json::RecordDesc;

// For members that may be absent: submission before the opening is sent, and submittedBy when no
// sender is recorded.
constexpr json::FieldOptions kOmitted{.presence = json::Presence::DefaultNone, .omit_empty = true};

}  // namespace

// The pointer only selects the overload and is never read, so null will do. The table is built at
// the first call, which C++ guards against concurrent first calls, and later calls return the same
// object.
const RecordDesc& record_desc(const ConsentRecord*) {
  using T = ConsentRecord;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ConsentRecord", {
                                           json::field<&T::key>("key"),
                                           json::field<&T::disclosure>("disclosure"),
                                           json::field<&T::version>("version"),
                                           json::field<&T::decision>("decision"),
                                           json::field<&T::at>("at"),
                                       }));
  return *d;
}

const RecordDesc& record_desc(const OpeningSubmission*) {
  using T = OpeningSubmission;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "OpeningSubmission", {
                               json::field<&T::reference>("reference"),
                               json::field<&T::received_at>("receivedAt"),
                               json::field<&T::approved_revision>("approvedRevision"),
                               json::field<&T::submitted_by>("submittedBy", kOmitted),
                           }));
  return *d;
}

// The names and their order are the stored form. A renamed member would no longer be found in
// openings saved earlier.
const RecordDesc& record_desc(const Opening*) {
  using T = Opening;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Opening", {
                                     json::field<&T::schema_version>("schemaVersion"),
                                     json::field<&T::revision>("revision"),
                                     json::field<&T::membership>("membership"),
                                     json::field<&T::products>("products"),
                                     json::field<&T::fields>("fields"),
                                     json::field<&T::consents>("consents"),
                                     json::field<&T::submission>("submission", kOmitted),
                                 }));
  return *d;
}

// A json::Error from here reaches load_opening, which turns it into a LendingError.
Opening deserialize_opening(std::string_view text) { return json::parse_params<Opening>(text); }

// save_opening measures this text against its size limit, and its bytes become the artifact's
// content.
std::string serialize_opening(const Opening& opening) { return json::to_json(opening); }

json::Value membership_value(MembershipKind membership) {
  // There is no default case, so a compiler that checks switches can point out a new enumerator.
  // Unknown shares the final return.
  switch (membership) {
    case MembershipKind::Existing: return json::Value("existing");
    case MembershipKind::Joining: return json::Value("joining");
    case MembershipKind::Unknown: break;
  }
  return json::Value("unknown");
}

json::Value opening_submission_value(const OpeningSubmission& submission) {
  // Filled in byte order of the names, unlike the stored record, which starts with reference:
  // receivedAt precedes reference because c sorts before f.
  json::Value v = json::Value::object();
  v["approvedRevision"] = json::Value(submission.approved_revision);
  v["receivedAt"] = json::Value(submission.received_at);
  v["reference"] = json::Value(submission.reference);
  if (submission.submitted_by) v["submittedBy"] = json::Value(*submission.submitted_by);
  return v;
}

}  // namespace norva::loan_application
