// The body of Sync1's application search ("/api/applications/search") from the call's
// arguments: `take` (non-negative integer, else 50), `skip`, `text`, `columns` (else the 19
// default columns, with the social security number's as a twentieth when `include_ssn` is true
// or an `ssn` is given), `sort` (else lastUpdatedTime descending), and `filter`: the argument
// unchanged when present at all, else an "and" group of the filters built from last_name,
// first_name, member_number, ssn (digits only), status (or state), since, application_id,
// application_ids and roles, in that order; none when none is built.
//
// push_case_variant_filter appends one filter, or an "or" group, for the distinct texts among
// the value, its full Unicode lower and upper case and its capitalised lower case, in byte
// order. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value.hpp"

namespace norva::connectors {

json::Value sync1_search(const json::Value& args);
void push_filter(json::Value::Array& filters, std::string_view field, std::string_view value,
                 std::string_view op);
void push_case_variant_filter(json::Value::Array& filters, std::string_view field,
                              std::string_view value, std::string_view op);
// A number's text as received, or a trimmed string that is not empty; none otherwise.
std::optional<std::string> text_arg(const json::Value& value);

}  // namespace norva::connectors
