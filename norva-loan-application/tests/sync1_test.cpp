// The Sync1 mapping (its check, the setup conversions and the setup form's pieces) and the
// application body with its free-text readers, compared with golden bodies.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"
#include "norva-loan-application/src/sync1/payload.hpp"
#include "norva-loan-application/testing/fixtures.hpp"

namespace norva::loan_application {
namespace {

using testing::member_field;

// Statuses have two ways to resolve here: "married" and "full-time" have codes of their own (51
// and 61), and other answers fall back to 50 and 60. Only auto names a collateralType. The round
// trip test spells these codes out and the golden bodies are built from them, so changing one
// means updating both.
constexpr std::string_view kMappingV2 = R"({"version":2,
  "products":{"auto":{"productId":11,"collateralType":"Vehicle"},"personal":{"productId":12}},
  "branchId":3,"purposes":{"purchase":21,"refinance":22},"paymentMethodId":31,
  "paymentFrequencyId":32,"sourceId":41,"maritalStatusId":50,"employmentStatusId":60,
  "maritalStatuses":{"married":51},"employmentStatuses":{"full-time":61}})";

// Each case pairs a mapping's text with the whole list of problems it must give. The lists are
// compared as vectors, so the order of the problems counts as much as their wording, and an empty
// list stands for a usable mapping.
TEST(Sync1Mapping, TheProblemsOfAMapping) {
  const std::string kNoProducts = "Choose a loan product for at least one kind of loan (products).";
  const std::string kNoBranch = "Choose the branch applications go to (branchId).";
  const std::string kVersion = "The Sync1 mapping needs version 1 or 2.";
  // Holds the members most cases share, without braces, version or status ids, so that a case can
  // splice its own text before and after it. It has no refinance purpose, which version 1 is told
  // to choose and version 2 may go without.
  const std::string kBase =
      R"("products":{"auto":{"productId":1}},"branchId":2,"purposes":{"purchase":3},)"
      R"("paymentMethodId":4,"paymentFrequencyId":5)";
  // A wrong shape or version is reported alone: {"products":{}} gives the version problem and says
  // nothing of the empty products. Once the version is good, missing choices are gathered into one
  // list, while a member that does not read, such as `extra`, again gives a single problem.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[1,2]", {"The Sync1 mapping must be a JSON object."}},
      {R"("text")", {"The Sync1 mapping must be a JSON object."}},
      {R"({"version":3})", {kVersion}},
      {R"({"version":"2"})", {kVersion}},
      {R"({"products":{}})", {kVersion}},
      {R"({"version":2,"products":{},"purposes":{"purchase":3},"paymentMethodId":4,)"
       R"("paymentFrequencyId":5})",
       {kNoProducts, kNoBranch}},
      {R"({"version":1,)" + kBase + "}",
       {"Choose the purpose code for a refinance (purposes.refinance).",
        "Choose a marital status (maritalStatusId).",
        "Choose an employment status (employmentStatusId)."}},
      {R"({"version":2,)" + kBase + R"(,"maritalStatusId":6,"employmentStatusId":7})", {}},
      {R"({"version":1,"sourceId":9,"maritalStatusId":6,"employmentStatusId":7,)"
       R"("products":{"auto":{"productId":1}},"branchId":2,"purposes":{"purchase":3,)"
       R"("refinance":8},"paymentMethodId":4,"paymentFrequencyId":5})",
       {"sourceId, maritalStatuses and employmentStatuses need version 2."}},
      {R"({"version":2,"extra":1,)" + kBase + R"(,"maritalStatusId":6,"employmentStatusId":7})",
       {"The Sync1 mapping does not read: unknown field `extra`, expected one of `version`, "
        "`products`, `branchId`, `maritalStatusId`, `purposes`, `paymentMethodId`, "
        "`paymentFrequencyId`, `employmentStatusId`, `sourceId`, `maritalStatuses`, "
        "`employmentStatuses`."}},
      {R"({"version":2,"products":{"auto":{"productId":1,"x":0}},"branchId":2,)"
       R"("purposes":{"purchase":3},"paymentMethodId":4,"paymentFrequencyId":5,)"
       R"("maritalStatusId":6,"employmentStatusId":7})",
       {"The Sync1 mapping does not read: unknown field `x`, expected `productId` or "
        "`collateralType`."}},
      {R"({"version":2,"products":{"auto":{"productId":1}},"branchId":2,)"
       R"("purposes":{"purchase":3,"y":0},"paymentMethodId":4,"paymentFrequencyId":5,)"
       R"("maritalStatusId":6,"employmentStatusId":7})",
       {"The Sync1 mapping does not read: unknown field `y`, expected `purchase` or "
        "`refinance`."}},
      {R"({"version":2,"products":{"auto":{"productId":1},"plane":{"productId":2}},)"
       R"("branchId":2,"purposes":{"purchase":3},"paymentMethodId":4,"paymentFrequencyId":5,)"
       R"("employmentStatusId":7,"maritalStatuses":{"married":1,"single":2}})",
       {"products.plane is not a kind of loan the application offers (auto, motorcycle, boat, "
        "rv, personal).",
        "maritalStatuses.single is not an answer the application offers (married, unmarried, "
        "separated).",
        "Map every maritalStatus answer in maritalStatuses (missing unmarried, separated), or "
        "set maritalStatusId for the rest."}},
      {R"({"version":2,)" + kBase +
           R"(,"maritalStatusId":6,"employmentStatusId":7,"maritalStatuses":{"married":1}})",
       {}},
  };
  for (const auto& [text, expected] : cases) {
    // Despite its name, parse_sync1_mapping returns the problems and not a mapping. The typed
    // mapping comes from deserialize_sync1_mapping, as in the payload tests.
    EXPECT_EQ(parse_sync1_mapping(json::parse(text)), expected) << text;
  }
}

TEST(Sync1Mapping, SetupValuesAndBack) {
  const json::Value mapping = json::parse(kMappingV2);
  // The setup form is flat. Each product entry is split by kind into product and collateralType,
  // so auto becomes 11 in one and "Vehicle" in the other, and the fallback ids move to
  // maritalStatusOther and employmentStatusOther.
  const json::Value values = sync1_setup_from_mapping(mapping);
  // The expected text has its members in alphabetical order, not in the order of kMappingV2. A new
  // setup key has to be put in its sorted place here.
  EXPECT_EQ(
      json::to_string(values),
      R"({"branch":3,"collateralType":{"auto":"Vehicle"},"employmentStatus":{"full-time":61},)"
      R"("employmentStatusOther":60,"maritalStatus":{"married":51},"maritalStatusOther":50,)"
      R"("paymentFrequency":32,"paymentMethod":31,"product":{"auto":11,"personal":12},)"
      R"("purchasePurpose":21,"refinancePurpose":22,"source":41})");
  // Values are compared here, not text, so this holds whatever order kMappingV2 is written in. It
  // shows that a version 2 mapping loses nothing on its way through the setup form.
  EXPECT_EQ(sync1_mapping_from_setup(&values), mapping);
  EXPECT_TRUE(parse_sync1_mapping(sync1_mapping_from_setup(&values)).empty());

  // Without a refinance purpose, or with it null, the mapping has none; a version-1 mapping
  // comes back as version 2 and nulls are left out.
  const json::Value v1 = json::parse(
      R"({"version":1,"products":{"auto":{"productId":1,"collateralType":null}},"branchId":2,)"
      R"("purposes":{"purchase":3,"refinance":null},"paymentMethodId":4,"paymentFrequencyId":5,)"
      R"("maritalStatusId":6,"employmentStatusId":null})");
  // Three nulls go in (collateralType, refinance and employmentStatusId) and none comes out. The
  // version is not carried in the setup values, which is why 1 turns into 2.
  const json::Value v1_values = sync1_setup_from_mapping(v1);
  EXPECT_EQ(json::to_string(sync1_mapping_from_setup(&v1_values)),
            R"({"branchId":2,"maritalStatusId":6,"paymentFrequencyId":5,"paymentMethodId":4,)"
            R"("products":{"auto":{"productId":1}},"purposes":{"purchase":3},"version":2})");
  // With no setup values at all, the required members are still written, as null or as an empty
  // products object, while the optional ones are left out.
  EXPECT_EQ(json::to_string(sync1_mapping_from_setup(nullptr)),
            R"({"branchId":null,"paymentFrequencyId":null,"paymentMethodId":null,)"
            R"("products":{},"purposes":{"purchase":null},"version":2})");

  // The setup's problems never speak of the mapping; a product id that is no number makes the
  // mapping unreadable in the setup's words.
  const json::Value bad = json::parse(
      R"({"product":{"auto":"x"},"purchasePurpose":1,"paymentMethod":2,"paymentFrequency":3,)"
      R"("maritalStatusOther":4,"employmentStatusOther":5})");
  std::vector<std::string> problems;
  // The check speaks of the mapping's member names, and the rewording turns them into the names of
  // the setup's questions, here branchId into branch.
  for (const std::string& problem : parse_sync1_mapping(sync1_mapping_from_setup(&bad))) {
    problems.push_back(reword_for_sync1_setup(problem));
  }
  // The setup has two faults, no branch and a product id that is text, yet only the branch is
  // reported. Missing choices are looked for before the ids are read as numbers.
  EXPECT_EQ(problems, std::vector<std::string>{"Choose the branch applications go to (branch)."});
  // The same answers with the branch filled in. Nothing is missing now, so the check gets as far
  // as reading the product id and fails there.
  const json::Value bad_id =
      json::parse(R"({"product":{"auto":"x"},"branch":1,"purchasePurpose":1,"paymentMethod":2,)"
                  R"("paymentFrequency":3,"maritalStatusOther":4,"employmentStatusOther":5})");
  const std::vector<std::string> unreadable =
      parse_sync1_mapping(sync1_mapping_from_setup(&bad_id));
  ASSERT_EQ(unreadable.size(), 1u);
  // Only the start is compared, because the rest of the message is the JSON reader's own account
  // of what it could not read.
  EXPECT_TRUE(reword_for_sync1_setup(unreadable[0]).starts_with("The setup does not read: "))
      << unreadable[0];
  // Three similar names stand in one sentence and must be told apart: maritalStatuses becomes
  // maritalStatus, maritalStatusId becomes maritalStatusOther, and the bare maritalStatus stays as
  // it is.
  EXPECT_EQ(reword_for_sync1_setup(
                "Map every maritalStatus answer in maritalStatuses (missing separated), or set "
                "maritalStatusId for the rest."),
            "Map every maritalStatus answer in maritalStatus (missing separated), or set "
            "maritalStatusOther for the rest.");
}

TEST(Sync1Mapping, TheSync1BlockBecomesASetup) {
  // The block arrives in the mapping's shape, but the setup that comes back keeps its values in
  // the setup form's shape, under the provider name "sync1".
  const SharedLosSetup setup = read_sync1_submission_block(json::parse(kMappingV2));
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->provider, "sync1");
  EXPECT_EQ(setup->values, sync1_setup_from_mapping(json::parse(kMappingV2)));
  try {
    read_sync1_submission_block(json::parse(R"({"version":2})"));
    // Reached only if nothing was thrown. FAIL also leaves the test, so the checks in the handler
    // are about the thrown error alone.
    FAIL();
  } catch (const LendingError& e) {
    // A bare version 2 lacks the branch and more besides the products, so the text is compared
    // only as far as the first problem.
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "the sync1Submission block is not a usable Sync1 mapping: Choose a loan product"))
        << e.what();
  }
}

// A setup question is written with its members in the order of its record: help and rows only
// when there are some, choices always, and a choice's note only when it has one.
TEST(Sync1Mapping, SetupFieldsAndChoices) {
  // The two empty optionals are the question's help and the choice's note. Neither may appear in
  // the output, not even as null.
  const FormFieldSpec single =
      setup_field("branch", "Branch", std::nullopt, {{json::Value(3), "Main", std::nullopt}}, true);
  // Records written with to_json keep the order in which their members are declared, unlike the
  // sorted text that to_string gives for the JSON values above. Reordering the record's members
  // would break this text.
  EXPECT_EQ(json::to_json(single), R"({"key":"branch","label":"Branch","kind":"single",)"
                                   R"("choices":[{"value":3,"label":"Main"}],"required":true})");
  // Giving rows makes the kind "perRow" where the plain question has "single". The empty choice
  // list must still be written as [].
  const FormFieldSpec rows =
      setup_field_with_rows("product", "Product", "One per kind", {{"auto", "Car"}}, {}, false);
  EXPECT_EQ(json::to_json(rows),
            R"({"key":"product","label":"Product","help":"One per kind","kind":"perRow",)"
            R"("rows":[{"value":"auto","label":"Car"}],"choices":[],"required":false})");

  // Turns a refused choice into the text "none", so that accepted and refused inputs can be
  // compared in the same way.
  const auto product = [](std::string_view text) {
    const std::optional<FieldNote> choice = read_sync1_product_choice(json::parse(text));
    return choice ? json::to_json(*choice) : std::string("none");
  };
  EXPECT_EQ(product(R"({"id":5,"name":"Auto"})"), R"({"value":5,"label":"Auto"})");
  // The note hangs on the member direct being the boolean false. With direct missing, or with the
  // text "false" as in the next check, the choice is still offered but carries no note.
  EXPECT_EQ(product(R"({"id":5,"name":"Auto","direct":false})"),
            R"({"value":5,"label":"Auto","note":"Indirect: can't take applications through )"
            R"(the API."})");
  EXPECT_EQ(product(R"({"id":5,"name":"Auto","direct":"false"})"), R"({"value":5,"label":"Auto"})");
  // A choice needs both an id and a name that is text. An entry without them is refused as a whole
  // instead of being shown with a blank label.
  EXPECT_EQ(product(R"({"name":"Auto"})"), "none");
  EXPECT_EQ(product(R"({"id":5,"name":7})"), "none");
  // The same kind of entry as the indirect product above, read by the general id and name reader,
  // which pays no heed to direct and so gives no note.
  EXPECT_FALSE(read_sync1_id_name_choice(json::parse(R"({"id":5,"name":"A","direct":false})"))
                   ->note.has_value());
  EXPECT_TRUE(read_value_label_choice(json::parse(R"({"value":"a","label":"A"})")).has_value());
  // This reader takes text values and refuses the number 1, whereas the id readers above take
  // numeric ids. The two are not interchangeable.
  EXPECT_FALSE(read_value_label_choice(json::parse(R"({"value":1,"label":"A"})")).has_value());
}

// Builds an application holding just the given fields. If a key is given twice, emplace keeps the
// first value, so tests that change a field of a built application use insert_or_assign instead.
Application member_application(std::initializer_list<std::pair<std::string, std::string>> fields) {
  Application application;
  for (const auto& [key, value] : fields) application.fields.emplace(key, member_field(value));
  return application;
}

std::string read_fixture(std::string_view name) {
  // The folder comes from a macro that the build has to define. A file that cannot be opened gives
  // an empty string and not an error, so a wrong path shows up as a golden body that does not
  // match.
  std::ifstream in(std::string(NORVA_LOAN_APPLICATION_FIXTURES) + "/sync1/" + std::string(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The complete application that other tests alter one field at a time. Some values need work
// before they fit a body: a term with a fraction, runs of spaces in the name, and a street that
// itself contains a comma. Changing a value here changes what the golden bodies must hold.
Application full_application() {
  return member_application({{"amount", "25000"},
                             {"termMonths", "60.9"},
                             {"collateral", "auto"},
                             {"intent", "apply"},
                             {"maritalStatus", "married"},
                             {"employmentStatus", "full-time"},
                             {"legalName", "  Ana  Maria Lopez  "},
                             {"dateOfBirth", "1980-02-03"},
                             {"email", "ana@example.com"},
                             {"phone", "(555) 010-2000"},
                             {"address", "1 Main St, Apt 2, Springfield, Illinois 62701"},
                             {"monthlyHousing", "1200.5"},
                             {"employer", "Acme"},
                             {"annualIncome", "85000"},
                             {"occupation", "Engineer"},
                             {"licenseNumber", "L123"},
                             {"licenseExpiry", "2030-01-01"},
                             {"downPayment", "2000"},
                             {"vehicle", "2019 Honda Civic LX"},
                             {"vin", "1HGCM82633A004352"}});
}

TEST(Sync1Payload, GoldenBodies) {
  const Sync1Mapping mapping = deserialize_sync1_mapping(json::parse(kMappingV2));
  Application purchase = full_application();
  Application refinance = full_application();
  refinance.fields.insert_or_assign("intent", member_field("refinance"));
  // A term of -3 and the missing address below must not stop the body from being built. What
  // becomes of them is recorded in refinance.json.
  refinance.fields.insert_or_assign("termMonths", member_field("-3"));
  // The mapping has no code of its own for "separated", so this application takes the fallback
  // marital status, 50, where the purchase one takes 51.
  refinance.fields.insert_or_assign("maritalStatus", member_field("separated"));
  refinance.fields.erase("address");
  Application personal = full_application();
  personal.fields.insert_or_assign("collateral", member_field("personal"));
  personal.fields.insert_or_assign("intent", member_field("Refinance"));
  // Fields the body does not read (before, between and after those it reads), a blank field
  // and values with white space about them leave the purchase body as it is.
  Application padded = full_application();
  // Several keys sit right beside real ones, such as "Amount" with a capital, "dateOfBirthPlace"
  // and "vinDecoded", so a match by prefix or without regard to case would alter the body. The
  // blank tradeInValue must count as absent, and the padding includes Unicode spaces as well as
  // ASCII ones.
  for (const auto& [key, value] : std::initializer_list<std::pair<std::string, std::string>>{
           {"Amount", "1"},
           {"apr", "5.9"},
           {"dateOfBirthPlace", "x"},
           {"ssn", "123456789"},
           {"vinDecoded", "x"},
           {"zip", "1"},
           {"tradeInValue", " \u00A0"},
           {"employer", "\u3000Acme "},
           {"downPayment", " 2000\t"},
           {"address", "1 Main St, Apt 2, Springfield, Illinois 62701\u2028"}}) {
    // Has to overwrite: employer, downPayment and address are already there, and emplace would
    // quietly leave their unpadded values in place.
    padded.fields.insert_or_assign(key, member_field(value));
  }
  // The padded application shares purchase.json with the plain one, which is how the test states
  // that its additions change nothing.
  const std::pair<const Application*, std::string_view> cases[] = {{&purchase, "purchase.json"},
                                                                   {&refinance, "refinance.json"},
                                                                   {&personal, "personal.json"},
                                                                   {&padded, "purchase.json"}};
  for (const auto& [application, name] : cases) {
    // The golden files end with a line break that to_string does not write, so one is added before
    // comparing.
    EXPECT_EQ(
        json::to_string(build_sync1_application_payload(*application, mapping, "nb-1")) + "\n",
        read_fixture(name))
        << name;
  }
}

// Each number member is written as the shortest text that reads back to the double read from
// the field, however the field writes it: the body's plain decimals taken as they stand must
// give what reading and writing the double gives.
TEST(Sync1Payload, NumbersWrittenAsTheShortestTextOfTheirDouble) {
  const Sync1Mapping mapping = deserialize_sync1_mapping(json::parse(kMappingV2));
  // These sit around the limits of a plain copy: leading and trailing zeros, a point at either
  // end, signs, exponents, and lengths of 15 and 16 digits. A double keeps any 15 digits but not
  // any 16: 9007199254740993 reads as 9007199254740992, so copying its digits would be wrong.
  std::vector<std::string> texts = {"25000",
                                    "1200.5",
                                    "1",
                                    "9",
                                    "10",
                                    "0",
                                    "0.5",
                                    "007",
                                    "1200.50",
                                    "1200.",
                                    ".5",
                                    "5.05",
                                    "1e5",
                                    "-3",
                                    "+3",
                                    "12.3.4",
                                    "123456789012345",
                                    "1234567890123456",
                                    "999999999999999",
                                    "99999999999999.9",
                                    "9999999999999.99",
                                    "1.23456789012345",
                                    "1.234567890123456",
                                    "100000000000000.5",
                                    "4503599627370497",
                                    "9007199254740993",
                                    "9999999999999999",
                                    "0.1",
                                    "3.14159",
                                    "1,000",
                                    "NaN",
                                    "1e400"};
  // The fixed seed gives the same 2000 texts on every run. The draws use the generator with a
  // remainder and no standard distribution, since distributions may differ from one library to
  // another.
  std::mt19937_64 random(85);
  for (int i = 0; i < 2000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 15);
    // The first digit is 1 to 9, so no text has a leading zero, and at most 14 more follow it.
    std::string text = std::to_string(1 + random() % 9);
    for (int d = 1; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    // The point falls after the first digit at the earliest and before the last at the latest: in
    // "1234" it goes in at 1, 2 or 3. A single digit is left alone, which also keeps the remainder
    // below from dividing by zero.
    if (random() % 2 != 0 && text.size() > 1) {
      text.insert(1 + random() % (text.size() - 1), ".");
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    Application application = full_application();
    // The same text goes into both fields because the body carries the number in three places: the
    // amount financed, the value of the collateral and the salary.
    application.fields.insert_or_assign("amount", member_field(text));
    application.fields.insert_or_assign("annualIncome", member_field(text));
    // The list above does not say which texts are numbers. The field reader decides, and the body
    // must agree with it: what it refuses makes the build throw, and what it reads must be written
    // back.
    const std::optional<double> read = field_value_number(text);
    if (!read) {
      EXPECT_THROW(build_sync1_application_payload(application, mapping, "nb-1"), LendingError)
          << text;
      continue;
    }
    const json::Value body = build_sync1_application_payload(application, mapping, "nb-1");
    // The return type is spelled out as a reference because plain deduction would return a copy.
    // The calls below are nested, so job would then refer to a value already destroyed.
    const auto member = [](const json::Value& object, std::string_view key) -> const json::Value& {
      return object.as_object()->at(key);
    };
    const auto first = [](const json::Value& list) -> const json::Value& {
      return (*list.as_array())[0];
    };
    const std::string expected = json::to_string(json::Value(*read));
    EXPECT_EQ(json::to_string(member(body, "estAmtFinanced")), expected) << text;
    EXPECT_EQ(json::to_string(member(first(member(body, "collaterals")), "value")), expected)
        << text;
    const json::Value& job = first(member(first(member(body, "applicants")), "employments"));
    EXPECT_EQ(json::to_string(member(job, "salary")), expected) << text;
  }
}

TEST(Sync1Payload, TheFirstFailingCheckInStepOrder) {
  Sync1Mapping mapping = deserialize_sync1_mapping(json::parse(kMappingV2));
  // A mapping with its fallbacks taken away: no refinance purpose, no status ids for other answers
  // and no product for auto. Personal loans and the codes for "married" and "full-time" remain,
  // which lets the cases get past one check to reach the next.
  Sync1Mapping bare = mapping;
  bare.purposes.refinance.reset();
  bare.marital_status_id.reset();
  bare.employment_status_id.reset();
  bare.products.erase("auto");
  struct Case {
    // An initializer_list does not own its elements. They live as long as cases because the list
    // is written in place there, so a Case should not be filled from a temporary list and kept.
    std::initializer_list<std::pair<std::string, std::string>> fields;
    const Sync1Mapping* mapping;
    std::string_view error;
  };
  // Most cases would fail several checks, and the error named is the one that must come first.
  // "1e4" passes as an amount, so the term is next. A blank collateral counts as auto: it fails
  // with bare, which has no auto product, while the case with no collateral at all passes with the
  // full mapping and goes on to the name.
  const Case cases[] = {
      {{{"amount", "$25,000"}}, &mapping, "amount is required"},
      {{{"amount", "1e4"}}, &mapping, "termMonths is required"},
      {{{"amount", "1"}, {"termMonths", "12"}, {"collateral", " "}},
       &bare,
       "this collateral has no Sync1 product"},
      {{{"amount", "1"}, {"termMonths", "12"}, {"collateral", "Auto"}},
       &mapping,
       "this collateral has no Sync1 product"},
      {{{"amount", "1"}, {"termMonths", "12"}, {"collateral", "personal"}, {"intent", "refinance"}},
       &bare,
       "this institution takes no refinance applications in Sync1"},
      {{{"amount", "1"}, {"termMonths", "12"}, {"collateral", "personal"}, {"maritalStatus", "x"}},
       &bare,
       "maritalStatus is required"},
      {{{"amount", "1"},
        {"termMonths", "12"},
        {"collateral", "personal"},
        {"maritalStatus", "married"}},
       &bare,
       "employmentStatus is required"},
      {{{"amount", "1"}, {"termMonths", "12"}}, &mapping, "legalName is required"},
      {{{"amount", "1"}, {"termMonths", "12"}, {"legalName", " Cher "}},
       &mapping,
       "legalName needs at least a first and last name"},
  };
  for (const Case& c : cases) {
    try {
      build_sync1_application_payload(member_application(c.fields), *c.mapping, "nb");
      // Unlike FAIL, this records the failure and lets the remaining cases run.
      ADD_FAILURE() << c.error;
    } catch (const LendingError& e) {
      EXPECT_EQ(std::string_view(e.what()), c.error);
    }
  }
}

TEST(Sync1Payload, NamesAddressesAndVehicles) {
  // Shows a split name as first|initial|last, with "-" where there is no middle initial.
  const auto name = [](std::string_view text) {
    const LegalName n = split_legal_name(text);
    return n.first + "|" + n.middle_initial.value_or("-") + "|" + n.last;
  };
  EXPECT_EQ(name("  Ana   Lopez "), "Ana|-|Lopez");
  // The first and last words are the names and the initial comes from the second word, so "de"
  // appears nowhere in the result.
  EXPECT_EQ(name("Ana Maria de Lopez"), "Ana|M|Lopez");
  // The initial is a whole character, not a byte: É takes two bytes in UTF-8, and cutting after
  // the first would leave invalid text. The no-break space parts words just as a plain one does.
  EXPECT_EQ(name("Zoë \u00c9lodie\u00a0Brun"), "Zoë|\u00c9|Brun");
  // White space beyond ASCII right after an ASCII word; control bytes other than white space
  // belong to the word.
  EXPECT_EQ(name("Ana\u3000Maria\u2009Lopez\u00a0"), "Ana|M|Lopez");
  EXPECT_EQ(name("\tAna\x01B \x7fLopez\n"), "Ana\x01B|-|\x7fLopez");

  // An address is read from its end: the last part gives state and zip, the one before it the
  // city, and the rest the street. "1 Main St, Apt 2, Springfield, Illinois 62701" leaves "1 Main
  // St, Apt 2" as the street. With fewer than three parts the whole text becomes the street, and
  // city, state and zip are absent, whereas a state or zip that is not recognised in a split
  // address is null.
  const std::pair<std::string_view, std::string_view> addresses[] = {
      {"1 Main St, Apt 2, Springfield, Illinois 62701",
       R"({"addressLine1":"1 Main St, Apt 2","city":"Springfield","isCurrent":true,)"
       R"("isMailing":true,"state":"IL","zip":"62701"})"},
      {"1 Main St, Springfield IL 62701",
       R"({"addressLine1":"1 Main St, Springfield IL 62701","isCurrent":true,"isMailing":true})"},
      {"1 Main St, Springfield, il",
       R"({"addressLine1":"1 Main St","city":"Springfield","isCurrent":true,"isMailing":true,)"
       R"("state":"IL","zip":null})"},
      {"1 Main St, Springfield, Illinois 6270",
       R"({"addressLine1":"1 Main St","city":"Springfield","isCurrent":true,"isMailing":true,)"
       R"("state":null,"zip":null})"},
      {"9 K St,, Washington ,District  of Columbia 20001-1234",
       R"({"addressLine1":"9 K St","city":"Washington","isCurrent":true,"isMailing":true,)"
       R"("state":"DC","zip":"20001-1234"})"},
      {"1 Main St, Springfield, Narnia 12345",
       R"({"addressLine1":"1 Main St","city":"Springfield","isCurrent":true,"isMailing":true,)"
       R"("state":null,"zip":"12345"})"},
      // Parts set apart other than by ", " are joined so; a last part too long to name a state.
      {"1 Main St ,Apt 2,,\tUnit 3 , Springfield, 62701",
       R"({"addressLine1":"1 Main St, Apt 2, Unit 3","city":"Springfield","isCurrent":true,)"
       R"("isMailing":true,"state":null,"zip":"62701"})"},
      {"1 Main St, Springfield, The Northern Province Of The Far Realm 12345",
       R"({"addressLine1":"1 Main St","city":"Springfield","isCurrent":true,"isMailing":true,)"
       R"("state":null,"zip":"12345"})"},
      {"1 Main St, Springfield, new\u00a0 york",
       R"({"addressLine1":"1 Main St","city":"Springfield","isCurrent":true,"isMailing":true,)"
       R"("state":"NY","zip":null})"},
  };
  for (const auto& [text, expected] : addresses) {
    EXPECT_EQ(json::to_string(parse_sync1_address(text)), expected) << text;
  }

  // Shows a vehicle as year|make|model, with "-" for a part that was not found.
  const auto vehicle = [](std::string_view text) {
    const Sync1Vehicle v = parse_sync1_vehicle(text);
    return (v.year ? std::to_string(*v.year) : "-") + "|" + v.make.value_or("-") + "|" +
           v.model.value_or("-");
  };
  EXPECT_EQ(vehicle("2019 Honda  Civic LX"), "2019|Honda|Civic LX");
  // Without a leading year the text is not split at all, so "Honda" is not taken for the make and
  // everything goes into the model.
  EXPECT_EQ(vehicle("Honda Civic"), "-|-|Honda Civic");
  EXPECT_EQ(vehicle("2019 Honda"), "2019|Honda|-");
  EXPECT_EQ(vehicle("+019 Honda"), "19|Honda|-");
  // A year counts as one only when something follows it. Alone, "2019" is kept as the model, so
  // the text the member gave is not lost.
  EXPECT_EQ(vehicle("2019"), "-|-|2019");
  EXPECT_EQ(vehicle("2019 Honda Civic\u00a0 LX\tTouring "), "2019|Honda|Civic LX Touring");
  EXPECT_EQ(vehicle(" 2019 Honda Civic LX"), "2019|Honda|Civic LX");
  EXPECT_EQ(vehicle("2019\u3000Honda Civic\u2028"), "2019|Honda|Civic");
}

TEST(Sync1Payload, MissingFieldsAndTheStatusSummary) {
  const forms::FormSchema& schema = *shared_lending_form_schema();
  Sync1Mapping mapping = deserialize_sync1_mapping(json::parse(kMappingV2));
  Application application = full_application();
  EXPECT_EQ(sync1_missing_fields(application, schema, mapping), std::vector<std::string>{});
  // The field is filled, but one part without commas yields no city or state, so the address is
  // still reported. The boat below is reported because the mapping has products for auto and
  // personal alone.
  application.fields.insert_or_assign("address", member_field("1 Main St"));
  application.fields.insert_or_assign("collateral", member_field("boat"));
  EXPECT_EQ(sync1_missing_fields(application, schema, mapping),
            (std::vector<std::string>{"address", "collateral"}));
  // A kind without a product is listed even when the form lists it already.
  Application blank;
  // The blank application names no collateral and so counts as auto, which loses its product here.
  // Removing the marital fallback as well makes that answer necessary.
  mapping.products.erase("auto");
  mapping.marital_status_id.reset();
  const std::vector<std::string> missing = sync1_missing_fields(blank, schema, mapping);
  ASSERT_GE(missing.size(), 2u);
  const std::vector<std::string> extra = submission_extra_fields(blank, schema);
  // Compared with the form's own list instead of a fixed number, so the check holds whether or not
  // the form asks for collateral: the mapping adds exactly one entry to whatever is there.
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "collateral"),
            std::count(extra.begin(), extra.end(), "collateral") + 1);
  // The marital status, in contrast, must appear a single time.
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "maritalStatus"), 1);

  // The result passes on known members only: "extra" is dropped, and so is the null status. A null
  // decision is different and stays in the result as null.
  EXPECT_EQ(
      json::to_string(read_sync1_submit_result(
          "77", json::Value("2026-01-02T03:04:05Z"),
          json::parse(R"({"id":77,"status":null,"stage":"Review","extra":1})"), json::Value())),
      R"({"application":{"id":77,"stage":"Review"},"decision":null,)"
      R"("losApplicationId":"77","note":"Only this application is reachable from this )"
      R"(conversation.","submittedAt":"2026-01-02T03:04:05Z"})");
  // An application reply that is not an object, here the number 3, becomes an empty object and
  // raises no error. The submission time is passed on as given, so even "t" comes through
  // unchanged.
  EXPECT_EQ(json::to_string(read_sync1_submit_result("1", json::Value("t"), json::Value(3),
                                                     json::parse(R"({"rate":5.5,"x":1})"))),
            R"({"application":{},"decision":{"rate":5.5},"losApplicationId":"1",)"
            R"("note":"Only this application is reachable from this conversation.",)"
            R"("submittedAt":"t"})");
}

}  // namespace
}  // namespace norva::loan_application
