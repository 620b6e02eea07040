// The application panel's description of the lending form and the assistant's application
// tools (get_application, update_application, show_on_screen, submission_status) on real
// notebook files through the kit's chat host; and the setup-choice and word readers they share.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/lending_overrides.hpp"
#include "norva-loan-application/src/panel.hpp"
#include "norva-loan-application/src/rates/rate_sheet.hpp"
#include "norva-loan-application/src/submission/state.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"
#include "norva-loan-application/src/tools/application_tools.hpp"
#include "norva-loan-application/src/tools/words.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/notebook_chat.hpp"
#include "norva-loan-application/testing/tool_answer.hpp"

namespace norva::loan_application {
namespace {

using testing::member_field;

// Searches the catalog's fields in order for the one with this key. The pointer points into
// `catalog`, so it is good only until the catalog is reassigned or destroyed.
const json::Value* field_of(const json::Value& catalog, std::string_view key) {
  for (const json::Value& field : *catalog.find("fields")->as_array()) {
    if (field.find("key")->as_string()->view() == key) return &field;
  }
  return nullptr;
}

// Gives the member as JSON text, so a string keeps its quotes and a JSON null reads as null. A
// member that is not there at all gives (absent), which lets a test tell the two apart.
std::string member_text(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found != nullptr ? json::to_string(*found) : "(absent)";
}

// Describes single fields of the shared schema and compares them member by member, first without a
// setup or tiers, then with each, to show which answers depend on them.
TEST(ApplicationPanel, TheFieldsAsThePanelDrawsThem) {
  const SharedFormSchema schema = shared_lending_form_schema();
  // The setup and the tiers default to none, so a call with only a key shows what the schema alone
  // gives.
  const auto describe = [&](std::string_view key, const LosSetup* setup = nullptr,
                            const std::vector<forms::FormChoice>& tiers = {}) {
    const forms::FormField* field = forms::find_field(*schema, key);
    EXPECT_NE(field, nullptr) << key;
    return describe_panel_field(*field, *schema, "creditTier", tiers, setup);
  };
  // key -> requiredFor, requiredWhen, sensitive, kind
  const std::tuple<std::string_view, std::string_view, std::string_view, bool, std::string_view>
      rows[] = {
          {"intent", R"(["apply","refinance","explore"])", "null", false, "choice"},
          {"amount", R"(["apply","refinance","explore"])", "null", false, "number"},
          {"termMonths", R"(["apply","refinance","explore"])", "null", false, "number"},
          {"vehicle", R"(["apply","refinance"])", R"({"key":"collateral","value":"auto"})", false,
           "text"},
          {"currentBalance", R"(["refinance"])", "null", false, "number"},
          {"collateral", "[]", "null", false, "choice"},
          {"dateOfBirth", "*", "null", true, "date"},
          {"licenseNumber", "*", "null", true, "text"},
          {"licenseExpiry", "*", "null", false, "date"},
          {"vin", "*", "null", false, "text"},
          {"phone", R"(["apply","refinance"])", "null", false, "text"},
      };
  for (const auto& [key, required, when, sensitive, kind] : rows) {
    const json::Value field = describe(key);
    // A star in a row means that the field's requiredFor is not compared; its other members still
    // are.
    if (required != "*") {
      EXPECT_EQ(member_text(field, "requiredFor"), required) << key;
    }
    // Most rows expect null, a field with no condition. Vehicle is the exception: it is needed
    // only when collateral is auto.
    EXPECT_EQ(member_text(field, "requiredWhen"), when) << key;
    EXPECT_EQ(member_text(field, "sensitive"), sensitive ? "true" : "false") << key;
    // The expected kind is put in quotes because member_text returns JSON text: number in the row
    // is compared as "number".
    EXPECT_EQ(member_text(field, "kind"), fmt::format("\"{}\"", kind)) << key;
  }
  const json::Value term = describe("termMonths");
  // Compares the whole object, so an added or dropped member fails here. The doc and label texts
  // are taken from the answer itself, which leaves their wording free to change.
  EXPECT_EQ(json::to_string(term),
            fmt::format(R"({{"doc":{},"group":"loan","key":"termMonths","kind":"number",)"
                        R"("label":{},"max":600.0,"positive":true,"requiredFor":)"
                        R"(["apply","refinance","explore"],"requiredWhen":null,"sensitive":false,)"
                        R"("type":"number","unit":"months","whole":true}})",
                        member_text(term, "doc"), member_text(term, "label")));
  EXPECT_EQ(member_text(describe("amount"), "unit"), R"("dollars")");
  EXPECT_EQ(member_text(describe("amount"), "whole"), "false");
  EXPECT_EQ(member_text(describe("apr"), "unit"), R"("percent")");
  // A field without a unit leaves the member out instead of writing null.
  EXPECT_EQ(member_text(describe("vin"), "unit"), "(absent)");

  // The collateral kinds the setup's system takes; all five without a setup.
  EXPECT_EQ(member_text(describe("collateral"), "options"),
            R"(["auto","motorcycle","boat","rv","personal"])");
  // The keys under product decide what is offered: with auto and rv mapped, motorcycle, boat and
  // personal drop out of both options and choices.
  const LosSetup no_boats{.provider = "fineract",
                          .values = json::parse(R"({"product":{"auto":4,"rv":5},"office":1})")};
  const json::Value offered = describe("collateral", &no_boats);
  EXPECT_EQ(member_text(offered, "options"), R"(["auto","rv"])");
  EXPECT_EQ(
      member_text(offered, "choices"),
      R"([{"label":"Car, truck or SUV","value":"auto"},{"label":"RV or camper","value":"rv"}])");
  // A staff setup carries no product map, so it narrows nothing and all five kinds stay.
  const LosSetup staff{.provider = "staff"};
  EXPECT_EQ(member_text(describe("collateral", &staff), "options"),
            R"(["auto","motorcycle","boat","rv","personal"])");

  // The credit tier offers the sheet's tiers, or nothing without one.
  EXPECT_EQ(member_text(describe("creditTier"), "choices"), "[]");
  // The kind stays choice even with no tiers to offer; it does not fall back to a text field.
  EXPECT_EQ(member_text(describe("creditTier"), "kind"), R"("choice")");
  // Three tiers starting at 720, 660 and 0, with the lowest also serving as the unscored tier, so
  // that one sheet yields each form of label.
  const RateSheet three = validate_rate_sheet(
      R"({"effectiveDate":"2026-03-01","tiers":[{"label":"A","minScore":720},)"
      R"({"label":"B","minScore":660},{"label":"C","minScore":0}],"unscoredTier":"C",)"
      R"("collateral":[{"collateral":"auto","label":"Auto","bands":[{"maxTerm":60,)"
      R"("aprs":[5,6,7]}]}],"note":""})");
  std::vector<std::string> labels;
  for (const forms::FormChoice& choice : tier_choices(three)) labels.push_back(choice.label);
  // A tier's upper bound is one below the next higher tier's minimum: B runs from 660 to 720 - 1 =
  // 719. The top tier has no upper bound, and the lowest is told by the tier above it, with the
  // missing score added because it is the unscored tier.
  EXPECT_EQ(labels, (std::vector<std::string>{"A \u00b7 720 and up", "B \u00b7 660\u2013719",
                                              "C \u00b7 below 660 or no score on file"}));
  // The options hold the bare tier labels, which are what an update must pass; the score ranges
  // appear only in the choice labels.
  EXPECT_EQ(member_text(describe("creditTier", nullptr, tier_choices(three)), "options"),
            R"(["A","B","C"])");
  // With a single tier there is no neighbour to give a range. If it is the unscored tier, the
  // label says so; if the unscored tier names no listed tier, as Z does, the label is the bare
  // name.
  for (const auto& [unscored, label] :
       {std::pair<std::string_view, std::string_view>{"A", "A \u00b7 no score on file"},
        {"Z", "A"}}) {
    // Works on a copy, so that the three-tier sheet stays whole for the next round.
    RateSheet one = three;
    one.tiers.resize(1);
    one.unscored_tier = unscored;
    EXPECT_EQ(tier_choices(one).front().label, label);
  }

  const json::Value group = describe_panel_group(schema->groups.front());
  EXPECT_EQ(member_text(group, "key"), R"("loan")");
  EXPECT_EQ(group.find("fields")->as_array()->size(), schema->groups.front().fields.size());
}

TEST(SetupChoicesAndWords, TextsAndWords) {
  // Only strings become choices: 7 and null are dropped, while the repeated Vehicle and the empty
  // string are kept, in the order given. Callers therefore cannot count on unique or non-empty
  // values.
  std::vector<std::string> choices;
  for (const FieldNote& choice :
       text_choices(json::parse(R"(["Vehicle",7,null,"Real Estate","Vehicle",""])"))) {
    choices.push_back(json::to_json(choice));
  }
  EXPECT_EQ(choices, (std::vector<std::string>{R"({"value":"Vehicle","label":"Vehicle"})",
                                               R"({"value":"Real Estate","label":"Real Estate"})",
                                               R"({"value":"Vehicle","label":"Vehicle"})",
                                               R"({"value":"","label":""})"}));
  // A value that is no array and an array without strings give the same empty list, not an error.
  for (const std::string_view none : {"[]", "{}", R"("Vehicle")", "null", "[1,2]"}) {
    EXPECT_TRUE(text_choices(json::parse(none)).empty()) << none;
  }
  using Words = std::vector<std::string_view>;
  // Digits count as word characters, so 4x4 stays one word.
  EXPECT_EQ(ascii_words("Car/Truck 4x4"), (Words{"Car", "Truck", "4x4"}));
  // The accented letter takes two UTF-8 bytes, neither an ASCII letter or digit, so the word is
  // cut there. The Unicode reader below keeps the same word whole.
  EXPECT_EQ(ascii_words("v\u00e9hicule"), (Words{"v", "hicule"}));
  // Separators in a row yield no empty words: a run is added only when it has at least one byte.
  EXPECT_EQ(ascii_words(" -- "), Words{});
  EXPECT_EQ(alphanumeric_words("RV & Boat Loan"), (Words{"RV", "Boat", "Loan"}));
  // Letters and digits beyond ASCII belong to a word here, so the accented letter and the
  // Arabic-Indic digits stay, and only the hyphen and the space cut.
  EXPECT_EQ(alphanumeric_words("v\u00e9hicule-2 \u0661\u0662"),
            (Words{"v\u00e9hicule", "2", "\u0661\u0662"}));
}

// Runs the four tools against one notebook file. Saved applications, quotes and the posted setup
// build up within a test, so the order of its statements matters.
class ApplicationToolsTest : public testing::NotebookChatTest {
 protected:
  const SharedFormSchema schema = shared_lending_form_schema();
  chat::ToolHandle get = make_get_application({});
  chat::ToolHandle update = make_update_application({});
  chat::ToolHandle show = make_show_on_screen({});
  chat::ToolHandle status = make_submission_status({});

  // A tool's failure comes back as text starting with "failed: ", so refusals are compared in the
  // same way as answers.
  std::string run(const chat::ToolHandle& tool, std::string_view arguments) {
    return testing::tool_answer(tool, arguments, context);
  }
  // The JSON block of get_application's answer.
  json::Value read() {
    const std::string text = run(get, "{}");
    // The answer is a summary sentence, a line break and then the JSON. Without a line break, npos
    // + 1 wraps to 0 and the whole text goes to the parser.
    return json::parse(text.substr(text.find('\n') + 1));
  }
  std::string summary() {
    const std::string text = run(get, "{}");
    // Without a line break this returns the whole text, so a failure message shows up in the
    // comparison.
    return text.substr(0, text.find('\n'));
  }
  void save(Application application) {
    // Takes the base from the notebook, not from `application`, so a record built from scratch can
    // still be saved over an existing one.
    const uint64_t base = load_application(context).revision;
    save_application(context, application, base, *schema);
  }
  void quote(std::string_view content, std::optional<std::string_view> draft) {
    // The draft revision is stored as a text reference beside the content, and is left out when
    // `draft` is absent. The content is written unchecked, which lets tests store quotes that
    // cannot be read.
    chat::ArtifactRefs refs;
    if (draft) refs.emplace_back("draftRevision", std::string(*draft));
    context.save_artifact_parts("payment-quote", "application/json",
                                chat::Bytes(content.begin(), content.end()), refs);
  }
  void post_setup(std::optional<std::string_view> setup) {
    // Writes to the kit's slot under its mutex. The tools keep nothing between calls, so the next
    // call already works with the new setup.
    LendingOverrides& overrides = kit->slot<LendingOverrides>();
    const MutexLock lock(overrides.mutex);
    overrides.posted_los_setup =
        setup ? std::optional<json::Value>(json::parse(*setup)) : std::nullopt;
  }
  // A complete apply-mode auto application, every value confirmed.
  static Application complete() {
    Application application;
    for (const auto& [key, value] : std::initializer_list<std::pair<std::string, std::string>>{
             {"intent", "apply"},
             {"collateral", "auto"},
             {"vehicle", "2020 Honda Civic"},
             {"amount", "25000"},
             {"termMonths", "60"},
             {"legalName", "Ann Lee"},
             {"dateOfBirth", "1980-02-03"},
             {"address", "1 Main St, Austin, TX 78701"},
             {"phone", "5555550100"},
             {"email", "ann@example.com"},
             {"maritalStatus", "married"},
             {"employer", "Acme"},
             {"employmentStatus", "full-time"},
             {"annualIncome", "60000"}}) {
      // member_field marks the value as confirmed, so a test that needs an unconfirmed one must
      // replace the field afterwards.
      application.fields.insert_or_assign(key, member_field(value));
    }
    return application;
  }
};

TEST_F(ApplicationToolsTest, GetApplicationReadsTheNotebook) {
  // On a blank notebook only intent is listed, because what else is required depends on it; the
  // update test below shows the list growing once intent is set.
  EXPECT_EQ(summary(),
            "Application at revision 0: 0 field(s) saved; still needed: intent; no payment quote "
            "yet.");
  const json::Value blank = read();
  std::vector<std::string> members;
  for (const auto& member : *blank.as_object()) members.push_back(member.first.str());
  // The members as written (the object reads them back in byte order), checked on the text.
  const std::string text = run(get, "{}");
  EXPECT_LT(text.find("\"application\""), text.find("\"missingFields\""));
  EXPECT_LT(text.find("\"missingFields\""), text.find("\"requiredFields\""));
  EXPECT_LT(text.find("\"requiredFields\""), text.find("\"readyForReview\""));
  EXPECT_LT(text.find("\"readyForReview\""), text.find("\"paymentQuote\""));
  EXPECT_LT(text.find("\"paymentQuote\""), text.find("\"submissionMissing\""));
  EXPECT_EQ(member_text(blank, "readyForReview"), "false");
  EXPECT_EQ(member_text(blank, "paymentQuote"), "null");
  // Null means that there is no setup to ask; an empty list, further down, means that the system
  // was asked and needs nothing more.
  EXPECT_EQ(member_text(blank, "submissionMissing"), "null");

  // A quote without a draft revision is on revision 0.
  quote(R"({"payment":1})", std::nullopt);
  EXPECT_EQ(member_text(read(), "paymentQuote"),
            R"({"draftRevision":null,"onCurrentDraft":true,"quote":{"payment":1}})");

  // A complete application with one value unconfirmed: nothing missing, not ready.
  Application application = complete();
  application.fields["employmentStatus"] = testing::document_field("full-time", "paystub.pdf");
  save(application);  // revision 1
  // The quote stored before this save has no draft revision and so counts as revision 0; the
  // application is now at 1, hence "predates".
  EXPECT_EQ(summary(),
            "Application at revision 1: 14 field(s) saved; nothing required is missing; the "
            "latest quote predates it.");
  EXPECT_EQ(member_text(read(), "missingFields"), "[]");
  // The document's value fills the field, so nothing is missing, but it is unconfirmed, and that
  // alone holds readyForReview at false.
  EXPECT_EQ(member_text(read(), "readyForReview"), "false");

  // Quotes: without a draft revision it is on revision 0 only; the later one counts; content
  // that is no JSON gives a null quote; content over the limit gives no view.
  quote(R"({"payment":471.78})", std::nullopt);
  EXPECT_EQ(member_text(read(), "paymentQuote"),
            R"({"draftRevision":null,"onCurrentDraft":false,"quote":{"payment":471.78}})");
  EXPECT_TRUE(summary().ends_with("; the latest quote predates it."));
  quote("not json", "1");
  // The stored reference "1" comes back as a number and equals the current revision. The
  // unreadable content affects only the quote member.
  EXPECT_EQ(member_text(read(), "paymentQuote"),
            R"({"draftRevision":1,"onCurrentDraft":true,"quote":null})");
  EXPECT_TRUE(summary().ends_with("; the latest quote matches it."));
  quote(std::string(kApplicationMaxBytes + 1, ' '), "1");
  // One byte over the limit is enough. The earlier, readable quotes are not used in its place,
  // since only the latest one counts.
  EXPECT_EQ(member_text(read(), "paymentQuote"), "null");

  // What the loan system still needs, from the setup in force.
  post_setup(R"({"provider":"fineract","values":{"product":{"boat":4},"office":1}})");
  // The setup maps only boat, while the application says auto, so collateral is reported as
  // missing although it has a value.
  EXPECT_EQ(member_text(read(), "submissionMissing"), R"(["collateral"])");
  post_setup(R"({"provider":"staff"})");
  EXPECT_EQ(member_text(read(), "submissionMissing"), "[]");
  post_setup(R"({"provider":"fineract","values":{"zone":1}})");  // cannot be loaded: none
  EXPECT_EQ(member_text(read(), "submissionMissing"), "null");

  // A pending record with no send under way reads as unknown.
  Application sent = load_application(context);
  Submission pending;
  pending.started_at = "t";
  pending.los = "staff";
  sent.submission = pending;
  save(sent);
  EXPECT_EQ(member_text(*read().find("application")->find("submission"), "status"), R"("unknown")");
}

// The expected revisions form a chain: each accepted update adds one and a refused one adds none.
// Inserting or removing a successful call shifts the numbers of the calls after it.
TEST_F(ApplicationToolsTest, UpdateApplicationSavesOneRevisionOrNone) {
  // What an apply application lacks once only intent is set. Vehicle is not in the list because
  // its condition, collateral being auto, does not hold yet.
  constexpr std::string_view kStillNeeded =
      "amount, termMonths, legalName, dateOfBirth, address, phone, maritalStatus, "
      "employmentStatus, employer, annualIncome";
  EXPECT_EQ(run(update, R"({"expectedRevision":0,"fields":{"intent":"apply"}})"),
            fmt::format("Application saved (revision 1). Still needed: {}.", kStillNeeded));
  // An update without fields is accepted and still makes a new revision.
  EXPECT_EQ(run(update, R"({"expectedRevision":1})"),
            fmt::format("Application saved (revision 2). Still needed: {}.", kStillNeeded));
  EXPECT_EQ(run(update, R"({"expectedRevision":2,"fields":{"amount":7}})"),
            "failed: fields.amount: pass the value as a string, or null to remove it");
  // The refused number left the notebook at revision 2, so nothing was saved in part.
  EXPECT_EQ(load_application(context).revision, 2u);

  // Revision 3 sets amount; revision 4 changes only phone: an amount against 3 is carried on.
  run(update, R"({"expectedRevision":2,"fields":{"amount":"20000"}})");
  run(update, R"({"expectedRevision":3,"fields":{"phone":"5555550100"}})");
  EXPECT_TRUE(run(update, R"({"expectedRevision":3,"fields":{"amount":"21000"}})")
                  .starts_with("Application saved (revision 5)."));
  EXPECT_EQ(load_application(context).fields.at("amount").value, "21000");
  // Revision 5 changed amount: another amount against 4 is refused.
  EXPECT_EQ(run(update, R"({"expectedRevision":4,"fields":{"amount":"22000"}})"),
            "failed: Application changed (now revision 5). Re-read it with get_application and "
            "retry.");
  // The notebook is at 5, but revision 5 changed only amount, so an email against 4 does not
  // conflict and is saved as 6.
  EXPECT_TRUE(run(update, R"({"expectedRevision":4,"fields":{"email":"ann@example.com"}})")
                  .starts_with("Application saved (revision 6)."));

  // Two artifacts holding revision 6: the stale step is skipped and the update is stale.
  const std::string copy = serialize_application(load_application(context));
  context.save_artifact_parts(std::string(kLoanApplicationKind), "application/json",
                              chat::Bytes(copy.begin(), copy.end()), {{"revision", "6"}});
  run(update, R"({"expectedRevision":6,"fields":{"employer":"Acme"}})");  // revision 7
  // Occupation does not clash with employer, the only field revision 7 changed, and would be
  // carried on as email was above. It is refused because two artifacts claim revision 6, so the
  // step from 6 to 7 is left out.
  EXPECT_EQ(run(update, R"({"expectedRevision":6,"fields":{"occupation":"Welder"}})"),
            "failed: Application changed (now revision 7). Re-read it with get_application and "
            "retry.");

  // Rates: the credit tier named first; white space alone skips the posted-rate check.
  EXPECT_EQ(run(update, R"({"expectedRevision":7,"fields":{"creditTier":"Tier A","apr":"5.49"}})"),
            "failed: creditTier: no rates are posted, so none can be saved");
  EXPECT_EQ(run(update, R"({"expectedRevision":7,"fields":{"apr":"5.49"}})"),
            "failed: apr: no rates are posted, so none can be saved");
  // Only the prefix is compared: what matters here is that a blank rate is refused, not the
  // wording.
  EXPECT_TRUE(
      run(update, R"({"expectedRevision":7,"fields":{"apr":"   "}})").starts_with("failed: "));
  testing::set_kit_rate_sheets(*kit, testing::kRateSheet);
  // Tier labels must match in full: A is not taken for Tier A, and the refusal lists the labels of
  // the sheet now posted.
  EXPECT_EQ(run(update, R"({"expectedRevision":7,"fields":{"creditTier":"A"}})"),
            "failed: creditTier: use one of Tier A, Tier B, Tier C");
  EXPECT_TRUE(run(update, R"({"expectedRevision":7,"fields":{"creditTier":"Tier B"}})")
                  .starts_with("Application saved (revision 8)."));

  // Collateral: no setup, no test; a setup that takes no boats refuses one.
  EXPECT_TRUE(run(update, R"({"expectedRevision":8,"fields":{"collateral":"boat"}})")
                  .starts_with("Application saved (revision 9)."));
  post_setup(R"({"provider":"fineract","values":{"product":{"auto":4},"office":1}})");
  // Boat was saved at revision 9, before this setup was posted, yet setting it again is refused:
  // the check looks at the value being set, not at what is stored. The expected text comes from
  // the function the header declares, so its wording can change in one place.
  EXPECT_EQ(run(update, R"({"expectedRevision":9,"fields":{"collateral":"boat"}})"),
            fmt::format("failed: collateral: {}", collateral_refusal_text()));

  // The update rules' own refusals.
  EXPECT_EQ(run(update, R"({"expectedRevision":9,"source":"document","fields":{"phone":"5"}})")
                .substr(0, 8),
            "failed: ");
  // None of the refusals since revision 9 saved anything.
  EXPECT_EQ(load_application(context).revision, 9u);
  // The paths carry the "fields." prefix because the values sit inside that argument, and they
  // follow the schema's order.
  EXPECT_EQ(update->sensitive_inputs(),
            (std::vector<std::string>{"fields.dateOfBirth", "fields.licenseNumber"}));
  // Held in a local value because `properties` below refers into it.
  const json::Value definition = update->definition().input_schema;
  const json::Value& properties =
      *definition.find("properties")->find("fields")->find("properties");
  EXPECT_EQ(properties.as_object()->size(), schema->fields.size());
  // Null is an allowed type because passing it removes a field.
  EXPECT_EQ(member_text(*properties.find("amount"), "type"), R"(["string","null"])");
}

TEST_F(ApplicationToolsTest, ShowOnScreenAndTheSubmissionStatus) {
  EXPECT_EQ(run(show, R"({"what":"application"})"), "The application is on the member's screen.");
  // Payment options need a stored quote. Without one the tool gives an ordinary answer, not a
  // failure.
  EXPECT_EQ(run(show, R"({"what":"payment_options"})"),
            "No payment options have been worked out yet, so nothing changed on screen.");
  // An empty object is enough: the screen tool asks for a quote to exist, not for what it holds.
  quote("{}", "0");
  EXPECT_EQ(run(show, R"({"what":"payment_options"})"),
            "The latest payment options are on the member's screen.");
  EXPECT_FALSE(run(show, R"({"what":"vehicle"})").starts_with("failed"));
  // Names are matched with their case, and an unknown one is an answer that lists the valid names,
  // not a failure.
  EXPECT_EQ(run(show, R"({"what":"Application"})"),
            "Nothing changed: Application is not something the screen shows. Use one of "
            "application, payment_options, vehicle.");
  // A missing argument is read as empty text, which explains the two spaces after the colon.
  EXPECT_EQ(run(show, "{}"),
            "Nothing changed:  is not something the screen shows. Use one of application, "
            "payment_options, vehicle.");

  EXPECT_EQ(run(status, "{}"), "failed: Nothing has been submitted for this application yet.");
  Application application = complete();
  save(application);
  // A complete, saved application without a submission gets the same refusal as a blank notebook.
  EXPECT_EQ(run(status, "{}"), "failed: Nothing has been submitted for this application yet.");

  // Builds a submission record whose optional members stay absent unless given, so the answers
  // below show which ones are left out.
  const auto record = [](Status state, std::optional<std::string> los,
                         std::optional<std::string> id = std::nullopt,
                         std::optional<std::string> error = std::nullopt) {
    Submission submission;
    submission.status = state;
    submission.started_at = state == Status::Rejected ? "2026-03-01T10:00:00Z" : "t";
    submission.los = std::move(los);
    submission.los_application_id = std::move(id);
    submission.error = std::move(error);
    return submission;
  };
  // Reloads the application first, so its fields are kept and only the submission is replaced,
  // then saves it as a new revision and asks for the status.
  const auto with_submission = [&](Submission submission) {
    Application sent = load_application(context);
    sent.submission = std::move(submission);
    save(sent);
    return run(status, "{}");
  };
  // The record is answered from the notebook, without asking the loan system. The absent
  // application id is left out instead of shown as null.
  EXPECT_EQ(with_submission(record(Status::Rejected, "fineract", std::nullopt, "no")),
            R"({"submission":{"approvedRevision":0,"error":"no","los":"fineract",)"
            R"("startedAt":"2026-03-01T10:00:00Z","status":"rejected"}})");
  // The record says pending, but with no send under way the tool answers unknown, as
  // get_application does.
  EXPECT_EQ(with_submission(record(Status::Pending, "staff")),
            R"({"submission":{"approvedRevision":0,"los":"staff","startedAt":"t",)"
            R"("status":"unknown"}})");
  // A submitted staff record is asked of the staff queue whatever the setup in force says.
  post_setup(R"({"provider":"fineract","values":{"product":{"auto":4},"office":1}})");
  const std::string staff = with_submission(record(Status::Submitted, "staff", notebook_id));
  // Looks for the status alone, since the rest of the staff queue's answer is not under test here.
  EXPECT_NE(staff.find(R"("status":"With the credit union's staff")"), std::string::npos) << staff;
  // No system named: Sync1, which this workspace cannot reach.
  EXPECT_TRUE(
      with_submission(record(Status::Submitted, std::nullopt, "12")).starts_with("failed: "));
  // System names are matched with their case: Staff is not the staff queue and fails before any
  // system is asked.
  EXPECT_EQ(with_submission(record(Status::Submitted, "Staff", "12")),
            "failed: Staff is not a loan system this build can reach.");

  // An application over the read limit.
  std::string over = serialize_application(load_application(context));
  // Trailing spaces keep the text valid JSON, so only its size, one byte over the limit, can be
  // the reason for the refusal.
  over.resize(kApplicationMaxBytes + 1, ' ');
  // Stored last and under a revision above those saved so far, so this is the copy the tool picks
  // up.
  context.save_artifact_parts(std::string(kLoanApplicationKind), "application/json",
                              chat::Bytes(over.begin(), over.end()), {{"revision", "99"}});
  EXPECT_EQ(run(status, "{}"), "failed: The saved application is too large to read");
}

TEST_F(ApplicationToolsTest, TheCatalogOfTheForm) {
  // With nothing posted, the catalog still lists the whole schema, and ratesPosted tells the panel
  // why the credit tier has no choices.
  json::Value catalog = describe_lending_catalog(context);
  EXPECT_EQ(member_text(catalog, "ratesPosted"), R"("none")");
  EXPECT_EQ(member_text(catalog, "sampleRates"), "false");
  EXPECT_EQ(catalog.find("fields")->as_array()->size(), schema->fields.size());
  EXPECT_EQ(catalog.find("groups")->as_array()->size(), schema->groups.size());
  EXPECT_EQ(member_text(*field_of(catalog, "collateral"), "options"),
            R"(["auto","motorcycle","boat","rv","personal"])");

  testing::set_kit_rate_sheets(*kit, testing::kRateSheet);
  post_setup(R"({"provider":"fineract","values":{"product":{"auto":4,"rv":5},"office":1}})");
  catalog = describe_lending_catalog(context);
  EXPECT_EQ(member_text(catalog, "ratesPosted"), R"("posted")");
  // The posted setup reaches the field through the catalog, with the same narrowing as when it is
  // passed to the field's description directly.
  EXPECT_EQ(member_text(*field_of(catalog, "collateral"), "options"), R"(["auto","rv"])");
  EXPECT_EQ(member_text(*field_of(catalog, "creditTier"), "options"),
            R"(["Tier A","Tier B","Tier C"])");
  testing::set_kit_rate_sheets(*kit, R"({"effectiveDate":"x"})");
  // The text is valid JSON but lacks the tiers and bands of a rate sheet. It is reported as
  // unreadable, not as none, and the catalog is still built.
  EXPECT_EQ(member_text(describe_lending_catalog(context), "ratesPosted"), R"("unreadable")");
}

}  // namespace
}  // namespace norva::loan_application
