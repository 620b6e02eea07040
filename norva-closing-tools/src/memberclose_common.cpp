/*
 * Carries calls to the closing service and turns its JSON into the records, labels and card rows
 * that the tools show. call_memberclose gives back either JSON or a failure holding text for the
 * user, while cancellation still travels as an exception. Reading an order is tolerant: absent
 * members become empty text or unset optionals, and the card code picks words for them or leaves
 * them out. The session answer supplies the sandbox flag and the abilities that
 * check_memberclose_ability consults before a tool acts.
 */
#include "norva-closing-tools/src/memberclose_common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "norva-chat/src/tools/common.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

// The pointer form of dynamic_cast gives null for other exception types instead of throwing, so
// this works as a test on any link of an error chain.
bool is_not_configured(const std::exception& e) {
  const auto* error = dynamic_cast<const connectors::ConnectorError*>(&e);
  return error != nullptr && error->kind() == connectors::ConnectorErrorKind::NotConfigured;
}

std::optional<std::string> optional_text(const Value& object, std::string_view key) {
  return chat::arg_text(object, key);
}

}  // namespace

// Built on the first call, which the language makes thread-safe for a function's static.
// NoDestructor keeps it from being destroyed at exit, so the returned reference stays valid
// throughout.
const chat::ToolRequirement& memberclose_requirement() {
  static const NoDestructor<chat::ToolRequirement> requirement(chat::CredentialsRequirement{{{
      chat::CredentialKey{"memberclose_client_id", "MEMBERCLOSE_CLIENT_ID"},
      chat::CredentialKey{"memberclose_client_secret", "MEMBERCLOSE_CLIENT_SECRET"},
      chat::CredentialKey{"memberclose_base_url", "MEMBERCLOSE_BASE_URL"},
  }}});
  return *requirement;
}

// Looks through the whole chain, so a not-configured error wrapped inside another still gives the
// set-up text instead of a technical one.
std::string memberclose_failure_text(const std::exception& error) {
  if (any_in_chain(error, is_not_configured)) return std::string(kNotSetUpText);
  return "Error: " + chain_text(error);
}

MemberCloseAnswer call_memberclose(const chat::ChatContext& context, std::string_view operation,
                                   const json::Value& parameters, std::stop_token stop) {
  // Built outside the try, so an exception from here reaches the caller as it is and does not
  // become a MemberCloseFailure.
  const connectors::ConnectorContext caller =
      connectors::chat_connector_caller(context.session_id());
  try {
    return connectors::call_connector(context.service<connectors::ConnectorHost>(), caller,
                                      kMemberCloseProvider, operation, parameters, std::move(stop));
  } catch (const inference::InferenceCancelled&) {
    throw;  // a stopped turn is no MemberClose failure
  } catch (const std::exception& e) {
    // The error is reduced to words at this point. Later code has only this text to go on, which
    // is why outcome_unknown searches it.
    return MemberCloseFailure{memberclose_failure_text(e)};
  }
}

// Never fails: a missing or non-boolean sandbox reads as false, and abilities that are not text
// are skipped. With no usable "abilities" array the list stays empty, which
// check_memberclose_ability takes as no restriction.
MemberCloseSession read_memberclose_session(const json::Value& answer) {
  MemberCloseSession session;
  if (const Value* sandbox = answer.find("sandbox")) {
    session.sandbox = sandbox->as_bool().value_or(false);
  }
  if (const Value* abilities = answer.find("abilities"); abilities && abilities->is_array()) {
    for (const Value& ability : *abilities->as_array()) {
      if (const json::String* text = ability.as_string()) session.abilities.push_back(text->str());
    }
  }
  return session;
}

std::variant<MemberCloseSession, MemberCloseFailure> memberclose_session(
    const chat::ChatContext& context, bool fresh, std::stop_token stop) {
  Value parameters = Value::object();
  parameters["fresh"] = fresh;
  MemberCloseAnswer answer = call_memberclose(context, "session_info", parameters, std::move(stop));
  if (auto* failure = std::get_if<MemberCloseFailure>(&answer)) return std::move(*failure);
  return read_memberclose_session(std::get<Value>(answer));
}

// Stops at the first missing key. An empty path returns the value itself, and the result points
// into `value`, so it must not outlive it.
const json::Value* find_path(const json::Value& value,
                             std::initializer_list<std::string_view> path) {
  const Value* at = &value;
  for (std::string_view key : path) {
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Makes an absent member look the same as an empty one. Where the difference matters, as for the
// optional fields of OrderRecord, use optional_text.
std::string member_text(const json::Value& object, std::string_view key) {
  return chat::arg_text(object, key).value_or("");
}

OrderRecord read_order_fields(const json::Value& order, bool sandbox) {
  OrderRecord record;
  const Value* loan = find_path(order, {"properties", "loan", "id"});
  // The number is consulted only when the loan has no id member at all; an id of an unexpected
  // kind leaves the loan unset.
  if (loan == nullptr) loan = find_path(order, {"properties", "loan", "number"});
  if (loan != nullptr) {
    if (const json::String* text = loan->as_string()) {
      record.loan = text->str();
    } else if (loan->is_number()) {
      record.loan = loan->number_text();
    }
  }
  record.id = member_text(order, "id");
  record.reference = optional_text(order, "system_id");
  record.product = optional_text(order, "product");
  record.address = optional_text(order, "address");
  record.created_at = optional_text(order, "created_at");
  record.updated_at = optional_text(order, "updated_at");
  record.delivered_at = optional_text(order, "delivered_at");
  record.status = member_text(order, "status");
  const Value* own = order.find("sandbox");
  // Either source is enough: the session's flag passed in, or a JSON true on the order itself.
  record.sandbox = sandbox || (own != nullptr && own->as_bool() == true);
  return record;
}

std::string order_status_label(std::string_view status) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLabels = {{
      {"draft", "Draft"},
      {"pending", "Pending"},
      {"processing", "Processing"},
      {"awaiting_documents", "Awaiting documents"},
      {"complete", "Complete"},
      {"disputed", "Disputed"},
      {"cancelled", "Cancelled"},
      {"error", "Error"},
  }};
  for (const auto& [code, label] : kLabels) {
    if (code == status) return std::string(label);
  }
  // A status outside the table is still shown in readable form: "on_hold" becomes "On hold". An
  // empty status gives an empty label.
  return readable_label(status);
}

// Only the first character is raised and the rest keeps its case, so "title-REPORT" becomes "Title
// REPORT".
std::string readable_label(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '-' || c == '_') c = ' ';
  }
  // A view into `spaced`, which therefore has to stay unchanged until the return.
  const std::string_view trimmed = json::trim_unicode(spaced);
  if (trimmed.empty()) return {};
  size_t pos = 0;
  // Moves `pos` past one whole code point, so a first letter of several bytes is raised as a unit
  // and not split.
  json::next_code_point(trimmed, pos);
  return platform::unicode_upper(trimmed.substr(0, pos)) + std::string(trimmed.substr(pos));
}

std::string order_date_text(std::string_view time) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A successful parse vouches for the fixed YYYY-MM-DD layout, so the substr positions hold,
  // std::stoi finds digits and the month is 1 to 12. Month "04" gives index 3, "Apr", and day "09"
  // prints as 9.
  if (chat::parse_rfc3339(time)) {
    // The date part of an RFC 3339 time is the calendar date in its own offset.
    const int year = std::stoi(std::string(time.substr(0, 4)));
    const int month = std::stoi(std::string(time.substr(5, 2)));
    const int day = std::stoi(std::string(time.substr(8, 2)));
    return fmt::format("{} {}, {}", kMonths[static_cast<size_t>(month - 1)], day, year);
  }
  // Text that does not parse is cut to ten characters, the length of a YYYY-MM-DD date, and shown
  // as it stands.
  return std::string(json::first_chars(time, 10));
}

std::vector<chat::RecordCardRow> order_list_rows(const json::Value::Array& orders) {
  std::vector<chat::RecordCardRow> rows;
  rows.reserve(orders.size());
  for (const Value& order : orders) {
    chat::RecordCardRow row;
    row.label = fmt::format("#{} \u00b7 {}", member_text(order, "id"),
                            readable_label(member_text(order, "product")));
    row.value = order_status_label(member_text(order, "status"));
    std::string detail;
    if (auto address = optional_text(order, "address")) detail = *address;
    if (auto updated = optional_text(order, "updated_at")) {
      // The separator is added only after an address, so a row with just a change date does not
      // begin with a dot.
      if (!detail.empty()) detail += " \u00b7 ";
      detail += "changed " + order_date_text(*updated);
    }
    row.detail = std::move(detail);
    rows.push_back(std::move(row));
  }
  return rows;
}

chat::ChatWidget render_order_card(const OrderRecord& order) {
  chat::RecordCardSpec spec;
  // Each optional member has its own fallback: a general title without a product, a shorter
  // subtitle without an address, and no field at all without a reference, loan or creation date.
  spec.title = order.product ? readable_label(*order.product) : "MemberClose order";
  spec.subtitle = order.address ? fmt::format("Order #{} \u00b7 {}", order.id, *order.address)
                                : fmt::format("Order #{}", order.id);
  chat::RecordCardFigure figure{"Status", order_status_label(order.status), std::nullopt};
  if (order.updated_at) figure.note = "Updated " + order_date_text(*order.updated_at);
  spec.figure = std::move(figure);
  if (order.reference) spec.fields.emplace_back("Your reference", *order.reference);
  if (order.loan) spec.fields.emplace_back("Loan", *order.loan);
  if (order.created_at) spec.fields.emplace_back("Placed", order_date_text(*order.created_at));
  // Shown even without a delivery date, since "Not yet" tells the user something that a missing
  // field would not.
  spec.fields.emplace_back("Delivered",
                           order.delivered_at ? order_date_text(*order.delivered_at) : "Not yet");
  // An unset count means the list was not read, which must not look like zero entries.
  auto count = [](const std::optional<uint64_t>& n) {
    return n ? std::to_string(*n) : std::string("Not available");
  };
  spec.fields.emplace_back("Messages", count(order.messages));
  spec.fields.emplace_back("Documents", count(order.documents));
  std::string footnote = order.sandbox
                             ? "Sandbox order: for testing only. MemberClose never fulfils it."
                             : "From MemberClose. Ask for the order again for its latest state.";
  if (!order.unavailable.empty()) {
    std::string names;
    // Names at most four lists, as many as the get-order tool reads.
    for (size_t i = 0; i < order.unavailable.size() && i < 4; ++i) {
      if (i > 0) names += ", ";
      names += order.unavailable[i];
    }
    footnote += fmt::format(
        " This connection could not read its {}, so the activity may be incomplete.", names);
  }
  spec.footnote = std::move(footnote);
  chat::RecordCardList list{"Latest activity", {}};
  // Rows keep the order they have in the record; sorting and trimming are up to whoever fills it.
  // A row without a time gets an empty value.
  for (const ActivityRow& row : order.activity) {
    list.rows.push_back(
        chat::RecordCardRow{row.title, row.at ? order_date_text(*row.at) : "", row.detail});
  }
  spec.list = std::move(list);
  return chat::record_card_widget(spec);
}

// Gives the digits as text, so leading zeros survive and a long number cannot overflow. "#1234"
// and "##1234" both give "1234"; "#" alone, empty text and "12a" give none.
std::optional<std::string> order_number_arg(const json::Value& input, std::string_view key) {
  std::optional<std::string> text = chat::arg_text(input, key);
  if (!text) return std::nullopt;
  const size_t start = text->find_first_not_of('#');
  if (start == std::string::npos) return std::nullopt;
  std::string digits = text->substr(start);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return digits;
}

std::string_view memberclose_reply_note() {
  return "These details come from MemberClose as of now. Show the user what matters; do not invent "
         "orders, statuses or dates, and ask again before trusting old ones.";
}

// Saving is an extra, so a HostError gives an empty result and the caller can still reply. Other
// exceptions are not caught here and pass through to the caller.
std::optional<std::string> save_order_record(const chat::ChatContext& context,
                                             const OrderRecord& record, std::stop_token stop) {
  try {
    const std::string content = json::to_string(order_record_json(record));
    return context.save_artifact(
        chat::NewArtifact{"memberclose-order",
                          "application/json",
                          chat::Bytes(content.begin(), content.end()),
                          {{"orderId", record.id}, {"status", record.status}}},
        stop);
  } catch (const chat::HostError&) {
    return std::nullopt;
  }
}

// Only a JSON true confirms. A missing member, the text "true" or the number 1 does not.
bool is_confirm_call(const json::Value& arguments) {
  const json::Value* confirm = arguments.find("confirm");
  return confirm != nullptr && confirm->as_bool() == true;
}

// Gives the session when the action may go ahead, or a text for the user when it may not. An
// ability missing from the first answer is asked for again with `fresh` set before the call
// refuses, so the refusal does not rest on the first answer alone.
std::variant<MemberCloseSession, std::string> check_memberclose_ability(
    const chat::ChatContext& context, std::string_view ability, std::string_view action_words,
    std::stop_token stop) {
  auto first = memberclose_session(context, false, stop);
  if (auto* failure = std::get_if<MemberCloseFailure>(&first)) return std::move(failure->text);
  auto holds = [&](const MemberCloseSession& session) {
    // An empty list counts as holding the ability, because a session that names no abilities gives
    // nothing to check against.
    return session.abilities.empty() ||
           std::find(session.abilities.begin(), session.abilities.end(), ability) !=
               session.abilities.end();
  };
  MemberCloseSession& session = std::get<MemberCloseSession>(first);
  if (holds(session)) return std::move(session);
  auto fresh = memberclose_session(context, true, stop);
  // Refusing takes a second answer that was read and still lacks the ability. A failed second read
  // is not reported as a missing permission.
  if (auto* read = std::get_if<MemberCloseSession>(&fresh); read && !holds(*read)) {
    // `action_words` follows "cannot", so callers pass a bare verb phrase such as "cancel orders".
    return fmt::format(
        "This MemberClose credential cannot {} (it lacks the \"{}\" permission). Ask your "
        "MemberClose contact to add it.",
        action_words, ability);
  }
  return std::move(session);
}

// An empty result means success here; a text is the reason the write was not stashed, ready to
// show to the user.
std::optional<std::string> stash_memberclose_write(chat::PreviewGate& gate,
                                                   const chat::ChatContext& context,
                                                   std::string_view operation,
                                                   json::Value parameters, std::stop_token stop) {
  try {
    auto stashed = gate.stash(context, kMemberCloseProvider, operation, std::move(parameters),
                              chat::StashMode::Replace, stop);
    // A refusal is an ordinary return value of the gate, not an exception, so it needs its own
    // check and wording.
    if (auto* refusal = std::get_if<chat::PreviewRefusal>(&stashed)) {
      return chat::closing_service_refusal(*refusal);
    }
    return std::nullopt;
  } catch (const inference::InferenceCancelled&) {
    // As in call_memberclose, a stopped turn passes through and is not reported as a failed
    // preview.
    throw;
  } catch (const std::exception& e) {
    return "Error: the preview could not be saved, so nothing can be sent: " + chain_text(e);
  }
}

// Relies on the marker surviving inside the text that memberclose_failure_text builds. The search
// covers the whole text, so the "Error: " prefix and any outer messages do not get in the way.
bool outcome_unknown(const MemberCloseFailure& failure) {
  return failure.text.find(document_tools::kOutcomeUnknownMarker) != std::string::npos;
}

}  // namespace norva::closing_tools
