/*
 * Turns calls to the "cuanswers" connector, and the values they return, into pieces the chat tools
 * can use directly. A tool first gets its account number through account_base_arg, then passes the
 * arguments to call_cuanswers, which gives back either the JSON answer or a finished failure
 * sentence. The remaining functions shape an answer for display: a name, an HTML card, a shortened
 * date, or a text with a JSON block attached. Apart from the credential requirement, which is
 * built once, nothing is kept between calls.
 */
#include "norva-banking-tools/src/cuanswers_common.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/tools/common.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::banking_tools {

namespace {

constexpr std::string_view kNotSetUp =
    "CU*Answers is not set up: add the app key (cuanswers_app_key) and the credit union id "
    "(cuanswers_credit_union_id) in Connected systems.";
constexpr std::string_view kAccountBaseRefusal =
    "Error: give the member's account number (digits only).";

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "AccountBase" -> "Account base", "SSN" stays, "Email2Type" -> "Email2 type".
std::string field_label(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A space goes in only where a capital follows a lower-case letter or a digit, so a run of
    // capitals is never split: "TINNumber" comes out unchanged.
    if (i > 0 && c >= 'A' && c <= 'Z' && is_lower_or_digit(name[i - 1])) {
      out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

const chat::ToolRequirement& cuanswers_credential_sets() {
  // Built on the first call and never destroyed, so the returned reference stays valid for tools
  // that hold on to it, even during shutdown.
  static const NoDestructor<chat::ToolRequirement> kSets(chat::CredentialsRequirement{{
      {{"cuanswers_app_key", "CUANSWERS_APP_KEY"},
       {"cuanswers_credit_union_id", "CUANSWERS_CREDIT_UNION_ID"}},
  }});
  return *kSets;
}

std::string cuanswers_failure_text(const std::exception& error) {
  // The whole cause chain is searched, because the connector's NotConfigured error may be wrapped
  // in another exception by the time it arrives here.
  const bool not_configured = any_in_chain(error, [](const std::exception& link) {
    const auto* connector = dynamic_cast<const connectors::ConnectorError*>(&link);
    return connector != nullptr &&
           connector->kind() == connectors::ConnectorErrorKind::NotConfigured;
  });
  if (not_configured) return std::string(kNotSetUp);
  return "Error: " + chain_text(error);
}

CuAnswersOutcome call_cuanswers(const chat::ChatContext& context, std::string_view operation,
                                const json::Value& args, std::stop_token stop) {
  try {
    return connectors::call_connector(context.service<connectors::ConnectorHost>(),
                                      connectors::chat_connector_caller(context.session_id()),
                                      "cuanswers", operation, args, stop);
  } catch (const std::exception& e) {
    // A failure after a stop request is rethrown, so a cancelled turn ends as an exception and not
    // as an error text that looks like a tool result. Callers must let it pass.
    if (stop.stop_requested()) throw;
    return cuanswers_failure_text(e);
  }
}

AccountBase account_base_arg(const json::Value& arguments) {
  // The object check comes first, so arguments of another JSON type end in the refusal below, just
  // like a missing field.
  const json::Value* value = arguments.is_object() ? arguments.find("account_base") : nullptr;
  std::string text;
  if (value != nullptr && value->is_string()) {
    text = std::string(json::trim_unicode(value->as_string()->view()));
  } else if (value != nullptr && value->is_number()) {
    text = value->number_text().value_or("");
  }
  // The check is on the text and not on a numeric value, so leading zeros survive: " 00123 " gives
  // "00123". A sign, a decimal point, an exponent or inner spaces lead to the refusal, as does an
  // empty text.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return AccountBase{std::nullopt, std::string(kAccountBaseRefusal)};
  }
  return AccountBase{std::move(text), {}};
}

json::Value account_base_property() {
  json::Value p = json::Value::object();
  p["type"] = json::Value("string");
  p["description"] = json::Value("The member's account number (AccountBase), digits only.");
  return p;
}

json::Value account_id_property() {
  json::Value p = json::Value::object();
  p["type"] = json::Value("string");
  p["description"] = json::Value(
      "The account's AccountId, as cuanswers_list_accounts gives it for each of the member's "
      "accounts.");
  return p;
}

std::string member_display_name(const json::Value& member) {
  // A complete name wins over the name parts, and the order of this list decides which one is used
  // when several are filled.
  for (const std::string_view field : {"BusinessName", "OrganizationName", "FullName", "Name"}) {
    if (std::optional<std::string> name = chat::arg_text(member, field)) return *name;
  }
  std::string out;
  for (const std::string_view field : {"FirstName", "MiddleInitial", "LastName"}) {
    if (std::optional<std::string> part = chat::arg_text(member, field)) {
      if (!out.empty()) out += ' ';
      out += *part;
    }
  }
  return out;
}

std::string render_member_card(const json::Value& member) {
  std::string title = member_display_name(member);
  if (title.empty()) title = "Member";
  const std::string subtitle =
      fmt::format("CU*Answers \u00b7 {}", chat::arg_text(member, "AccountBase").value_or(""));
  std::vector<std::string> rows;
  // The enrolment row comes first on the card. The loop below skips this field by name, so a value
  // that is not a boolean gives no row at all.
  if (const json::Value* enrolled = member.find("online_banking_enrolled");
      enrolled != nullptr && enrolled->is_bool()) {
    rows.push_back(
        chat::card_row("Online banking", *enrolled->as_bool() ? "Enrolled" : "Not enrolled"));
  }
  if (const json::Value::Object* fields = member.as_object()) {
    for (const auto& [name, value] : *fields) {
      // The three name parts normally stand in the title already, and the enrolment flag has its
      // own row above.
      if (name == "FirstName" || name == "MiddleInitial" || name == "LastName" ||
          name == "online_banking_enrolled") {
        continue;
      }
      std::string shown;
      if (const json::String* s = value.as_string()) {
        shown = std::string(json::trim_unicode(s->view()));
        if (shown.empty()) continue;
      } else if (value.is_number()) {
        shown = value.number_text().value_or("");
      } else if (value.is_bool()) {
        shown = *value.as_bool() ? "Yes" : "No";
      } else {
        // Null, arrays and nested objects have no one-line form and are left off the card.
        continue;
      }
      rows.push_back(chat::card_row(field_label(name), shown));
    }
  }
  return chat::card_page(title, subtitle, chat::card_section("Member", rows));
}

std::optional<std::string> answer_date(const json::Value& object, std::string_view field) {
  const std::optional<std::string> text = chat::arg_text(object, field);
  if (!text) return std::nullopt;
  std::string taken = *text;
  // The mask test spots a UTF-8 continuation byte, so the cut never splits a character.
  // "2024-05-01T00:00:00" becomes "2024-05-01"; if byte 11 continues a character, the text is kept
  // whole.
  if (taken.size() > 10 && (static_cast<unsigned char>(taken[10]) & 0xC0) != 0x80) {
    taken.resize(10);
  }
  // Year 1 stands for "no date": "0001-01-01T00:00:00" is cut to "0001-01-01" and then reported as
  // missing.
  if (taken.size() >= 5 && taken.starts_with("0001-")) return std::nullopt;
  return taken;
}

chat::ToolOutput attach_object(std::string text, std::string_view key, json::Value value) {
  json::Value attached = json::Value::object();
  attached[key] = std::move(value);
  return chat::ToolOutput::with_blocks(std::move(text),
                                       {inference::TextBlock{json::to_string(attached)}});
}

std::string_view plural_s(size_t count) { return count == 1 ? "" : "s"; }

}  // namespace norva::banking_tools
