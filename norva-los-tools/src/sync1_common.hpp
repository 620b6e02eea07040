// What the Sync1 application tools share: the one road to the Sync1 connector with its failure
// texts, the credential requirement of every Sync1 tool, the reader of the `application_id`
// argument, the masks applied to every Sync1 reply before a card, an artifact or the model sees
// it, the status badge of the Sync1 cards and the screening comments of a credit report.
//
// Threads: any; the calls block their own thread and watch the turn's stop token. Errors:
// call_sync1 and call_sync1_as turn every connector failure into an answer text; the rest
// cannot fail.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-json/src/value.hpp"

namespace norva::los_tools {

// The reply of a Sync1 operation, or the ready answer text of its failure.
using Sync1Outcome = std::variant<json::Value, std::string>;

// Runs the Sync1 operation for the chat (the caller record of its session id); `activity` names
// what the tool was doing ("file listing") for the missing-credentials text.
Sync1Outcome call_sync1(const chat::ChatContext& context, std::string_view operation,
                        const json::Value& args, std::string_view activity, std::stop_token stop);
// The same with the caller record given.
Sync1Outcome call_sync1_as(const chat::ChatContext& context,
                           const connectors::ConnectorContext& caller, std::string_view operation,
                           const json::Value& args, std::string_view activity,
                           std::stop_token stop);

// The answer text for a failure of `operation`: the unavailable text for missing credentials,
// the different-institution text for a refusal by Sync1, else "Sync1 {operation} failed: {chain}".
std::string sync1_failure_text(const std::exception& error, std::string_view operation,
                               std::string_view activity);

// Whether some connector error of the chain is a NotConfigured one whose message holds
// "credentials are not configured".
bool is_credentials_missing_error(const std::exception& error) noexcept;
// Whether some connector error of the chain is an Http one of status 403, or whose detail,
// lower-cased, holds "forbidden".
bool is_forbidden_error(const std::exception& error) noexcept;

// The requirement of every Sync1 tool: the one set sync1_username, sync1_password and
// sync1_base_url (with their environment variables). The same object on every call.
const chat::ToolRequirement& sync1_credential_sets();

// The "application_id" argument: an integer JSON number, or a decimal text (one optional sign,
// digits, nothing else), within the signed 64-bit range; none otherwise.
std::optional<int64_t> application_id_arg(const json::Value& arguments);

// Masks, at any depth, the values under "taxIdentifier" and "socialSecurityNumber" as
// "***-**-" and the last four digits ("***-**-****" with fewer than four); a number is masked by
// its decimal digits like a text; a blank text and other types stay.
void mask_tax_id(json::Value& value);
// The same walk for "accountNumber": four bullets and the last four digits (the bullets alone
// with fewer than four).
void mask_account_number(json::Value& value);

// The status badge: a tone chosen by the trimmed, lower-cased status; the status shown as given,
// escaped.
std::string status_chip(std::string_view status);
// The same badge with a card's own tones (background, text colour, the lower-case words it
// takes); neutral (#f4f4f5 on #52525b) for a word no tone lists.
struct ChipTone {
  const char* background;
  const char* color;
  std::initializer_list<std::string_view> words;
};
std::string status_chip_of(std::string_view status, std::span<const ChipTone> tones);

// Readers of Sync1 replies for the cards. `value_at` follows a JSON pointer of member names (or
// array positions), "" being the value itself; none when a step is missing. The others give a
// value only of their kind: a number that converts to a finite double; a whole number that fits
// a signed 64-bit integer (60.0 does not count); a text untouched; a trimmed text, none when
// blank; a boolean.
const json::Value* value_at(const json::Value& root, std::string_view pointer);
std::optional<double> number_at(const json::Value& root, std::string_view pointer);
std::optional<int64_t> integer_at(const json::Value& root, std::string_view pointer);
std::optional<std::string> text_at(const json::Value& root, std::string_view pointer);
std::optional<std::string> trimmed_text_at(const json::Value& root, std::string_view pointer);
std::optional<bool> bool_at(const json::Value& root, std::string_view pointer);
// The number with exactly `decimals` decimals and "%": 6.25 with 3 gives "6.250%".
std::string percent_text(double value, int decimals);
// "firstName" and "lastName" of a person object, each trimmed (a non-text as empty), joined by
// one space and trimmed again.
std::string person_name(const json::Value& person);

// The input schema of a tool that takes one `application_id` (required).
json::Value application_id_schema();

// The items joined with `separator` between them.
std::string join_texts(const std::vector<std::string>& items, std::string_view separator);

// The arguments of a read-only GraphQL call for one application: {"query": query, "variables":
// {"id": id}}.
json::Value application_query(std::string_view query, int64_t id);

// The first steps of a tool that reads one application: the `application_id` argument, the
// pinned set's gate, then the Sync1 `operation` with `args` ({"application_id": id} when none).
// The id and the reply, or the tool's whole answer: "Error: provide an application_id (from
// sync1_search_applications)." or the gate's text.
// `failure` words the answer to a failed call from its text and the id (none: the text itself).
struct ApplicationRead {
  int64_t id = 0;
  std::string id_text;
  json::Value reply;
};
using ReadFailure = std::string (*)(std::string text, int64_t id);
std::variant<ApplicationRead, std::string> read_application(
    const chat::ChatContext& context, const json::Value& arguments, std::string_view operation,
    std::string_view activity, std::stop_token stop, std::optional<json::Value> args = {},
    ReadFailure failure = nullptr);

// Copies of the comments whose "commentType" is the text "OFAC", "MLA" or "FRAUD", in order.
std::vector<json::Value> screening_comments(const json::Value::Array& comments);

}  // namespace norva::los_tools
