// The account-opening and identity-check methods of the `lending` family.
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "norva-chat/src/widgets.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/error.hpp"
#include "norva-lending/src/sealer.hpp"
#include "norva-lending/src/service.hpp"
#include "norva-lending/src/sessions.hpp"
#include "norva-lending/src/tool_run.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/id_check/client.hpp"
#include "norva-loan-application/src/id_check/refresh.hpp"
#include "norva-loan-application/src/id_check/tools.hpp"
#include "norva-loan-application/src/opening/operations.hpp"
#include "norva-loan-application/src/opening/rules.hpp"
#include "norva-loan-application/src/opening/summary.hpp"
#include "norva-loan-application/src/opening/tools.hpp"
#include "norva-loan-application/src/submission/state.hpp"
#include "norva-loan-application/src/submission/submission.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

namespace la = loan_application;

namespace {

// The same name goes to seal_text, seal_value and forget_values, so the clean-up after a failed
// save addresses the value that was kept.
constexpr std::string_view kOpeningSsnName = "lending.opening.ssn";
constexpr std::string_view kReceiptMessage =
    "Your request reached the credit union's staff. They will check it and get in touch with "
    "you soon about the next steps to open your accounts.";
// Pins the length of the text, so an edit that changes it does not build until this number is
// changed as well.
static_assert(kReceiptMessage.size() == 140);
// Used at two points of a send: when the lookup finds no usable approval, and when the approval is
// gone by the time it is to be spent.
constexpr std::string_view kApprovalGone =
    "This approval has expired or was already used. Review the request again.";

// The answer for a tenant where no account is opened.
struct NotOffered {
  // get_opening fills in only the note, so this answer goes out with offered as false.
  bool offered = false;
  std::string note;
};

// The pointer is unnamed and never read; its type alone selects this overload. The descriptor is
// built on the first call and reused after that.
const json::RecordDesc& record_desc(const NotOffered*) {
  using T = NotOffered;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "NotOffered", {json::field<&T::offered>("offered"), json::field<&T::note>("note")}));
  return *d;
}

// The hold exists before the session is opened and is then handed to the run, so opening the
// session and running the method share one hold.
ToolRun member_guide_run(sdk::NorvaKit& kit, const std::string& session_id,
                         const std::string& agent_key) {
  auto hold = std::make_shared<notebooks::NotebookCallHold>(kit);
  open_member_guide_session(kit, session_id, agent_key, hold.get());
  return ToolRun(kit, session_id, kMemberGuideKey, std::move(hold));
}

// Moves the member out of the object, so take each key only once. A key that is absent gives a
// default-constructed value, not an error.
json::Value take_member(json::Value& object, std::string_view key) {
  json::Value* member = object.find(key);
  return member != nullptr ? std::move(*member) : json::Value();
}

// The request's reference: the first 10 hexadecimal digits of a fresh random identifier,
// upper-cased.
std::string opening_reference(platform::Env& env) {
  std::string reference;
  // An identifier that starts "3f2a9c1e-7b4d" gives "3F2A9C1E7B": eight digits from the first
  // group, the dash skipped, then two from the second. The cast to unsigned char is needed because
  // toupper is undefined for negative char values.
  for (const char c : env.new_uuid()) {
    if (c == '-') continue;
    reference += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (reference.size() == 10) break;
  }
  return reference;
}

// The receipt of a sent opening, after the approval of `token` was checked and spent.
SubmissionReceipt send_opening(sdk::NorvaKit& kit, const ToolRun& run, const SubmitParams& params,
                               const std::string& digits, const std::optional<std::string>& staff) {
  platform::Env& env = kit.env();
  const chat::ChatContext& context = run.context;
  // Taken before the approval is looked up and held until the function returns, so the lookup, the
  // spending and the save all happen under one guard for this session.
  const la::SendGuard guard = la::begin_request_send(params.session_id);
  std::optional<la::OpeningApproval> approval;
  {
    // The block limits how long the approvals stay locked: the catalog and the opening are loaded
    // after it ends. The approval is copied out because the map entry must not be used once the
    // lock is released. Nothing is spent yet.
    la::OpeningApprovalsHolder holder = la::lock_opening_approvals();
    la::OpeningApprovals& approvals = holder.usable();
    const auto found = approvals.find(params.token);
    // The token must be known, belong to this session and still have time left. An approval whose
    // expiry equals the current time is already refused.
    if (found != approvals.end() && found->second.notebook_id == params.session_id &&
        found->second.expires_at > env.monotonic_now()) {
      approval = la::copy_opening_approval(&found->second);
    }
  }
  if (!approval) throw la::LendingError(std::string(kApprovalGone));
  const la::SharedCatalog catalog = la::require_product_catalog(context, false);
  la::Opening opening = la::prepare_opening_submission(context, *catalog);
  // The revision catches edits of the opening: approved at 7 and now at 8 is refused even if the
  // content looks alike. The summary also catches changes that leave the revision alone, such as a
  // field relabelled in the catalog.
  if (opening.revision != approval->revision ||
      opening_summary(opening, *catalog) != approval->summary) {
    throw la::LendingError("The request changed after it was reviewed. Review it again.");
  }
  KitSsnSealer sealer(kit, params.session_id);
  // Sealing comes before the approval is spent, so a failure here leaves the approval in place for
  // another try. The sealer can fail in two ways, by throwing or by returning nothing, and each
  // has its own message.
  std::optional<std::string> sealed;
  try {
    sealed = sealer.seal_text(kOpeningSsnName, digits, {});
  } catch (const std::exception&) {
    throw la::LendingError(
        "This app cannot keep a Social Security number for staff right now. Nothing was sent.");
  }
  if (!sealed) {
    throw la::LendingError(
        "This app cannot keep a Social Security number for staff. Nothing was sent.");
  }
  // The approval may have expired or been taken since the lookup, so the result of taking it
  // decides. On false the function stops before anything is stored.
  if (!la::take_opening_approval(params.token, env.monotonic_now())) {
    throw la::LendingError(std::string(kApprovalGone));
  }
  // From here on the approval is spent.
  SubmissionReceipt receipt{.reference = opening_reference(env),
                            .received_at = platform::format_rfc3339_utc(env.now()),
                            .message = std::string(kReceiptMessage)};
  // The largest uint64_t has no successor, so an opening at that revision is refused before the
  // save.
  if (opening.revision == std::numeric_limits<uint64_t>::max()) {
    throw la::LendingError("The account opening cannot take another revision");
  }
  // Copied before the opening goes to save_opening, so the metadata kept with the number names the
  // revision that was reviewed, whatever the save does to the opening's own counter.
  const uint64_t sent_revision = opening.revision;
  opening.submission = la::OpeningSubmission{.reference = receipt.reference,
                                             .received_at = receipt.received_at,
                                             .approved_revision = approval->revision,
                                             .submitted_by = staff};
  // The number is kept only once the opening that records this request passed its size check,
  // and forgotten again when the opening is not stored after all.
  bool kept = false;
  // The callback keeps the sealed number as part of the save. If sealing the value throws, kept is
  // still false and there is nothing to undo; if the save fails after the callback, kept is true
  // and the handler forgets the number before passing the failure on.
  try {
    la::save_opening(context, opening, {}, [&] {
      json::Value meta = json::Value::object();
      meta["openingRevision"] = json::Value(sent_revision);
      meta["reference"] = json::Value(receipt.reference);
      try {
        sealer.seal_value(kOpeningSsnName, *sealed, meta, {});
      } catch (const std::exception&) {
        throw la::LendingError(
            "The Social Security number could not be kept, so nothing was sent.");
      }
      kept = true;
    });
  } catch (...) {
    if (kept) {
      try {
        // The reference is the one written into the metadata above, which ties the removal to this
        // request.
        sealer.forget_values(kOpeningSsnName, receipt.reference);
      } catch (const std::exception&) {
        // the refusal below is what the caller needs to hear
      }
    }
    throw;
  }
  return receipt;
}

}  // namespace

// Built once when the review is prepared and again when the request is sent, and the two are
// compared. The same opening and catalog must therefore give the same rows in the same order;
// anything unstable added here would make valid approvals fail.
la::OpeningSummary opening_summary(const la::Opening& opening, const la::ProductCatalog& catalog) {
  la::OpeningSummary summary;
  summary.membership = opening.membership;
  summary.products = la::product_rows(catalog, opening.products);
  std::vector<std::string> keys = la::opening_needs(opening, catalog);
  // std::unique drops only neighbouring duplicates, so the keys are sorted first: phone,
  // birthDate, phone becomes birthDate, phone, phone and then birthDate, phone. Sorting also makes
  // the row order independent of the order in which the needs were collected.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const std::string& key : keys) {
    const la::NeedField* field = la::find_catalog_field(catalog, key);
    // A needed key that the catalog does not define has no label to show and is left out; a
    // defined field without an answer stays in the summary with empty text.
    if (field == nullptr) continue;
    const auto value = opening.fields.find(key);
    summary.fields.push_back(
        {field->key, field->label, value != opening.fields.end() ? value->second : std::string()});
  }
  summary.consents =
      la::form_answer_rows(catalog, opening, selected_product_consents(opening, catalog));
  return summary;
}

std::vector<std::string> selected_product_consents(const la::Opening& opening,
                                                   const la::ProductCatalog& catalog) {
  return la::asked_consents(opening, catalog);
}

// False when no product is picked. A picked key that the catalog no longer holds does not count as
// requiring membership.
bool any_product_requires_membership(const la::Opening& opening,
                                     const la::ProductCatalog& catalog) {
  return std::any_of(opening.products.begin(), opening.products.end(), [&](const std::string& key) {
    const la::Product* product = la::find_catalog_product(catalog, key);
    return product != nullptr && product->requires_membership;
  });
}

// The widget writer produces text, so the card is written out and parsed back to become a value
// that can sit inside the answer. A check without a widget gives a default-constructed value.
json::Value id_check_card(const la::IdCheck& check) {
  const std::optional<chat::ChatWidget> widget = la::id_check_widget(check);
  if (!widget) return json::Value();
  std::string text;
  chat::write_widget_json(*widget, text);
  return json::parse(text);
}

std::string get_opening(sdk::NorvaKit& kit, const SessionParams& params) {
  return with_lending_errors([&] {
    const ToolRun run = member_guide_run(kit, params.session_id, params.agent_key);
    const la::CatalogLoad load = la::load_product_catalog(run.context);
    // A catalog that did not load is a normal answer here, with a note explaining the outcome,
    // whereas preparing and sending go through require_product_catalog.
    if (load.outcome != la::CatalogOutcome::Loaded) {
      return dispatch::reply(NotOffered{.note = la::catalog_unavailable_text(load.outcome)});
    }
    const la::Opening opening = la::load_opening(run.context);
    json::Value built =
        la::opening_view(opening, *load.catalog, la::load_application_values(run.context));
    OpeningView view;
    view.revision = opening.revision;
    view.membership = take_member(built, "membership");
    view.membership_eligibility = take_member(built, "membershipEligibility");
    view.products = opening.products;
    view.offered_products = take_member(built, "offeredProducts");
    view.fields = take_member(built, "fields");
    view.from_loan_application = take_member(built, "fromLoanApplication");
    view.consents = take_member(built, "consents");
    view.consents_to_ask = take_member(built, "consentsToAsk");
    view.missing_fields = take_member(built, "missingFields");
    // Ready needs an offered product among the picks and a missing-field list that is present and
    // empty. If the view had no such list, as_array gives null and the opening counts as not
    // ready.
    view.ready_for_review = la::any_offered_pick(opening, *load.catalog) &&
                            view.missing_fields.as_array() != nullptr &&
                            view.missing_fields.as_array()->empty();
    view.submission = opening.submission;
    return dispatch::reply(view);
  });
}

std::string prepare_opening(sdk::NorvaKit& kit, const SessionParams& params) {
  return with_lending_errors([&] {
    const ToolRun run = member_guide_run(kit, params.session_id, params.agent_key);
    const la::SharedCatalog catalog = la::require_product_catalog(run.context, false);
    const la::Opening opening = la::prepare_opening_submission(run.context, *catalog);
    platform::Env& env = kit.env();
    // The token links the review to the later send: the caller gets it with the summary, and the
    // approval stored under it keeps the same summary and revision for comparison. The 600 seconds
    // told to the caller are set here while the stored deadline comes from approval_expiry, so
    // change them together.
    OpeningSessionToken answer{.token = env.new_uuid(),
                               .revision = opening.revision,
                               .summary = opening_summary(opening, *catalog),
                               .expires_in_seconds = 600};
    la::add_opening_approval(answer.token,
                             la::OpeningApproval{.notebook_id = params.session_id,
                                                 .summary = answer.summary,
                                                 .revision = opening.revision,
                                                 .expires_at = la::approval_expiry(env)},
                             env.monotonic_now());
    return dispatch::reply(answer);
  });
}

std::string submit_opening(sdk::NorvaKit& kit, const SubmitParams& params) {
  return with_lending_errors([&] {
    std::optional<std::string> staff;
    // The staff identity and the session are settled before the try block, so a failure in either
    // is reported to the caller without a log entry.
    if (params.staff_user) staff = la::staff_identity(*params.staff_user);
    const ToolRun run = member_guide_run(kit, params.session_id, params.agent_key);
    json::Value entry = json::Value::object();
    entry["by"] = actor_value(staff);
    // Declared outside the try block because the handler needs the digits to mask them in the
    // logged error.
    const std::optional<std::string> digits = la::check_ssn_digits(params.ssn);
    try {
      // Thrown inside the try block so that a badly formed number is logged as a failed attempt
      // too.
      if (!digits) throw la::LendingError("Enter a nine-digit Social Security number.");
      const SubmissionReceipt receipt = send_opening(kit, run, params, *digits, staff);
      json::Value outcome = json::Value::object();
      outcome["message"] = json::Value(receipt.message);
      outcome["receivedAt"] = json::Value(receipt.received_at);
      outcome["reference"] = json::Value(receipt.reference);
      entry["outcome"] = std::move(outcome);
      append_log(kit, params.session_id, "opening.result", std::move(entry));
      return dispatch::reply(receipt);
    } catch (const std::exception& e) {
      entry["error"] = json::Value(la::mask_ssn(norva::chain_text(e), digits.value_or("")));
      append_log(kit, params.session_id, "opening.result", std::move(entry));
      throw;
    }
  });
}

// Runs as the lending guide, unlike the opening methods, which run as the member guide. When
// polling finds no check, the answer still says whether one is required and carries a
// default-constructed widget value.
std::string id_check(sdk::NorvaKit& kit, const SessionParams& params) {
  return with_lending_errors([&] {
    open_lending_guide_session(kit, params.session_id, params.agent_key);
    const ToolRun run(kit, params.session_id, kLendingGuideKey);
    const std::optional<la::IdCheck> check = la::poll_id_check(run.context);
    IdCheckAnswer answer{.required = la::id_check_configured(run.context),
                         .widget = check ? id_check_card(*check) : json::Value()};
    return dispatch::reply(answer);
  });
}

// Refuses every call whatever its parameters. The error thrown is already a kit error, so the
// family's translator leaves it unchanged.
std::string dev_complete_id_check(sdk::NorvaKit&, const DevIdCheckParams&) {
  throw lending_error("The dev ID check is not on");
}

}  // namespace norva::lending
