// What the import-zone tools share: the quoting of names that come from folders and files, the
// account key that compares account numbers, the comparison of a folder's accounts with a list
// the user attached, and the reading of that list from a .csv or .xlsx file staged in the chat.
//
// Pure functions, except read_account_list_file, which reads the chat through its context and
// blocks on it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"

namespace norva::document_tools {

// Whether a column header (lower-cased by the caller) names an identifier column: its one word
// begins with one of `fragments` ("account", "acct"), or one of its words is "#", "no", "id",
// "num", "nbr" or "number" or ends in "#". Words are runs of "#", ASCII letters and digits and
// the alphabetic and numeric characters beyond ASCII; bytes are compared exactly.
bool is_identifier_header(std::string_view header, std::span<const std::string_view> fragments);

// The member `key` of a tool's input when it is a string, trimmed; none when it is missing, of
// another type or blank.
std::optional<std::string> string_arg(const json::Value& input, std::string_view key);

// A name as the model reads it: invisible characters removed, cut to 240 characters with "…",
// then written as a JSON string literal.
std::string quote_name(std::string_view text);

// The key an account number is compared by: the text trimmed, a tail of "." and zeros dropped;
// none for a number in scientific notation; the longest run of ASCII digits (the last of equal
// ones) when the text holds a letter, else all its ASCII digits; then without leading zeros;
// none when nothing is left.
std::optional<std::string> account_key(std::string_view value);

// A folder's accounts against the listed values, by account key.
struct ListedAccountMatch {
  std::vector<std::string> matched;       // accounts whose key is listed, in account order
  std::vector<std::string> listed_only;   // values whose key no account has, in list order
  std::vector<std::string> not_listed;    // accounts whose key is not listed
  std::vector<std::string> listed_twice;  // values whose key was listed before (each key once)
  uint64_t without_key = 0;               // non-blank values that have no key
};
ListedAccountMatch match_listed_accounts(const std::vector<std::string>& accounts,
                                         const std::vector<std::string>& values);

// The values of a list's account column, the staged file's name and the column's header.
struct AccountList {
  std::vector<std::string> values;
  std::string file_name;
  std::string column;
};

// The column that holds the account numbers: the header equal to `column` without regard to
// ASCII case, or, without one, the single account-like header (strict pass, then loose; in each
// the groups "account"/"acct", then "loan", then "member"). A text for the model when there is
// no such column or more than one.
std::variant<size_t, std::string> pick_account_column(const std::vector<std::string>& headers,
                                                      const std::optional<std::string>& column);

// The list in the chat's staged file `file_id` (its first sheet as CSV text): the values, or a
// text for the model (no such file, not a spreadsheet, no single account column). Host failures
// propagate.
std::variant<AccountList, std::string> read_account_list_file(
    const chat::ChatContext& context, std::string_view file_id,
    const std::optional<std::string>& column, std::stop_token stop = {});

}  // namespace norva::document_tools
