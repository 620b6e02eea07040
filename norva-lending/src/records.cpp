/*
 * Maps the family's parameter and answer structs to their JSON member names and says how absent or
 * secret members are treated. The pointer argument of a record_desc overload is never read; its
 * type alone selects the table. A table is built on the first call, kept in a function-local
 * static and returned by reference from then on. Renaming a string here changes the wire format,
 * while renaming a struct member does not.
 */
#include "norva-lending/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::lending {

using json::field;
using json::record;
using json::RecordDesc;

namespace {

// For answer members that should vanish when empty instead of being written as null.
constexpr json::FieldOptions kOmitted{.presence = json::Presence::Optional, .omit_empty = true};

}  // namespace

const RecordDesc& record_desc(const SessionParams*) {
  using T = SessionParams;
  // C++ makes this initialization happen once even when threads race to it, and NoDestructor keeps
  // the table alive through exit, so returned references do not dangle during shutdown.
  static const NoDestructor<RecordDesc> d(record<T>(
      "SessionParams", {field<&T::session_id>("sessionId"), field<&T::agent_key>("agentKey")}));
  return *d;
}

// The token and the SSN are marked secret and the other members are not. The mark is set by hand,
// so a new sensitive member needs it spelled out here.
const RecordDesc& record_desc(const SubmitParams*) {
  using T = SubmitParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "SubmitParams", {field<&T::session_id>("sessionId"), field<&T::agent_key>("agentKey"),
                       field<&T::token>("token", json::secret), field<&T::ssn>("ssn", json::secret),
                       field<&T::staff_user>("staffUser", json::default_none)}));
  return *d;
}

// `update` stays raw JSON at this stage; its shape is checked later by parse_application_update,
// after the session check.
const RecordDesc& record_desc(const UpdateParams*) {
  using T = UpdateParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "UpdateParams",
      {field<&T::session_id>("sessionId"), field<&T::agent_key>("agentKey"),
       field<&T::update>("update"), field<&T::staff_user>("staffUser", json::default_none)}));
  return *d;
}

// staffUser has no default here, unlike in SubmitParams and UpdateParams, because only staff may
// reconcile. `clear` may be left out and then keeps the struct's false, so a bare request searches
// without clearing.
const RecordDesc& record_desc(const ReconcileParams*) {
  using T = ReconcileParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("ReconcileParams",
                {field<&T::session_id>("sessionId"), field<&T::agent_key>("agentKey"),
                 field<&T::staff_user>("staffUser"), field<&T::clear>("clear", json::defaulted)}));
  return *d;
}

// Decoding accepts any text as the provider; require_los_adapter is what refuses an unknown one.
const RecordDesc& record_desc(const SetupFormParams*) {
  using T = SetupFormParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("SetupFormParams", {field<&T::provider>("provider")}));
  return *d;
}

// The setup is carried undecoded and only parse_los_setup judges it, so a malformed setup fails
// inside the method and not while decoding.
const RecordDesc& record_desc(const TestSetupParams*) {
  using T = TestSetupParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("TestSetupParams", {field<&T::setup>("setup"), field<&T::loan_type>("loanType")}));
  return *d;
}

// The setup is required, since there is nothing to check without one; SetupParams, which can also
// clear, makes it optional.
const RecordDesc& record_desc(const CheckSetupParams*) {
  using T = CheckSetupParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("CheckSetupParams", {field<&T::setup>("setup")}));
  return *d;
}

// An empty setup skips the setters' checks and is stored as it is, which is how an override is
// removed.
const RecordDesc& record_desc(const SetupParams*) {
  using T = SetupParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("SetupParams", {field<&T::setup>("setup", json::optional)}));
  return *d;
}

const RecordDesc& record_desc(const SampleRatesParams*) {
  using T = SampleRatesParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("SampleRatesParams", {field<&T::sheet>("sheet", json::optional)}));
  return *d;
}

// The sheet is required here, whereas SampleRatesParams accepts its absence as a request to clear.
const RecordDesc& record_desc(const CheckRatesParams*) {
  using T = CheckRatesParams;
  static const NoDestructor<RecordDesc> d(
      record<T>("CheckRatesParams", {field<&T::sheet>("sheet")}));
  return *d;
}

// Refusing unknown members matters because null is a meaningful choice: a misspelled key fails
// instead of passing for "no provider".
const RecordDesc& record_desc(const LosProviderParams*) {
  using T = LosProviderParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "LosProviderParams", {field<&T::provider>("provider")}, json::Strictness::RefuseUnknown));
  return *d;
}

// submissionMissing tells two cases apart. An empty list means a setup was loaded and lacks
// nothing; no list means no setup could be used. Do not fold one into the other.
const RecordDesc& record_desc(const ApplicationReadiness*) {
  using T = ApplicationReadiness;
  static const NoDestructor<RecordDesc> d(record<T>(
      "ApplicationReadiness",
      {field<&T::application>("application"), field<&T::missing_fields>("missingFields"),
       field<&T::required_fields>("requiredFields"), field<&T::ready_for_review>("readyForReview"),
       field<&T::payment_quote>("paymentQuote"),
       field<&T::submission_missing>("submissionMissing")}));
  return *d;
}

// The revision is the one reached by the update, which a client needs as the expected revision of
// its next edit.
const RecordDesc& record_desc(const RevisionMissing*) {
  using T = RevisionMissing;
  static const NoDestructor<RecordDesc> d(
      record<T>("RevisionMissing",
                {field<&T::revision>("revision"), field<&T::missing_fields>("missingFields")}));
  return *d;
}

// Only a "matched" answer sets losApplicationId. A "tooSoon" answer, for instance, carries just
// result and message.
const RecordDesc& record_desc(const SubmissionResult*) {
  using T = SubmissionResult;
  static const NoDestructor<RecordDesc> d(record<T>(
      "SubmissionResult",
      {field<&T::result>("result"), field<&T::los_application_id>("losApplicationId", kOmitted),
       field<&T::message>("message")}));
  return *d;
}

// The token goes out as an ordinary member because the caller has to send it back in SubmitParams,
// where it is marked secret.
const RecordDesc& record_desc(const LendingSessionToken*) {
  using T = LendingSessionToken;
  static const NoDestructor<RecordDesc> d(record<T>(
      "LendingSessionToken",
      {field<&T::token>("token"), field<&T::revision>("revision"), field<&T::summary>("summary"),
       field<&T::expires_in_seconds>("expiresInSeconds"), field<&T::los>("los")}));
  return *d;
}

}  // namespace norva::lending

namespace norva::lending {

// Neither member has a default, so a request without `passed` is refused and not read as a failed
// check.
const RecordDesc& record_desc(const DevIdCheckParams*) {
  using T = DevIdCheckParams;
  static const NoDestructor<RecordDesc> d(record<T>(
      "DevIdCheckParams", {field<&T::reference>("reference"), field<&T::passed>("passed")}));
  return *d;
}

// Only `submission` carries an option. The raw JSON members have no presence of their own, so an
// absent part has to be held as a JSON null.
const RecordDesc& record_desc(const OpeningView*) {
  using T = OpeningView;
  static const NoDestructor<RecordDesc> d(record<T>(
      "OpeningView",
      {field<&T::offered>("offered"), field<&T::revision>("revision"),
       field<&T::membership>("membership"),
       field<&T::membership_eligibility>("membershipEligibility"), field<&T::products>("products"),
       field<&T::offered_products>("offeredProducts"), field<&T::fields>("fields"),
       field<&T::from_loan_application>("fromLoanApplication"), field<&T::consents>("consents"),
       field<&T::consents_to_ask>("consentsToAsk"), field<&T::missing_fields>("missingFields"),
       field<&T::ready_for_review>("readyForReview"),
       field<&T::submission>("submission", json::optional)}));
  return *d;
}

// Unlike LendingSessionToken, this answer names no loan system.
const RecordDesc& record_desc(const OpeningSessionToken*) {
  using T = OpeningSessionToken;
  static const NoDestructor<RecordDesc> d(record<T>(
      "OpeningSessionToken",
      {field<&T::token>("token"), field<&T::revision>("revision"), field<&T::summary>("summary"),
       field<&T::expires_in_seconds>("expiresInSeconds")}));
  return *d;
}

const RecordDesc& record_desc(const SubmissionReceipt*) {
  using T = SubmissionReceipt;
  static const NoDestructor<RecordDesc> d(record<T>(
      "SubmissionReceipt", {field<&T::reference>("reference"), field<&T::received_at>("receivedAt"),
                            field<&T::message>("message")}));
  return *d;
}

// `widget` has no omit option, so an answer without one holds a JSON null there.
const RecordDesc& record_desc(const IdCheckAnswer*) {
  using T = IdCheckAnswer;
  static const NoDestructor<RecordDesc> d(
      record<T>("IdCheckAnswer", {field<&T::required>("required"), field<&T::widget>("widget")}));
  return *d;
}

}  // namespace norva::lending
