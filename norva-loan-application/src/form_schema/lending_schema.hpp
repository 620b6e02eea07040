// Lending forms that ship with the program: `consumer-lending`, the one form of a consumer
// loan application (its fields, groups, mode field and roles), checked by the lending rules on
// top of the form format's own; and the two quick-tool forms of the payment calculator
// ("payment", "affordability"), which the calculator tool takes from here.
//
// The lending schema is validated once per process, on first use, and then shared read-only by
// every caller through a counted handle: no lock is taken to read it. Any thread may call these.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-forms/src/form_schema.hpp"

namespace norva::loan_application {

// The text of the built-in consumer-lending schema.
std::string_view consumer_lending_schema_text() noexcept;

// The form text of `payment` and `affordability`, in the order the calculator offers them.
const std::array<std::string_view, 2>& payment_form_schemas() noexcept;

// Reads `document` with `validate_form_schema` (whose error passes unchanged), then checks the
// lending rules in order and throws forms::FormSchemaError (kind Rule) with the first that
// fails: the binding is the "loan-application" record; the mode field is "intent"; every field
// has a doc line, no `appliesWhen`, at most an equals `requiredWhen` on a select, and a number
// field a unit of dollars, months or percent; `dateOfBirth` and `licenseNumber` are kept and
// sensitive (or tax-id); `desiredPayment` is money; the role `creditTier` is mapped, to a text
// field.
forms::FormSchema validate_lending_schema(std::string_view document);

using SharedFormSchema = std::shared_ptr<const forms::FormSchema>;

// The built-in lending schema, validated on the first call in the process; every caller gets the
// same instance. A build whose text fails the rules stops the program on that first call.
SharedFormSchema shared_lending_form_schema();

// The choice values of the lending schema's field `key`, in order; empty for a field that is not
// there or has no choices.
std::vector<std::string> lending_field_choices(std::string_view key);

}  // namespace norva::loan_application
