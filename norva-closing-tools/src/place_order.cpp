// memberclose_place_order: orders a closing service in two calls. The preview checks the
// credential, reads the product's schema, checks the values against it, works out the reference,
// makes sure no order uses it yet and parks the complete create_order request with the preview
// gate; the confirm call releases that request, after the user answered in the chat, and sends
// it unchanged. Failed checks from a drawn form draw the form again with the problems marked.
#include <fmt/format.h>

#include "norva-chat/src/tools/common.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/memberclose_form.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

constexpr std::string_view kName = "memberclose_place_order";
// The same name is used to park the request, to release it and to send it. The confirmation asks
// the gate for this operation, so the two calls must keep using one constant.
constexpr std::string_view kOperation = "create_order";
// Used just for the preview card's footnote. The card spec itself receives all rows, however many
// there are.
constexpr size_t kCardFields = 12;

constexpr std::string_view kDescription =
    "Orders a closing service from MemberClose. First call it without `confirm` to preview the "
    "order (nothing is sent) and show the preview to the person; only after they say yes, call "
    "it again with just confirm: true to place exactly the previewed order.";

// Nothing is marked required, because the confirm call carries just `confirm`. The preview checks
// product_id and properties itself.
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,
"properties":{
"product_id":{"type":"integer","description":"The MemberClose product to order, as memberclose_products lists it."},
"properties":{"type":"object","additionalProperties":true,"description":"The order form's values, nested by the product schema's field keys."},
"reference":{"type":"string","description":"The person's own reference for the order; leave out to have one made."},
"confirm":{"type":"boolean","description":"true only after the person said yes to the preview: places the previewed order."},
"form":{"type":"string","description":"Set by the drawn order form; leave it as the form sends it."}}})";

constexpr std::string_view kShowcaseDescription =
    "Preview a closing order, then place it once they have said yes.";

// The three parts of the answer for a placed order whose id cannot be found.
constexpr std::string_view kNoIdLead = "MemberClose took the order for ";
constexpr std::string_view kNoIdMiddle = " (reference ";
constexpr std::string_view kNoIdTail =
    ") but did not say its order number. Look it up by that reference before trying again.";

// The form token argument marks a call made by the drawn order form.
bool from_form(const Value& arguments) {
  // True for `form: true` and for a string that is not blank. A missing member, false, a blank
  // string or another kind of value counts as a call the model made itself.
  const Value* form = arguments.find("form");
  if (form == nullptr) return false;
  if (form->as_bool() == true) return true;
  const json::String* text = form->as_string();
  return text != nullptr && !json::is_blank(text->view());
}

// Empty text fails, and so does text with a sign, a point or a space: "42" passes, "-42" and "4.2"
// do not.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A value read the way arg_text reads a member: a string trimmed, a number as written.
std::optional<std::string> value_text(const Value* value) {
  if (value == nullptr) return std::nullopt;
  // arg_text looks a member up by name, so the bare value is wrapped in a one-member object to get
  // the same reading.
  Value holder = Value::object();
  holder["v"] = *value;
  return chat::arg_text(holder, "v");
}

// The first order of a `list_orders` answer, if any.
const Value* first_listed(const Value& answer) {
  // The result points into `answer`, so the caller has to keep that value alive while using it. A
  // missing `data`, one that is not an array and an empty array all give null.
  const Value* data = answer.find("data");
  const Value::Array* list = data ? data->as_array() : nullptr;
  return list && !list->empty() ? &list->front() : nullptr;
}

// Looks orders up by system_id, the member in which the create request carries the reference. The
// preview uses this to find a reference already taken, and the confirmation uses it to find out
// what became of an order.
MemberCloseAnswer orders_with_reference(const chat::ChatContext& context,
                                        const std::string& reference, std::stop_token stop) {
  Value parameters = Value::object();
  parameters["system_id"] = reference;
  // One entry is enough, because the callers read just the first one through first_listed.
  parameters["limit"] = 1;
  return call_memberclose(context, "list_orders", parameters, stop);
}

// Changes A to Z alone, so the bytes of multi-byte characters pass through as they are.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Keeps no order data of its own: what passes from the preview to the confirmation lives in the
// gate, under the provider and the chat session. The gate is held by reference and must outlive
// the tool.
class PlaceOrder final : public chat::Tool {
 public:
  explicit PlaceOrder(chat::PreviewGate& gate) : gate_(gate) {}

  const chat::ToolRequirement& requirements() const override { return memberclose_requirement(); }
  chat::ToolDefinition definition() const override {
    return {std::string(kName), std::string(kDescription), json::parse(kSchema)};
  }
  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"clipboard", "teal", "Order closing services",
                              std::string(kShowcaseDescription),
                              "I need to order a closing on MemberClose."};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // A confirm call hands none of its arguments on, so values sent along with `confirm` cannot
    // change the order that was previewed.
    if (is_confirm_call(arguments)) return place(context, stop);
    return preview(arguments, context, stop);
  }

 private:
  chat::ToolOutput preview(const Value& arguments, const chat::ChatContext& context,
                           std::stop_token stop) const {
    // Runs before the argument checks, so a preview that fails further down still leaves no
    // earlier one waiting to be confirmed. The result decides whether the reply carries the
    // cancellation note.
    const bool cancelled = gate_.drop(kMemberCloseProvider, context.session_id());
    const std::optional<std::string> product_id = chat::arg_text(arguments, "product_id");
    // Checked before the service is called. A slug is refused here, although the products tool
    // accepts one.
    if (!product_id || !all_digits(*product_id)) {
      return chat::ToolOutput::plain("Error: give the product_id from memberclose_products.");
    }
    const Value* properties = arguments.find("properties");
    if (properties == nullptr || !properties->is_object()) {
      return chat::ToolOutput::plain(
          "Error: give the form's values as `properties`, nested by the form's keys.");
    }
    // Yields either a refusal text or the session. The session's sandbox flag picks the credential
    // line of the preview below.
    auto ability = check_memberclose_ability(context, "orders:write", "place orders", stop);
    if (auto* refusal = std::get_if<std::string>(&ability)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }
    const bool sandbox = std::get<MemberCloseSession>(ability).sandbox;

    Value schema_parameters = Value::object();
    schema_parameters["product"] = *product_id;
    MemberCloseAnswer schema_answer =
        call_memberclose(context, "get_product_schema", schema_parameters, stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&schema_answer)) {
      return chat::ToolOutput::plain(std::move(failure->text));
    }
    const Value& schema = std::get<Value>(schema_answer);
    const Value* fields_member = schema.find("fields");
    // A named object, because `fields` is a reference and needs something that lives to the end of
    // the function when the schema has no field array.
    const Value::Array no_fields;
    const Value::Array& fields =
        fields_member && fields_member->is_array() ? *fields_member->as_array() : no_fields;
    // A schema without a name gives a label such as "product 42".
    const std::string label =
        chat::arg_text(schema, "name").value_or(fmt::format("product {}", *product_id));

    // The check returns the problems, the properties to send, the rows to show and the fields left
    // out. Its problems end the preview before a reference is made or looked up.
    OrderCheck check = check_order_properties(fields, *properties);
    if (!check.problems.empty())
      return not_ready(*product_id, label, fields, *properties, check,
                       from_form(arguments) && !context.spoken);

    const std::string reference = order_reference(arguments, schema, *product_id, check, context);
    // The lookup comes before parking, and a failed lookup ends the preview, since it cannot tell
    // whether the reference is free.
    MemberCloseAnswer listed = orders_with_reference(context, reference, stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&listed)) {
      return chat::ToolOutput::plain(std::move(failure->text));
    }
    // An order under this reference stops the preview, whether the reference was given or made
    // here. For "881-deed" the reply suggests "881-deed-2".
    if (const Value* taken = first_listed(std::get<Value>(listed))) {
      return chat::ToolOutput::plain(fmt::format(
          "Reference {0} is already used by MemberClose order #{1} ({2}). Ask whether this is "
          "that order; if it is a new one, preview again with a different reference, such as "
          "{0}-2.",
          reference, member_text(*taken, "id"),
          lower_ascii(order_status_label(member_text(*taken, "status")))));
    }

    // Built from the checked properties, not from the raw arguments. place() sends this object as
    // it is and reads system_id and product_name back from it for its replies, so renaming either
    // member here breaks the wording there.
    Value request = Value::object();
    request["product_id"] = *product_id;
    request["system_id"] = reference;
    request["status"] = "processing";
    request["properties"] = check.properties;
    request["product_name"] = label;
    // Parking comes after the last check that can fail. A refusal from it ends the call, so no
    // preview is shown that could not be confirmed.
    if (auto refusal = stash_memberclose_write(gate_, context, kOperation, request, stop)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }

    std::vector<std::string> lines = {
        fmt::format("PREVIEW \u2014 {}, reference {}. Not placed yet.", label, reference),
        sandbox ? "Sandbox credential: this is a test order MemberClose never fulfils."
                : "Live credential: placing this orders the service from MemberClose."};
    // The text lists all checked rows, which is why the card's footnote can point to the reply for
    // the rest.
    for (const auto& [field, value] : check.rows)
      lines.push_back(fmt::format("- {}: {}", field, value));
    if (!check.left_out.empty()) {
      lines.push_back(fmt::format("Left out because they don't apply to this order: {}.",
                                  fmt::join(check.left_out, ", ")));
    }
    if (cancelled) lines.emplace_back(kPreviewCancelledNote);
    lines.push_back(chat::preview_instructions(kName));

    chat::RecordCardSpec card;
    card.title = label;
    card.subtitle = "Order preview";
    card.fields.emplace_back("Your reference", reference);
    for (const auto& row : check.rows) card.fields.push_back(row);
    // The reference row counts too: 14 checked rows make 15 fields, so the note says 3 more. The
    // subtraction is unsigned and is reached just when the size is above kCardFields.
    card.footnote = card.fields.size() <= kCardFields
                        ? std::string("Not placed yet.")
                        : fmt::format("Not placed yet. {} more field(s) are listed in the reply.",
                                      card.fields.size() - kCardFields);
    return chat::ToolOutput::rich(
        fmt::format("Order preview: {}, reference {}. Not placed yet.", label, reference),
        {inference::TextBlock{fmt::format("{}", fmt::join(lines, "\n"))}},
        chat::record_card_widget(card));
  }

  // Turns failed checks into a reply and parks nothing. The caller sets `redraw` for calls from
  // the drawn form outside a spoken conversation; other calls get the plain list of messages.
  static chat::ToolOutput not_ready(const std::string& product_id, const std::string& label,
                                    const Value::Array& fields, const Value& properties,
                                    const OrderCheck& check, bool redraw) {
    std::vector<std::string> messages;
    for (const auto& problem : check.problems) messages.push_back(problem.second);
    const std::string text =
        fmt::format("Not ready to preview \u2014 fix these first (nothing was sent):\n- {}",
                    fmt::join(messages, "\n- "));
    if (redraw) {
      // Receives the properties as they were sent, so the form can show the person's own entries,
      // and the check, so it can mark the problems. If no widget comes back, the plain text below
      // is the answer.
      auto drawn = draw_order_form(product_id, label, fields, properties, &check);
      if (auto* widget = std::get_if<chat::ChatWidget>(&drawn)) {
        return chat::ToolOutput::rich(
            "The order form needs fixing, so it is drawn again with the problems marked. Nothing "
            "was sent.",
            {inference::TextBlock{
                text +
                "\nAsk the person to fix them on the form and send it again, or to tell you the "
                "values here."}},
            std::move(*widget));
      }
    }
    return chat::ToolOutput::plain(text);
  }

  static std::string order_reference(const Value& arguments, const Value& schema,
                                     const std::string& product_id, const OrderCheck& check,
                                     const chat::ChatContext& context) {
    // A given reference wins. Next comes the loan's id or number joined to the product's slug, as
    // in "881-deed", with the product id standing in for a missing slug. Without a loan value the
    // reference is made from the current time.
    if (auto given = chat::arg_text(arguments, "reference")) return *given;
    const std::string base = chat::arg_text(schema, "slug").value_or(product_id);
    // Reads the checked properties, so the reference rests on what will be sent and not on a value
    // the check left out.
    const Value* loan = find_path(check.properties, {"loan"});
    std::optional<std::string> loan_text;
    if (loan != nullptr && loan->is_object()) {
      const Value* id = loan->find("id");
      // `number` is looked at just when the loan has no `id` member. If neither is there,
      // value_text gets a null pointer and returns nothing.
      loan_text = value_text(id != nullptr ? id : loan->find("number"));
    }
    if (loan_text) return fmt::format("{}-{}", *loan_text, base);
    // Keeps just the digits of the UTC time text, so a time written 05:06:07 contributes 050607.
    // Two orders made within one second get the same text, which the lookup in preview() can tell
    // once the first one is placed.
    std::string digits;
    for (char c : platform::format_utc_seconds(
             context.service<connectors::ConnectorHost>().host_env().now())) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return "NORVA-" + digits;
  }

  // Sends the released request once, then works out the order's id, reads the order afresh, saves
  // its record and draws the card. Once the order exists, a failure in a later read does not turn
  // the answer into "not placed".
  chat::ToolOutput place(const chat::ChatContext& context, std::stop_token stop) const {
    // The gate decides whether a parked request may go out. Its refusal ends the call before
    // anything is sent to create an order.
    auto released = gate_.confirm(context, kMemberCloseProvider, kOperation, stop);
    if (auto* refusal = std::get_if<chat::PreviewRefusal>(&released)) {
      return chat::ToolOutput::plain(chat::closing_service_refusal(*refusal));
    }
    const Value& request = std::get<Value>(released);
    // Taken from the released request, so the replies name the reference and product the person
    // saw in the preview.
    const std::string reference = member_text(request, "system_id");
    const std::string label = chat::arg_text(request, "product_name").value_or("the order");

    Value order;
    MemberCloseAnswer created = call_memberclose(context, kOperation, request, stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&created)) {
      // A clear failure means no order was made, and the person may correct it and preview again.
      // When the outcome is unknown the order may exist, so the code looks it up by reference
      // instead of sending it again, which could order twice.
      if (!outcome_unknown(*failure)) {
        return chat::ToolOutput::plain(
            fmt::format("The order was not placed. {}\nFix it and preview again.", failure->text));
      }
      MemberCloseAnswer listed = orders_with_reference(context, reference, stop);
      if (auto* again = std::get_if<MemberCloseFailure>(&listed)) {
        return chat::ToolOutput::plain(fmt::format(
            "MemberClose did not confirm the order, and the check for reference {} failed too, "
            "so it is unknown whether it was placed. Look it up before trying again. ({}; {})",
            reference, failure->text, again->text));
      }
      const Value* found = first_listed(std::get<Value>(listed));
      // An empty list is not proof, because the order may show up later. The reply therefore says
      // "most likely" and asks for another check.
      if (found == nullptr) {
        return chat::ToolOutput::plain(fmt::format(
            "MemberClose did not confirm the order, and no order with reference {} exists yet, "
            "so it was most likely not placed. Check again in a minute before previewing it "
            "again. ({})",
            reference, failure->text));
      }
      // Copied, because `found` points into `listed`, which ends with this block.
      order = *found;
    } else {
      order = std::move(std::get<Value>(created));
    }

    std::optional<std::string> id = chat::arg_text(order, "id");
    // An answer without an id leads to one lookup by reference. If that fails or finds nothing,
    // `order` stays as it was and the reply below gives the reference to search by.
    if (!id) {
      MemberCloseAnswer listed = orders_with_reference(context, reference, stop);
      if (const Value* answer = std::get_if<Value>(&listed)) {
        if (const Value* found = first_listed(*answer)) order = *found;
      }
      id = chat::arg_text(order, "id");
    }
    if (!id) {
      return chat::ToolOutput::plain(
          fmt::format("{}{}{}{}{}", kNoIdLead, label, kNoIdMiddle, reference, kNoIdTail));
    }

    // The order's own flag counts when it is true. If it is missing or false, the credential's
    // session decides, and a session that cannot be read leaves the order marked as live.
    const Value* own_sandbox = order.find("sandbox");
    bool sandbox = own_sandbox != nullptr && own_sandbox->as_bool() == true;
    if (!sandbox) {
      auto session = memberclose_session(context, false, stop);
      if (auto* read = std::get_if<MemberCloseSession>(&session)) sandbox = read->sandbox;
    }
    Value parameters = Value::object();
    parameters["order_id"] = *id;
    // The order is already placed, so a failed or null read is passed over and the order at hand
    // is used for the record.
    if (MemberCloseAnswer fresh = call_memberclose(context, "get_order", parameters, stop);
        std::holds_alternative<Value>(fresh) && !std::get<Value>(fresh).is_null()) {
      order = std::move(std::get<Value>(fresh));
    }

    OrderRecord record = read_order_fields(order, sandbox);
    // A newly placed order starts its record with no messages and no documents.
    record.messages = 0;
    record.documents = 0;
    // If the order does not repeat the reference, the one that was sent is recorded.
    if (!record.reference) record.reference = reference;
    // The result goes along with the reply and does not end the call, since the order stands
    // whatever comes of saving.
    std::optional<std::string> saved = save_order_record(context, record, stop);

    Value model = Value::object();
    model["order"] = order;
    model["sandbox"] = record.sandbox;
    return chat::ToolOutput::rich(
        fmt::format("Placed {}: MemberClose order #{}, reference {}{}.", label, *id, reference,
                    record.sandbox ? " (sandbox test order)" : ""),
        {inference::TextBlock{json::to_string(model)}}, render_order_card(record),
        std::move(saved));
  }

  chat::PreviewGate& gate_;
};

}  // namespace

chat::ToolHandle make_place_order(chat::ToolVariant) {
  // Tools made here share the process-wide gate, so a confirmation finds the parked request even
  // when another handle made the preview.
  return std::make_shared<PlaceOrder>(chat::preview_gate());
}

chat::ToolHandle make_place_order_on(chat::PreviewGate& gate) {
  // The caller owns the gate and has to keep it alive as long as the returned handle.
  return std::make_shared<PlaceOrder>(gate);
}

}  // namespace norva::closing_tools
