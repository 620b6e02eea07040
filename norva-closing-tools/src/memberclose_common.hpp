// What every closing-service chat tool shares: running one operation of the "memberclose"
// connector for the chat turn (the answer, or one line of failure text ready for the model), the
// tools' credential requirement, the session of the configured credential, and the pieces that
// show orders (the record read from an order object, labels, dates, list rows and the card).
//
// Threads: any; the calls block their thread while the connector runs. Nothing is kept between
// calls: sign-ins are cached inside the connector only.
#pragma once

#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-closing-tools/src/order_record.hpp"
#include "norva-document-tools/src/upload_documents.hpp"
#include "norva-json/src/value.hpp"

namespace norva::closing_tools {

using MemberCloseFailure = document_tools::MembercloseFailure;
using MemberCloseAnswer = std::variant<json::Value, MemberCloseFailure>;

inline constexpr std::string_view kMemberCloseProvider = "memberclose";
inline constexpr std::string_view kNotSetUpText =
    "Error: MemberClose is not set up on this computer. Add the client ID, client secret and base "
    "URL in Settings \u2192 Connected systems.";

// The one credential set of every tool of the family: client id, client secret and base URL,
// each a Connected Systems key with its environment variable.
const chat::ToolRequirement& memberclose_requirement();

// The failure text of a connector error: the "not set up" text when a not-configured connector
// error stands anywhere in the chain, else "Error: " and the error's text with its causes.
std::string memberclose_failure_text(const std::exception& error);

// Runs `operation` of the "memberclose" connector for the chat's notebook, not read-only, and
// gives its answer or the failure text. Cancellation propagates.
MemberCloseAnswer call_memberclose(const chat::ChatContext& context, std::string_view operation,
                                   const json::Value& parameters, std::stop_token stop = {});

struct MemberCloseSession {
  bool sandbox = false;
  std::vector<std::string> abilities;
  bool operator==(const MemberCloseSession&) const = default;
};

// The session of a "session_info" answer: `sandbox` only for the boolean true; the string
// elements of an `abilities` array, in order.
MemberCloseSession read_memberclose_session(const json::Value& answer);
// Reads the session ({"fresh": fresh}); the failure text when the read fails.
std::variant<MemberCloseSession, MemberCloseFailure> memberclose_session(
    const chat::ChatContext& context, bool fresh, std::stop_token stop = {});

// ---- the writes: each runs only from the confirm path of the preview-and-confirm gate

// The note of a preview that cancelled the chat's earlier unsent MemberClose write.
inline constexpr std::string_view kPreviewCancelledNote =
    "An earlier preview that was not sent is cancelled; only this one can be sent.";

// Whether a write call is the confirm call: only for `confirm` the boolean true.
bool is_confirm_call(const json::Value& arguments);

// The ability check of a write's preview: the first session read when the credential may
// (an empty abilities list passes, and so does a failed second, fresh read), else the whole
// answer: the first read's failure text, or the refusal naming `action_words` and `ability`.
std::variant<MemberCloseSession, std::string> check_memberclose_ability(
    const chat::ChatContext& context, std::string_view ability, std::string_view action_words,
    std::stop_token stop = {});

// Parks the write of `operation` under the chat's "memberclose" scope, replacing any other;
// none when parked, else the whole answer (the gate's refusal, or the failure to save it).
std::optional<std::string> stash_memberclose_write(chat::PreviewGate& gate,
                                                   const chat::ChatContext& context,
                                                   std::string_view operation,
                                                   json::Value parameters,
                                                   std::stop_token stop = {});

// Whether a failure says the write may or may not have gone through.
bool outcome_unknown(const MemberCloseFailure& failure);

// The value at the path of nested object members, or null when a step is missing.
const json::Value* find_path(const json::Value& value,
                             std::initializer_list<std::string_view> path);
// The text of a member as the tools read it (chat::arg_text), or the empty text.
std::string member_text(const json::Value& object, std::string_view key);

// The record of an order object; `sandbox` when the credential is a sandbox one. Counts absent,
// lists empty.
OrderRecord read_order_fields(const json::Value& order, bool sandbox);

// The display label of a status: the fixed labels of the known statuses, else readable_label.
std::string order_status_label(std::string_view status);
// "-" and "_" made spaces, trimmed, the first character upper-cased (full mapping).
std::string readable_label(std::string_view text);
// "Mar 5, 2025" of an RFC 3339 time in its own offset; else its first 10 characters.
std::string order_date_text(std::string_view time);

// One card row per order object: "#{id} · {product}", the status label, address and the date of
// the last change.
std::vector<chat::RecordCardRow> order_list_rows(const json::Value::Array& orders);
// The order card.
chat::ChatWidget render_order_card(const OrderRecord& order);
// Saves the record as the chat's "memberclose-order" artifact (refs `orderId` and `status`) and
// gives its id; a failed save is passed over (no id): the order is still shown, only the stored
// copy is missing.
std::optional<std::string> save_order_record(const chat::ChatContext& context,
                                             const OrderRecord& record, std::stop_token stop = {});

// The order number of an argument: its text without leading "#", when only ASCII digits remain.
std::optional<std::string> order_number_arg(const json::Value& input, std::string_view key);

// The note the read tools add for the model after the data.
std::string_view memberclose_reply_note();

// Sorts stably by the instant of the time each item gives, newest first; a time that does not
// read as RFC 3339 comes after every one that does, ordered by its text (greatest first), and
// items without a time come last.
template <class T, class TimeOf>
void sort_newest_first(std::vector<T>& items, TimeOf time_of);

}  // namespace norva::closing_tools

#include "norva-closing-tools/src/newest_first.hpp"
