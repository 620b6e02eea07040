// The loan application of a notebook and the change request that edits it, as record-engine
// tables: `Application` with its `Field`s, their `Candidate`s and the `Submission` to the
// loan-origination system, the submission `Status`, and `Update`.
//
// One JSON form serves the stored artifact, the application tools and the lending replies.
// Reading is strict: an unknown key, or a key given twice in one object, makes the record
// unreadable (inside `fields` a later equal key wins). A submission's `losApplicationId` may be
// written `sync1ApplicationId` (an older stored form; both at once is the same member twice) and
// may be a number, read as its decimal text. Writing is compact, members in declared order,
// `fields` in byte order of their keys; a field's `sourceDocument` and `candidate` are written
// as null when absent, its `confirmedBy` and the application's `submission` left out, and the
// submission's optional members left out when absent.
//
// Plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_application {

// The state of a submission. "pending": sending is under way (or was cut off: see
// copy_lending_record); a submission that is not "rejected" freezes the fields.
enum class Status : uint8_t { Pending, Submitted, Rejected, Unknown };
const json::EnumDesc& enum_desc(const Status*);

// A value read from a document that disagrees with what the field already holds.
struct Candidate {
  std::string value;
  std::string source_document;
  bool operator==(const Candidate&) const = default;
};
const json::RecordDesc& record_desc(const Candidate*);

struct Field {
  std::string value;   // trimmed by every writer
  std::string source;  // "applicant", "staff" or "document"
  std::optional<std::string> source_document;
  bool confirmed = false;
  std::optional<std::string> confirmed_by;  // the staff user who set, accepted or confirmed it
  std::optional<Candidate> candidate;
  bool operator==(const Field&) const = default;
};
const json::RecordDesc& record_desc(const Field*);

struct Submission {
  Status status = Status::Pending;
  std::string started_at;
  uint64_t approved_revision = 0;
  std::optional<std::string> submitted_by;
  std::optional<std::string> los;  // "sync1", "fineract" or "staff"
  std::optional<std::string> los_application_id;
  std::optional<std::string> error;
  std::optional<std::string> reconciled_by;
  bool operator==(const Submission&) const = default;
};
const json::RecordDesc& record_desc(const Submission*);

using FieldMap = std::map<std::string, Field, std::less<>>;

struct Application {
  uint32_t schema_version = 1;
  uint64_t revision = 0;  // 0: nothing saved yet
  FieldMap fields;
  bool reviewed = false;
  std::optional<Submission> submission;
  bool operator==(const Application&) const = default;
};
const json::RecordDesc& record_desc(const Application*);

// A change request: field values to set (null removes the field), who gives them, and the keys
// to confirm and whose candidates to accept or dismiss. Absent `fields` and lists are empty;
// given as null they make the request unreadable.
struct Update {
  uint64_t expected_revision = 0;
  std::map<std::string, std::optional<std::string>, std::less<>> fields;
  std::optional<std::string> source;  // none: "applicant"
  std::optional<std::string> source_document;
  std::vector<std::string> confirm;
  std::vector<std::string> accept_candidates;
  std::vector<std::string> dismiss_candidates;
  bool operator==(const Update&) const = default;
};
const json::RecordDesc& record_desc(const Update*);

// One line of a summary or review: a key, its label and the value shown.
struct LabeledValue {
  std::string key;
  std::string label;
  std::string value;
  bool operator==(const LabeledValue&) const = default;
};
const json::RecordDesc& record_desc(const LabeledValue*);

// One product line of a summary: the product's key and label.
struct ProductRow {
  std::string key;
  std::string label;
  bool operator==(const ProductRow&) const = default;
};
const json::RecordDesc& record_desc(const ProductRow*);

// Throws json::Error when `text` is not an Application in the form above.
Application deserialize_application(std::string_view text);
std::string serialize_application(const Application& application);
// Throws json::Error when `text` is not a Submission.
Submission deserialize_submission(std::string_view text);
// The submission, or the status, as a JSON value (members in byte order of their names).
json::Value submission_value(const Submission& submission);
json::Value status_value(Status status);

}  // namespace norva::loan_application
