/*
 * Maps the application's records to JSON through description tables that pair member names with
 * struct members and say what an absent member means. The parse and write functions at the end
 * name just a record type and leave the layout to its table, so a change to a table changes what
 * store.cpp can save and load. The tables are function-local statics: the first call builds one,
 * even when threads race for it, and later calls return the same object.
 */
#include "norva-loan-application/src/application/records.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::loan_application {

namespace {

using json::RecordDesc;

// The two display rows at the end do not pass this and take the default of json::record.
constexpr auto kStrict = json::Strictness::RefuseUnknown;
// Optional; an array form can stop short of it, and output skips it when unset.
constexpr json::FieldOptions kOmitted{.presence = json::Presence::DefaultNone, .omit_empty = true};
// An optional member that the array form may leave off; written as null when absent.
constexpr json::FieldOptions kNullable = json::default_none;

// An application id: a text, a number (kept as its decimal text) or null (none). Any other JSON
// value fails with its own text in the message.
const json::Kind* application_id_kind() {
  // Reading is special, while the other three operations are borrowed from the plain optional text
  // kind. An id given as the number 1234 is therefore held as "1234" and written back as text.
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        // The cast is unchecked, so this kind may be given to std::optional<std::string> members
        // alone.
        auto& id = *static_cast<std::optional<std::string>*>(out);
        const int c = r.peek_ws();
        if (c == '"') {
          id = r.read_string();
          return;
        }
        if (r.read_null_if_present()) {
          id.reset();
          return;
        }
        // Reading the value whole lets the failure below quote it. Text and null have returned by
        // now, so a value without number text is true, false, an array or an object.
        const json::Value value = r.read_value();
        if (std::optional<std::string> number = value.number_text()) {
          id = std::move(*number);
          return;
        }
        r.fail_here(
            fmt::format("an application id is text or a number, not {}", json::to_string(value)));
      },
      json::kind_of<std::optional<std::string>>().write,
      json::kind_of<std::optional<std::string>>().debug,
      json::kind_of<std::optional<std::string>>().is_empty,
  };
  return &k;
}

}  // namespace

// The texts stand in the order of the enumerators, and nothing else here ties the two together:
// Status::Rejected has value 2 and "rejected" is at index 2. The pointer is unnamed and just picks
// the overload, so its value does not matter.
const json::EnumDesc& enum_desc(const Status*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("Status", {"pending", "submitted", "rejected", "unknown"}));
  return *d;
}

const RecordDesc& record_desc(const Candidate*) {
  using T = Candidate;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Candidate",
                      {
                          json::field<&T::value>("value"),
                          json::field<&T::source_document>("sourceDocument"),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const Field*) {
  using T = Field;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Field",
                      {
                          json::field<&T::value>("value"),
                          json::field<&T::source>("source"),
                          json::field<&T::source_document>("sourceDocument", json::optional),
                          json::field<&T::confirmed>("confirmed"),
                          // The array form may leave it off, but not the candidate after it.
                          json::field<&T::confirmed_by>("confirmedBy", kOmitted),
                          json::field<&T::candidate>("candidate", json::optional),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const Submission*) {
  using T = Submission;
  // The options of losApplicationId are spelled out because it adds an alias; its presence and
  // omission match kOmitted. Its own kind lets ids stored as numbers load.
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "Submission",
      {
          json::field<&T::status>("status"),
          json::field<&T::started_at>("startedAt"),
          json::field<&T::approved_revision>("approvedRevision"),
          json::field<&T::submitted_by>("submittedBy", kOmitted),
          json::field<&T::los>("los", kOmitted),
          json::field<&T::los_application_id>("losApplicationId",
                                              {.presence = json::Presence::DefaultNone,
                                               .omit_empty = true,
                                               .alias = "sync1ApplicationId"},
                                              application_id_kind()),
          json::field<&T::error>("error", kOmitted),
          json::field<&T::reconciled_by>("reconciledBy", kOmitted),
      },
      kStrict));
  return *d;
}

// The table does not judge the number in schemaVersion; load_application_artifact refuses a
// version other than 1.
const RecordDesc& record_desc(const Application*) {
  using T = Application;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Application",
                      {
                          json::field<&T::schema_version>("schemaVersion"),
                          json::field<&T::revision>("revision"),
                          json::field<&T::fields>("fields"),
                          json::field<&T::reviewed>("reviewed"),
                          json::field<&T::submission>("submission", kOmitted),
                      },
                      kStrict));
  return *d;
}

// Inside fields, a null stays distinct from a missing key because the map holds optional texts:
// null asks for removal, a missing key leaves the field alone.
const RecordDesc& record_desc(const Update*) {
  using T = Update;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Update",
                      {
                          json::field<&T::expected_revision>("expectedRevision"),
                          json::field<&T::fields>("fields", json::defaulted),
                          json::field<&T::source>("source", kNullable),
                          json::field<&T::source_document>("sourceDocument", kNullable),
                          json::field<&T::confirm>("confirm", json::defaulted),
                          json::field<&T::accept_candidates>("acceptCandidates", json::defaulted),
                          json::field<&T::dismiss_candidates>("dismissCandidates", json::defaulted),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const LabeledValue*) {
  using T = LabeledValue;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("LabeledValue", {json::field<&T::key>("key"), json::field<&T::label>("label"),
                                       json::field<&T::value>("value")}));
  return *d;
}

const RecordDesc& record_desc(const ProductRow*) {
  using T = ProductRow;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "ProductRow", {json::field<&T::key>("key"), json::field<&T::label>("label")}));
  return *d;
}

// A json::Error passes to the caller; load_application_artifact turns it into a LendingError.
Application deserialize_application(std::string_view text) {
  return json::parse_text<Application>(text);
}

std::string serialize_application(const Application& application) {
  return json::to_json(application);
}

Submission deserialize_submission(std::string_view text) {
  return json::parse_text<Submission>(text);
}

// Goes through the text form and back, so the value has the same names and omissions as the stored
// record: a submission without an error yields no "error" member.
json::Value submission_value(const Submission& submission) {
  return json::parse(json::to_json(submission), json::Input::Text);
}

// Takes the name from enum_desc, so Status::Pending becomes "pending", as in a stored submission.
json::Value status_value(Status status) { return json::Value(json::wire_name(status)); }

}  // namespace norva::loan_application
