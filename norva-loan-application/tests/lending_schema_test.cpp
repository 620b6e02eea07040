// The built-in lending and payment schemas, and the lending rules over small documents: each
// case gives exactly the first failure, in the rules' order.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "norva-error/src/error.hpp"
#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/validate.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"

namespace norva::loan_application {
namespace {

// The fields every small lending document holds, by key, in this order.
struct SchemaFields {
  // A vector of pairs, not a map, keeps the fields in insertion order, which is the order they
  // take in the document. Each value is the whole JSON text of one field, and this untouched set
  // passes the lending rules, so a case fails only through what it changes.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"intent", R"({"key":"intent","label":"I want to","type":"select","required":true,)"
                 R"("choices":["apply","explore"],"doc":"What the member wants."})"},
      {"dateOfBirth",
       R"({"key":"dateOfBirth","label":"Born","type":"date","sensitive":true,"doc":"A date."})"},
      {"licenseNumber",
       R"({"key":"licenseNumber","label":"License","type":"text","sensitive":true,"doc":"Id."})"},
      {"desiredPayment",
       R"({"key":"desiredPayment","label":"Goal","type":"money","doc":"Dollars."})"},
      {"creditTier", R"({"key":"creditTier","label":"Tier","type":"text","doc":"A tier."})"},
  };
  // Replaces a field in its own place, or appends it when the key is new. Setting "dateOfBirth"
  // leaves it second in the document, while "termMonths" lands after "creditTier".
  void set(const std::string& key, std::string field) {
    for (auto& entry : fields) {
      if (entry.first == key) {
        entry.second = std::move(field);
        // Without this return the replaced field would be appended as well, and the document would
        // hold the key twice.
        return;
      }
    }
    // `field` is still whole here, because the move in the loop is followed by a return.
    fields.emplace_back(key, std::move(field));
  }
  // Dropping a key that is not there changes nothing and reports nothing, so a misspelt key would
  // leave the baseline as it was.
  void drop(const std::string& key) {
    std::erase_if(fields, [&](const auto& entry) { return entry.first == key; });
  }
};

// Builds the document text by splicing, with no JSON checks of its own. `top` goes in directly
// before "fields", so a non-empty one must end with a comma; the doubled braces are literal braces
// to fmt.
std::string lending_document(const SchemaFields& f, std::string_view top) {
  std::vector<std::string> texts;
  for (const auto& entry : f.fields) texts.push_back(entry.second);
  return fmt::format(R"({{"format":1,"key":"small","version":1,{}"fields":[{}]}})", top,
                     fmt::join(texts, ","));
}

// Ends with a comma because `lending_document` puts "fields" right after it. Cases with other top
// members either write their own text or put a "requires" member in front of this one.
constexpr std::string_view kLendingTop =
    R"("binding":{"record":"loan-application"},"modeField":"intent",)"
    R"("roles":{"creditTier":"creditTier"},)";

// Turns both outcomes into one string, the whole error chain or "passes", so a table row can state
// success and failure in the same column.
std::string lending_failure(const std::string& document) {
  try {
    validate_lending_schema(document);
  } catch (const std::exception& e) {
    return norva::chain_text(e);
  }
  return "passes";
}

TEST(LendingSchema, TheBuiltInSchemaPassesAndIsShared) {
  // The second call must give the same object, not an equal copy: the comparison below is between
  // the two handles, not the schemas' contents.
  const SharedFormSchema schema = shared_lending_form_schema();
  EXPECT_EQ(schema, shared_lending_form_schema());
  EXPECT_EQ(schema->key, "consumer-lending");
  EXPECT_EQ(schema->fields.size(), 30u);
  EXPECT_EQ(schema->groups.size(), 4u);
  EXPECT_EQ(schema->mode_field, "intent");
  // Roles map a role name to the key of the field that fills it, and the two can differ:
  // "postedRate" is filled by "apr".
  EXPECT_EQ(schema->roles, (std::map<std::string, std::string, std::less<>>{
                               {"creditTier", "creditTier"}, {"postedRate", "apr"}}));
  // The vector comparison pins the order of the modes as well as their names.
  EXPECT_EQ(forms::form_modes(*schema),
            (std::vector<std::string>{"apply", "refinance", "explore"}));
  // Declared order, and the groups as the panel lists them.
  EXPECT_EQ(schema->fields.front().key, "intent");
  // The declared order ends with "currentApr", yet the group below lists "remainingMonths" after
  // it. A group's order is its own and does not follow the declared one.
  EXPECT_EQ(schema->fields.back().key, "currentApr");
  EXPECT_EQ(schema->groups[1].fields,
            (std::vector<std::string>{"currentLender", "currentBalance", "currentPayment",
                                      "currentApr", "remainingMonths"}));
  const forms::FormField* vehicle = forms::find_field(*schema, "vehicle");
  // These two assertions stop the test before a missing field or an absent condition is
  // dereferenced.
  ASSERT_NE(vehicle, nullptr);
  ASSERT_TRUE(vehicle->required_when);
  EXPECT_EQ(vehicle->required_when->values, std::vector<std::string>{"auto"});
  EXPECT_EQ(forms::find_field(*schema, "amount")->doc,
            "Amount to borrow in dollars, digits only (\"15000\"). For a refinance, the balance "
            "being refinanced.");
  // The sensitive keys are read from the schema's text here, not from the parsed schema used
  // above.
  EXPECT_EQ(forms::form_sensitive_keys(consumer_lending_schema_text()),
            (std::vector<std::string>{"dateOfBirth", "licenseNumber"}));
  EXPECT_EQ(lending_field_choices("collateral"),
            (std::vector<std::string>{"auto", "motorcycle", "boat", "rv", "personal"}));
  EXPECT_EQ(lending_field_choices("maritalStatus"),
            (std::vector<std::string>{"married", "unmarried", "separated"}));
  // A field without choices and a key that names no field both give an empty list, so a caller
  // cannot tell the two apart by this result.
  EXPECT_TRUE(lending_field_choices("amount").empty());
  EXPECT_TRUE(lending_field_choices("nothing").empty());
}

TEST(LendingSchema, ThePaymentFormsValidate) {
  // Both arrays run parallel to `payment_form_schemas()`: index 0 is the form that solves for the
  // payment, index 1 the one that solves for the amount.
  const std::string_view keys[] = {"payment", "affordability"};
  const std::string_view solve_for[] = {"\"payment\"", "\"amount\""};
  for (size_t i = 0; i < 2; ++i) {
    const forms::FormSchema form = forms::validate_form_schema(payment_form_schemas()[i]);
    EXPECT_EQ(form.key, keys[i]);
    EXPECT_EQ(form.binding.name, "calculate_payment");
    EXPECT_EQ(form.placements, std::vector<forms::Placement>{forms::Placement::QuickTool});
    // The value is compared as JSON text, which is why the expected strings carry their own
    // quotes.
    EXPECT_EQ(json::to_string(form.fixed_input.at("solve_for")), solve_for[i]);
    // Has to stop the test on a wrong count, since the next line indexes the second field.
    ASSERT_EQ(form.fields.size(), 2u);
    EXPECT_EQ(form.fields[1].key, "apr");
  }
  EXPECT_EQ(forms::validate_form_schema(payment_form_schemas()[1]).fields[0].hint, "e.g. 500");
}

TEST(LendingSchema, TheLendingRulesGiveTheFirstFailure) {
  // One row: `change` edits a fresh baseline, `top` is spliced in, and `failure` is the complete
  // expected text. As `failure` comes after `top`, a row has to write out `top` even when it is
  // the default.
  struct Case {
    std::string name;
    std::function<void(SchemaFields&)> change;
    std::string top = std::string(kLendingTop);
    std::string failure;
  };
  const std::string number_message =
      "termMonths: the panel formats a number in dollars, months, percent";
  const std::string draws = ": the application panel draws only an equals requiredWhen on a select";
  const std::string npi = ": a lending form schema keeps this NPI field, marked sensitive";
  // `unit` is spliced in after "doc", so it is either empty or starts with a comma, as in
  // `,"unit":"years"`.
  const auto term = [](std::string_view unit) {
    return fmt::format(R"({{"key":"termMonths","label":"Term","type":"number","doc":"Months."{}}})",
                       unit);
  };
  // The rows that capture by reference use `term`, so the table must not outlive this test body.
  const std::vector<Case> cases = {
      {"small", [](SchemaFields&) {}, std::string(kLendingTop), "passes"},
      {"no mode field", [](SchemaFields&) {},
       R"("binding":{"record":"loan-application"},"roles":{"creditTier":"creditTier"},)",
       "a lending form schema's modeField is intent"},
      {"a tool binding", [](SchemaFields&) {},
       R"("binding":{"tool":"calc"},"roles":{"creditTier":"creditTier"},)",
       "a lending form schema binds to the loan-application record"},
      {"another record", [](SchemaFields&) {},
       R"("binding":{"record":"account-opening"},"modeField":"intent",)",
       "a lending form schema binds to the loan-application record"},
      {"a blank doc before a later fault",
       [&](SchemaFields& f) {
         // The doc holds a space and a JSON-escaped tab, so text of only whitespace counts as no
         // doc line.
         f.set(
             "dateOfBirth",
             R"({"key":"dateOfBirth","label":"Born","type":"date","sensitive":true,"doc":" \t"})");
         // This number without a unit is a fault on its own, as a later row shows. It is appended
         // after dateOfBirth, and only the dateOfBirth failure may come back.
         f.set("termMonths", term(""));
       },
       std::string(kLendingTop), "dateOfBirth: the model needs a doc line for every field"},
      {"a number in years",
       [&](SchemaFields& f) { f.set("termMonths", term(R"(,"unit":"years")")); },
       std::string(kLendingTop), number_message},
      {"a number without a unit", [&](SchemaFields& f) { f.set("termMonths", term("")); },
       std::string(kLendingTop), number_message},
      {"a number in months",
       [&](SchemaFields& f) { f.set("termMonths", term(R"(,"unit":"months")")); },
       std::string(kLendingTop), "passes"},
      {"money without a unit",
       [](SchemaFields& f) {
         // Only a number must name its unit; the same field as money passes without one.
         f.set("amount", R"({"key":"amount","label":"Amount","type":"money","doc":"Dollars."})");
       },
       std::string(kLendingTop), "passes"},
      {"appliesWhen",
       [](SchemaFields& f) {
         // The top for this row also names "appliesWhen" under "requires", and the failure
         // expected is the panel's rule, not an error of the form format.
         f.set("vin", R"({"key":"vin","label":"VIN","type":"vin","doc":"A VIN.","appliesWhen":)"
                      R"([{"key":"intent","op":"equals","value":"apply"}]})");
       },
       R"("requires":["appliesWhen"],)" + std::string(kLendingTop), "vin" + draws},
      {"a not_equals requiredWhen",
       [](SchemaFields& f) {
         f.set("vin", R"({"key":"vin","label":"VIN","type":"vin","doc":"A VIN.","required":true,)"
                      R"("requiredWhen":{"key":"intent","op":"not_equals","value":"explore"}})");
       },
       R"("requires":["condition.not_equals"],)" + std::string(kLendingTop), "vin" + draws},
      {"a requiredWhen on a boolean",
       [](SchemaFields& f) {
         // The condition's own field has to be in the document. Its operator is equals, so what is
         // refused is that "owns" is a boolean and not a select.
         f.set("owns", R"({"key":"owns","label":"Owns","type":"boolean","doc":"Yes or no."})");
         f.set("vin", R"({"key":"vin","label":"VIN","type":"vin","doc":"A VIN.","required":true,)"
                      R"("requiredWhen":{"key":"owns","op":"equals","value":"true"}})");
       },
       std::string(kLendingTop), "vin" + draws},
      {"an equals requiredWhen on a select",
       [](SchemaFields& f) {
         // The accepted counterpart of the refused conditions: equals, on the select "intent".
         f.set("vin", R"({"key":"vin","label":"VIN","type":"vin","doc":"A VIN.","required":true,)"
                      R"("requiredWhen":{"key":"intent","op":"equals","value":"apply"}})");
       },
       std::string(kLendingTop), "passes"},
      {"a date of birth of type tax-id",
       [](SchemaFields& f) {
         // The tax-id type is enough without a "sensitive" mark, whereas the plain date type in
         // the next row is refused without it.
         f.set("dateOfBirth",
               R"({"key":"dateOfBirth","label":"Born","type":"tax-id","doc":"Kept."})");
       },
       std::string(kLendingTop), "passes"},
      {"an unmarked date of birth",
       [](SchemaFields& f) {
         f.set("dateOfBirth", R"({"key":"dateOfBirth","label":"Born","type":"date","doc":"D."})");
       },
       std::string(kLendingTop), "dateOfBirth" + npi},
      {"an unmarked license number",
       [](SchemaFields& f) {
         f.set("licenseNumber",
               R"({"key":"licenseNumber","label":"License","type":"text","doc":"Id."})");
       },
       std::string(kLendingTop), "licenseNumber" + npi},
      {"no license number", [](SchemaFields& f) { f.drop("licenseNumber"); },
       std::string(kLendingTop), "licenseNumber" + npi},
      {"a payment goal as a number",
       [](SchemaFields& f) {
         // Dollars is among the units the number rule accepts, so this field gets past that rule
         // and fails only because the goal must be of type money.
         f.set("desiredPayment", R"({"key":"desiredPayment","label":"Goal","type":"number",)"
                                 R"("unit":"dollars","doc":"Dollars."})");
       },
       std::string(kLendingTop),
       "desiredPayment: a lending form schema keeps the payment goal as money"},
      {"no credit tier role", [](SchemaFields&) {},
       R"("binding":{"record":"loan-application"},"modeField":"intent",)",
       "a lending form schema maps the creditTier role"},
      {"a credit tier on a select",
       [](SchemaFields& f) {
         f.set("creditTier", R"({"key":"creditTier","label":"Tier","type":"select",)"
                             R"("choices":["A","B"],"doc":"A tier."})");
       },
       std::string(kLendingTop),
       "creditTier: the credit tier is a text field; its choices come from the rate sheet"},
  };
  // Each case starts from new baseline fields, so no change carries over to the next.
  for (const Case& c : cases) {
    SchemaFields fields;
    c.change(fields);
    EXPECT_EQ(lending_failure(lending_document(fields, c.top)), c.failure) << c.name;
  }
  // The form format's own error comes first, unchanged.
  SchemaFields unlabelled;
  // The blank label breaks the form format, and the top also has a tool binding and no mode field
  // or roles, which the lending rules would refuse. Only the first kind of failure may be
  // reported.
  unlabelled.set("vin", R"({"key":"vin","label":" ","type":"vin","doc":"A VIN."})");
  const std::string document = lending_document(unlabelled, R"("binding":{"tool":"calc"},)");
  std::string form_error;
  try {
    // The expected text is taken from the form validator itself, so this test does not depend on
    // its wording.
    forms::validate_form_schema(document);
  } catch (const std::exception& e) {
    form_error = norva::chain_text(e);
  }
  // Shows that the form validator did refuse the document; an empty text would mean it had passed.
  EXPECT_NE(form_error, "");
  EXPECT_EQ(lending_failure(document), form_error);
}

}  // namespace
}  // namespace norva::loan_application
