// A request gathered over several `loan_mod_submit` calls: the values carried from earlier calls
// merged with this call's, kept only where their fields apply, checked across fields and against
// the loan and the book, with what is still missing; and the "Not ready to preview" reply, with
// the step's form drawn again where it can be.
//
// Pure but for the review's form counter; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value.hpp"

namespace norva::banking_tools {

using KeyedMessages = std::vector<std::pair<std::string, std::string>>;

struct MergedRequest {
  KeyedMessages problems;
  KeyedMessages missing;
  std::vector<std::string> left_out;  // labels of this call's values whose fields do not apply
  FieldValues values;
  bool ready() const noexcept { return problems.empty() && missing.empty(); }
};

// Appends the problem unless the key has one already.
void add_problem(KeyedMessages& problems, std::string_view key, std::string message);

// True when both texts read as numbers and the numbers are equal.
bool same_number(std::string_view a, std::string_view b);

// The merged request, or the refusal of the kind's request form. `today` is the local date.
std::variant<MergedRequest, std::string> merge_request_values(
    const LoanBook& book, const Loan& loan, std::string_view kind, const FieldValues& carried,
    const FieldValues& given, std::chrono::year_month_day today);

// The local calendar date of the host's clock.
std::chrono::year_month_day local_today(platform::Env& env);

// The reply to a request that is not ready: its problems, what is missing and the call's notes,
// with the step's review form drawn again for a form submission in a typed turn.
chat::ToolOutput check_modification_ready(const chat::ChatContext& context,
                                          const json::Value& arguments, const Loan& loan,
                                          std::string_view kind, const MergedRequest& merged,
                                          const FieldValues& given,
                                          const std::vector<std::string>& notes);

// Whether a `form` argument is a form token: a text of 1 to 40 characters "a" to "z" and "0" to
// "9" once trimmed.
bool is_form_token(const json::Value* form);

}  // namespace norva::banking_tools
