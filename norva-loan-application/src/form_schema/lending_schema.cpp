/*
 * Holds the built-in consumer loan form and two payment calculator forms as JSON text, and checks
 * whether a schema document can serve as a lending form. validate_lending_schema first runs the
 * general form validation, then adds the lending rules: the record binding, the mode field,
 * per-field display rules, sensitive fields that must stay, the payment goal and the credit tier
 * role. shared_lending_form_schema puts the built-in text through the same checks on first use and
 * shares the parsed result afterwards. lending_field_choices reads from that shared schema, so the
 * choice values have one source.
 */
#include "norva-loan-application/src/form_schema/lending_schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-forms/src/validate.hpp"
#include "norva-json/src/text.hpp"

namespace norva::loan_application {

namespace {

using forms::FieldType;
using forms::FormField;
using forms::FormSchema;

// The built-in consumer loan application. Fields in declared order (the lending rules report the
// first failing field, the panel lists them in this order); groups as the panel shows them.
constexpr std::string_view kConsumerLending = R"json({
  "$schema": "../../norva-forms/form-schema.schema.json",
  "format": 1,
  "key": "consumer-lending",
  "version": 1,
  "requires": [],
  "placements": ["artifact", "voice"],
  "binding": {"record": "loan-application"},
  "modeField": "intent",
  "roles": {"creditTier": "creditTier", "postedRate": "apr"},
  "groups": [
    {"key": "loan", "label": "Loan goals", "fields": ["intent", "collateral", "vehicle", "vin",
      "amount", "downPayment", "tradeInValue", "termMonths", "desiredPayment", "apr",
      "creditTier"]},
    {"key": "current-loan", "label": "Current loan", "fields": ["currentLender",
      "currentBalance", "currentPayment", "currentApr", "remainingMonths"]},
    {"key": "you", "label": "About you", "fields": ["legalName", "dateOfBirth", "maritalStatus",
      "address", "phone", "email", "licenseNumber", "licenseExpiry"]},
    {"key": "income", "label": "Income", "fields": ["employmentStatus", "employer", "occupation",
      "employmentTenure", "annualIncome", "monthlyHousing"]}
  ],
  "fields": [
    {"key": "intent", "label": "I want to", "type": "select", "required": true,
      "choices": [{"value": "apply", "label": "Apply for a loan"},
        {"value": "refinance", "label": "Refinance a loan"},
        {"value": "explore", "label": "Explore options"}],
      "doc": "apply | refinance | explore. Record only once the member has said which."},
    {"key": "amount", "label": "Loan amount", "type": "money", "required": true,
      "max": 100000000, "positive": true,
      "doc": "Amount to borrow in dollars, digits only (\"15000\"). For a refinance, the balance being refinanced."},
    {"key": "termMonths", "label": "Term", "type": "number", "required": true, "max": 600,
      "positive": true, "whole": true, "unit": "months",
      "doc": "Loan term in whole months, 1-600 (\"60\")."},
    {"key": "legalName", "label": "Legal name", "type": "text", "required": ["apply", "refinance"],
      "doc": "Full legal name as it would appear on the application."},
    {"key": "dateOfBirth", "label": "Date of birth", "type": "date",
      "required": ["apply", "refinance"], "sensitive": true, "doc": "YYYY-MM-DD."},
    {"key": "address", "label": "Home address", "type": "text", "required": ["apply", "refinance"],
      "doc": "Home street address, city, state and ZIP."},
    {"key": "phone", "label": "Phone number", "type": "phone", "required": ["apply", "refinance"],
      "doc": "Best phone number, any format."},
    {"key": "maritalStatus", "label": "Marital status", "type": "select",
      "required": ["apply", "refinance"],
      "choices": [{"value": "married", "label": "Married"},
        {"value": "unmarried", "label": "Unmarried (single, divorced, widowed)"},
        {"value": "separated", "label": "Separated"}],
      "doc": "married | unmarried | separated, the only marital status the application may ask (Regulation B): ask which of these three applies, in these words, and nothing more. Unmarried covers single, divorced and widowed. Never ask about a spouse, partner, divorce, widowhood or family."},
    {"key": "employmentStatus", "label": "Employment status", "type": "select",
      "required": ["apply", "refinance"],
      "choices": [{"value": "full-time", "label": "Employed full-time"},
        {"value": "part-time", "label": "Employed part-time"},
        {"value": "self-employed", "label": "Self-employed"},
        {"value": "military", "label": "Active military"},
        {"value": "retired", "label": "Retired"},
        {"value": "student", "label": "Student"},
        {"value": "homemaker", "label": "Homemaker"},
        {"value": "unemployed", "label": "Not employed"},
        {"value": "other", "label": "Other"}],
      "doc": "full-time | part-time | self-employed | military | retired | student | homemaker | unemployed | other: how the member works now, in their words matched to one of these."},
    {"key": "employer", "label": "Employer", "type": "text", "required": ["apply", "refinance"],
      "doc": "Current employer name, or \"self-employed\"."},
    {"key": "annualIncome", "label": "Gross annual income", "type": "money",
      "required": ["apply", "refinance"], "max": 100000000,
      "doc": "Gross annual income before taxes, dollars, digits only. Not take-home pay."},
    {"key": "vehicle", "label": "Vehicle", "type": "text", "required": ["apply", "refinance"],
      "requiredWhen": {"key": "collateral", "op": "equals", "value": "auto"},
      "doc": "Year, make, model and trim (\"2019 Honda Civic LX\"). Required once collateral is auto."},
    {"key": "currentLender", "label": "Current lender", "type": "text", "required": ["refinance"],
      "doc": "Refinance: who holds the current loan."},
    {"key": "currentBalance", "label": "Current balance", "type": "money",
      "required": ["refinance"], "max": 100000000, "positive": true,
      "doc": "Refinance: remaining balance, dollars, digits only."},
    {"key": "currentPayment", "label": "Current monthly payment", "type": "money",
      "required": ["refinance"], "max": 100000000,
      "doc": "Refinance: current monthly payment, dollars, digits only."},
    {"key": "remainingMonths", "label": "Months remaining", "type": "number",
      "required": ["refinance"], "max": 600, "positive": true, "whole": true, "unit": "months",
      "doc": "Refinance: whole months left on the current loan."},
    {"key": "collateral", "label": "What secures the loan", "type": "select",
      "choices": [{"value": "auto", "label": "Car, truck or SUV"},
        {"value": "motorcycle", "label": "Motorcycle"},
        {"value": "boat", "label": "Boat"},
        {"value": "rv", "label": "RV or camper"},
        {"value": "personal", "label": "No collateral (personal loan)"}],
      "doc": "What secures the loan: auto (car, truck or SUV, purchase or refinance), motorcycle, boat, rv, or personal (no collateral). Save it as soon as the member says; an auto loan then needs the vehicle."},
    {"key": "downPayment", "label": "Down payment", "type": "money", "max": 100000000,
      "doc": "Cash the member puts toward the purchase, dollars, digits only. Zero is fine; omit if unknown."},
    {"key": "tradeInValue", "label": "Trade-in value", "type": "money", "max": 100000000,
      "doc": "Value of a vehicle traded in toward the purchase, dollars, digits only."},
    {"key": "apr", "label": "Rate", "type": "percent", "max": 100,
      "doc": "A posted APR from lookup_rates for the member's collateral and tier (the unscored tier's while their tier is unknown), as a percentage (\"6.49\"). Never a made-up or member-guessed rate."},
    {"key": "creditTier", "label": "Credit tier", "type": "text",
      "doc": "The member's credit tier on the credit union's ladder: exactly one of the tiers lookup_rates lists. Saved only when rates are posted."},
    {"key": "email", "label": "Email", "type": "text", "doc": "Email address."},
    {"key": "licenseNumber", "label": "License number", "type": "text", "sensitive": true,
      "doc": "Driver's license number, usually from an uploaded license."},
    {"key": "licenseExpiry", "label": "License expiry", "type": "date",
      "doc": "Driver's license expiration, YYYY-MM-DD."},
    {"key": "occupation", "label": "Occupation", "type": "text", "doc": "Job title or role."},
    {"key": "employmentTenure", "label": "Time at employer", "type": "text",
      "doc": "How long with the current employer, in the member's words (\"3 years\")."},
    {"key": "monthlyHousing", "label": "Monthly housing cost", "type": "money", "max": 100000000,
      "doc": "Monthly rent or mortgage payment, dollars, digits only."},
    {"key": "desiredPayment", "label": "Monthly payment goal", "type": "money", "max": 100000000,
      "doc": "The monthly payment the member says they are comfortable with, dollars, digits only."},
    {"key": "vin", "label": "VIN", "type": "vin", "doc": "17-character VIN when known."},
    {"key": "currentApr", "label": "Current rate", "type": "percent", "max": 100,
      "doc": "Refinance: current APR as a percentage, if the member knows it."}
  ]
})json";

// The payment calculator's two quick-tool forms.
constexpr std::string_view kPaymentForm = R"json({
  "$schema": "../../norva-forms/form-schema.schema.json",
  "format": 1,
  "key": "payment",
  "version": 1,
  "label": "Payment",
  "icon": "calculator",
  "placements": ["quick-tool"],
  "binding": {"tool": "calculate_payment"},
  "fixedInput": {"solve_for": "payment"},
  "fields": [
    {"key": "amount", "label": "Amount ($)", "type": "money", "required": true,
      "hint": "e.g. 36000"},
    {"key": "apr", "label": "Rate (%)", "type": "percent", "required": true}
  ]
})json";

// Calls the same calculate_payment tool as the payment form but solves for the amount: the person
// enters a monthly payment and a rate, and the fixed solve_for input is "amount" instead of
// "payment". The key desired_payment belongs to this form and is separate from desiredPayment in
// the loan application.
constexpr std::string_view kAffordabilityForm = R"json({
  "$schema": "../../norva-forms/form-schema.schema.json",
  "format": 1,
  "key": "affordability",
  "version": 1,
  "label": "Affordability",
  "icon": "wallet",
  "placements": ["quick-tool"],
  "binding": {"tool": "calculate_payment"},
  "fixedInput": {"solve_for": "amount"},
  "fields": [
    {"key": "desired_payment", "label": "Monthly ($)", "type": "money", "required": true,
      "hint": "e.g. 500"},
    {"key": "apr", "label": "Rate (%)", "type": "percent", "required": true}
  ]
})json";

// These three names must agree with the binding, modeField and roles entries in the built-in JSON.
// Changing one side alone makes the built-in schema fail its own validation, and the first call to
// shared_lending_form_schema then ends the process.
constexpr std::string_view kLendingRecord = "loan-application";
// The select whose values "apply" and "refinance" also appear in the required lists of other
// fields. A schema with a different mode field is refused.
constexpr std::string_view kModeField = "intent";
// A role name, not a field key. The schema's roles map says which field plays it, and in the
// built-in form that field happens to have the same name.
constexpr std::string_view kCreditTierRole = "creditTier";

// Reports a broken lending rule with the same exception type that forms code uses for schema
// errors, marked as a Rule failure. It does not return, so the checks below can use a looked-up
// field right after refusing a null one.
[[noreturn]] void refuse(const std::string& message) {
  throw forms::FormSchemaError(forms::FormSchemaErrorKind::Rule, message);
}

// Checks one field against what the model and the application panel need, and throws at the first
// problem: the doc line, then the condition, then the unit. It takes the whole schema because a
// condition names another field that has to be looked up.
void check_field(const FormSchema& schema, const FormField& field) {
  // Trimmed first, so a doc line made up of whitespace counts as missing.
  if (json::trim_unicode(field.doc).empty()) {
    refuse(fmt::format("{}: the model needs a doc line for every field", field.key));
  }
  // A field with an applies_when condition is refused outright. Without one, a field that has no
  // required_when passes straight away.
  bool drawable = field.applies_when.empty();
  if (drawable && field.required_when) {
    const forms::FormField* named = forms::find_field(schema, field.required_when->key);
    // The condition must be an equals test on an existing select field. In the built-in form,
    // vehicle is required when collateral equals "auto"; collateral is a select, so it passes. The
    // same condition on a text field, or on a key the schema does not define, is refused. The null
    // test has to come before the type is read.
    drawable = field.required_when->op == forms::FormCondition::Op::Equals && named != nullptr &&
               named->type == FieldType::Select;
  }
  if (!drawable) {
    refuse(fmt::format("{}: the application panel draws only an equals requiredWhen on a select",
                       field.key));
  }
  // Applies to plain numbers only; money and percent fields have types of their own and need no
  // unit here. termMonths and remainingMonths pass with "months", while a number with no unit, or
  // with one such as "years", is refused.
  if (field.type == FieldType::Number) {
    const bool known_unit = field.unit && (*field.unit == "dollars" || *field.unit == "months" ||
                                           *field.unit == "percent");
    if (!known_unit) {
      refuse(fmt::format("{}: the panel formats a number in {}", field.key,
                         "dollars, months, percent"));
    }
  }
}

// Refuses both when the field is absent and when it is present but not protected, so a custom
// schema cannot drop the field or unmark it. A tax-id type is enough without the flag, because the
// display code masks that type anyway.
void check_kept_sensitive(const FormSchema& schema, std::string_view key) {
  const FormField* field = forms::find_field(schema, key);
  if (field == nullptr || !(field->sensitive || field->type == FieldType::TaxId)) {
    refuse(fmt::format("{}: a lending form schema keeps this NPI field, marked sensitive", key));
  }
}

}  // namespace

// The view refers to a compile-time constant, so it stays valid for the whole run. This is the raw
// JSON; callers who need the parsed and checked form use shared_lending_form_schema.
std::string_view consumer_lending_schema_text() noexcept { return kConsumerLending; }

// The payment form comes first, then the affordability form. The array is static, so the returned
// reference and the views in it outlive the call. These texts do not go through
// validate_lending_schema, whose record binding they would not meet: they bind to a tool.
const std::array<std::string_view, 2>& payment_form_schemas() noexcept {
  static constexpr std::array<std::string_view, 2> kForms = {kPaymentForm, kAffordabilityForm};
  return kForms;
}

// Returns the parsed schema only when every check passes; otherwise the first failure is thrown.
// The general validation comes first because the lending rules need a parsed schema to work on,
// and its own errors pass through unchanged.
FormSchema validate_lending_schema(std::string_view document) {
  FormSchema schema = forms::validate_form_schema(document);
  // Both parts must match: a binding to a tool is refused whatever its name, and so is a binding
  // to some other record.
  if (schema.binding.kind != forms::FormBinding::Kind::Record ||
      schema.binding.name != kLendingRecord) {
    refuse(fmt::format("a lending form schema binds to the {} record", kLendingRecord));
  }
  if (schema.mode_field != kModeField) {
    refuse(fmt::format("a lending form schema's modeField is {}", kModeField));
  }
  for (const FormField& field : schema.fields) check_field(schema, field);
  // These two fields are looked up by key, so a schema that renames either one is refused as if it
  // had dropped it. The built-in form marks both as sensitive.
  check_kept_sensitive(schema, "dateOfBirth");
  check_kept_sensitive(schema, "licenseNumber");
  // The key and the type are both fixed: the goal must be called desiredPayment and be of type
  // money. It need not be required, and in the built-in form it is optional.
  const FormField* goal = forms::find_field(schema, "desiredPayment");
  if (goal == nullptr || goal->type != FieldType::Money) {
    refuse("desiredPayment: a lending form schema keeps the payment goal as money");
  }
  // Resolved in two steps, from role to key and from key to field, so another schema may give its
  // tier field a different key as long as the role points to it. Both steps can come up empty, and
  // each has its own refusal.
  const std::optional<std::string> tier = forms::field_for_role(schema, kCreditTierRole);
  if (!tier) refuse(fmt::format("a lending form schema maps the {} role", kCreditTierRole));
  const FormField* tier_field = forms::find_field(schema, *tier);
  // The tier must be free text. A select would fix the list of tiers in the schema, whereas they
  // come from the rate sheet.
  if (tier_field == nullptr || tier_field->type != FieldType::Text) {
    refuse(fmt::format("{}: the credit tier is a text field; its choices come from the rate sheet",
                       *tier));
  }
  return schema;
}

// Parses and validates the built-in schema on the first call and keeps it for the rest of the
// process. Initialisation of a function-local static runs once even when several threads arrive
// together; the others wait for it. Later calls just copy the shared pointer, and the schema
// behind it is const, so callers can share it without locking.
SharedFormSchema shared_lending_form_schema() {
  static const NoDestructor<SharedFormSchema> schema([] {
    try {
      // Uses the same validation as any other lending schema, so an edit to the embedded JSON that
      // breaks a lending rule shows up here on first use.
      return std::make_shared<const FormSchema>(validate_lending_schema(kConsumerLending));
    } catch (const std::exception& e) {
      // The text is compiled in, so a failure here is an error in the program that no caller could
      // repair at run time. The cause is printed before the process stops.
      std::fprintf(stderr, "the embedded lending form schema loads: %s\n",
                   norva::chain_text(e).c_str());
      // Stops here instead of letting the exception out, because a static whose initialiser throws
      // is tried again on the next call, and each caller would meet the same failure.
      std::abort();
    }
  }());
  return *schema;
}

// Lists the stored values of a field's choices, not their labels, in schema order: "maritalStatus"
// gives married, unmarried, separated. The strings are copies, so the result does not depend on
// the schema's lifetime.
std::vector<std::string> lending_field_choices(std::string_view key) {
  const SharedFormSchema schema = shared_lending_form_schema();
  std::vector<std::string> values;
  // An unknown key gives an empty list instead of an error, and so does a field without choices,
  // such as "legalName". A caller cannot tell the two cases apart from the result.
  if (const FormField* field = forms::find_field(*schema, key)) {
    values.reserve(field->choices.size());
    for (const forms::FormChoice& choice : field->choices) values.push_back(choice.value);
  }
  return values;
}

}  // namespace norva::loan_application
