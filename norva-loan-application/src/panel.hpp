// The application panel's description of the lending form: one JSON object per field telling
// the desktop application how to draw and check it, one per group, the modes in which a field
// is required, and the credit-tier choices offered from a posted rate sheet. The collateral
// field offers only the kinds of loan the institution's loan system can take.
//
// Pure but for describe_lending_catalog; built afresh for each request as JSON values (members in
// byte order). Any thread.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/rates/rate_sheet.hpp"

namespace norva::loan_application {

// The mode values in which `field` is required: none, the listed modes in order, or every
// choice of the schema's mode field.
std::vector<std::string> required_for_modes(const forms::FormSchema& schema,
                                            const forms::FormField& field);

// One choice per tier of the sheet, in its order: the tier's label as the value, and the label
// with its score range ("A · 720 and up", "B · 660–719", "C · below 660 or no score on file").
std::vector<forms::FormChoice> tier_choices(const RateSheet& sheet);

// {key, label, type, group, doc, requiredFor, requiredWhen, sensitive, kind, ...}: the field
// named by `credit_tier_key` offers `tiers`; "collateral" only what `setup`'s adapter takes.
json::Value describe_panel_field(const forms::FormField& field, const forms::FormSchema& schema,
                                 std::optional<std::string_view> credit_tier_key,
                                 const std::vector<forms::FormChoice>& tiers,
                                 const LosSetup* setup);
// {key, label, fields}.
json::Value describe_panel_group(const forms::FormGroup& group);

// The whole description {fields, groups, ratesPosted, sampleRates} of the lending form, from the
// rate sheet in force and the setup in force (a setup that cannot be loaded counts as none).
// Blocks on the context's host; fails only as the host's reads fail.
json::Value describe_lending_catalog(const chat::ChatContext& context, std::stop_token stop = {});

}  // namespace norva::loan_application
