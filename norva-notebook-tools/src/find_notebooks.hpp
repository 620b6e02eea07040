// `find_notebooks`: the search of the user's notebook library by name, creation and update
// dates, folder membership, processing status and trash. Every search that gets as far as the
// listings records its result as the chat's notebook selection (a "notebook-selection"
// artifact), even an empty one, which means that organising and group runs always work on the
// result of the most recent search.
//
// Date bounds are calendar days (compared in local time, with the workstation's UTC offset taken
// once per call) or instants. Input errors fail the call before anything is read; a failed save
// of the selection is said in the answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::notebook_tools {

// A bound of a date criterion: a calendar day, or an instant in UTC.
using DateCriterion =
    std::variant<std::chrono::year_month_day, std::chrono::sys_time<std::chrono::nanoseconds>>;

// Whether `time` (RFC 3339) lies within the inclusive bounds; a day bound compares the time's
// calendar date at `offset`, an instant bound the instant. No bound: true; with one, a time
// that does not read as RFC 3339 is outside.
bool in_date_range(std::string_view time, const std::optional<DateCriterion>& lower,
                   const std::optional<DateCriterion>& upper, std::chrono::seconds offset);

// Days print as YYYY-MM-DD. Instants print as RFC 3339 UTC ending in "+00:00", with fractional
// seconds (three, six or nine digits) only when there are any.
std::string criterion_text(const DateCriterion& criterion);

chat::ToolHandle make_find_notebooks(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
