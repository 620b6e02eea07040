/*
 * Implements the lending methods: setup and rate-sheet overrides, the application's view and
 * edits, and the two-step submission. Session methods go through lending_guide_run, which checks
 * the session and yields the tool context they load and save with. The setters check their input
 * first and then replace one member of the kit's shared LendingOverrides under its mutex.
 * prepare_submission files an approval under a new token, and submit hands that token on together
 * with the SSN. Edits and submissions are logged whether they succeed or fail.
 */
#include "norva-lending/src/service.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-credentials-service/src/connected_systems.hpp"
#include "norva-credentials-service/src/notebook_file.hpp"
#include "norva-credentials-service/src/sealed_values.hpp"
#include "norva-credentials-service/src/value_sealer.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-error/src/error.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/error.hpp"
#include "norva-lending/src/gateway.hpp"
#include "norva-lending/src/sealer.hpp"
#include "norva-lending/src/sessions.hpp"
#include "norva-lending/src/tool_run.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/application/view.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/id_check/client.hpp"
#include "norva-loan-application/src/id_check/refresh.hpp"
#include "norva-loan-application/src/lending_overrides.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/panel.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"
#include "norva-loan-application/src/rates/rate_sheet.hpp"
#include "norva-loan-application/src/submission/state.hpp"
#include "norva-loan-application/src/submission/submission.hpp"
#include "norva-loan-application/src/tools/application_tools.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

namespace la = loan_application;

namespace {

// The lending-guide session check, then its tool context.
ToolRun lending_guide_run(sdk::NorvaKit& kit, const std::string& session_id,
                          const std::string& agent_key) {
  // The hold is created first because the session check needs it, then handed to the ToolRun so
  // that it lasts as long as the run. Moving it before the check would leave hold.get() null.
  auto hold = std::make_shared<notebooks::NotebookCallHold>(kit);
  open_lending_guide_session(kit, session_id, agent_key, hold.get());
  return ToolRun(kit, session_id, kLendingGuideKey, std::move(hold));
}

// Replaces one override, chosen by member pointer. The lock covers only the assignment, so callers
// must finish slow or failing checks first; a refused value then leaves the old override in force.
template <class Member, class Value>
void store_override(sdk::NorvaKit& kit, Member member, Value value) {
  la::LendingOverrides& overrides = kit.slot<la::LendingOverrides>();
  const MutexLock lock(overrides.mutex);
  overrides.*member = std::move(value);
}

// Throws `message` with the failure's text in place of "{}".
[[noreturn]] void refuse_with(std::string_view format, const std::exception& failure) {
  // The format is picked at run time, so the compiler cannot check it. It must hold one "{}" at
  // most, since a single argument is supplied.
  throw lending_error(fmt::format(fmt::runtime(format), norva::chain_text(failure)));
}

// The validator takes text, so the decoded value is written out again. `format` lets the posted
// and sample sheets word their refusal differently.
void check_rate_sheet(const json::Value& sheet, std::string_view format) {
  try {
    la::validate_rate_sheet(json::to_string(sheet));
  } catch (const std::exception& e) {
    refuse_with(format, e);
  }
}

// The demo question, asked through a context without a session.
bool demo_tenant(sdk::NorvaKit& kit) {
  // The empty session id means nothing notebook-specific may be read through this context.
  const ToolRun run(kit, "", kLendingGuideKey);
  return la::is_demo_tenant(run.context);
}

json::Value text_list(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const std::string& item : items) list.as_array()->push_back(json::Value(item));
  return list;
}

json::Value clipped_list(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const std::string& item : items) {
    list.as_array()->push_back(json::Value(chat_service::clip_log_text(item)));
  }
  return list;
}

// The "form.edit" entry of an update as it was asked for. Every text of it is cut as the log
// cuts free text (clip_log_text), and sensitive fields are masked: an update is logged before it
// is checked, so a value its check refuses (one far past any field's length) must not be filed
// whole.
json::Value form_edit_entry(const la::Update& update, const std::optional<std::string>& staff,
                            const forms::FormSchema& schema) {
  // Keys are clipped as well as values, because both come from the request and neither has been
  // checked yet. A field sent without a value is logged as null, which keeps it distinct from one
  // that was not sent.
  json::Value fields = json::Value::object();
  for (const auto& [key, value] : update.fields) {
    fields[chat_service::clip_log_text(key)] =
        value ? json::Value(chat_service::clip_log_text(*value)) : json::Value();
  }
  json::Value entry = json::Value::object();
  entry["by"] = actor_value(staff);
  entry["expectedRevision"] = json::Value(update.expected_revision);
  // Masking needs the schema's list of sensitive keys, so a new sensitive field must be marked in
  // the schema to be masked here.
  entry["fields"] = chat::mask_sensitive_input(fields, la::form_sensitive_keys(schema));
  entry["source"] =
      update.source ? json::Value(chat_service::clip_log_text(*update.source)) : json::Value();
  entry["confirm"] = clipped_list(update.confirm);
  entry["acceptCandidates"] = clipped_list(update.accept_candidates);
  entry["dismissCandidates"] = clipped_list(update.dismiss_candidates);
  return entry;
}

}  // namespace

// Gives the text "member" when no staff name is present, otherwise an object such as {"staff":
// "front desk"}. Readers of the log must accept both shapes.
json::Value actor_value(const std::optional<std::string>& staff) {
  if (!staff) return json::Value("member");
  json::Value by = json::Value::object();
  by["staff"] = json::Value(*staff);
  return by;
}

// Throws the kit's Lending error itself, so callers may use it outside with_lending_errors. The
// name is quoted because it is the caller's own text.
const la::LosAdapter& require_los_adapter(std::string_view provider) {
  if (const la::LosAdapter* adapter = la::find_los_adapter(provider)) return *adapter;
  throw lending_error(
      fmt::format("{} is not a loan system this build can submit to", json::quoted_name(provider)));
}

// Returns the problem as text where check_rate_sheet throws, so check_rates can answer normally
// about a bad sheet. No value means the sheet passed.
std::optional<std::string> check_rate_sheet_value(const json::Value& sheet) {
  try {
    la::validate_rate_sheet(json::to_string(sheet));
  } catch (const std::exception& e) {
    return norva::chain_text(e);
  }
  return std::nullopt;
}

// An empty list means the setup is usable.
std::vector<std::string> check_los_setup_value(const json::Value& setup) {
  return la::check_los_provider(setup);
}

// Gives the approval its own setup value, so it does not depend on the shared one that was loaded.
la::LosSetup copy_los_setup(const la::LosSetup& setup) { return setup; }

json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// For entries written after the real work is done: a throw here would make a saved edit or a
// finished submission look failed.
void append_log(sdk::NorvaKit& kit, std::string_view notebook_id, std::string_view kind,
                json::Value entry) {
  try {
    chat_service::append_interaction_log(kit, notebook_id, kind, "host", std::move(entry));
  } catch (const std::exception&) {
    // a failure to append the entry is not reported
  }
}

// Returns quietly when no ID check is configured or when it passed, and throws otherwise. It
// throws the loan library's LendingError, so it must be called inside with_lending_errors.
void check_id_check_passed(const chat::ChatContext& context) {
  if (!la::id_check_configured(context)) return;
  const std::optional<la::IdCheck> check = la::poll_id_check(context);
  // No check at all is treated like an expired one, since the remedy is the same: start a new one.
  const la::IdCheckStatus status = check ? check->status : la::IdCheckStatus::Expired;
  if (status == la::IdCheckStatus::Pending) {
    throw la::LendingError("the ID check has not finished yet.");
  }
  if (status == la::IdCheckStatus::Failed) throw la::LendingError("the ID check did not pass.");
  if (status == la::IdCheckStatus::Expired) {
    throw la::LendingError("an ID check comes first; ask the guide to start it.");
  }
}

// The provider is checked before any host or gateway is made, so an unknown name costs no
// connection.
std::string los_setup_form(sdk::NorvaKit& kit, const SetupFormParams& params) {
  const la::LosAdapter& adapter = require_los_adapter(params.provider);
  return with_lending_errors([&] {
    LendingLosGateway gateway = lending_connector_context(kit_host(kit), params.provider);
    la::ProviderProposal form;
    try {
      form = adapter.setup_options(gateway, {});
    } catch (const std::exception& e) {
      // refuse_with does not return, so `form` is always filled when the reply below is built.
      refuse_with("The loan system could not be read: {}", e);
    }
    return dispatch::reply(form);
  });
}

std::string set_los_provider(sdk::NorvaKit& kit, const LosProviderParams& params) {
  if (params.provider) require_los_adapter(*params.provider);
  // The value is an optional inside an optional. The outer one is always set here and records that
  // a choice was made; the inner one is empty when that choice is "no provider".
  store_override(kit, &la::LendingOverrides::los_provider,
                 std::optional<std::optional<std::string>>(params.provider));
  return dispatch::reply_null();
}

std::string set_posted_los_setup(sdk::NorvaKit& kit, const SetupParams& params) {
  if (params.setup) {
    // The problems are joined into one message so that all of them can be corrected in one go.
    // Nothing is stored until the list is empty.
    const std::vector<std::string> problems = la::check_los_provider(*params.setup);
    if (!problems.empty()) {
      throw lending_error(fmt::format("The LOS setup is not usable: {}", fmt::join(problems, " ")));
    }
  }
  store_override(kit, &la::LendingOverrides::posted_los_setup, params.setup);
  return dispatch::reply_null();
}

std::string set_sample_los_setup(sdk::NorvaKit& kit, const SetupParams& params) {
  with_lending_errors([&] {
    // This return leaves only the lambda, so a null setup still reaches store_override below and
    // clears the sample without the demo question.
    if (!params.setup) return;
    try {
      la::parse_los_setup(*params.setup);
    } catch (const std::exception& e) {
      refuse_with("The sample LOS setup is not usable: {}", e);
    }
    // Asked after parsing, so a malformed setup is reported as such on any tenant.
    if (!demo_tenant(kit)) {
      throw lending_error("A sample LOS setup is only for a tenant Norva HQ marks as a demo");
    }
  });
  store_override(kit, &la::LendingOverrides::sample_los_setup, params.setup);
  return dispatch::reply_null();
}

std::string lending_catalog(sdk::NorvaKit& kit) {
  return with_lending_errors([&] {
    // The catalog does not belong to a notebook, so the context is made without a session and no
    // session check is run.
    const ToolRun run(kit, "", kLendingGuideKey);
    return json::to_string(la::describe_lending_catalog(run.context));
  });
}

// Never touches the kit or the stored overrides; problems come back as data, not as an error.
std::string check_los_setup_method(sdk::NorvaKit&, const CheckSetupParams& params) {
  json::Value answer = json::Value::object();
  answer["problems"] = text_list(check_los_setup_value(params.setup));
  return json::to_string(answer);
}

// Sends a real test application, so everything that can fail beforehand does: the setup is parsed,
// the payload built, permission asked and the connection tested before submit is called. The setup
// under test comes from the request and is not stored.
std::string test_los_setup(sdk::NorvaKit& kit, const TestSetupParams& params) {
  return with_lending_errors([&] {
    const la::SharedLosSetup setup = la::parse_los_setup(params.setup);
    const la::LosAdapter& adapter = la::los_adapter(setup->provider);
    // A new UUID makes the reference differ on each run, so repeated tests can be told apart in
    // the loan system.
    const std::string reference = "norva-setup-test-" + kit.env().new_uuid();
    json::Value payload =
        adapter.test_payload(setup->values, params.loan_type, reference, kit.env());
    const std::shared_ptr<chat::ChatHost> host = kit_host(kit);
    LendingLosGateway gateway = lending_connector_context(host, setup->provider);
    // This must stay ahead of submit, as the message promises that no test was sent.
    if (!gateway.submission_enabled({})) {
      throw lending_error(
          "This app may not create applications in that loan system, so no test was sent.");
    }
    try {
      adapter.test(*host, {});
    } catch (const std::exception& e) {
      refuse_with("{}, so no test was sent.", e);
    }
    json::Value answer = json::Value::object();
    try {
      const json::Value submitted = adapter.submit(gateway, payload, {});
      // Acceptance without a readable number is reported as "unknown": an application may exist,
      // but there is nothing to find it by.
      if (const std::optional<std::string> id = adapter.read_application_id(submitted)) {
        answer["applicationId"] = json::Value(*id);
      } else {
        answer["unknown"] = json::Value("The loan system answered without an application number.");
      }
    } catch (const sdk::SdkError&) {
      throw;
    } catch (const std::exception& e) {
      // The exception pointer has to be taken inside the handler, where there is a current
      // exception. is_rejection then separates a clear refusal from a failure, such as a broken
      // connection, that may have left an application behind.
      const std::exception_ptr error = std::current_exception();
      answer[adapter.is_rejection(error) ? "refused" : "unknown"] =
          json::Value(norva::chain_text(e));
    }
    return json::to_string(answer);
  });
}

std::string set_posted_rates(sdk::NorvaKit& kit, const SampleRatesParams& params) {
  // A missing sheet skips validation and clears the override.
  if (params.sheet) check_rate_sheet(*params.sheet, "The rate sheet is not usable: {}");
  store_override(kit, &la::LendingOverrides::posted_rate_sheet, params.sheet);
  return dispatch::reply_null();
}

std::string set_sample_rates(sdk::NorvaKit& kit, const SampleRatesParams& params) {
  if (params.sheet) {
    check_rate_sheet(*params.sheet, "The sample rate sheet is not usable: {}");
    // The sheet is validated first, and the demo question, which builds a tool context, is asked
    // only for a usable one. Clearing asks neither.
    if (!with_lending_errors([&] { return demo_tenant(kit); })) {
      throw lending_error("Sample rates are only for a tenant Norva HQ marks as a demo");
    }
  }
  store_override(kit, &la::LendingOverrides::sample_rate_sheet, params.sheet);
  return dispatch::reply_null();
}

std::string check_rates(sdk::NorvaKit&, const CheckRatesParams& params) {
  json::Value answer = json::Value::object();
  // A usable sheet gives {"problem": null}, so the member is present either way.
  answer["problem"] = optional_text_value(check_rate_sheet_value(params.sheet));
  return json::to_string(answer);
}

std::string lending_notebook(sdk::NorvaKit& kit, const SessionParams& params) {
  return with_lending_errors([&] {
    const ToolRun run = lending_guide_run(kit, params.session_id, params.agent_key);
    const la::Application application = la::load_application(run.context);
    // Progress is computed from the stored application on each call and nothing is saved.
    return dispatch::reply(la::form_progress(application, *run.schema));
  });
}

std::string get_application(sdk::NorvaKit& kit, const SessionParams& params) {
  return with_lending_errors([&] {
    const ToolRun run = lending_guide_run(kit, params.session_id, params.agent_key);
    const forms::FormSchema& schema = *run.schema;
    ApplicationReadiness answer;
    answer.application = la::load_application(run.context);
    // The submission is replaced before anything is derived from the application, so the
    // missing-field lists and the reply all see the same record.
    answer.application.submission = la::copy_lending_record(params.session_id, answer.application);
    answer.payment_quote = la::payment_quote_view(run.context, answer.application.revision,
                                                  la::UnreadQuote::NullQuote);
    // The view should open even when the loan setup is broken, so such a failure only drops
    // submissionMissing. Kit errors are still passed on.
    try {
      if (const la::SharedLosSetup setup = la::load_los_setup(nullptr, run.context)) {
        // These are the fields this loan system wants for submission, kept apart from the form's
        // own missing fields computed below; either list can be empty while the other is not.
        answer.submission_missing = la::los_adapter(setup->provider)
                                        .missing_fields(answer.application, schema, setup->values);
      }
    } catch (const sdk::SdkError&) {
      throw;
    } catch (const std::exception&) {
      answer.submission_missing.reset();  // a setup that cannot be loaded shows as none
    }
    answer.missing_fields = la::application_missing_fields(schema, answer.application);
    answer.required_fields = la::application_required_fields(schema, answer.application);
    answer.ready_for_review = la::is_application_complete(answer.application, schema);
    return dispatch::reply(answer);
  });
}

// Checks, applies and saves one edit. A bad staff name, session or update shape fails before the
// log entry exists and leaves none; later failures are logged with the edit that was asked for.
std::string update_application(sdk::NorvaKit& kit, const UpdateParams& params) {
  return with_lending_errors([&] {
    std::optional<std::string> staff;
    if (params.staff_user) staff = la::staff_identity(*params.staff_user);
    const ToolRun run = lending_guide_run(kit, params.session_id, params.agent_key);
    const la::Update update = la::parse_application_update(params.update);
    // Built before the values are checked, so a refused edit can still be logged.
    json::Value entry = form_edit_entry(update, staff, *run.schema);
    try {
      la::Application application = la::load_application(run.context);
      // Values are checked against the loaded application before the edit is applied, so a refusal
      // leaves the stored application as it was.
      la::check_update_values(run.context, *run.schema, application, update);
      // The edit yields a second application, leaving `application.revision` as loaded for the
      // save below.
      la::Application updated =
          la::update_application_fields(application, update, staff, *run.schema);
      la::save_application(run.context, updated, application.revision, *run.schema);
      RevisionMissing answer{
          .revision = updated.revision,
          .missing_fields = la::application_missing_fields(*run.schema, updated)};
      // The revision is added only after the save has succeeded, so an entry with a revision marks
      // an edit that was stored.
      entry["revision"] = json::Value(updated.revision);
      append_log(kit, params.session_id, "form.edit", std::move(entry));
      return dispatch::reply(answer);
    } catch (const std::exception& e) {
      // The failure text is clipped too, because it may quote the oversized value that was
      // refused.
      entry["error"] = json::Value(chat_service::clip_log_text(norva::chain_text(e)));
      append_log(kit, params.session_id, "form.edit", std::move(entry));
      throw;
    }
  });
}

// Issues the token that submit needs. All the refusals come before the token is made, so no
// approval exists for an application that could not be sent as it stands.
std::string prepare_submission(sdk::NorvaKit& kit, const SessionParams& params) {
  return with_lending_errors([&] {
    const ToolRun run = lending_guide_run(kit, params.session_id, params.agent_key);
    const la::SharedLosSetup setup = la::load_los_setup_for_submission(nullptr, run.context);
    const la::Application application = la::load_application(run.context);
    // A returned reason means not ready; it is thrown unchanged so that the caller sees the exact
    // cause.
    if (const std::optional<std::string> reason =
            la::check_submission_ready(params.session_id, application, *run.schema, *setup)) {
      throw la::LendingError(*reason);
    }
    // Comes after the local readiness checks because it may have to poll for the check's state.
    check_id_check_passed(run.context);
    const la::LosAdapter& adapter = la::los_adapter(setup->provider);
    // The payload is thrown away. Building it here brings out data the adapter cannot handle
    // during review instead of after the member has approved.
    adapter.build_payload(application, setup->values, params.session_id, kit.env());
    platform::Env& env = kit.env();
    // The 600 seconds are what the caller is told, while approval_expiry sets the time that is
    // enforced. Change them together, or a token may lapse earlier or later than announced.
    LendingSessionToken answer{.token = env.new_uuid(),
                               .revision = application.revision,
                               .summary = la::review_lines(application, *run.schema),
                               .expires_in_seconds = 600,
                               .los = setup->provider};
    // The approval keeps the lines shown, the setup and the revision, so the submission can be
    // held to what was reviewed. It uses the same `answer.summary` that is returned, which keeps
    // the two identical.
    la::add_submission_approval(answer.token,
                                la::SubmissionApproval{.notebook_id = params.session_id,
                                                       .review_lines = answer.summary,
                                                       .setup = copy_los_setup(*setup),
                                                       .expires_at = la::approval_expiry(env),
                                                       .revision = application.revision},
                                env.monotonic_now());
    return dispatch::reply(answer);
  });
}

// Runs the submission for a token and logs its outcome. As in update_application, a failed staff
// or session check comes before the log entry is begun.
std::string submit(sdk::NorvaKit& kit, const SubmitParams& params) {
  return with_lending_errors([&] {
    std::optional<std::string> staff;
    if (params.staff_user) staff = la::staff_identity(*params.staff_user);
    const ToolRun run = lending_guide_run(kit, params.session_id, params.agent_key);
    // Lives on the stack and is passed by pointer, so it must outlast submit_application. It keeps
    // its own copy of the notebook id but only a reference to the kit.
    KitSsnSealer sealer(kit, params.session_id);
    json::Value entry = json::Value::object();
    entry["by"] = actor_value(staff);
    try {
      const la::SubmissionReport report = la::submit_application(
          run.context, *run.schema, nullptr, params.token, params.ssn, staff, nullptr, &sealer);
      // The report is written to JSON text and parsed back so that the log holds it as an object
      // and not as one quoted string.
      entry["outcome"] = json::parse(json::value_to_json(report));
      append_log(kit, params.session_id, "submission.result", std::move(entry));
      return dispatch::reply(report);
    } catch (const std::exception& e) {
      // The failure text might repeat the number, so the digits are worked out first and masked
      // before the text reaches the log.
      const std::optional<std::string> digits = la::check_ssn_digits(params.ssn);
      entry["error"] = json::Value(la::mask_ssn(norva::chain_text(e), digits.value_or("")));
      append_log(kit, params.session_id, "submission.result", std::move(entry));
      throw;
    }
  });
}

}  // namespace norva::lending
