// The records of the `lending` family: the parameters each method decodes before anything runs,
// and the answers it writes (members in declared order).
//
// Plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/src/opening/record.hpp"
#include "norva-loan-application/src/submission/state.hpp"

namespace norva::lending {

struct SessionParams {
  std::string session_id;
  std::string agent_key;
};
const json::RecordDesc& record_desc(const SessionParams*);

struct SubmitParams {
  std::string session_id;
  std::string agent_key;
  std::string token;
  std::string ssn;
  std::optional<std::string> staff_user;
};
const json::RecordDesc& record_desc(const SubmitParams*);

struct UpdateParams {
  std::string session_id;
  std::string agent_key;
  json::Value update;
  std::optional<std::string> staff_user;
};
const json::RecordDesc& record_desc(const UpdateParams*);

struct ReconcileParams {
  std::string session_id;
  std::string agent_key;
  std::string staff_user;
  bool clear = false;
};
const json::RecordDesc& record_desc(const ReconcileParams*);

struct SetupFormParams {
  std::string provider;
};
const json::RecordDesc& record_desc(const SetupFormParams*);

struct TestSetupParams {
  json::Value setup;
  std::string loan_type;
};
const json::RecordDesc& record_desc(const TestSetupParams*);

struct CheckSetupParams {
  json::Value setup;
};
const json::RecordDesc& record_desc(const CheckSetupParams*);

// Null or absent: no setup (clears).
struct SetupParams {
  std::optional<json::Value> setup;
};
const json::RecordDesc& record_desc(const SetupParams*);

// Null or absent: no sheet (clears).
struct SampleRatesParams {
  std::optional<json::Value> sheet;
};
const json::RecordDesc& record_desc(const SampleRatesParams*);

struct CheckRatesParams {
  json::Value sheet;
};
const json::RecordDesc& record_desc(const CheckRatesParams*);

// Strict; the key is required, null choosing no provider.
struct LosProviderParams {
  std::optional<std::string> provider;
};
const json::RecordDesc& record_desc(const LosProviderParams*);

struct ApplicationReadiness {
  loan_application::Application application;
  std::vector<std::string> missing_fields;
  std::vector<std::string> required_fields;
  bool ready_for_review = false;
  json::Value payment_quote;  // null, or {quote, draftRevision, onCurrentDraft}
  std::optional<std::vector<std::string>> submission_missing;
};
const json::RecordDesc& record_desc(const ApplicationReadiness*);

struct RevisionMissing {
  uint64_t revision = 0;
  std::vector<std::string> missing_fields;
};
const json::RecordDesc& record_desc(const RevisionMissing*);

struct SubmissionResult {
  std::string result;
  std::optional<std::string> los_application_id;
  std::string message;
};
const json::RecordDesc& record_desc(const SubmissionResult*);

struct LendingSessionToken {
  std::string token;
  uint64_t revision = 0;
  std::vector<loan_application::LabeledValue> summary;
  uint64_t expires_in_seconds = 600;
  std::string los;
};
const json::RecordDesc& record_desc(const LendingSessionToken*);

// Strict; both required.
struct DevIdCheckParams {
  std::string reference;
  bool passed = false;
};
const json::RecordDesc& record_desc(const DevIdCheckParams*);

// The view of an offered opening, members in this order.
struct OpeningView {
  bool offered = true;
  uint64_t revision = 0;
  json::Value membership;
  json::Value membership_eligibility;
  std::vector<std::string> products;
  json::Value offered_products;
  json::Value fields;
  json::Value from_loan_application;
  json::Value consents;
  json::Value consents_to_ask;
  json::Value missing_fields;
  bool ready_for_review = false;
  // {reference, receivedAt, approvedRevision, submittedBy}, or null.
  std::optional<loan_application::OpeningSubmission> submission;
};
const json::RecordDesc& record_desc(const OpeningView*);

struct OpeningSessionToken {
  std::string token;
  uint64_t revision = 0;
  loan_application::OpeningSummary summary;
  uint64_t expires_in_seconds = 600;
};
const json::RecordDesc& record_desc(const OpeningSessionToken*);

struct SubmissionReceipt {
  std::string reference;
  std::string received_at;
  std::string message;
};
const json::RecordDesc& record_desc(const SubmissionReceipt*);

struct IdCheckAnswer {
  bool required = false;
  json::Value widget;  // {primitive, data}, or null
};
const json::RecordDesc& record_desc(const IdCheckAnswer*);

}  // namespace norva::lending
