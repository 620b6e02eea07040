// The Sync1 adapter over a scripted gateway: the setup form from Sync1's answers, the setup
// check, the body's redaction, the submit answer's readings, refusals, the search for an
// earlier attempt and the status; and the test's refusal before anything is sent.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include <fmt/format.h>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/sync1.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"
#include "norva-loan-application/src/sync1_options/options.hpp"
#include "norva-loan-application/testing/scripted_gateway.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application {
namespace {

using testing::ScriptedGateway;

// Runs the Sync1 adapter against scripted answers and compares whole texts, so a changed word, key
// or order in its output shows up as a failure. Tests that talk to the gateway queue their answers
// and failures first, in the order the adapter will ask for them, then run the adapter and check
// what came back and which calls were recorded. Tests of how the form is proposed mostly skip the
// gateway and hand parsed lists straight to the options builder. The last test swaps the gateway
// for a host with settings and environment variables, since there the base URL decides the
// outcome.
std::exception_ptr http_failure(std::string_view operation, uint16_t status) {
  // Wrapped as an exception_ptr because the same failure is used in two ways: queued with
  // gateway.fail to be thrown during a call, and passed directly to is_rejection.
  return std::make_exception_ptr(
      connectors::ConnectorError::http("sync1", operation, status, "detail", "failed"));
}

const LosAdapter& sync1() { return los_adapter("sync1"); }

// The three texts stand for the lists of products, branches and codes, in that order. Each must be
// valid JSON but need not be an array: a later case passes "{}" for all three.
ProviderProposal options_from(std::string_view products, std::string_view branches,
                              std::string_view codes) {
  return build_sync1_setup_options(json::parse(products), json::parse(branches),
                                   json::parse(codes));
}

// The text has its object keys in alphabetical order whatever order they were set in, so expected
// values must be written sorted.
std::string proposal_values(const ProviderProposal& form) {
  return json::to_string(form.proposal.values);
}

// Returns a copy, so the notes outlive a form that is a temporary, as in
// notes_of(options_from("{}", "{}", "{}")).
std::vector<std::string> notes_of(const ProviderProposal& form) { return form.notes; }

TEST(Sync1SetupOptions, ProductsProposedByNameControlTypeAndDirectness) {
  struct Case {
    std::string_view products;
    std::string_view expected_product;  // the proposal's `product` object
  };
  // Row by row: of two direct matches the first listed wins (1 over 2). "Recreational Vehicle"
  // counts for both auto and rv. "Premier" says nothing by name, so its control type makes it
  // auto, but "Premier Boat" goes to boat alone despite the same control type. An indirect product
  // gives way to a direct one even when its name fits better (6 over 5). isEnabled false removes a
  // product, while the text "no" does not. A balloon product gives way to a plain one listed after
  // it (10 over 9).
  const Case cases[] = {
      {R"([{"id":1,"name":"New Car Special","direct":true},{"id":2,"name":"Auto Loan","direct":true}])",
       R"({"auto":1})"},
      {R"([{"id":3,"name":"Recreational Vehicle","direct":true}])", R"({"auto":3,"rv":3})"},
      {R"([{"id":4,"name":"Premier","direct":true,"controlType":"Automotive"}])", R"({"auto":4})"},
      {R"([{"id":4,"name":"Premier Boat","direct":true,"controlType":"Automotive"}])",
       R"({"boat":4})"},
      {R"([{"id":5,"name":"Auto Loan","direct":false},{"id":6,"name":"Premier","direct":true,)"
       R"("controlType":"Automotive"}])",
       R"({"auto":6})"},
      {R"([{"id":7,"name":"Auto","isEnabled":false},{"id":8,"name":"Car Loan","direct":true,)"
       R"("isEnabled":"no"}])",
       R"({"auto":8})"},
      {R"([{"id":9,"name":"Auto A","direct":true,"residualPaymentType":"Balloon"},)"
       R"({"id":10,"name":"Auto B","direct":true}])",
       R"({"auto":10})"},
  };
  for (const Case& c : cases) {
    const ProviderProposal form = options_from(c.products, "[]", "[]");
    const json::Value* product = form.proposal.values.find("product");
    // An assertion that ends the test, because the next line dereferences the pointer and find
    // gives null for an absent key.
    ASSERT_NE(product, nullptr) << c.products;
    EXPECT_EQ(json::to_string(*product), c.expected_product) << c.products;
  }
  // A lone indirect product is named in a note and not proposed; a disabled one is no choice.
  const ProviderProposal lone = options_from(
      R"([{"id":5,"name":"Auto Loan","direct":false},{"id":7,"name":"Boat","isEnabled":false}])",
      "[]", "[]");
  // Index 0 is the auto note, since the notes about products come first and start with auto.
  EXPECT_EQ(notes_of(lone)[0],
            "The only product that looks like a auto loan, Auto Loan, is indirect, and an "
            "indirect product can't take applications through the API.");
  EXPECT_EQ(json::value_to_json(lone.slots.front().choices),
            R"([{"value":5,"label":"Auto Loan","note":"Indirect: can't take applications )"
            R"(through the API."}])");
  // Matching ignores case and treats the hyphen in "RV-Loan" as the end of a word. Being a prefix
  // is not enough for "car" in "Cars", yet the stem "refinanc" is found in "REFINANCING"; changing
  // the matching must keep both results.
  EXPECT_TRUE(name_matches_keywords("RV-Loan", {"rv"}));
  EXPECT_FALSE(name_matches_keywords("Cars", {"car"}));
  EXPECT_TRUE(name_matches_keywords("REFINANCING", {"refinanc"}));
}

TEST(Sync1SetupOptions, CodesProposedAndTheNotesInOrder) {
  // With no products there are five product notes, one for each kind of loan. The code lists then
  // cover a near miss ("Month"), a match despite capitals and a trailing space ("MONTHLY "), and a
  // codes value that is a text instead of a list, which reads as no codes.
  const ProviderProposal form = options_from(
      "[]", R"([{"id":1,"name":"Main"}])",
      R"([{"codeType":"PurposeCode","codes":[{"id":11,"name":"New Purchase"},)"
      R"({"id":12,"name":"Refinance"}]},)"
      R"({"codeType":"PaymentFrequency","codes":[{"id":21,"name":"Month"},{"id":22,"name":"MONTHLY "}]},)"
      R"({"codeType":"MaritalStatus","codes":[{"id":31,"name":"MARRIED"},{"id":32,"name":"Single"}]},)"
      R"({"codeType":"PaymentMethod","codes":"none"}])");
  // Single choices with nothing to propose, such as paymentMethod and source, are left out, while
  // product, maritalStatus and employmentStatus stay as empty objects. "Single" is not taken for
  // unmarried, so just married is mapped. The lone branch is proposed without looking at its name.
  EXPECT_EQ(proposal_values(form),
            R"({"branch":1,"employmentStatus":{},"maritalStatus":{"married":31},)"
            R"("paymentFrequency":22,"product":{},"purchasePurpose":11,"refinancePurpose":12})");
  // Compares the whole list, so both the order and the absence of other notes are checked: nothing
  // is said about the branch, the purposes or the payment frequency, which were all proposed.
  EXPECT_EQ(notes_of(form),
            (std::vector<std::string>{
                "No product looks like a auto loan.", "No product looks like a motorcycle loan.",
                "No product looks like a boat loan.", "No product looks like a RV loan.",
                "No product looks like a personal loan.", "Sync1 lists no payment method.",
                "No application source looks like the internet; choose one, or send none.",
                "No marital status code matches unmarried, separated; map them by hand.",
                "No employment status code matches full-time, part-time, self-employed, "
                "military, retired, student, homemaker, unemployed, other; map them by hand."}));

  // A lone purpose code is proposed for purchases even though its name, "Other", matches nothing.
  // It is not reused for refinances, which stay unset and get a note of their own.
  const ProviderProposal single = options_from(
      "[]", "[]", R"([{"codeType":"PurposeCode","codes":[{"id":11,"name":"Other"}]}])");
  EXPECT_EQ(proposal_values(single),
            R"({"employmentStatus":{},"maritalStatus":{},"product":{},"purchasePurpose":11})");
  const std::vector<std::string> notes = notes_of(single);
  // Notes 0 to 4 are the five product notes, so the branch note is at 5. A new note placed earlier
  // shifts these indexes.
  EXPECT_EQ(notes[5], "Sync1 lists no enabled branch.");
  EXPECT_EQ(notes[6], "Sync1 lists one purpose code, Other; it is proposed for purchases.");
  EXPECT_EQ(notes[7],
            "No purpose code looks like a refinance, so refinances can't be submitted until one "
            "is chosen.");

  // Objects in place of the lists read as empty lists instead of failing. The product notes are
  // skipped by starting at the sixth element, which relies on there being at least five.
  const std::vector<std::string> none = notes_of(options_from("{}", "{}", "{}"));
  EXPECT_EQ(std::vector<std::string>(none.begin() + 5, none.end()),
            (std::vector<std::string>{
                "Sync1 lists no enabled branch.", "No purpose code looks like a purchase.",
                "No purpose code looks like a refinance, so refinances can't be submitted until "
                "one is chosen.",
                "Sync1 lists no payment method.", "No payment frequency is named Monthly.",
                "No application source looks like the internet; choose one, or send none.",
                "No marital status code matches married, unmarried, separated; map them by hand.",
                "No employment status code matches full-time, part-time, self-employed, "
                "military, retired, student, homemaker, unemployed, other; map them by hand."}));
}

TEST(Sync1SetupOptions, TheTwelveSlotsAndTheReads) {
  ScriptedGateway gateway;
  // The queue must follow the order of the reads checked below: products, branches, codes. Swapped
  // answers would be read as the wrong list.
  gateway.answer(R"([{"id":1,"name":" Auto Loan ","direct":true,"controlType":"Automotive"}])");
  gateway.answer(R"([{"id":2,"name":"Main"},{"id":3,"name":"North"}])");
  gateway.answer(R"([{"codeType":"ApplicationSource","codes":[{"id":41,"name":"Walk-in"}]}])");
  const ProviderProposal form = sync1().setup_options(gateway, {});
  EXPECT_EQ(gateway.calls,
            (std::vector<std::string>{"get_loan_products {}", "get_branches {}", "get_codes {}"}));
  std::vector<std::string> keys;
  // Writes each slot as key, a star if it is required, then its kind, so "branch*:single" is a
  // required slot with one choice. This pins the order of the slots as well as their properties.
  for (const FormFieldSpec& slot : form.slots) {
    keys.push_back(slot.key + (slot.required ? "*" : "") + ":" +
                   std::string(json::wire_name(slot.kind)));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "product*:perRow", "collateralType:perRow", "branch*:single",
                      "purchasePurpose*:single", "refinancePurpose:single", "paymentMethod*:single",
                      "paymentFrequency*:single", "source:single", "maritalStatus:perRow",
                      "maritalStatusOther:single", "employmentStatus:perRow",
                      "employmentStatusOther:single"}));
  // Here the keys come in the order the slot's fields are written, not alphabetically. The
  // product's name " Auto Loan " has lost its outer spaces in the label.
  EXPECT_EQ(json::to_json(form.slots.front()),
            R"({"key":"product","label":"Loan product","help":"A loan type without a product )"
            R"(isn't offered to members.","kind":"perRow","rows":[{"value":"auto","label":)"
            R"("Car, truck or SUV"},{"value":"motorcycle","label":"Motorcycle"},{"value":)"
            R"("boat","label":"Boat"},{"value":"rv","label":"RV or camper"},{"value":)"
            R"x("personal","label":"No collateral (personal loan)"}],"choices":[{"value":1,)x"
            R"("label":"Auto Loan"}],"required":true})");
  EXPECT_EQ(form.slots[1].choices.size(), 23u);
  // Two branches leave the branch without a proposal, as neither is singled out. The lone
  // application source, 41, is proposed although "Walk-in" does not look like the internet.
  EXPECT_EQ(proposal_values(form),
            R"({"collateralType":{"auto":"Auto"},"employmentStatus":{},"maritalStatus":{},)"
            R"("product":{"auto":1},"source":41})");
  // Auto has a product, so four product notes take indexes 0 to 3 and the branch note follows at
  // 4.
  EXPECT_EQ(notes_of(form)[4], "Choose the branch applications go to.");
  EXPECT_EQ(form.proposal.provider, "sync1");

  // The products are read and the branches then fail. The connector's error must come through to
  // the caller, not a form built from the part that was read.
  ScriptedGateway failing;
  failing.answer("[]");
  failing.fail(http_failure("get_branches", 500));
  EXPECT_THROW(sync1().setup_options(failing, {}), connectors::ConnectorError);
}

// Incomplete on purpose in one place: maritalStatus lacks "unmarried" and there is no
// maritalStatusOther to cover it. Employment needs no map because employmentStatusOther is set,
// and refinancePurpose may be absent. Tests below also rely on auto and personal being the mapped
// products.
constexpr std::string_view kValues =
    R"({"product":{"auto":11,"personal":12},"collateralType":{"auto":"Auto"},"branch":3,)"
    R"("purchasePurpose":21,"paymentMethod":31,"paymentFrequency":32,)"
    R"("maritalStatus":{"married":51,"separated":53},"employmentStatusOther":60})";

TEST(Sync1Adapter, SetupChecksAndTheTestApplication) {
  // Problems are shown to someone filling in the form, so they must use its slot names and not
  // leak the words of the mapping behind it, such as "branchId".
  for (const std::string& problem :
       sync1().check_setup(json::parse(R"({"maritalStatus":{"x":1}})"))) {
    EXPECT_EQ(problem.find("The Sync1 mapping"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("branchId"), std::string::npos) << problem;
  }
  // One problem and no other: this is the single gap in kValues, and the absent refinancePurpose
  // is not reported.
  EXPECT_EQ(sync1().check_setup(json::parse(kValues)),
            (std::vector<std::string>{"Map every maritalStatus answer in maritalStatus (missing "
                                      "unmarried), or set maritalStatusOther for the rest."}));
  // Whether a kind is offered depends on its key being in the product object, even with a null
  // value. The key is compared with its case, and an array that contains the text "auto" does not
  // count.
  const json::Value null_auto = json::parse(R"({"product":{"auto":null}})");
  EXPECT_TRUE(sync1().offers_collateral(null_auto, "auto"));
  EXPECT_FALSE(sync1().offers_collateral(null_auto, "Auto"));
  EXPECT_FALSE(sync1().offers_collateral(json::parse(R"({"product":["auto"]})"), "auto"));

  // The reference passed as the third argument comes back as sourceApplicationId, the field by
  // which the search for an earlier attempt recognises an application.
  const json::Value payload = sync1().test_payload(json::parse(kValues), "auto",
                                                   "norva-setup-test-1", platform::default_env());
  const json::Value& applicant = payload.find("applicants")->as_array()->front();
  EXPECT_EQ(applicant.find("maritalStatusId")->as_u64(), 51u);  // "married", the first key
  EXPECT_EQ(json::to_string(*applicant.find("emails")), R"(["test.applicant@example.com"])");
  EXPECT_EQ(payload.find("collaterals")->as_array()->size(), 1u);
  EXPECT_EQ(payload.find("sourceApplicationId")->as_string()->view(), "norva-setup-test-1");
  // Two different refusals: "plane" is no kind the application knows, while "boat" is a known kind
  // for which kValues has no product.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"plane",
       "plane is not a kind of loan the application offers (auto, motorcycle, boat, rv, "
       "personal)."},
      {"boat", "The mapping has no product for boat."},
  };
  for (const auto& [kind, text] : refusals) {
    try {
      sync1().test_payload(json::parse(kValues), kind, "r", platform::default_env());
      // Reached when nothing was thrown. It records the failure without leaving the test, so the
      // next row still runs.
      ADD_FAILURE() << kind;
    } catch (const LendingError& e) {
      EXPECT_EQ(e.message(), text);
    }
  }
  try {
    // A product id given as the text "x" cannot be read as a setup, which must end in a
    // LendingError with a plain message.
    sync1().build_payload({}, json::parse(R"({"product":{"auto":"x"}})"), "nb",
                          platform::default_env());
    FAIL();
  } catch (const LendingError& e) {
    EXPECT_EQ(e.message(), "the Sync1 setup does not read");
  }
  // The same unreadable setup does not throw here: for an empty application the answer is the one
  // field to ask for first, collateral.
  EXPECT_EQ(sync1().missing_fields({}, *shared_lending_form_schema(),
                                   json::parse(R"({"product":{"auto":"x"}})")),
            std::vector<std::string>{"collateral"});
}

TEST(Sync1Adapter, TheNumberOnlyInTheMomentOfTheSend) {
  json::Value payload = json::parse(R"({"applicants":[{"firstName":"A"}]})");
  // Without a number the marker is written even though the body had no such field, so a stored
  // body shows that the number was collected. The second call, with a number, overwrites the
  // marker, which is how the stored form becomes the one to send.
  sync1().redact_payload(payload, std::nullopt);
  EXPECT_EQ(
      json::to_string(payload),
      R"({"applicants":[{"firstName":"A","socialSecurityNumber":"<collected, not stored>"}]})");
  sync1().redact_payload(payload, "123456789");
  EXPECT_EQ(payload.find("applicants")
                ->as_array()
                ->front()
                .find("socialSecurityNumber")
                ->as_string()
                ->view(),
            "123456789");

  // Covers the shapes a sensitive value can take: a text, a null, an object and a number inside
  // nested arrays. A null stays null, as it holds nothing to hide; the others are replaced whole,
  // so {"a":"1"} becomes the marker instead of being searched further.
  json::Value answer = json::parse(
      R"({"applicants":[{"ssn":"123-45-6789","taxId":null}],"socialSecurityNumber":{"a":"1"},)"
      R"("items":[[{"taxIdentifier":7}]]})");
  redact_sensitive_values(answer);
  EXPECT_EQ(json::to_string(answer),
            R"({"applicants":[{"ssn":"<not stored>","taxId":null}],"items":[[{"taxIdentifier":)"
            R"("<not stored>"}]],"socialSecurityNumber":"<not stored>"})");

  ScriptedGateway gateway;
  // The answer echoes the number that payload holds since the second redaction, so the check below
  // shows that submit redacts the answer before returning it.
  gateway.answer(R"({"id":48213,"decisionIssued":true,"rate":7.5,"payment":412.3,)"
                 R"("applicants":[{"socialSecurityNumber":"123456789"}]})");
  const json::Value submitted = sync1().submit(gateway, payload, {});
  EXPECT_EQ(gateway.calls.size(), 1u);
  // The body is sent wrapped under "application", not as the top-level arguments.
  EXPECT_TRUE(gateway.calls[0].starts_with("create_application {\"application\":{\"applicants\""));
  EXPECT_EQ(json::to_string(submitted).find("123456789"), std::string::npos);
  EXPECT_EQ(sync1().read_application_id(submitted), "48213");
  EXPECT_EQ(sync1().submitted_message(submitted),
            "Submitted. Application number 48213. A decision was issued automatically at 7.50% "
            "APR, 412.30 per month.");
}

TEST(Sync1Adapter, AnswersReadAndRefusalsTold) {
  // An id must be a non-negative whole number in the JSON. The digits "48213" as a text give no
  // id, just like -1, 1.5 and a missing field.
  const std::pair<std::string_view, std::optional<std::string>> ids[] = {
      {R"({"id":48213})", "48213"},
      {R"({"id":"48213"})", std::nullopt},
      {R"({"id":-1})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {"{}", std::nullopt}};
  for (const auto& [text, expected] : ids) {
    EXPECT_EQ(sync1().read_application_id(json::parse(text)), expected) << text;
  }
  // The decision counts as issued for the boolean true, not for the text "true". Warnings keep
  // their texts and drop the 3, while decline reasons keep an object by writing it as JSON. Both
  // lists are joined with "; ".
  const std::pair<std::string_view, std::string_view> messages[] = {
      {"{}",
       "Submitted. Application number unknown. No decision yet; a loan officer reviews it "
       "next."},
      {R"({"id":1,"decisionIssued":true})",
       "Submitted. Application number 1. A decision was issued automatically."},
      {R"({"id":1,"decisionIssued":"true","warnings":["a",3,"b"],"declineReasons":["x",{"c":1}]})",
       "Submitted. Application number 1. No decision yet; a loan officer reviews it next. Notes "
       "from the review: a; b Decline reasons: x; {\"c\":1}"},
  };
  for (const auto& [text, expected] : messages) {
    EXPECT_EQ(sync1().submitted_message(json::parse(text)), expected) << text;
  }
  // True means the failure shows that the application was not taken. A 400 or 429 on
  // create_application does; a 400 on get_application says nothing about the send, and after a
  // conflict or a lost connection the application may exist. Errors without a status are judged by
  // their text: "rate limit hit (429)" counts, also inside a LendingError, and "bad" does not.
  const std::pair<std::exception_ptr, bool> errors[] = {
      {http_failure("create_application", 409), false},
      {http_failure("create_application", 429), true},
      {http_failure("create_application", 400), true},
      {http_failure("get_application", 400), false},
      {std::make_exception_ptr(connectors::ConnectorError::not_sent("sync1", "no")), true},
      {std::make_exception_ptr(connectors::ConnectorError::transport("sync1", 1, "lost", nullptr)),
       false},
      {std::make_exception_ptr(connectors::ConnectorError::not_configured("sync1", "no")), false},
      {std::make_exception_ptr(connectors::ConnectorError::invalid("rate limit hit (429)")), true},
      {std::make_exception_ptr(connectors::ConnectorError::invalid("bad")), false},
      {std::make_exception_ptr(LendingError("Sync1: rate limit hit (429) twice")), true},
  };
  for (const auto& [error, expected] : errors) {
    EXPECT_EQ(sync1().is_rejection(error), expected) << chain_text(error);
  }
}

TEST(Sync1Adapter, TheSearchForAnEarlierAttempt) {
  struct Case {
    const char* name;
    std::vector<std::string_view> answers;  // the search, then get_application per candidate
    std::optional<std::string> id;
    bool complete;
  };
  // Builds [{"id":1},...,{"id":10}]; the doubled braces in the format text stand for single ones.
  // It is a named string because ten_answers and the cases hold views into it, so it must outlive
  // the loop over them.
  const std::string ten = [] {
    std::string list = "[";
    for (int i = 1; i <= 10; ++i) list += (i > 1 ? "," : "") + fmt::format(R"({{"id":{}}})", i);
    return list + "]";
  }();
  std::vector<std::string_view> ten_answers{ten};
  for (int i = 0; i < 10; ++i) ten_answers.push_back(R"({"sourceApplicationId":"other"})");
  // A search is complete when a candidate carries our reference, or when nothing can have been
  // missed. Ten ids without a total may be a cut-off page, as ten is the number asked for. Two
  // elements sharing id 5 give one look-up and leave an element unaccounted for, and a total of 4
  // with one id leaves three. A failed look-up, or a source that is not a text, leaves that
  // candidate undecided. In the row matched by sourceAppId, applicationId 7 is used ahead of id 1.
  const Case cases[] = {
      {"no results at all", {R"({"totalResults":0})"}, std::nullopt, true},
      {"results as a text", {R"({"results":"none","totalResults":0})"}, std::nullopt, true},
      {"a text and no total", {R"({"results":"none"})"}, std::nullopt, false},
      {"ten ids without a total", ten_answers, std::nullopt, false},
      {"two elements with one id",
       {R"({"items":[{"id":5},{"applicationId":5}]})", R"({"sourceApplicationId":"other"})"},
       std::nullopt,
       false},
      {"matched by sourceApplicationId",
       {R"({"data":[{"id":5},{"id":6}],"totalResults":2})", R"({"sourceApplicationId":"x"})",
        R"({"sourceApplicationId":"nb-1"})"},
       "6",
       true},
      {"matched by sourceAppId",
       {R"([{"applicationId":7,"id":1}])", R"({"sourceAppId":"nb-1"})"},
       "7",
       true},
      {"a candidate whose look-up fails",
       {R"([{"id":8},{"id":9}])", "", R"({"sourceAppId":"y"})"},
       std::nullopt,
       false},
      {"a candidate without a source",
       {R"([{"id":8}])", R"({"sourceAppId":3})"},
       std::nullopt,
       false},
      {"more results than ids",
       {R"({"results":[{"id":8}],"totalResults":4})", R"({"sourceAppId":"y"})"},
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    ScriptedGateway gateway;
    for (const std::string_view answer : c.answers) {
      // An empty text in the table stands for a look-up that fails, queued in its place so that
      // the candidates after it still get their own answers.
      if (answer.empty()) {
        gateway.fail(http_failure("get_application", 500));
      } else {
        gateway.answer(answer);
      }
    }
    const ExistingApplication found =
        sync1().find_existing(gateway, "nb-1", "Ana Maria Lopez", "2026-01-01T00:00:00Z", {});
    EXPECT_EQ(found.application_id, c.id) << c.name;
    EXPECT_EQ(found.complete, c.complete) << c.name;
    // The name is cut to its first and last words, so "Maria" is not searched for.
    EXPECT_EQ(gateway.calls[0],
              R"(search_applications {"first_name":"Ana","last_name":"Lopez","since":)"
              R"("2026-01-01T00:00:00Z","take":10})")
        << c.name;
  }
  // A single word serves as both first and last name, with the outer spaces removed. Without a
  // starting moment, "since" is left out instead of being sent as null.
  ScriptedGateway one_word;
  one_word.answer("[]");
  sync1().find_existing(one_word, "nb-1", " Cher ", std::nullopt, {});
  EXPECT_EQ(one_word.calls[0],
            R"(search_applications {"first_name":"Cher","last_name":"Cher","take":10})");
  ScriptedGateway blank;
  try {
    // The no-break space counts as blank too, so no word is left. The refusal must come before any
    // call, which the empty call list below confirms.
    sync1().find_existing(blank, "nb-1", " \u00a0 ", std::nullopt, {});
    FAIL();
  } catch (const LendingError& e) {
    EXPECT_EQ(e.message(), "The application has no legal name to search by.");
  }
  EXPECT_TRUE(blank.calls.empty());
}

TEST(Sync1Adapter, TheStatusOfASubmittedApplication) {
  ScriptedGateway gateway;
  gateway.answer(R"({"id":42,"status":"Pending","branchName":null})");
  gateway.fail(http_failure("get_latest_decision", 500));
  // The id is parsed for the calls, "0042" becoming 42, but repeated in the answer as it was
  // given. The null branchName is dropped. A decision that cannot be read does not fail the
  // status: it becomes null with decisionUnavailable set, so it can be told apart from there being
  // no decision.
  EXPECT_EQ(json::to_string(sync1().status(gateway, "0042", "2026-01-02T03:04:05Z", {})),
            R"({"application":{"id":42,"status":"Pending"},"decision":null,)"
            R"("decisionUnavailable":true,"losApplicationId":"0042","note":"Only this )"
            R"(application is reachable from this conversation.","submittedAt":)"
            R"("2026-01-02T03:04:05Z"})");
  EXPECT_EQ(gateway.calls,
            (std::vector<std::string>{R"(get_application {"application_id":42})",
                                      R"(get_latest_decision {"application_id":42})"}));
  // Trailing letters, a minus sign, a leading space and an empty text are refused, and so is
  // 18446744073709551616, one more than the largest unsigned 64-bit number. None of them may reach
  // the gateway.
  for (const std::string_view id : {"4a", "-4", " 4", "", "18446744073709551616"}) {
    ScriptedGateway none;
    try {
      sync1().status(none, id, "t", {});
      ADD_FAILURE() << id;
    } catch (const LendingError& e) {
      EXPECT_EQ(e.message(), "a Sync1 application id is a number");
    }
    EXPECT_TRUE(none.calls.empty());
  }
  ScriptedGateway lost;
  // Unlike a missing decision, a failed read of the application itself ends the status. "+7"
  // passes as a number, so the call is made, and the message repeats the id as given.
  lost.fail(http_failure("get_application", 503));
  try {
    sync1().status(lost, "+7", "t", {});
    FAIL();
  } catch (const LendingError& e) {
    // chain_text would add the text of a nested cause, so equality here shows that the connector's
    // own error text is not passed on.
    EXPECT_EQ(chain_text(e), "The loan system could not return application +7 just now.");
  }
}

TEST(Sync1Adapter, TestsGoOnlyToATestEnvironment) {
  constexpr std::string_view kRefused =
      "Sync1's base URL is not one of its test environments (Integrations, Demo or Preview)";
  struct Case {
    std::optional<std::string> setting, variable;
    std::optional<std::string_view> refusal;
  };
  // The setting wins over the variable, in both directions: a preview setting is accepted beside a
  // production variable, and a production setting is refused beside a demo variable. A blank
  // setting falls back to the variable, and a blank variable counts as not configured. Outer
  // spaces are ignored.
  const Case cases[] = {
      {"https://integrationslp.sync1systems.com", std::nullopt, std::nullopt},
      {" https://demolp.sync1systems.com ", std::nullopt, std::nullopt},
      {"https://previewlp.sync1systems.com", "https://applp.sync1systems.com", std::nullopt},
      {"https://applp.sync1systems.com", "https://demolp.sync1systems.com", kRefused},
      {" ", "https://demolp.sync1systems.com", std::nullopt},
      {std::nullopt, "https://applp.sync1systems.com", kRefused},
      {std::nullopt, " ", "Sync1's base URL is not configured"},
  };
  for (const Case& c : cases) {
    // A new host for each row, so no setting or variable carries over to the next one.
    auto connectors = std::make_shared<connectors::testing::TestConnectorHost>();
    // An absent value is left unset instead of stored as empty, which keeps it distinct from the
    // rows that hold a blank text.
    if (c.setting) connectors->settings.emplace("sync1_base_url", *c.setting);
    if (c.variable) connectors->environment.set("SYNC1_BASE_URL", *c.variable);
    chat::testing::ScriptedChatHost host;
    host.provide<connectors::ConnectorHost>(connectors);
    std::optional<std::string> refusal;
    try {
      sync1().test(host, {});
    } catch (const LendingError& e) {
      refusal = e.message();
    }
    EXPECT_EQ(refusal, c.refusal) << c.setting.value_or("-") << " " << c.variable.value_or("-");
    // Holds for the accepted addresses as well: passing the test sends nothing through the
    // connector host.
    EXPECT_TRUE(connectors->requests.empty());
  }
}

}  // namespace
}  // namespace norva::loan_application
