// The rules over an application: applying updates, the requirement questions, carrying a stale
// update forward, the notebook view (rows, masks, progress) and the submission as readers see it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "norva-forms/src/evaluate.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/application/view.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/submission/state.hpp"
#include "norva-loan-application/testing/fixtures.hpp"

namespace norva::loan_application {
namespace {

using testing::application_of;
using testing::document_field;
using testing::member_field;
using testing::staff_field;

// The static handle lives until the program ends, so the reference returned here stays valid after
// the call. With a plain local handle the schema could be released as the function returned. It is
// filled on the first call and shared by the tests below.
const forms::FormSchema& lending() {
  static const SharedFormSchema schema = shared_lending_form_schema();
  return *schema;
}

using Keys = std::vector<std::string>;

// The fields after the update as JSON, or the refusal.
std::string updated(const Application& before, std::string_view update,
                    std::optional<std::string> staff = std::nullopt) {
  // Parsing and applying both sit inside the try, so a refusal from either step comes back as text
  // and a table row can expect it in the same way as a result. An exception of another kind is not
  // caught here and fails the test.
  try {
    const Application after = update_application_fields(
        before, parse_application_update(json::parse(update)), staff, lending());
    // These checks run on the success path alone. The revision goes up by exactly one even when
    // the update names nothing to change: the row with only expectedRevision 8 must still yield
    // revision 9. They are EXPECTs, so the fields are still returned and compared if one of them
    // fails.
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_EQ(after.schema_version, 1u);
    // A saved update leaves the application unreviewed, whatever it changed.
    EXPECT_FALSE(after.reviewed);
    return json::value_to_json(after.fields);
  } catch (const LendingError& e) {
    return e.what();
  }
}

// Expected fields go through the same serializer as the result in updated(), so rows compare whole
// fields, including source, confirmation and candidate, without spelling out the JSON by hand.
std::string fields_json(std::initializer_list<std::pair<const std::string, Field>> fields) {
  return json::value_to_json(FieldMap(fields));
}

// Each row applies one update to a shared starting application and compares either the resulting
// fields or the exact refusal text. The starting applications are const or only read, so a row
// cannot affect the next one and the order of rows does not matter.
TEST(ApplicationUpdates, TheRulesInTheirOrder) {
  // The member's 25000 stands as the value while 26000 from paystub.pdf waits beside it as the
  // candidate. The rows on "held" show what settles such a conflict: a new member value, accepting
  // or dismissing.
  Field with_candidate = member_field("25000");
  with_candidate.candidate = Candidate{"26000", "paystub.pdf"};
  const Application held = application_of({{"amount", with_candidate}}, 8);
  Application pending = application_of({}, 8);
  // The status is left at its default here, and that default counts as pending: the row using this
  // application expects the refusal that it has been sent and can no longer change.
  pending.submission.emplace();
  pending.submission->started_at = "t";
  // Copied from the pending application so that the status is the only difference. That the update
  // is then accepted is therefore due to Status::Rejected, which opens the application for changes
  // again.
  Application rejected = pending;
  rejected.submission->status = Status::Rejected;
  // Revision 8 with no fields: an update expecting 8 is current and one expecting 7 is stale.
  const Application empty = application_of({}, 8);
  // Exactly the longest document name accepted. The row for 501 characters puts one more n after
  // it inside the JSON text, so the pair of rows pins both sides of the limit.
  const std::string name_500(500, 'n');

  // The application is held by pointer, so the objects declared above must outlive the table. An
  // empty staff means the update comes without a staff identity, and want is either fields as JSON
  // or a complete refusal message.
  struct Case {
    std::string name;
    const Application* before;
    std::string update;
    std::optional<std::string> staff;
    std::string want;
  };
  // Against the held 25000, a document saying 25000 changes nothing and the waiting 26000 stays. A
  // document saying 27000 leaves the member's value in place and replaces the candidate. Accepting
  // 26000 makes it the value, with the document as its source and ann recorded, while dismissing
  // leaves 25000 alone. With a staff identity and no source in the update, the field is stored as
  // staff's, and " 9000 " is trimmed to "9000".
  const Case cases[] = {
      {"a stale revision", &empty, R"({"expectedRevision":7})", std::nullopt,
       "Application changed (now revision 8). Re-read it with get_application and retry."},
      {"only the revision", &held, R"({"expectedRevision":8})", std::nullopt,
       fields_json({{"amount", with_candidate}})},
      {"staff without a source", &empty, R"({"expectedRevision":8,"fields":{"amount":" 9000 "}})",
       "ann", fields_json({{"amount", staff_field("9000", "ann")}})},
      {"staff without an identity", &empty,
       R"({"expectedRevision":8,"source":"staff","fields":{"amount":"1"}})", std::nullopt,
       "Invalid field source"},
      {"another source", &empty, R"({"expectedRevision":8,"source":"model"})", "ann",
       "Invalid field source"},
      {"a document value into an empty field", &empty,
       R"({"expectedRevision":8,"source":"document","sourceDocument":" loan.pdf ",)"
       R"("fields":{"amount":"9000"}})",
       std::nullopt, fields_json({{"amount", document_field("9000", "loan.pdf")}})},
      {"the same document value again", &held,
       R"({"expectedRevision":8,"source":"document","sourceDocument":"paystub.pdf",)"
       R"("fields":{"amount":"25000"}})",
       std::nullopt, fields_json({{"amount", with_candidate}})},
      {"a different document value", &held,
       R"({"expectedRevision":8,"source":"document","sourceDocument":"w2.pdf",)"
       R"("fields":{"amount":"27000"}})",
       std::nullopt,
       fields_json({{"amount", Field{"25000", "applicant", std::nullopt, true, std::nullopt,
                                     Candidate{"27000", "w2.pdf"}}}})},
      {"a member value drops the candidate", &held,
       R"({"expectedRevision":8,"fields":{"amount":"30000"}})", std::nullopt,
       fields_json({{"amount", member_field("30000")}})},
      {"confirming a field with a candidate", &held,
       R"({"expectedRevision":8,"confirm":["amount"]})", "ann",
       "Resolve conflicting evidence for amount first"},
      {"accepting the candidate", &held, R"({"expectedRevision":8,"acceptCandidates":["amount"]})",
       "ann",
       fields_json(
           {{"amount", Field{"26000", "document", "paystub.pdf", true, "ann", std::nullopt}}})},
      {"dismissing the candidate", &held,
       R"({"expectedRevision":8,"dismissCandidates":["amount"]})", std::nullopt,
       fields_json({{"amount", member_field("25000")}})},
      {"a key set and accepted", &held,
       R"({"expectedRevision":8,"fields":{"amount":"1"},"acceptCandidates":["amount"]})", "ann",
       "amount: a value saved now cannot be accepted in the same update; ask the member first"},
      {"accepting without a candidate", &held,
       R"({"expectedRevision":8,"fields":{"apr":"6.5"},"acceptCandidates":["apr"]})", std::nullopt,
       "apr: a value saved now cannot be accepted in the same update; ask the member first"},
      {"confirming a value set in the same update", &empty,
       R"({"expectedRevision":8,"fields":{"apr":"6.5"},)"
       R"("confirm":["apr"],"acceptCandidates":[]})",
       std::nullopt, fields_json({{"apr", member_field("6.5")}})},
      {"confirming a missing field", &empty, R"({"expectedRevision":8,"confirm":["apr"]})",
       std::nullopt, "Missing field: apr"},
      {"dismissing where there is no candidate", &held,
       R"({"expectedRevision":8,"fields":{"apr":"6.5"},"dismissCandidates":["apr"]})", std::nullopt,
       fields_json({{"amount", with_candidate}, {"apr", member_field("6.5")}})},
      {"a document removing a field", &held,
       R"({"expectedRevision":8,"source":"document","sourceDocument":"d","fields":{"amount":null}})",
       std::nullopt, "Document extraction cannot delete applicant fields"},
      {"the member removing a field and an absent one", &held,
       R"({"expectedRevision":8,"fields":{"amount":null,"apr":null}})", std::nullopt, "{}"},
      {"a document name of 500 characters", &empty,
       R"({"expectedRevision":8,"source":"document","sourceDocument":")" + name_500 +
           R"(","fields":{"apr":"6.5"}})",
       std::nullopt, fields_json({{"apr", document_field("6.5", name_500)}})},
      {"a document name of 501 characters", &empty,
       R"({"expectedRevision":8,"source":"document","sourceDocument":")" + name_500 +
           R"(n","fields":{"apr":"6.5"}})",
       std::nullopt, "Document extraction requires a source document name"},
      {"no document name", &empty, R"({"expectedRevision":8,"source":"document"})", std::nullopt,
       "Document extraction requires a source document name"},
      {"an unknown key", &empty, R"({"expectedRevision":8,"fields":{"shoeSize":"9"}})",
       std::nullopt, "Unsupported application field: shoeSize"},
      {"a value its field refuses", &empty, R"({"expectedRevision":8,"fields":{"amount":"$9"}})",
       std::nullopt, "amount: enter a non-negative number without currency symbols"},
      {"a pending submission", &pending, R"({"expectedRevision":8})", std::nullopt,
       "This application has been sent for submission and can no longer change here."},
      {"a rejected submission", &rejected, R"({"expectedRevision":8,"fields":{"apr":"6.5"}})",
       std::nullopt, fields_json({{"apr", member_field("6.5")}})},
      {"a field value that is no text", &empty, R"({"expectedRevision":8,"fields":{"amount":9}})",
       std::nullopt, "fields.amount: pass the value as a string, or null to remove it"},
  };
  // The row's name is printed on a mismatch, and the loop goes on, so one run reports each failing
  // row.
  for (const Case& c : cases) EXPECT_EQ(updated(*c.before, c.update, c.staff), c.want) << c.name;

  // The fixed text for an update that does not read, whatever the reason.
  for (const std::string_view bad : {R"({"fields":{}})", R"({"expectedRevision":8,"x":1})",
                                     R"({"expectedRevision":"8"})", "[]"}) {
    // rfind with position 0 can only match at the start, so this tests the beginning of the
    // message and leaves the rest open. The four inputs are valid JSON that fails as an update: no
    // revision, an unknown key, a revision given as text, and an array in place of an object.
    EXPECT_EQ(updated(empty, bad).rfind("An update is an object with expectedRevision", 0), 0u)
        << bad;
  }
  // At the largest 64-bit value, adding one would wrap to 0. The update names that same number,
  // 18446744073709551615, so it is not stale and the refusal comes from the revision limit. It
  // also needs the JSON number read exactly, since a double would round it up to 2 to the power of
  // 64.
  Application ceiling = application_of({}, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(updated(ceiling, R"({"expectedRevision":18446744073709551615})"),
            "The application cannot take another revision");
}

// Two separate rules: what passes as a staff identity, and when an application counts as complete.
// The second part changes one application step by step, so its lines depend on their order.
TEST(ApplicationUpdates, StaffIdentitiesAndCompleteness) {
  EXPECT_EQ(staff_identity("  ann \t"), "ann");
  // 200 characters is the longest identity accepted; the next lines show 201 refused with the same
  // message as a blank one.
  EXPECT_EQ(staff_identity(std::string(200, 'e')), std::string(200, 'e'));
  const std::string too_long = std::string(199, 'e') + "\u00e9\u00e9";  // 201 characters
  for (const std::string& bad : {std::string(" \n "), too_long}) {
    try {
      staff_identity(bad);
      // Reached only when no exception came. Without it, an identity wrongly accepted would pass
      // the test in silence.
      ADD_FAILURE() << bad;
    } catch (const LendingError& e) {
      EXPECT_STREQ(e.what(), "A staff update needs the staff user's identity");
    }
  }
  // With the intent "explore", the required fields are intent, amount and termMonths, so these
  // three confirmed values are just enough.
  Application explore = application_of({{"intent", member_field("explore")},
                                        {"amount", member_field("9000")},
                                        {"termMonths", member_field("36")}});
  EXPECT_TRUE(is_application_complete(explore, lending()));
  // A required value that is present but unconfirmed keeps the application incomplete.
  explore.fields.at("amount").confirmed = false;
  EXPECT_FALSE(is_application_complete(explore, lending()));
  // Confirmed again first, so that the candidate added next is the sole reason for the incomplete
  // result.
  explore.fields.at("amount").confirmed = true;
  explore.fields.at("amount").candidate = Candidate{"1", "d"};
  EXPECT_FALSE(is_application_complete(explore, lending()));
  // The candidate is cleared along with this removal, leaving the absent termMonths as the one
  // thing that makes the application incomplete.
  explore.fields.erase("termMonths");
  explore.fields.at("amount").candidate.reset();
  EXPECT_FALSE(is_application_complete(explore, lending()));
}

// Compares three lists for each application: required fields without an answer, the required
// fields themselves, and what a submission needs beyond the first list. Keys are vectors, so the
// order of the fields is checked as well as their presence.
TEST(ApplicationRequirements, MissingRequiredAndForASubmission) {
  const Keys apply_needs = {"legalName",     "dateOfBirth",      "address",  "phone",
                            "maritalStatus", "employmentStatus", "employer", "annualIncome"};
  // The eight keys needed to apply, followed by four about the loan being replaced.
  const Keys refinance_needs = {"legalName",      "dateOfBirth",    "address",
                                "phone",          "maritalStatus",  "employmentStatus",
                                "employer",       "annualIncome",   "currentLender",
                                "currentBalance", "currentPayment", "remainingMonths"};
  struct Case {
    std::string name;
    Application application;
    Keys missing;
    Keys required;
    Keys extra;
  };
  // Takes the first list by value and extends that copy, so the shared lists stay as they are for
  // other rows. The loan fields come first because that is the order in which the results must
  // list them.
  const auto with_first = [](Keys first, const Keys& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  // legalName is present with empty text. It still counts as answered, since the lists expected
  // for this application below leave it out: having the entry is what matters there, not its
  // length.
  const Application explore = application_of({{"intent", member_field("explore")},
                                              {"amount", member_field("9000")},
                                              {"legalName", member_field("")}});
  // The lists of missing and required fields take the intent literally: "Apply" and " refinance "
  // are not recognised, so only intent is asked for. The submission list is more lenient: "
  // refinance " brings the refinance keys, and no intent brings those for applying. It also leaves
  // out what is already missing, which is why the auto loan, whose missing list holds ten needs
  // and the vehicle, has an empty extra list.
  const Case cases[] = {
      {"no intent",
       application_of({{"amount", member_field("9000")}}),
       {"intent"},
       {"intent"},
       with_first({"termMonths"}, apply_needs)},
      {"Apply",
       application_of({{"intent", member_field("Apply")}}),
       {"intent"},
       {"intent"},
       with_first({"amount", "termMonths"}, apply_needs)},
      {"explore",
       explore,
       {"termMonths"},
       {"intent", "amount", "termMonths"},
       {"dateOfBirth", "address", "phone", "maritalStatus", "employmentStatus", "employer",
        "annualIncome"}},
      {"refinance with spaces",
       application_of({{"intent", member_field(" refinance ")}}),
       {"intent"},
       {"intent"},
       with_first({"amount", "termMonths"}, refinance_needs)},
      {"an auto loan needs the vehicle",
       application_of({{"intent", member_field("apply")}, {"collateral", member_field("auto")}}),
       {"amount", "termMonths", "legalName", "dateOfBirth", "address", "phone", "maritalStatus",
        "employmentStatus", "employer", "annualIncome", "vehicle"},
       {"intent", "amount", "termMonths", "legalName", "dateOfBirth", "address", "phone",
        "maritalStatus", "employmentStatus", "employer", "annualIncome", "vehicle"},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(application_missing_fields(lending(), c.application), c.missing) << c.name;
    EXPECT_EQ(application_required_fields(lending(), c.application), c.required) << c.name;
    EXPECT_EQ(submission_extra_fields(c.application, lending()), c.extra) << c.name;
    // With an empty setup object, a staff submission asks for the same extra fields and nothing
    // more.
    EXPECT_EQ(staff_submission_missing(c.application, lending(), json::Value::object()), c.extra)
        << c.name;
  }
  // The mode passed in overrides the stored intent: the application says "explore", yet the list
  // is the one for applying, less the amount and legal name it already has.
  EXPECT_EQ(application_missing_fields_for_mode(lending(), explore, "apply"),
            (Keys{"termMonths", "dateOfBirth", "address", "phone", "maritalStatus",
                  "employmentStatus", "employer", "annualIncome"}));

  // Fineract: a loan product for the collateral ("auto" when none) written as plain digits.
  const json::Value setup = json::parse(R"({"product":{"auto":12,"rv":"12","personal":12.0}})");
  // Answers whether "collateral" was appended to the application's extra fields (once).
  const auto needs_collateral = [&](std::optional<std::string> collateral) {
    // Works on a copy of the explore application, so the collateral set for one call is not there
    // for the next.
    Application application = explore;
    if (collateral) application.fields.emplace("collateral", member_field(*collateral));
    Keys extra = submission_extra_fields(application, lending());
    const Keys missing = fineract_submission_missing(application, lending(), setup);
    // Equal lists mean that the product was found. Otherwise the list must be the extra fields
    // with "collateral" added once at the end, which the comparison below checks in full.
    if (missing == extra) return false;
    extra.push_back("collateral");
    EXPECT_EQ(missing, extra) << collateral.value_or("none");
    return true;
  };
  EXPECT_FALSE(needs_collateral(std::nullopt));
  EXPECT_FALSE(needs_collateral(" auto "));
  // Only the auto product, the number 12, is usable. For "boat" there is no product, "rv" has its
  // digits in a string and "personal" is written 12.0, so those three ask for the collateral.
  // Empty text is treated like no collateral and falls back to auto.
  for (const std::string collateral : {"boat", "rv", "personal", ""}) {
    EXPECT_EQ(needs_collateral(collateral), collateral != "") << collateral;
  }
  // Already listed as missing: not listed twice.
  const json::Value no_products = json::parse(R"({"product":{}})");
  // Without any collateral the lookup falls back to auto, which this setup lacks, so "collateral"
  // ends the list after the fields still needed for a submission.
  const Application no_mode = application_of({});
  EXPECT_EQ(fineract_submission_missing(no_mode, lending(), no_products).back(), "collateral");

  // The lookup covers fields beyond the required ones: apr is not in the required lists above and
  // still has its group.
  EXPECT_EQ(group_of_field(lending(), "apr")->key, "loan");
  EXPECT_EQ(group_of_field(lending(), "employer")->key, "income");
  // An unknown key gives a null pointer, so a caller with an unchecked key must test the result
  // before using it.
  EXPECT_EQ(group_of_field(lending(), "nothing"), nullptr);
}

// A rebase compares the current application with the one the update was written against. If
// nothing relevant differs, it moves the update's expected revision from 3 to 4 in place;
// otherwise it leaves 3, which update_application_fields then refuses as stale.
TEST(ApplicationRequirements, AStaleUpdateMovesOnlyWhenNothingItTouchesChanged) {
  const Application base = application_of({{"intent", member_field("apply")},
                                           {"amount", member_field("9000")},
                                           {"phone", member_field("5550101234")},
                                           {"apr", member_field("6.49")}},
                                          3);
  // other_save plays the part of the save that came in between, by changing a copy of base.
  struct Case {
    std::string name;
    std::function<void(Application&)> other_save;
    std::string update;
    uint64_t expected;
  };
  // What counts as touched is wider than the keys being set. A key listed under confirm counts,
  // and so does a linked field: a changed apr holds back an update to creditTier. A change to the
  // intent, to reviewed or to the submission holds back an update that only sets the amount.
  const Case cases[] = {
      {"only the phone changed",
       [](Application& a) { a.fields.at("phone") = member_field("5550109999"); },
       R"({"expectedRevision":3,"fields":{"amount":"9500"}})", 4},
      {"the amount changed", [](Application& a) { a.fields.at("amount") = member_field("9100"); },
       R"({"expectedRevision":3,"fields":{"amount":"9500"}})", 3},
      {"the rate changed, the update sets the tier",
       [](Application& a) { a.fields.at("apr") = member_field("6.99"); },
       R"({"expectedRevision":3,"fields":{"creditTier":"Tier A"}})", 3},
      {"the intent changed",
       [](Application& a) { a.fields.at("intent") = member_field("explore"); },
       R"({"expectedRevision":3,"fields":{"amount":"9500"}})", 3},
      {"a listed key changed", [](Application& a) { a.fields.at("phone").confirmed = false; },
       R"({"expectedRevision":3,"confirm":["phone"]})", 3},
      {"reviewed changed", [](Application& a) { a.reviewed = true; },
       R"({"expectedRevision":3,"fields":{"amount":"9500"}})", 3},
      {"a submission came", [](Application& a) { a.submission = Submission{}; },
       R"({"expectedRevision":3,"fields":{"amount":"9500"}})", 3},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row at revision 4, one past base, so the only other difference is what
    // other_save does.
    Application current = base;
    current.revision = 4;
    c.other_save(current);
    Update update = parse_application_update(json::parse(c.update));
    rebase_stale_update(current, base, update, lending());
    EXPECT_EQ(update.expected_revision, c.expected) << c.name;
  }
  // Written against the current revision, or given a base of another revision: unchanged.
  Update current_update;
  // This update sets and confirms nothing, so no touched field can explain why it stays at 3; the
  // revisions alone decide. The same object serves both calls because neither may change it.
  current_update.expected_revision = 3;
  rebase_stale_update(base, base, current_update, lending());
  EXPECT_EQ(current_update.expected_revision, 3u);
  Application older = base;
  older.revision = 2;
  Application current = base;
  current.revision = 4;
  // The base is at revision 2 while the update was written against 3. Comparing with it would not
  // show what changed since 3, so the update is left alone even though the fields are identical.
  rebase_stale_update(current, older, current_update, lending());
  EXPECT_EQ(current_update.expected_revision, 3u);
}

// Covers how a stored value is turned into the text shown, by field type, and what happens to a
// value that does not fit its type.
TEST(ApplicationView, FieldValuesAreShownMasked) {
  // Returns a copy of the schema's own definition. The result of the lookup is dereferenced
  // without a check, so use only keys the lending schema has.
  const auto field = [](std::string_view key) { return *forms::find_field(lending(), key); };
  // Builds a bare definition of a given type, for rows that must control the type, unit or
  // sensitive flag themselves.
  const auto field_of = [](forms::FieldType type) {
    forms::FormField f;
    f.key = "f";
    f.label = "F";
    f.type = type;
    return f;
  };
  // A tax id is trimmed and shown as dots with its last four digits. The licenseNumber row keeps
  // four two-byte letters whole, so the last four are counted in characters and not in bytes.
  const forms::FormField tax_id = field_of(forms::FieldType::TaxId);
  forms::FormField unitless = field_of(forms::FieldType::Number);
  // With no unit the number stands alone, "36", where termMonths gives "36 months".
  unitless.unit = "";
  const forms::FormField yes_no = field_of(forms::FieldType::Boolean);
  forms::FormField short_secret = field_of(forms::FieldType::Text);
  // The type is plain text, so it is this flag that brings the dots.
  short_secret.sensitive = true;
  // A date of birth gives the same dots whatever was stored, even "not a date". Amounts are
  // rounded to cents, which are left out when zero: 0.004 becomes $0, 0.005 becomes $0.01 and 12.3
  // becomes $12.30. An eleven-digit phone number drops its leading 1. A value that cannot be read
  // for its type is shown as stored, such as 2024-02-30, which is no calendar date, "True" for a
  // yes or no, or a choice the field does not offer.
  const std::tuple<forms::FormField, std::string, std::string> cases[] = {
      {field("dateOfBirth"), "1990-04-01", "\u2022\u2022/\u2022\u2022/\u2022\u2022\u2022\u2022"},
      {field("dateOfBirth"), "not a date", "\u2022\u2022/\u2022\u2022/\u2022\u2022\u2022\u2022"},
      {tax_id, " 123-45-6789 ", "\u2022\u2022\u2022\u2022 6789"},
      {field("licenseNumber"), "D12\u00e9\u00e9\u00e9\u00e9",
       "\u2022\u2022\u2022\u2022 \u00e9\u00e9\u00e9\u00e9"},
      {short_secret, "ab", "\u2022\u2022\u2022\u2022 ab"},
      {field("amount"), "1234567.891", "$1,234,567.89"},
      {field("amount"), "1234", "$1,234"},
      {field("amount"), "-5.5", "-$5.50"},
      {field("amount"), "0.004", "$0"},
      {field("amount"), "0.005", "$0.01"},
      {field("amount"), "12.3", "$12.30"},
      {field("amount"), "999", "$999"},
      {field("amount"), "1e3", "$1,000"},
      {field("amount"), "$1,234", "$1,234"},
      {field("amount"), "12,000", "12,000"},
      {field("apr"), "6.5", "6.50%"},
      {field("apr"), "6.5%", "6.5%"},
      {field("phone"), "+1 (555) 010-1234", "(555) 010-1234"},
      {field("phone"), "555.010.1234", "(555) 010-1234"},
      {field("phone"), "555-0101", "555-0101"},
      {field("licenseExpiry"), "2024-03-05", "Mar 5, 2024"},
      {field("licenseExpiry"), "2024-12-25", "Dec 25, 2024"},
      {field("licenseExpiry"), "03/05/2024", "03/05/2024"},
      {field("licenseExpiry"), "2024-02-30", "2024-02-30"},
      {field("termMonths"), " 36 ", "36 months"},
      {unitless, "36", "36"},
      {yes_no, "true", "Yes"},
      {yes_no, "false", "No"},
      {yes_no, "True", "True"},
      {field("collateral"), "boat", "Boat"},
      {field("collateral"), "Boat", "Boat"},
      {field("collateral"), "canoe", "canoe"},
      {field("vin"), " 1HGCM82633A004352 ", "1HGCM82633A004352"},
  };
  for (const auto& [definition, value, shown] : cases) {
    // Prints the key and the raw value, as these rows have no name.
    EXPECT_EQ(mask_field_value(definition, value), shown) << definition.key << " " << value;
  }
}

TEST(ApplicationView, TheProgressOfAPartlyFilledApplication) {
  // A confirmed value with a rival from a document. The row must show both, masked alike, and
  // count as still to confirm.
  Field phone = member_field("5550101234");
  phone.candidate = Candidate{"5550109999", "paystub.pdf"};
  // Picked to reach each row state: confirmed, to confirm, candidate and missing. shoeSize is not
  // in the schema and must not appear, and with "boat" as collateral no vehicle is asked for.
  const Application application = application_of({{"intent", member_field("apply")},
                                                  {"collateral", member_field("boat")},
                                                  {"amount", member_field("25000")},
                                                  {"termMonths", document_field("60", "loan.pdf")},
                                                  {"legalName", member_field("Ann Lee")},
                                                  {"dateOfBirth", staff_field("1990-04-01", "ann")},
                                                  {"phone", phone},
                                                  {"shoeSize", member_field("9")}},
                                                 4);
  // Doubled braces are fmt's way of writing a literal brace. rest begins with its own comma, so
  // leaving it empty still gives a valid object.
  const auto row = [](std::string_view key, std::string_view label, std::string_view rest = "") {
    return fmt::format(R"({{"key":"{}","label":"{}"{}}})", key, label, rest);
  };
  const std::string missing = R"(,"state":"missing")";
  // The text must match exactly, including the order of keys, rows and groups. The totals add up
  // from the rows: 11 required are intent, amount, termMonths and the eight for applying; 5
  // missing are two under "you" and three under "income"; 2 to confirm are the term read from
  // loan.pdf and the phone with its candidate. collateral has a row because it was answered,
  // though it is not among the 11.
  EXPECT_EQ(
      json::to_json(form_progress(application, lending())),
      R"({"groups":[{"key":"loan","label":"Loan goals","rows":[)" +
          row("intent", "I want to", R"(,"state":"confirmed","value":"Apply for a loan")") + "," +
          row("collateral", "What secures the loan", R"(,"state":"confirmed","value":"Boat")") +
          "," + row("amount", "Loan amount", R"(,"state":"confirmed","value":"$25,000")") + "," +
          row("termMonths", "Term",
              R"(,"state":"toConfirm","value":"60 months","sourceDocument":"loan.pdf")") +
          R"(],"missing":0,"toConfirm":1},{"key":"you","label":"About you","rows":[)" +
          row("legalName", "Legal name", R"(,"state":"confirmed","value":"Ann Lee")") + "," +
          row("dateOfBirth", "Date of birth",
              ",\"state\":\"confirmed\",\"value\":\"\u2022\u2022/\u2022\u2022/"
              "\u2022\u2022\u2022\u2022\","
              "\"confirmedBy\":\"ann\"") +
          "," + row("maritalStatus", "Marital status", missing) + "," +
          row("address", "Home address", missing) + "," +
          row("phone", "Phone number",
              R"(,"state":"candidate","value":"(555) 010-1234","candidate":"(555) 010-9999",)"
              R"("sourceDocument":"paystub.pdf")") +
          R"(],"missing":2,"toConfirm":1},{"key":"income","label":"Income","rows":[)" +
          row("employmentStatus", "Employment status", missing) + "," +
          row("employer", "Employer", missing) + "," +
          row("annualIncome", "Gross annual income", missing) +
          R"(],"missing":3,"toConfirm":0}],"required":11,"missing":5,"toConfirm":2,"revision":4})");
}

// A stored pending status only says that sending began. Readers see it as pending while a guard
// for that notebook is held, and as unknown otherwise, since the outcome cannot be told from the
// record.
TEST(ApplicationView, APendingSubmissionIsUnknownUnlessItIsBeingSent) {
  Application application = application_of({}, 2);
  EXPECT_EQ(copy_lending_record("view-nb", application), std::nullopt);
  application.submission.emplace();
  application.submission->started_at = "t";
  application.submission->approved_revision = 2;
  application.submission->los = "staff";
  // A copy differing only in status, so the comparisons also check that the start time, approved
  // revision and los reach the reader unchanged.
  Submission unknown = *application.submission;
  unknown.status = Status::Unknown;
  EXPECT_EQ(copy_lending_record("view-nb", application), unknown);
  {
    // The guard lasts until the end of this block, and the block is there to end it before the
    // last pending check. It must be a named variable: a temporary would be gone before the next
    // line ran.
    const SendGuard sending = begin_sending("view-nb");
    EXPECT_EQ(copy_lending_record("view-nb", application), application.submission);
    // The guard is tied to the notebook id, so sending for one notebook says nothing about
    // another.
    EXPECT_EQ(copy_lending_record("other-nb", application), unknown);
  }
  EXPECT_EQ(copy_lending_record("view-nb", application), unknown);
  // A settled status is passed on as stored, with no guard held.
  application.submission->status = Status::Submitted;
  EXPECT_EQ(copy_lending_record("view-nb", application), application.submission);
  EXPECT_EQ(new_form_answer_row("esign", "E-sign consent", "Yes"),
            (LabeledValue{"esign", "E-sign consent", "Yes"}));
}

}  // namespace
}  // namespace norva::loan_application
