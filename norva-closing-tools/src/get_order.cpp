// memberclose_get_order: one order by number or reference, with its messages, documents,
// disputes and signings, kept as a "memberclose-order" artifact and shown as the order card.
#include <fmt/format.h>

#include <array>

#include "norva-chat/src/tools/common.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

// Limits only the card's activity; the JSON text in the reply carries the lists in full.
constexpr size_t kActivityRows = 10;
constexpr size_t kMessageChars = 120;

constexpr std::string_view kDescription =
    "Shows one MemberClose closing order with its messages, documents, disputes and signings. "
    "Give the MemberClose order number or the user's own reference number.";
constexpr std::string_view kShowcaseDescription =
    "See where a closing order stands and its latest steps.";

// The binding must name the tool as definition() does, and the field key "order" must match the
// property in kSchema and the argument that call() reads.
constexpr std::string_view kForm = R"({
  "$schema": "../../norva-forms/form-schema.schema.json",
  "format": 1,
  "key": "memberclose-order-status",
  "version": 1,
  "label": "Closing order status",
  "icon": "search",
  "placements": ["quick-tool"],
  "binding": {"tool": "memberclose_get_order"},
  "fields": [
    {"key": "order", "label": "Order # or your reference", "type": "text", "required": true}
  ]
})";

constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,
"properties":{"order":{"type":"string","description":"The MemberClose order number (digits, a leading # allowed) or the user's own reference number of the order."}},
"required":["order"]})";

// An empty optional never equals a literal, so a missing direction and an unknown one both get the
// last answer.
std::string who(const Value& entry) {
  const std::optional<std::string> direction = chat::arg_text(entry, "direction");
  if (direction == "incoming") return "sent from Norva";
  if (direction == "outgoing") return "from MemberClose";
  return "on the order";
}

// Separators go only between parts that are present: "a", none, "c" joined with ", " gives "a, c".
std::string joined_present(std::initializer_list<std::optional<std::string>> parts,
                           std::string_view separator) {
  std::string out;
  for (const std::optional<std::string>& part : parts) {
    if (!part) continue;
    if (!out.empty()) out += separator;
    out += *part;
  }
  return out;
}

// Only text at the end of the path counts; a number or object there gives none, as does a missing
// step.
std::optional<std::string> string_at(const Value& entry,
                                     std::initializer_list<std::string_view> path) {
  const Value* value = find_path(entry, path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string()->str();
}

ActivityRow message_row(const Value& message) {
  const Value* urgent = message.find("urgent");
  // Comparing the optional with true means that only a JSON true marks a message as urgent; an
  // absent or non-boolean member does not.
  const bool is_urgent = urgent != nullptr && urgent->as_bool() == true;
  // The limit applies to the content alone. The subject is put in front afterwards, so a row can
  // be longer than kMessageChars.
  std::string content(json::first_chars(member_text(message, "content"), kMessageChars));
  if (auto subject = chat::arg_text(message, "subject")) content = *subject + ": " + content;
  return {fmt::format("{}Message {}", is_urgent ? "Urgent \u00b7 " : "", who(message)),
          std::move(content), chat::arg_text(message, "created_at")};
}

ActivityRow document_row(const Value& document) {
  std::optional<std::string> type = chat::arg_text(document, "document_type");
  // Turns a code into words, for example "title_report" into "Title report".
  if (type) type = readable_label(*type);
  return {"Document " + who(document),
          joined_present({chat::arg_text(document, "filename"), type}, " \u00b7 "),
          chat::arg_text(document, "created_at")};
}

ActivityRow dispute_row(const Value& dispute) {
  return {"Dispute \u00b7 " + order_status_label(member_text(dispute, "status")),
          string_at(dispute, {"properties", "reason"}), chat::arg_text(dispute, "created_at")};
}

ActivityRow signing_row(const Value& signing) {
  std::optional<std::string> when;
  const std::string both = joined_present(
      {string_at(signing, {"properties", "date"}), string_at(signing, {"properties", "time"})},
      " ");
  // Left unset when neither date nor time is given, because an empty text would still count as
  // present and put a separator before the address.
  if (!both.empty()) when = both;
  // Signings are placed by their latest change when it is known, whereas the other kinds of row
  // use their creation time.
  std::optional<std::string> at = chat::arg_text(signing, "updated_at");
  if (!at) at = chat::arg_text(signing, "created_at");
  return {"Signing \u00b7 " + order_status_label(member_text(signing, "status")),
          joined_present({when, chat::arg_text(signing, "address")}, " \u00b7 "), std::move(at)};
}

// call() works in stages: find the order, read the session and the four lists, build the record,
// save it, then reply. A service failure while finding the order ends the call with its text.
// After that, a failed session or list read costs only detail, and the card is still shown.
class GetOrder final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return memberclose_requirement(); }
  std::vector<std::string> forms() const override { return {std::string(kForm)}; }
  chat::ToolDefinition definition() const override {
    return {"memberclose_get_order", std::string(kDescription), json::parse(kSchema)};
  }
  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"list-checks", "teal", "Check a closing order",
                              std::string(kShowcaseDescription),
                              "What are my latest MemberClose orders?"};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> text = chat::arg_text(arguments, "order");
    if (!text) {
      return chat::ToolOutput::plain("Error: give an order number or your reference number.");
    }
    std::optional<Value> order;
    // Only text made of digits, after any leading "#", is tried as an order number; "LN-77" goes
    // straight to the reference lookup. A failure here returns at once and does not fall back to
    // the reference.
    if (const std::optional<std::string> number = order_number_arg(arguments, "order")) {
      Value parameters = Value::object();
      parameters["order_id"] = *number;
      MemberCloseAnswer answer = call_memberclose(context, "get_order", parameters, stop);
      if (auto* failure = std::get_if<MemberCloseFailure>(&answer)) {
        return chat::ToolOutput::plain(std::move(failure->text));
      }
      // A null answer means no order has that number. `order` then stays empty and the same text
      // is tried as a reference.
      if (!std::get<Value>(answer).is_null()) order = std::move(std::get<Value>(answer));
    }
    if (!order) {
      Value parameters = Value::object();
      // Sends the argument as chat::arg_text gave it, with any leading "#" still on, since a
      // reference need not be a number.
      parameters["system_id"] = *text;
      parameters["limit"] = 1;
      MemberCloseAnswer answer = call_memberclose(context, "list_orders", parameters, stop);
      if (auto* failure = std::get_if<MemberCloseFailure>(&answer)) {
        return chat::ToolOutput::plain(std::move(failure->text));
      }
      const Value* data = std::get<Value>(answer).find("data");
      // This operation wraps its rows in a "data" member, unlike the per-order lists below, which
      // are read as bare arrays.
      if (data != nullptr && data->is_array() && !data->as_array()->empty()) {
        order = (*data->as_array())[0];
      }
    }
    if (!order) {
      return chat::ToolOutput::plain(fmt::format(
          "No MemberClose order matches {} for this credential, by order number or reference.",
          *text));
    }
    // Taken from the order found, not from the argument, which may have been a reference. The list
    // calls below need this id.
    const std::string id = member_text(*order, "id");

    // A failed session read is ignored and leaves this false; read_order_fields still marks the
    // order as sandbox if the order says so itself.
    bool sandbox = false;
    if (auto session = memberclose_session(context, false, stop);
        auto* read = std::get_if<MemberCloseSession>(&session)) {
      sandbox = read->sandbox;
    }

    // Each pair is the operation and the word used when it cannot be read. The positions matter:
    // `lists` and `read` share this index, and the code below takes 0 to 3 as messages, documents,
    // disputes and signings.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLists = {{
        {"list_messages", "messages"},
        {"list_documents", "documents"},
        {"list_disputes", "disputes"},
        {"list_signings", "signings"},
    }};
    std::array<Value::Array, 4> lists;
    std::array<bool, 4> read{};
    std::vector<std::string> unread;
    for (size_t i = 0; i < kLists.size(); ++i) {
      Value parameters = Value::object();
      parameters["order_id"] = id;
      MemberCloseAnswer answer = call_memberclose(context, kLists[i].first, parameters, stop);
      // One unreadable list does not stop the others; its name is kept for the card's footnote and
      // the reply text.
      if (std::holds_alternative<MemberCloseFailure>(answer)) {
        unread.emplace_back(kLists[i].second);
        continue;
      }
      read[i] = true;
      // An answer that is not an array still counts as read, with no entries.
      if (auto* entries = std::get<Value>(answer).as_array()) lists[i] = std::move(*entries);
    }

    OrderRecord record = read_order_fields(*order, sandbox);
    // Set only after a successful read, so the card can tell a count of 0 from "Not available".
    if (read[0]) record.messages = lists[0].size();
    if (read[1]) record.documents = lists[1].size();
    record.unavailable = unread;
    // The rows must be built before the lists are moved into `model` further down.
    for (const Value& entry : lists[0]) record.activity.push_back(message_row(entry));
    for (const Value& entry : lists[1]) record.activity.push_back(document_row(entry));
    for (const Value& entry : lists[2]) record.activity.push_back(dispute_row(entry));
    for (const Value& entry : lists[3]) record.activity.push_back(signing_row(entry));
    sort_newest_first(record.activity, [](const ActivityRow& row) { return row.at; });
    // Cut only after sorting. Messages are added first, so cutting earlier could drop newer
    // documents, disputes and signings.
    if (record.activity.size() > kActivityRows) record.activity.resize(kActivityRows);

    // An empty result means the record was not saved; the reply goes out either way.
    std::optional<std::string> saved = save_order_record(context, record, stop);

    Value model = Value::object();
    model["order"] = *order;
    // A list that could not be read appears here as an empty array, so the sentence added below is
    // what tells it from a truly empty one.
    model["messages"] = Value(std::move(lists[0]));
    model["documents"] = Value(std::move(lists[1]));
    model["disputes"] = Value(std::move(lists[2]));
    model["signings"] = Value(std::move(lists[3]));
    model["sandbox"] = record.sandbox;
    std::string out = json::to_string(model);
    if (!unread.empty()) {
      out += fmt::format("\n\nThis credential could not read the order's {}.",
                         fmt::join(unread, ", "));
    }
    out += "\n\n";
    out += memberclose_reply_note();
    std::string status = order_status_label(record.status);
    // Lets the label sit inside the sentence, as in "awaiting documents". Only A to Z change, so
    // multi-byte characters stay intact.
    for (char& c : status) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return chat::ToolOutput::rich(fmt::format("MemberClose order #{}: {}.", id, status),
                                  {inference::TextBlock{std::move(out)}}, render_order_card(record),
                                  std::move(saved));
  }
};

}  // namespace

// The variant is ignored, so each one gets the same tool.
chat::ToolHandle make_get_order(chat::ToolVariant) { return std::make_shared<GetOrder>(); }

}  // namespace norva::closing_tools
