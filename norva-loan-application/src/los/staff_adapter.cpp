/*
 * Serves the loan-system interface for applications that stay with the institution's own staff.
 * build_payload puts the notebook id in `sourceId`, submit copies it into the receipt as
 * `applicationId`, and read_application_id takes it from there, so the notebook id is the
 * application number throughout. No connector operation is called on the way; submit uses the
 * gateway just for its clock.
 */
#include "norva-loan-application/src/los/staff_adapter.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::loan_application {

namespace {

constexpr std::string_view kStatusNote =
    "Staff hold this application in their own queue; no outside loan system tracks it. Ask the "
    "credit union's lending staff where it is";
// Pins the length of the note at compile time, so a change of wording must change this number with
// it.
static_assert(kStatusNote.size() == 130);

class StaffAdapter final : public LosAdapter {
 public:
  std::string_view name() const override { return kStaffProvider; }

  ProviderProposal setup_options(LosGateway&, std::stop_token) const override {
    return setup_form(kStaffProvider, {}, json::Value::object(), {});
  }

  std::vector<std::string> check_setup(const json::Value& values) const override {
    const json::Value::Object* members = values.as_object();
    // Just an empty object passes. Null, an array or a text has no members to look at and is
    // reported as a problem too.
    if (members != nullptr && members->empty()) return {};
    return {"The staff queue takes no setup values."};
  }

  bool offers_collateral(const json::Value&, std::string_view) const override { return true; }

  std::vector<std::string> missing_fields(const Application& application,
                                          const forms::FormSchema& schema,
                                          const json::Value& values) const override {
    return staff_submission_missing(application, schema, values);
  }

  json::Value build_payload(const Application& application, const json::Value&,
                            std::string_view notebook_id, const platform::Env&) const override {
    json::Value payload = json::Value::object();
    payload["sourceId"] = json::Value(notebook_id);
    for (const std::string_view key : {"collateral", "amount", "termMonths"}) {
      const std::optional<std::string> text = application_field_text(application, key);
      // A field without a value is written as null, not left out, so the payload has the same four
      // keys for each application.
      payload[key] = text ? json::Value(*text) : json::Value();
    }
    return payload;
  }

  void test(chat::ChatHost&, std::stop_token) const override {
    // Throwing keeps a caller from taking a quiet return for a passed test.
    throw LendingError(std::string(kStaffNothingToTest));
  }

  json::Value test_payload(const json::Value&, std::string_view, std::string_view,
                           const platform::Env&) const override {
    throw LendingError(std::string(kStaffNothingToTest));
  }

  void redact_payload(json::Value& payload, std::optional<std::string_view>) const override {
    // The number offered by the caller is ignored: the placeholder goes in whether or not one is
    // given, and also when the payload had no `ssn` member.
    if (payload.is_object()) payload["ssn"] = json::Value(kStaffSsnPlaceholder);
  }

  json::Value submit(LosGateway& gateway, const json::Value& payload,
                     std::stop_token) const override {
    // The source id is checked before the receipt is begun, because it becomes the application id;
    // a receipt without it could not be read back by read_application_id.
    const json::Value* source = payload.is_object() ? payload.find("sourceId") : nullptr;
    if (source == nullptr || !source->is_string()) {
      throw LendingError("The application has no source id");
    }
    json::Value receipt = json::Value::object();
    receipt["receivedBy"] = json::Value(kStaffProvider);
    receipt["receivedAt"] = json::Value(platform::format_rfc3339_utc(gateway.env().now()));
    receipt["applicationId"] = *source;
    return receipt;
  }

  std::optional<std::string> read_application_id(const json::Value& answer) const override {
    const json::Value* id = answer.is_object() ? answer.find("applicationId") : nullptr;
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return std::string(id->as_string()->view());
  }

  std::string submitted_message(const json::Value&) const override {
    return std::string(kStaffReceivedMessage);
  }

  // Nothing leaves for an outside system, so no error can hide an application that was received
  // there. Each one counts as a definite refusal.
  bool is_rejection(const std::exception_ptr&) const override { return true; }

  ExistingApplication find_existing(LosGateway&, std::string_view, std::string_view,
                                    std::optional<std::string_view>,
                                    std::stop_token) const override {
    // No id together with `complete` says that nothing was left unsearched, so the absence can be
    // relied on.
    return {.application_id = std::nullopt, .complete = true};
  }

  json::Value status(LosGateway&, std::string_view application_id, std::string_view started_at,
                     std::stop_token) const override {
    // The answer is put together from the arguments alone: the id is not looked up, and
    // `submittedAt` is the caller's start time, not the receipt's `receivedAt`. The decision is an
    // explicit null.
    json::Value application = json::Value::object();
    application["status"] = json::Value(kStaffQueueStatus);
    json::Value answer = json::Value::object();
    answer["losApplicationId"] = json::Value(application_id);
    answer["submittedAt"] = json::Value(started_at);
    answer["application"] = std::move(application);
    answer["decision"] = json::Value();
    answer["note"] = json::Value(kStatusNote);
    return answer;
  }
};

}  // namespace

const LosAdapter& staff_adapter() {
  // The local static is initialised once, even when several threads make the first call together.
  static const NoDestructor<StaffAdapter> adapter;
  return *adapter;
}

std::string_view staff_status_note() { return kStatusNote; }

}  // namespace norva::loan_application
