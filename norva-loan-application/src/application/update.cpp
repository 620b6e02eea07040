/*
 * Reads an update from JSON, applies it to a copy of a loan application, and answers small
 * questions about the result. Control runs from parse_application_update, which turns arguments
 * into an Update, to update_application_fields, which checks the submission, revision and source
 * before it touches a field. The copy then takes field values, accepted candidates, dismissals and
 * confirmations in that order, and later steps rely on earlier ones. A refusal is an exception, so
 * a caller gets either the complete new application or none of it.
 */
#include "norva-loan-application/src/application/update.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/submission/state.hpp"

namespace norva::loan_application {

namespace {

constexpr size_t kMaxStaffChars = 200;
constexpr size_t kMaxDocumentNameChars = 500;

// What the caller is told when the arguments do not read as an update.
constexpr std::string_view kUpdateShape =
    "An update is an object with expectedRevision (the revision last read, a whole number) and "
    "optionally fields (field keys to text, or null to remove), source, sourceDocument, and "
    "confirm, acceptCandidates and dismissCandidates (lists of field keys)";

// Who is speaking in an update. Applicant and Staff values are stored as confirmed; Document
// values start unconfirmed or become candidates.
enum class Mode : uint8_t { Applicant, Staff, Document };

// Throws with the default Refused kind. The stale-revision check throws directly instead, because
// it has to carry the Conflict kind.
[[noreturn]] void refuse(const std::string& message) { throw LendingError(message); }

// Returns a reference into the map, so a change made through it lands in the application copy
// being built. A key without an entry is refused, not inserted.
Field& existing(FieldMap& fields, const std::string& key) {
  const auto found = fields.find(key);
  if (found == fields.end()) refuse(fmt::format("Missing field: {}", json::quoted_name(key)));
  return found->second;
}

}  // namespace

Update parse_application_update(const json::Value& arguments) {
  // Runs before the general decoding so that a wrongly typed value, such as the number 15000
  // instead of "15000", is reported under its own key. If fields is not an object, this check
  // passes over it and leaves it to the decoder below.
  if (const json::Value* fields = arguments.find("fields"); fields != nullptr) {
    if (const json::Value::Object* members = fields->as_object()) {
      for (const json::Member& member : *members) {
        if (!member.second.is_string() && !member.second.is_null()) {
          refuse(fmt::format("fields.{}: pass the value as a string, or null to remove it",
                             json::quoted_name(member.first.view())));
        }
      }
    }
  }
  try {
    return json::read_from_value<Update>(arguments);
  } catch (const json::Error&) {
    // Replaces the decoder's own error with one text describing the expected shape, which the
    // caller can use to build a correct call.
    throw LendingError(std::string(kUpdateShape));
  }
}

std::string staff_identity(std::string_view text) {
  const std::string_view trimmed = json::trim_unicode(text);
  // The limit counts characters, not bytes, so an identity in a multi-byte script gets the same
  // 200 characters.
  if (trimmed.empty() || json::char_count(trimmed) > kMaxStaffChars) {
    refuse("A staff update needs the staff user's identity");
  }
  return std::string(trimmed);
}

Application update_application_fields(const Application& application, const Update& update,
                                      const std::optional<std::string>& staff,
                                      const forms::FormSchema& schema) {
  // A rejected submission reopens the application for changes; a submission in another status
  // keeps it closed.
  if (application.submission && application.submission->status != Status::Rejected) {
    refuse("This application has been sent for submission and can no longer change here.");
  }
  // The revision must match exactly. If two writers both read revision 4 and the first one's
  // result is stored as 5, the second still sends 4 and gets a conflict instead of overwriting the
  // first.
  if (update.expected_revision != application.revision) {
    throw LendingError(
        fmt::format("Application changed (now revision {}). Re-read it with get_application and "
                    "retry.",
                    application.revision),
        LendingErrorKind::Conflict);
  }
  // An absent source counts as "applicant". The staff argument then decides the mode: "applicant"
  // with a staff identity becomes Staff, while "staff" without one is refused. "document" is
  // accepted with or without staff.
  const std::string_view source = update.source ? std::string_view(*update.source) : "applicant";
  Mode mode = Mode::Applicant;
  if (source == "document") {
    mode = Mode::Document;
  } else if (source == "applicant" && !staff) {
    mode = Mode::Applicant;
  } else if ((source == "applicant" || source == "staff") && staff) {
    mode = Mode::Staff;
  } else {
    refuse("Invalid field source");
  }
  std::string document;
  if (mode == Mode::Document) {
    const std::string_view name =
        update.source_document ? json::trim_unicode(*update.source_document) : std::string_view();
    if (name.empty() || json::char_count(name) > kMaxDocumentNameChars) {
      refuse("Document extraction requires a source document name");
    }
    document = std::string(name);
  }
  // Saving and accepting the same key would clash: a typed value replaces the field along with its
  // candidate, and a document value would be accepted before anyone had seen it.
  for (const std::string& key : update.accept_candidates) {
    if (update.fields.contains(key)) {
      refuse(fmt::format(
          "{}: a value saved now cannot be accepted in the same update; ask the member first",
          json::quoted_name(key)));
    }
  }

  Application out = application;
  for (const auto& [key, value] : update.fields) {
    if (forms::find_field(schema, key) == nullptr) {
      refuse(fmt::format("Unsupported application field: {}", json::quoted_name(key)));
    }
    if (!value) {
      if (mode == Mode::Document) refuse("Document extraction cannot delete applicant fields");
      // Erasing drops the whole field, including its candidate and confirmation. Removing a key
      // that is not held does nothing.
      out.fields.erase(key);
      continue;
    }
    const std::string_view text = json::trim_unicode(*value);
    if (std::optional<std::string> problem = forms::validate_field_format(schema, key, text)) {
      refuse(*problem);
    }
    const auto held = out.fields.find(key);
    // A document value equal to the held one changes nothing. A different one becomes the
    // candidate, replacing an earlier candidate, while the held value and its confirmation stay as
    // they were.
    if (mode == Mode::Document && held != out.fields.end()) {
      if (held->second.value != text)
        held->second.candidate = Candidate{std::string(text), document};
      continue;
    }
    // Built from scratch, so a typed value clears the old field's candidate, source document and
    // confirming staff member when it is assigned over it.
    Field field;
    field.value = std::string(text);
    field.source = mode == Mode::Document ? "document"
                   : mode == Mode::Staff  ? "staff"
                                          : "applicant";
    if (mode == Mode::Document) field.source_document = document;
    field.confirmed = mode != Mode::Document;
    if (mode == Mode::Staff) field.confirmed_by = staff;
    out.fields.insert_or_assign(key, std::move(field));
  }
  for (const std::string& key : update.accept_candidates) {
    Field& field = existing(out.fields, key);
    if (!field.candidate) refuse(fmt::format("No candidate for {}", key));
    // The candidate is moved out first, because its text becomes the field's value and the
    // optional that held it is then reset. The accepted value keeps its document as the source and
    // counts as confirmed.
    Candidate candidate = std::move(*field.candidate);
    field.value = std::move(candidate.value);
    field.source = "document";
    field.source_document = std::move(candidate.source_document);
    field.candidate.reset();
    field.confirmed = true;
    field.confirmed_by = staff;
  }
  // The field must exist, but it need not have a candidate; dismissing then has no effect.
  for (const std::string& key : update.dismiss_candidates)
    existing(out.fields, key).candidate.reset();
  for (const std::string& key : update.confirm) {
    Field& field = existing(out.fields, key);
    // Runs after acceptances and dismissals, so one update may dismiss a candidate and confirm the
    // held value. A candidate still open at this point blocks the confirmation.
    if (field.candidate) refuse(fmt::format("Resolve conflicting evidence for {} first", key));
    field.confirmed = true;
    field.confirmed_by = staff;
  }
  // Checked before the increment, since an unsigned revision at its maximum would wrap to 0 and
  // break the comparison with expectedRevision.
  if (out.revision == std::numeric_limits<uint64_t>::max()) {
    refuse("The application cannot take another revision");
  }
  out.revision += 1;
  out.schema_version = 1;
  // A review applied to the earlier contents, so each successful update clears it, even one that
  // changes no field.
  out.reviewed = false;
  return out;
}

bool is_application_complete(const Application& application, const forms::FormSchema& schema) {
  if (!application_missing_fields(schema, application).empty()) return false;
  // This is true for an application with no fields at all, so the missing-fields check above has
  // to come first. Optional fields count here too: one unconfirmed optional value makes the
  // application incomplete.
  return std::all_of(application.fields.begin(), application.fields.end(), [](const auto& entry) {
    return entry.second.confirmed && !entry.second.candidate;
  });
}

std::optional<Submission> copy_lending_record(std::string_view notebook_id,
                                              const Application& application) {
  if (!application.submission) return std::nullopt;
  Submission copy = *application.submission;
  // Changes the returned copy alone; the application keeps its stored "pending" status.
  if (copy.status == Status::Pending && !is_being_sent(notebook_id)) copy.status = Status::Unknown;
  return copy;
}

LabeledValue new_form_answer_row(std::string_view key, std::string_view label, std::string value) {
  return LabeledValue{std::string(key), std::string(label), std::move(value)};
}

}  // namespace norva::loan_application
