// The loan-origination layer: the setup checks and reader, the resolution of the setup in force
// over a lending-values double, the staff queue adapter, the not-built adapters, and the
// submission's small checks (the number's digits and masking, the review lines, readiness).
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/los/staff_adapter.hpp"
#include "norva-loan-application/src/los/sync1_mapping.hpp"
#include "norva-loan-application/src/submission/submission.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/lending_chat.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application {
namespace {

using testing::kDemoTenantMarker;
using testing::member_field;

// Flattens a setup to one string, so that no setup, a setup and an error text can share one
// expected column in the tables below.
std::string setup_text(const SharedLosSetup& setup) {
  if (setup == nullptr) return "none";
  return setup->provider + " " + json::to_string(setup->values);
}

TEST(LosSetupChecks, TheProblemsOfASetupInTheirOrder) {
  // An empty list means the setup is usable. A missing version counts as version 1, but 1.0 and
  // "1" do not, and the message repeats them as they were written. Provider names are
  // case-sensitive, and the array form `["staff",{}]` is read like the object. The empty sync1
  // setup reports its five problems together, not just the first.
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {R"({"provider":"staff"})", {}},
      {R"({"version":1,"provider":"staff","values":{}})", {}},
      {R"({"version":2,"provider":"staff"})",
       {"The LOS setup is version 2; this build reads version 1."}},
      {R"({"version":1.0,"provider":"staff"})",
       {"The LOS setup is version 1.0; this build reads version 1."}},
      {R"({"version":"1","provider":"staff"})",
       {"The LOS setup is version \"1\"; this build reads version 1."}},
      {R"({"provider":"staff","values":{"office":1}})", {"The staff queue takes no setup values."}},
      {R"({"provider":"Sync1"})",
       {"Sync1 is not a loan origination system this build can submit to (sync1, fineract, "
        "staff)."}},
      {R"({"provider":"sync1"})",
       {"Choose a loan product for at least one kind of loan (product).",
        "Choose the branch applications go to (branch).",
        "Choose the purpose code for a purchase (purchasePurpose).",
        "Choose a payment method (paymentMethod).",
        "Choose a payment frequency (paymentFrequency)."}},
      {R"({"values":{}})",
       {"An LOS setup is {\"provider\": \u2026, \"values\": {\u2026}}: missing field `provider`."}},
      {R"(["staff",{}])", {}},
  };
  for (const auto& [text, problems] : cases) {
    EXPECT_EQ(check_los_provider(json::parse(text)), problems) << text;
  }
  // An extra key: the record reads it as unknown, in the shape text.
  const std::vector<std::string> extra =
      check_los_provider(json::parse(R"({"provider":"staff","x":1})"));
  // Stops the test before `extra[0]` is read from an empty list.
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_TRUE(extra[0].starts_with("An LOS setup is {\"provider\": \u2026")) << extra[0];
  // Only the mention of the key is pinned, not the record reader's full wording.
  EXPECT_NE(extra[0].find("`x`"), std::string::npos) << extra[0];

  // The setup had no "values" member, and the parsed one holds an empty object in its place.
  EXPECT_EQ(setup_text(parse_los_setup(json::parse(R"({"version":1,"provider":"staff"})"))),
            "staff {}");
  try {
    // Parsing throws where the check lists problems, with the problems joined after a fixed
    // opening. Two values still make one problem, because the staff queue objects to having
    // values, not to each one.
    parse_los_setup(json::parse(R"({"provider":"staff","values":{"a":1,"b":2}})"));
    FAIL();
  } catch (const LendingError& e) {
    EXPECT_EQ(e.message(), "The LOS setup is not usable: The staff queue takes no setup values.");
  }
  // The unknown slots come back in alphabetical order although the input has zeta first. "office"
  // is a slot of this system, so it is not reported.
  EXPECT_EQ(
      check_fineract_slot(json::parse(R"({"zeta":1,"office":1,"alpha":2})")),
      (std::vector<std::string>{"The setup has no slot alpha.", "The setup has no slot zeta."}));
  // Names are matched exactly: the trailing space is not trimmed, and an unknown name gives null
  // instead of an error.
  EXPECT_EQ(find_los_adapter("fineract "), nullptr);
  // No setup passes through as null; only a setup with an unknown provider name throws.
  EXPECT_EQ(check_los_name(nullptr), nullptr);
  try {
    check_los_name(std::make_shared<const LosSetup>(LosSetup{.provider = "sync2"}));
    FAIL();
  } catch (const LendingError& e) {
    EXPECT_EQ(e.message(), "sync2 is not a loan origination system this build can submit to.");
  }
}

TEST(LosSetupResolution, TheSourcesInTheirOrder) {
  // These texts are used for several sources at once. The Fineract one names its system but leaves
  // its slots empty, so whether a row reaches it shows as an error about missing slots, and
  // `kNoProvider` fails as soon as it is read as a setup.
  constexpr std::string_view kPostedStaff = R"({"provider":"staff"})";
  constexpr std::string_view kPostedSync1 = R"({"provider":"sync1","values":{"branch":1}})";
  constexpr std::string_view kFineract = R"({"provider":"fineract","values":{}})";
  constexpr std::string_view kNoProvider = R"({"values":{}})";
  // One row sets up every source that `load_los_setup` may consult. `profile`, `block` and
  // `marker` are stored under the consumer-qc product as losSetup, sync1Submission and demoTenant;
  // an empty optional leaves that source absent, which differs from an empty JSON object.
  struct Case {
    const char* name;
    LosProviderSetting choice;
    std::optional<std::string_view> posted, profile, block, sample, marker;
    bool profile_fails = false;
    std::string expected;  // "none", "{provider} {values}", or the error text
  };
  const LosProviderSetting never;
  // An explicit choice of no system is not the same as no choice. With a posted staff setup,
  // `none` resolves to no setup, while `never` resolves to the posted one.
  const LosProviderSetting none = std::optional<std::string>();
  const auto chosen = [](std::string name) { return LosProviderSetting(std::move(name)); };
  // Read together, the rows give the order: posted setup, the profile's losSetup, the Sync1 block,
  // then the sample if the demo marker has version 1 and demo true. A chosen name makes setups of
  // other systems be passed over, and choosing staff needs no source, so that row succeeds even
  // with a failing profile. In the block row, productId 1 for auto becomes `"product":{"auto":1}`
  // and the purposes 3 and 4 become the two purpose values.
  const Case cases[] = {
      {"nothing anywhere", never, {}, {}, {}, {}, {}, false, "none"},
      {"chosen none ignores a posted setup",
       none,
       kPostedStaff,
       kPostedStaff,
       {},
       {},
       {},
       false,
       "none"},
      {"chosen staff reads nothing",
       chosen("staff"),
       kNoProvider,
       {},
       {},
       {},
       {},
       true,
       "staff {}"},
      {"posted over the profile", never, kPostedStaff, kFineract, {}, {}, {}, false, "staff {}"},
      {"the profile's setup over the Sync1 block",
       never,
       {},
       kPostedStaff,
       "{}",
       {},
       {},
       false,
       "staff {}"},
      {"an unusable Sync1 block",
       never,
       {},
       {},
       "{}",
       {},
       {},
       false,
       "the sync1Submission block is not a usable Sync1 mapping: The Sync1 mapping needs version "
       "1 or 2."},
      {"the Sync1 block stands for a Sync1 setup",
       chosen("sync1"),
       {},
       {},
       R"({"version":1,"products":{"auto":{"productId":1,"collateralType":null}},"branchId":2,)"
       R"("purposes":{"purchase":3,"refinance":4},"paymentMethodId":5,"paymentFrequencyId":6,)"
       R"("maritalStatusId":7,"employmentStatusId":8})",
       {},
       {},
       false,
       R"(sync1 {"branch":2,"employmentStatusOther":8,"maritalStatusOther":7,)"
       R"("paymentFrequency":6,"paymentMethod":5,"product":{"auto":1},"purchasePurpose":3,)"
       R"("refinancePurpose":4})"},
      {"fineract passes over sync1 and never reads the block",
       chosen("fineract"),
       kPostedSync1,
       kPostedSync1,
       "{}",
       {},
       {},
       false,
       "none"},
      {"fineract takes a sample on a demo tenant",
       chosen("fineract"),
       kPostedSync1,
       {},
       {},
       kFineract,
       kDemoTenantMarker,
       false,
       "The LOS setup is not usable: The setup needs a loan product for at least one kind of "
       "loan (product). The setup needs the office applications go to (office)."},
      {"a sample without the demo marker", never, {}, {}, {}, kPostedStaff, {}, false, "none"},
      {"a sample with another marker version",
       never,
       {},
       {},
       {},
       kPostedStaff,
       R"({"version":2,"demo":true})",
       false,
       "none"},
      {"a sample whose marker says demo false",
       never,
       {},
       {},
       {},
       kPostedStaff,
       R"({"version":1,"demo":false})",
       false,
       "none"},
      {"a sample on a demo tenant",
       never,
       {},
       {},
       {},
       kPostedStaff,
       kDemoTenantMarker,
       false,
       "staff {}"},
      {"a posted setup without a text provider and no request",
       never,
       kNoProvider,
       kPostedStaff,
       {},
       {},
       {},
       false,
       "The LOS setup is not usable: An LOS setup is {\"provider\": \u2026, \"values\": {\u2026}}: "
       "missing field `provider`."},
      {"a posted setup without a text provider is passed over for a request",
       chosen("fineract"),
       kNoProvider,
       {},
       {},
       {},
       {},
       false,
       "none"},
      {"a failed profile read ends it",
       never,
       {},
       {},
       {},
       kPostedStaff,
       kDemoTenantMarker,
       true,
       "the catalog cannot be read"},
  };
  for (const Case& c : cases) {
    // Each row gets its own chat, so no source set for one row is seen by another.
    testing::LendingChat chat;
    chat.lending->los_provider = c.choice;
    if (c.posted) chat.lending->posted_los_setup = json::parse(*c.posted);
    if (c.sample) chat.lending->sample_los_setup = json::parse(*c.sample);
    if (c.profile) chat.lending->set_profile("consumer-qc", "losSetup", *c.profile);
    if (c.block) chat.lending->set_profile("consumer-qc", "sync1Submission", *c.block);
    if (c.marker) chat.lending->set_profile("consumer-qc", "demoTenant", *c.marker);
    // Makes the profile reads fail. The staff row expects a setup all the same, and the last row
    // expects this text although a usable sample is present: a failure is not treated as an absent
    // source.
    if (c.profile_fails) chat.lending->profile_failure = "the catalog cannot be read";
    std::string got;
    // Results and errors end up in the same string. The catch takes any standard exception,
    // because a failed catalog read is reported beside the layer's own errors.
    try {
      got = setup_text(load_los_setup(nullptr, chat.context));
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
    // The setup in force drops every failure.
    if (c.expected.find(' ') != std::string::npos && !c.expected.starts_with("staff") &&
        !c.expected.starts_with("sync1 ")) {
      // Only rows that expect an error get here: "none" has no space, and the successful rows with
      // one begin with "staff" or "sync1 ". For these, `load_los_setup` threw and this call must
      // give null instead.
      EXPECT_EQ(check_los_setup(chat.context), nullptr) << c.name;
    }
  }
  testing::LendingChat chat;
  try {
    // With no source at all `load_los_setup` gives null, but the variant for submission must
    // throw, since there is nothing to submit to.
    load_los_setup_for_submission(nullptr, chat.context);
    FAIL();
  } catch (const LendingError& e) {
    EXPECT_EQ(e.message(), "Submission is not set up for this institution.");
  }
}

// A gateway that must not be reached.
class NoGateway final : public LosGateway {
 public:
  // The failure recorded here is not fatal, so the test goes on and the remaining checks still
  // report.
  json::Value call_operation(std::string_view, json::Value, std::stop_token) override {
    ADD_FAILURE() << "the staff queue called its gateway";
    return {};
  }
  // Submission is off for this gateway, and the staff queue still takes the application below: its
  // `submit` does not depend on this switch.
  bool submission_enabled(std::stop_token) override { return false; }
  platform::Env& env() const override { return clock; }
  // Mutable because `env()` is const but hands out a non-const reference. The fixed instant,
  // 8:00:00.042 UTC on 7 March 2026, is where the receipt's receivedAt below comes from.
  mutable platform::ManualEnv clock{std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} +
                                    std::chrono::hours(8) + std::chrono::milliseconds(42)};
};

TEST(StaffQueue, EveryOperationAsTheQueueAnswers) {
  const LosAdapter& staff = los_adapter("staff");
  NoGateway gateway;
  EXPECT_EQ(staff.name(), "staff");
  // The queue has no slots to fill, so it offers a complete proposal at once, with the empty
  // values that the next check accepts.
  EXPECT_EQ(
      json::to_json(staff.setup_options(gateway, {})),
      R"({"provider":"staff","slots":[],"proposal":{"provider":"staff","values":{}},"notes":[]})");
  EXPECT_TRUE(staff.check_setup(json::parse("{}")).empty());
  // Having a key is enough to be refused, even when its value is null.
  EXPECT_EQ(staff.check_setup(json::parse(R"({"anything":null})")),
            std::vector<std::string>{"The staff queue takes no setup values."});
  EXPECT_TRUE(staff.offers_collateral(json::parse("{}"), "boat"));

  // The spaces are there to be trimmed: " 25000 " goes into the payload as "25000", and a
  // collateral of nothing but spaces becomes null.
  Application application = testing::application_of({{"amount", member_field(" 25000 ")},
                                                     {"termMonths", member_field(" 36 ")},
                                                     {"collateral", member_field("   ")}});
  // The notebook id given here becomes the payload's sourceId, which `submit` later returns as the
  // application id.
  json::Value payload =
      staff.build_payload(application, json::parse("{}"), "nb-1", platform::default_env());
  EXPECT_EQ(json::to_string(payload),
            R"({"amount":"25000","collateral":null,"sourceId":"nb-1","termMonths":"36"})");
  // The payload had no number in it before this call; redaction puts the placeholder under "ssn"
  // either way, so a reader sees that the number was left out.
  staff.redact_payload(payload, "123456789");
  EXPECT_EQ(payload.find("ssn")->as_string()->view(), kStaffSsnPlaceholder);
  EXPECT_EQ(json::to_string(payload).find("123456789"), std::string::npos);

  // Of the gateway only the clock is used, for receivedAt. The id is the notebook's own, so the
  // same notebook gives the same id each time.
  const json::Value receipt = staff.submit(gateway, payload, {});
  EXPECT_EQ(
      json::to_string(receipt),
      R"({"applicationId":"nb-1","receivedAt":"2026-03-07T08:00:00.042+00:00","receivedBy":"staff"})");
  EXPECT_EQ(staff.read_application_id(receipt), "nb-1");
  // A receipt without an id gives no value instead of throwing.
  EXPECT_EQ(staff.read_application_id(json::parse("{}")), std::nullopt);
  EXPECT_EQ(staff.submitted_message(receipt), kStaffReceivedMessage);
  try {
    // The id has to be text: a number is treated like a missing one, and nothing is received.
    staff.submit(gateway, json::parse(R"({"sourceId":7})"), {});
    FAIL();
  } catch (const LendingError& e) {
    EXPECT_EQ(e.message(), "The application has no source id");
  }
  // For the queue even a null failure counts as a rejection.
  EXPECT_TRUE(staff.is_rejection(nullptr));
  // No id together with `complete` means that the search finished and found nothing, which is not
  // the same as a search that could not be carried out.
  const ExistingApplication existing = staff.find_existing(gateway, "nb-1", "", std::nullopt, {});
  EXPECT_EQ(existing.application_id, std::nullopt);
  EXPECT_TRUE(existing.complete);
  // Also answered without the gateway: the status is a constant, the id is the one passed in, and
  // the decision is null.
  const json::Value status = staff.status(gateway, "nb-1", "2026-03-07T08:00:00+00:00", {});
  EXPECT_EQ(status.find("application")->find("status")->as_string()->view(), kStaffQueueStatus);
  EXPECT_TRUE(status.find("decision")->is_null());
  EXPECT_EQ(status.find("losApplicationId")->as_string()->view(), "nb-1");
  EXPECT_EQ(staff_status_note().size(), 130u);
  // The lambdas have different types, so they are wrapped in `std::function` to share one list.
  // The temporary chat lives until the end of the full expression, so its host is valid throughout
  // the call to `test`.
  for (const auto& run :
       {std::function<void()>([&] { staff.test(*testing::LendingChat().host, {}); }),
        std::function<void()>(
            [&] { staff.test_payload({}, "auto", "r", platform::default_env()); })}) {
    try {
      run();
      FAIL();
    } catch (const LendingError& e) {
      EXPECT_EQ(e.message(), kStaffNothingToTest);
    }
  }
}

TEST(SubmissionChecks, TheNumberItsMaskAndTheReview) {
  const std::pair<std::string_view, std::optional<std::string>> digits[] = {
      {"123-45-6789", "123456789"},
      {"123 45 6789", "123456789"},
      {"123456789", "123456789"},
      {"000-00-0000", std::nullopt},
      {"000000000", std::nullopt},
      {"12345678", std::nullopt},
      {"1234567890", std::nullopt},
      {"123\u00a045 6789", std::nullopt},
      {"\u0661\u0662\u0663456789", std::nullopt},
  };
  for (const auto& [text, expected] : digits) EXPECT_EQ(check_ssn_digits(text), expected) << text;
  // Both the dashed and the plain form are masked, digit by digit, with the dashes left in place.
  EXPECT_EQ(mask_ssn("id 123-45-6789 or 123456789.", "123456789"),
            "id \u2022\u2022\u2022-\u2022\u2022-\u2022\u2022\u2022\u2022 or "
            "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022.");
  // A number that is not nine digits long masks nothing, even where its digits occur in the text.
  EXPECT_EQ(mask_ssn("123456789", "12345678"), "123456789");

  const SharedFormSchema schema = shared_lending_form_schema();
  const Application application = testing::application_of(
      {{"termMonths", member_field("36")}, {"intent", member_field("apply")}});
  // Only the filled fields get a line, in the schema's order: termMonths was given first here, but
  // intent is declared before it.
  const std::vector<LabeledValue> lines = review_lines(application, *schema);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].key, "intent");
  EXPECT_EQ(lines[1].key, "termMonths");
  EXPECT_EQ(lines[1].value, "36");

  const LosSetup staff{.provider = "staff"};
  // The prefix "Still missing: " is 15 characters long. The list after it is left open, so a new
  // required field does not break this check; `value_or` makes an unexpected "ready" fail the
  // comparison instead of throwing.
  EXPECT_EQ(check_submission_ready("nb", application, *schema, staff).value_or("").substr(0, 15),
            "Still missing: ");
  // A copy, still without its required fields. That the answer is now about the earlier submission
  // shows that the submission's state is looked at before the missing fields.
  Application sent = application;
  sent.submission = Submission{};
  sent.submission->status = Status::Submitted;
  EXPECT_EQ(check_submission_ready("nb", sent, *schema, staff),
            "This application was already submitted.");
  sent.submission->status = Status::Pending;  // not being sent here: uncertain
  EXPECT_EQ(check_submission_ready("nb", sent, *schema, staff),
            "The last attempt may have reached the loan system. Staff must reconcile it first.");
}

TEST(SetupListReaders, WhatTheSystemsListIsReadAsTheSetupFormNeedsIt) {
  // Enabled items: only a boolean false disables; the index counts enabled items.
  std::vector<std::string> enabled;
  // The item with id 2 is skipped without using up an index, so id 3 gets index 1. Its "false" is
  // a string and does not disable it, and the bare 7, which has no such member, is kept as index
  // 3.
  enabled_sync1_items(json::parse(R"([{"id":1},{"id":2,"isEnabled":false},)"
                                  R"({"id":3,"isEnabled":"false"},{"id":4,"isEnabled":true},7])"),
                      [&](size_t index, const json::Value& item) {
                        enabled.push_back(fmt::format("{}:{}", index, json::to_string(item)));
                      });
  EXPECT_EQ(enabled, (std::vector<std::string>{R"(0:{"id":1})", R"(1:{"id":3,"isEnabled":"false"})",
                                               R"(2:{"id":4,"isEnabled":true})", "3:7"}));
  // An object is not searched for a list inside it, so the callback must not run at all.
  enabled_sync1_items(json::parse(R"({"results":[{"id":1}]})"),
                      [&](size_t, const json::Value&) { ADD_FAILURE() << "not a list"; });

  EXPECT_EQ(json::to_string(sync1_product_entry(7, "Auto Loan", false, "Automotive")),
            R"({"controlType":"Automotive","direct":false,"id":7,"name":"Auto Loan"})");

  // The three PurposeCode entries cover a list, an object where a list belongs, and a second list.
  // The lists are joined in order, giving ids 1, 2 and 5; the object and the entry without a
  // codeType add nothing.
  const json::Value codes = json::parse(
      R"([{"codeType":"PurposeCode","codes":[{"id":1},{"id":2}]},{"codeType":"PaymentMethod",)"
      R"("codes":[{"id":3}]},{"codeType":"PurposeCode","codes":{"id":4}},)"
      R"({"codeType":"PurposeCode","codes":[{"id":5}]},{"codes":[{"id":6}]}])");
  // The functions return pointers into the parsed document, not copies, so that document has to
  // live until they are read.
  const auto texts = [](const std::vector<const json::Value*>& values) {
    std::vector<std::string> out;
    for (const json::Value* value : values) out.push_back(json::to_string(*value));
    return out;
  };
  EXPECT_EQ(texts(sync1_codes_of_type(codes, "PurposeCode")),
            (std::vector<std::string>{R"({"id":1})", R"({"id":2})", R"({"id":5})"}));
  // The code type is matched with its exact case.
  EXPECT_TRUE(sync1_codes_of_type(codes, "purposecode").empty());
  EXPECT_TRUE(sync1_codes_of_type(json::parse("{}"), "PurposeCode").empty());

  // Only a status that is the inactive text itself leaves a product out. One with no status stays,
  // and so does one whose status is an object holding that text. The parsed list is a temporary,
  // but it lives until `texts` has read the pointers.
  EXPECT_EQ(
      texts(active_fineract_products(json::parse(
          R"([{"id":1,"status":"loanProduct.active"},{"id":2,"status":"loanProduct.inActive"},)"
          R"({"id":3},{"id":4,"status":{"value":"loanProduct.inActive"}}])"))),
      (std::vector<std::string>{R"({"id":1,"status":"loanProduct.active"})", R"({"id":3})",
                                R"({"id":4,"status":{"value":"loanProduct.inActive"}})"}));
}

}  // namespace
}  // namespace norva::loan_application

namespace norva::loan_application {
namespace {

TEST(Sync1MappingRecords, ReadStrictlyAndWrittenInOrder) {
  // The nulls test two kinds of member. A null refinance or sourceId is read as absent and is not
  // written back, while a null collateralType is written as null.
  const Sync1Mapping read = deserialize_sync1_mapping(json::parse(
      R"({"version":2,"products":{"auto":{"productId":7,"collateralType":null}},"branchId":3,)"
      R"("purposes":{"purchase":11,"refinance":null},"paymentMethodId":1,)"
      R"("paymentFrequencyId":2,"sourceId":null,"maritalStatuses":{"married":5}})"));
  // The two writers differ in order: the value form has its keys sorted by name, and the direct
  // form below keeps the record's declared order.
  EXPECT_EQ(json::to_string(sync1_mapping_to_value(read)),
            R"({"branchId":3,"maritalStatuses":{"married":5},"paymentFrequencyId":2,)"
            R"("paymentMethodId":1,"products":{"auto":{"collateralType":null,"productId":7}},)"
            R"("purposes":{"purchase":11},"version":2})");
  EXPECT_EQ(json::value_to_json(read),
            R"({"version":2,"products":{"auto":{"productId":7,"collateralType":null}},)"
            R"("branchId":3,"purposes":{"purchase":11},"paymentMethodId":1,)"
            R"("paymentFrequencyId":2,"maritalStatuses":{"married":5}})");
  // The array form: trailing optional members may be left off.
  EXPECT_EQ(deserialize_sync1_mapping(json::parse(R"([1,{},3,null,[11],1,2])")).branch_id, 3u);
  // Each row breaks one rule: an unknown key, a missing required member, an array that ends before
  // the required members do, and a negative id.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"({"version":1,"products":{},"branchId":3,"purposes":{"purchase":1},)"
       R"("paymentMethodId":1,"paymentFrequencyId":2,"extra":1})",
       "unknown field `extra`"},
      {R"({"version":1,"products":{},"purposes":{"purchase":1},"paymentMethodId":1,)"
       R"("paymentFrequencyId":2})",
       "missing field `branchId`"},
      {R"([1,{}])", "invalid length 2, expected struct Sync1Mapping with 11 elements"},
      {R"({"version":1,"products":{"auto":{"productId":-1}},"branchId":3,)"
       R"("purposes":{"purchase":1},"paymentMethodId":1,"paymentFrequencyId":2})",
       "-1"},
  };
  for (const auto& [text, part] : refusals) {
    // Success is recorded without ending the loop, so the other rows still run. Only part of each
    // message is compared, which leaves the reader free to add where the fault lies.
    try {
      deserialize_sync1_mapping(json::parse(text));
      ADD_FAILURE() << text;
    } catch (const json::Error& e) {
      EXPECT_NE(e.message().find(part), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace norva::loan_application
