/*
 * Gives a chat model four tools over a member's loan application: one reads it, one changes it,
 * one answers whether something is on the member's screen, and one reports where a sent
 * application stands. The tools keep no application between calls; they load it again through the
 * chat context, and the two that need the form's fields hold the shared schema for their lifetime.
 * A change is moved to the current revision where possible, then checked against posted rates and
 * the configured loan system, then applied to a freshly loaded copy and saved. The functions after
 * the unnamed namespace carry the work behind the tools: the payment quote view, the value checks
 * and the status lookup. Failures the member should hear about are thrown as LendingError with a
 * readable text.
 */
#include "norva-loan-application/src/tools/application_tools.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-loan-application/src/los/kit_gateway.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"
#include "norva-loan-application/src/rates/rate_sheet.hpp"

namespace norva::loan_application {

namespace {

// Matched both when listing quotes for the view and when the screen tool looks for an artifact of
// this type, so the two stay in step through this one constant.
constexpr std::string_view kPaymentQuoteKind = "payment-quote";

// Used bare by collateral_refusal_text and behind a "collateral: " prefix by check_update_values,
// so the wording has to read well in both places.
constexpr std::string_view kCollateralRefusal =
    "The loan system set up here has no product for that kind of loan, so it cannot take an "
    "application for it yet.";
// Pins the length of the joined literal: rewording it to another length stops the build until this
// number is changed too. A rewording of equal length passes unnoticed.
static_assert(kCollateralRefusal.size() == 110);

// Admits just the empty object. Both tools that use it also leave their input argument unnamed and
// unread.
constexpr std::string_view kNoInput =
    R"json({"type": "object", "properties": {}, "additionalProperties": false})json";

// Built on the first call and shared by all four tools, so changing it changes the requirement of
// each of them. The returned reference stays usable between calls because the object is a function
// static.
const chat::ToolRequirement& guide_requirement() {
  static const NoDestructor<chat::ToolRequirement> requirement(
      chat::AgentsRequirement{{"lending-guide", "member-guide"}, {}});
  return *requirement;
}

// An empty vector gives an empty array, not a null, so a reader can tell "nothing is missing" from
// "not known".
json::Value text_list(const std::vector<std::string>& texts) {
  json::Value list = json::Value::array();
  for (const std::string& text : texts) list.as_array()->push_back(json::Value(text));
  return list;
}

std::optional<std::string> role_key(const forms::FormSchema& schema, std::string_view role) {
  return forms::field_for_role(schema, role);
}

// The trimmed value an update sets for `key`, or the application's when it sets none.
std::optional<std::string> value_after(const Application& application, const Update& update,
                                       std::string_view key) {
  const auto set = update.fields.find(key);
  if (set != update.fields.end()) {
    // An entry without a value is a removal, so the answer is none and must not fall back to the
    // saved value. With 60 saved, an update of " 72 " gives "72", a null gives none, and no entry
    // at all falls through to the saved 60.
    if (!set->second) return std::nullopt;
    return std::string(json::trim_unicode(*set->second));
  }
  return application_field_text(application, key);
}

// Gathers the saved application, its submission record, the latest quote and the loan system's
// open needs into one JSON text, with a one-line summary beside it.
class GetApplicationTool final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return guide_requirement(); }

  chat::ToolDefinition definition() const override {
    return {"get_application",
            "Read the member's loan application as it is saved now: every field with its value, "
            "source and confirmation, the fields still missing and the ones required, whether it "
            "is ready for staff review, the latest payment quote and what the credit union's "
            "loan system still needs before it can be sent. Read it before changing it and "
            "after being told it changed.",
            json::parse(kNoInput)};
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const forms::FormSchema& schema = *schema_;
    Application application = load_application(context, stop);
    // The submission is taken from the record kept for the session and put on this local copy
    // before it is serialized; nothing is saved here.
    application.submission = copy_lending_record(context.session_id(), application);
    const json::Value quote =
        payment_quote_view(context, application.revision, UnreadQuote::NoView, stop);
    // Stays a default value when no loan system is set up, which differs from the empty array of a
    // system that needs nothing more.
    json::Value missing_for_system;
    if (const SharedLosSetup setup = check_los_setup(context, stop)) {
      try {
        missing_for_system = text_list(
            los_adapter(setup->provider).missing_fields(application, schema, setup->values));
      } catch (const std::exception&) {
        // An adapter that fails must not cost the model the rest of the application, so the
        // failure is reduced to "not known". The setup check itself stands outside the try, and
        // its exceptions do leave the call.
        missing_for_system = json::Value();
      }
    }
    const std::vector<std::string> missing = application_missing_fields(schema, application);
    const std::vector<std::string> required = application_required_fields(schema, application);
    const bool ready = is_application_complete(application, schema);

    // Members in the order the model reads them.
    std::string text = "{\"application\":";
    // The serialized application is spliced in as text, without parsing it again. The braces,
    // commas and quoted names around it are therefore written by hand, and a new member needs its
    // own leading comma.
    text += serialize_application(application);
    text += ",\"missingFields\":" + json::to_string(text_list(missing));
    text += ",\"requiredFields\":" + json::to_string(text_list(required));
    text += ready ? ",\"readyForReview\":true" : ",\"readyForReview\":false";
    text += ",\"paymentQuote\":" + json::to_string(quote);
    text += ",\"submissionMissing\":" + json::to_string(missing_for_system);
    text += "}";

    // The quote view is no object when there is no quote to show, and the summary then keeps its
    // "no payment quote yet".
    const json::Value* on_current = quote.is_object() ? quote.find("onCurrentDraft") : nullptr;
    std::string_view quote_text = "no payment quote yet";
    if (on_current != nullptr && on_current->is_bool()) {
      quote_text =
          *on_current->as_bool() ? "the latest quote matches it" : "the latest quote predates it";
    }
    const std::string summary =
        fmt::format("Application at revision {}: {} field(s) saved; {}; {}.", application.revision,
                    application.fields.size(),
                    missing.empty() ? std::string("nothing required is missing")
                                    : fmt::format("still needed: {}", fmt::join(missing, ", ")),
                    quote_text);
    // The summary is passed apart from the full JSON, which goes in a text block of its own.
    return chat::ToolOutput::with_blocks(summary, {inference::TextBlock{std::move(text)}});
  }

  bool turn_start() const override { return true; }

 private:
  // Fetched when the tool is constructed and held here, so the reference taken in a call stays
  // valid throughout it.
  SharedFormSchema schema_ = shared_lending_form_schema();
};

// Turns the model's input into a saved change. Its input schema is built from the form itself, so
// a field added to the form is offered without an edit here.
class UpdateApplicationTool final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return guide_requirement(); }

  std::vector<std::string> sensitive_inputs() const override {
    std::vector<std::string> inputs;
    // The prefix is the path inside the tool's input, where field values sit under "fields". It
    // has to follow the property name used in definition().
    for (const std::string& key : form_sensitive_keys(*schema_)) inputs.push_back("fields." + key);
    return inputs;
  }

  chat::ToolDefinition definition() const override {
    json::Value fields = json::Value::object();
    for (const forms::FormField& field : schema_->fields) {
      json::Value property = json::Value::object();
      json::Value types = json::Value::array();
      types.as_array()->push_back(json::Value("string"));
      // Null is an allowed type because it is how a field is removed; a string sets it.
      types.as_array()->push_back(json::Value("null"));
      property["type"] = std::move(types);
      property["description"] = field.doc;
      fields[field.key] = std::move(property);
    }
    json::Value fields_schema = json::Value::object();
    fields_schema["type"] = "object";
    fields_schema["properties"] = std::move(fields);
    fields_schema["additionalProperties"] = false;
    json::Value properties = json::parse(
        R"json({"expectedRevision": {"type": "integer", "minimum": 0},
          "source": {"type": "string", "enum": ["applicant", "document"]},
          "sourceDocument": {"type": "string"},
          "confirm": {"type": "array", "items": {"type": "string"}},
          "acceptCandidates": {"type": "array", "items": {"type": "string"}},
          "dismissCandidates": {"type": "array", "items": {"type": "string"}}})json");
    // Added after parsing because its properties come from the form, while the other properties
    // are fixed text.
    properties["fields"] = std::move(fields_schema);
    json::Value schema = json::Value::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // With the revision alone required, a call may confirm or dismiss values without setting a
    // field.
    schema["required"] = text_list({"expectedRevision"});
    schema["additionalProperties"] = false;
    return {"update_application",
            "Save what the member told you, or what a document shows, into the loan application: "
            "set a field to a text (null removes it), confirm saved values, and accept or "
            "dismiss values a document proposed. Pass the revision you last read as "
            "expectedRevision; when the application changed since, read it again with "
            "get_application. Values from a document need source \"document\" and its name.",
            std::move(schema)};
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const forms::FormSchema& schema = *schema_;
    Update update = parse_application_update(input);
    const Application current = load_application(context, stop);
    // Only an update written against an older revision is carried forward; one that names the
    // current or a higher revision goes on unchanged.
    if (update.expected_revision < current.revision) carry_forward(context, current, update, stop);
    check_update_values(context, schema, current, update, stop);
    // The checks above may read the rate sheet and the loan system's setup, which takes time, so
    // the application is loaded again. The update is applied to this copy, and its revision is the
    // one handed to the save as the base.
    const Application latest = load_application(context, stop);
    Application updated = update_application_fields(latest, update, std::nullopt, schema);
    save_application(context, updated, latest.revision, schema, stop);
    // Worked out from the updated copy, so a field this very call filled is no longer listed and
    // one it removed can appear.
    const std::vector<std::string> missing = application_missing_fields(schema, updated);
    if (missing.empty()) {
      return chat::ToolOutput::plain(fmt::format(
          "Application saved (revision {}). Nothing required is missing.", updated.revision));
    }
    return chat::ToolOutput::plain(fmt::format("Application saved (revision {}). Still needed: {}.",
                                               updated.revision, fmt::join(missing, ", ")));
  }

 private:
  // An update written against an older revision moves to the current one when what it touches
  // did not change since: judged against the one artifact of that revision, when exactly one
  // holds it; every failure leaves the update as it is.
  void carry_forward(const chat::ChatContext& context, const Application& current, Update& update,
                     std::stop_token stop) const {
    // Artifact references are pairs of text, so the revision is compared as text: 7 matches "7"
    // and nothing else.
    const std::string wanted = std::to_string(update.expected_revision);
    try {
      std::optional<std::string> found;
      size_t holders = 0;
      for (const KindArtifact& artifact : context.service<LendingHost>().host_artifacts_of_kind(
               context.notebook_id, kLoanApplicationKind, stop)) {
        for (const chat::ArtifactRef& ref : artifact.refs) {
          if (ref.first == "revision" && ref.second == wanted) {
            ++holders;
            found = artifact.id;
            // Leaves the loop over references alone, so an artifact counts once even if it names
            // the revision twice, while the remaining artifacts are still examined.
            break;
          }
        }
      }
      // With no holder there is nothing to compare with, and with two or more it is unclear which
      // one the model read, so the update keeps its old revision.
      if (holders != 1) return;
      const Application base =
          load_application_artifact(context, *found, update.expected_revision, stop);
      rebase_stale_update(current, base, update, *schema_);
    } catch (const std::exception&) {
      // A stop request must end the call, so its exception is passed on; other failures are
      // swallowed because carrying forward is only a convenience.
      if (stop.stop_requested()) throw;
    }
  }

  SharedFormSchema schema_ = shared_lending_form_schema();
};

// Answers in words and changes nothing itself. The payment options are the one case that looks
// something up.
class ShowOnScreenTool final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return guide_requirement(); }

  chat::ToolDefinition definition() const override {
    return {"show_on_screen",
            "Check that what you want the member to look at is on their screen: the application, "
            "the payment options worked out for it, or the vehicle. Use it before pointing the "
            "member at something.",
            json::parse(R"json({"type": "object", "properties": {"what": {"type": "string",
              "enum": ["application", "payment_options", "vehicle"]}}, "required": ["what"],
              "additionalProperties": false})json")};
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Input that is no object, or a "what" that is missing or no string, becomes an empty name and
    // ends in the last reply instead of an exception. The view points into the input, which lives
    // until the call returns.
    const json::Value* what = input.is_object() ? input.find("what") : nullptr;
    const std::string_view asked =
        what != nullptr && what->is_string() ? what->as_string()->view() : std::string_view();
    if (asked == "application") {
      return chat::ToolOutput::plain("The application is on the member's screen.");
    }
    if (asked == "payment_options") {
      // One artifact of the quote type is enough, whichever draft it was made for; its content is
      // not read.
      for (const chat::ArtifactEntry& entry : context.find_artifacts(stop)) {
        if (entry.artifact_type == kPaymentQuoteKind) {
          return chat::ToolOutput::plain("The latest payment options are on the member's screen.");
        }
      }
      return chat::ToolOutput::plain(
          "No payment options have been worked out yet, so nothing changed on screen.");
    }
    if (asked == "vehicle") {
      return chat::ToolOutput::plain(
          "The vehicle the member gave is shown with the application on their screen.");
    }
    // The names listed here repeat the enum in definition() and the branches above; a new one has
    // to be added in all three places.
    return chat::ToolOutput::plain(
        fmt::format("Nothing changed: {} is not something the screen shows. Use one of {}.", asked,
                    "application, payment_options, vehicle"));
  }
};

// A thin wrapper: the work and the LendingError for an application that was never submitted come
// from run_submission_status.
class SubmissionStatusTool final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return guide_requirement(); }

  chat::ToolDefinition definition() const override {
    return {"submission_status",
            "Tell where the member's loan application stands once it was sent: what the credit "
            "union's loan system says of it, or, before the system took it, what the record "
            "holds.",
            json::parse(kNoInput)};
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    return chat::ToolOutput::plain(run_submission_status(context, stop));
  }
};

}  // namespace

// Builds {quote, draftRevision, onCurrentDraft} for the newest quote artifact, or a default value
// when there is none. `unread` decides what happens when its text is absent or over the size
// limit: NoView gives no view, otherwise the view is built with an empty quote.
json::Value payment_quote_view(const chat::ChatContext& context, uint64_t revision,
                               UnreadQuote unread, std::stop_token stop) {
  // Listed oldest first, the later listed first on equal times: the last is the latest.
  const std::vector<KindArtifact> quotes = context.service<LendingHost>().host_artifacts_of_kind(
      context.notebook_id, kPaymentQuoteKind, stop);
  if (quotes.empty()) return json::Value();
  const KindArtifact& latest = quotes.back();
  const std::optional<std::string> text = context.read_artifact_text(latest.id, stop);
  std::optional<uint64_t> draft;
  for (const chat::ArtifactRef& ref : latest.refs) {
    if (ref.first == "draftRevision") {
      // The first "draftRevision" reference decides, even if its text does not parse; later ones
      // are not tried.
      draft = forms::parse_u64_text(ref.second);
      break;
    }
  }
  // The size is checked before parsing, so an oversized text is never parsed and counts as
  // unreadable.
  const bool readable = text && text->size() <= kApplicationMaxBytes;
  if (!readable && unread == UnreadQuote::NoView) return json::Value();
  json::Value quote;
  if (readable) {
    try {
      quote = json::parse(*text);
    } catch (const json::Error&) {
      // Text that was read but is not JSON still gives a view, even under NoView, with the quote
      // left empty and the draft revision kept.
      quote = json::Value();
    }
  }
  json::Value view = json::Value::object();
  view["quote"] = std::move(quote);
  view["draftRevision"] = draft ? json::Value(*draft) : json::Value();
  // A quote made for draft 4 is not current once the application is at revision 5. A draft
  // revision that is absent or did not parse is compared as 0.
  view["onCurrentDraft"] = json::Value(draft.value_or(0) == revision);
  return view;
}

// A tax id counts as sensitive by its type, even when the form does not flag the field. Keys come
// out in the form's order.
std::vector<std::string> form_sensitive_keys(const forms::FormSchema& schema) {
  std::vector<std::string> keys;
  for (const forms::FormField& field : schema.fields) {
    if (field.sensitive || field.type == forms::FieldType::TaxId) keys.push_back(field.key);
  }
  return keys;
}

// The view refers to a constant, so it stays valid for the whole program.
std::string_view collateral_refusal_text() noexcept { return kCollateralRefusal; }

// Throws a LendingError for the first value that does not pass and returns normally otherwise. The
// rate sheet and the loan system's setup are read only when the update sets a value that depends
// on them.
void check_update_values(const chat::ChatContext& context, const forms::FormSchema& schema,
                         const Application& application, const Update& update,
                         std::stop_token stop) {
  const std::optional<std::string> tier_key = role_key(schema, "creditTier");
  const std::optional<std::string> rate_key = role_key(schema, "postedRate");
  // Unlike value_after, this ignores what is saved: a key the update leaves alone or removes gives
  // none, so old values do not trigger a check.
  const auto set_text = [&](const std::optional<std::string>& key) -> std::optional<std::string> {
    if (!key) return std::nullopt;
    const auto set = update.fields.find(*key);
    if (set == update.fields.end() || !set->second) return std::nullopt;
    return std::string(json::trim_unicode(*set->second));
  };
  const std::optional<std::string> tier = set_text(tier_key);
  std::optional<std::string> rate = set_text(rate_key);
  // A blank rate is treated as not set and skips the rate check. A blank tier is kept and still
  // has to match the sheet.
  if (rate && rate->empty()) rate.reset();
  if (tier || rate) {
    // When both are set, the message names the tier. One of the two is present here, so the key
    // that is dereferenced exists.
    const std::string& key = tier ? *tier_key : *rate_key;
    const RateSheetLoad load = load_rate_sheet(context, stop);
    // Both states without a usable sheet have to throw before the sheet is dereferenced below.
    // They are told apart so the member hears whether rates are absent or merely could not be
    // read.
    if (load.status == RatesPosted::None) {
      throw LendingError(fmt::format("{}: no rates are posted, so none can be saved", key));
    }
    if (load.status == RatesPosted::Unreadable) {
      throw LendingError(
          fmt::format("{}: the posted rates could not be read, so none can be saved", key));
    }
    if (tier && !rate_sheet_has_tier(*load.sheet, *tier)) {
      std::vector<std::string_view> labels;
      for (const Tier& t : load.sheet->tiers) labels.push_back(t.label);
      throw LendingError(fmt::format("{}: use one of {}", key, fmt::join(labels, ", ")));
    }
    if (rate) {
      // A rate is judged against the application as it will be after the update. With a saved term
      // of 60, an update that sets the term to 72 together with a rate has that rate checked for
      // 72, along with the saved collateral if the update leaves it alone.
      const std::optional<std::string> collateral = value_after(application, update, "collateral");
      const std::optional<std::string> term = value_after(application, update, "termMonths");
      const std::optional<std::string> tier_now =
          tier_key ? value_after(application, update, *tier_key) : std::nullopt;
      if (!check_posted_rate(*load.sheet, collateral, term, tier_now, *rate)) {
        throw LendingError(posted_rate_refusal(*rate_key));
      }
    }
  }
  const std::optional<std::string> collateral = set_text(std::string("collateral"));
  // Removing or blanking the collateral needs no product, and without a configured loan system
  // there is nothing to refuse it.
  if (collateral && !collateral->empty()) {
    if (const SharedLosSetup setup = check_los_setup(context, stop)) {
      if (!los_adapter(setup->provider).offers_collateral(setup->values, *collateral)) {
        throw LendingError(fmt::format("collateral: {}", kCollateralRefusal));
      }
    }
  }
}

// Answers from the local record until the application is marked submitted and has an id from the
// loan system; after that it asks the system that took it.
std::string run_submission_status(const chat::ChatContext& context, std::stop_token stop) {
  const Application application = load_application(context, stop);
  const std::optional<Submission> view = copy_lending_record(context.session_id(), application);
  if (!view) throw LendingError("Nothing has been submitted for this application yet.");
  // Both conditions matter: without the id there is nothing to ask the loan system about, so the
  // record itself is returned under "submission".
  if (view->status != Status::Submitted || !view->los_application_id) {
    json::Value answer = json::Value::object();
    answer["submission"] = submission_value(*view);
    return json::to_string(answer);
  }
  // A record that names no loan system is taken to belong to the Sync1 provider.
  const std::string los = view->los.value_or(std::string(kSync1Provider));
  SharedLosSetup setup;
  const LosProviderSetting choice = context.service<LendingHost>().host_los_provider(stop);
  // The setting has three states. Unset reads the setup without naming a provider, a named
  // provider reads that one, and a setting that is present but holds no provider skips the read
  // and leaves the setup null.
  if (!choice || *choice) {
    try {
      setup = read_los_setup(choice ? std::optional<std::string_view>(**choice) : std::nullopt,
                             context, stop);
    } catch (const std::exception&) {
      // As in carry_forward, a stop request is passed on. Other failures end in a null setup,
      // which the fallback below replaces.
      if (stop.stop_requested()) throw;
      setup = nullptr;
    }
  }
  // The question must go to the system that took the application, not the one configured now. If
  // it was sent through one provider and the host has since moved to another, the setup just read
  // is dropped.
  if (setup == nullptr || setup->provider != los) {
    // Checked first so that an unknown provider name from the record gives a readable error before
    // los_adapter is asked for it.
    if (find_los_adapter(los) == nullptr) {
      throw LendingError(fmt::format("{} is not a loan system this build can reach.", los));
    }
    // Carries the provider name and no values, which is enough because the code below reads
    // nothing else from the setup.
    setup = std::make_shared<const LosSetup>(LosSetup{.provider = los});
  }
  const LosAdapter& adapter = los_adapter(setup->provider);
  KitLosGateway gateway(context, setup->provider);
  return json::to_string(
      adapter.status(gateway, *view->los_application_id, view->started_at, stop));
}

// This and the three factories below ignore the variant and return a new const instance per call.
chat::ToolHandle make_get_application(chat::ToolVariant) {
  return std::make_shared<const GetApplicationTool>();
}
chat::ToolHandle make_update_application(chat::ToolVariant) {
  return std::make_shared<const UpdateApplicationTool>();
}
chat::ToolHandle make_show_on_screen(chat::ToolVariant) {
  return std::make_shared<const ShowOnScreenTool>();
}
chat::ToolHandle make_submission_status(chat::ToolVariant) {
  return std::make_shared<const SubmissionStatusTool>();
}

}  // namespace norva::loan_application
