// What the CU*Answers member and account tools share: their credential requirement, the one road
// to the "cuanswers" connector with its failure texts, the member's account number argument, the
// two schema fragments, the member's display name and card, and the date of an answer field.
// The connector masks SSN, TIN and card numbers; the tools attach its answers unchanged and
// never log them.
//
// Threads: any; call_cuanswers blocks on the connector and watches the turn's stop token. The
// rest are pure. Nothing here fails: every failure is a result text.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::banking_tools {

// cuanswers_app_key (CUANSWERS_APP_KEY) and cuanswers_credit_union_id
// (CUANSWERS_CREDIT_UNION_ID), one set. The same object on every call.
const chat::ToolRequirement& cuanswers_credential_sets();

// The connector's answer, or the ready result text of its failure.
using CuAnswersOutcome = std::variant<json::Value, std::string>;

// Runs `operation` of "cuanswers" for the chat (the caller record of its session id).
CuAnswersOutcome call_cuanswers(const chat::ChatContext& context, std::string_view operation,
                                const json::Value& args, std::stop_token stop);

// The not-set-up notice when a missing setting stands anywhere in the chain; otherwise
// "Error: " and the failure with its causes.
std::string cuanswers_failure_text(const std::exception& error);

// The "account_base" argument (a trimmed text or a number's decimal text) when it is all ASCII
// digits; otherwise the refusal text.
struct AccountBase {
  std::optional<std::string> digits;
  std::string refusal;
};
AccountBase account_base_arg(const json::Value& arguments);

json::Value account_base_property();
json::Value account_id_property();

// The first non-blank of BusinessName, OrganizationName, FullName, Name; else FirstName,
// MiddleInitial and LastName joined by spaces; may be empty.
std::string member_display_name(const json::Value& member);

// The member card: the display name (or "Member"), "CU*Answers · {AccountBase}", the online
// banking row and one row per other scalar field in byte order of its name.
std::string render_member_card(const json::Value& member);

// The first 10 bytes of the field's text (whole when shorter, or when byte 11 does not begin a
// character); none when missing, blank or the "0001-" placeholder.
std::optional<std::string> answer_date(const json::Value& object, std::string_view field);

// The result `text` with one block of compact JSON: an object whose only member is `key`.
chat::ToolOutput attach_object(std::string text, std::string_view key, json::Value value);

// "s" unless `count` is 1.
std::string_view plural_s(size_t count);

}  // namespace norva::banking_tools
