// memberclose_send_message and memberclose_raise_dispute: a message or a dispute on an order, in
// two calls. The first, a preview, validates the arguments and the credential, leaves the exact
// parameters with the preview gate and shows them; the confirm call, after the user answered in the
// chat, sends the parked parameters unchanged and says what happened.
#include <fmt/format.h>

#include "norva-chat/src/tools/common.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

// No property is listed as required, because the confirm call carries just `confirm`. The preview
// call's need for an order number and content is therefore enforced in `prepare`.
constexpr std::string_view kMessageSchema = R"({"type":"object","additionalProperties":false,
"properties":{
"order_id":{"type":"string","description":"The MemberClose order number."},
"content":{"type":"string","description":"The message to post on the order."},
"subject":{"type":"string"},
"urgent":{"type":"boolean"},
"confirm":{"type":"boolean","description":"true only after the person said yes to the preview: sends the previewed message."}}})";

// As with messages, nothing is marked required and `prepare` checks for the three texts. The flat
// `reason` and `details` given here are nested under "properties" in the parameters that are sent.
constexpr std::string_view kDisputeSchema = R"({"type":"object","additionalProperties":false,
"properties":{
"order_id":{"type":"string","description":"The MemberClose order number."},
"reason":{"type":"string","description":"Why the order is disputed, in a few words."},
"details":{"type":"string","description":"What is wrong, in full; may span several lines."},
"confirm":{"type":"boolean","description":"true only after the person said yes to the preview: raises the previewed dispute."}}})";

// One previewed write: what is parked and how it is shown.
struct WritePreview {
  // The value that is parked and later sent. The other members only feed the preview, so whatever
  // changes here must also be reflected in them, or the user approves something other than what
  // goes out.
  Value parameters;
  std::string order;
  std::string summary;
  std::vector<std::string> lines;  // the model's text before the note and the instructions
  std::string card_title;
  std::vector<std::pair<std::string, std::string>> rows;
  // Heading and body of the card's long text; the body is split into lines when the card is built.
  std::string section;
  std::string section_text;
};

// The preview and confirm frame that both tools share; the subclass reads its arguments and
// words its answers.
class OrderWrite : public chat::Tool {
 public:
  OrderWrite(chat::PreviewGate& gate, std::string_view name, std::string_view operation,
             std::string_view ability, std::string_view action_words)
      : gate_(gate),
        name_(name),
        operation_(operation),
        ability_(ability),
        action_words_(action_words) {}

  const chat::ToolRequirement& requirements() const override { return memberclose_requirement(); }

  // A confirm call goes straight to `send`. Any other call starts a new preview: drop the old one,
  // read the arguments, check the ability, park the parameters, and only then show them. Each
  // failing step returns its text at once, so a preview is shown only when there is something
  // parked to confirm.
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    if (is_confirm_call(arguments)) return send(context, stop);
    // Dropping comes before the arguments are read, so even a call that then fails on a missing
    // argument withdraws the earlier preview. A later confirm cannot send text the user has since
    // tried to replace. The drop names the provider and session but no operation, so it is not
    // tied to this tool's own previews.
    const bool cancelled = gate_.drop(kMemberCloseProvider, context.session_id());
    auto read = prepare(arguments);
    if (auto* error = std::get_if<std::string>(&read)) return chat::ToolOutput::plain(*error);
    WritePreview& preview = std::get<WritePreview>(read);
    // Checked before parking, so a credential that lacks the ability is reported now and not after
    // the user has said yes.
    auto ability = check_memberclose_ability(context, ability_, action_words_, stop);
    if (auto* refusal = std::get_if<std::string>(&ability)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }
    if (auto refusal =
            stash_memberclose_write(gate_, context, operation_, preview.parameters, stop)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }
    // Order matters to the reader: the preview itself, then the note that an earlier one was
    // cancelled, then how to confirm by calling this same tool.
    if (cancelled) preview.lines.emplace_back(kPreviewCancelledNote);
    preview.lines.push_back(chat::preview_instructions(name_));
    // Three views of one preview: a short summary, the joined lines as text for the model, and the
    // card with its rows and section.
    return chat::ToolOutput::rich(
        preview.summary, {inference::TextBlock{fmt::format("{}", fmt::join(preview.lines, "\n"))}},
        chat::preview_reply(preview.card_title, fmt::format("Order #{}", preview.order),
                            preview.rows, preview.section,
                            chat::split_preview_lines(preview.section_text)));
  }

 protected:
  // The parameters and the preview of valid arguments, or the argument error.
  virtual std::variant<WritePreview, std::string> prepare(const Value& arguments) const = 0;
  // The answers after the send: success, an unknown outcome, any other failure.
  virtual std::string sent(const Value& parameters, const Value& answer) const = 0;
  // Must not read as a failure: the write may have gone through, so both tools tell the reader to
  // look at the order before repeating it.
  virtual std::string unconfirmed(const Value& parameters, const std::string& failure) const = 0;
  virtual std::string not_sent(const std::string& failure) const = 0;

 private:
  // Takes no arguments from the confirm call, so anything passed beside `confirm` is ignored and
  // cannot alter what was previewed.
  chat::ToolOutput send(const chat::ChatContext& context, std::stop_token stop) const {
    // The operation is passed along so that the gate can match the confirm to this tool's write.
    // On a refusal the function returns before MemberClose is called.
    auto released = gate_.confirm(context, kMemberCloseProvider, operation_, stop);
    if (auto* refusal = std::get_if<chat::PreviewRefusal>(&released)) {
      return chat::ToolOutput::plain(chat::closing_service_refusal(*refusal));
    }
    const Value& parameters = std::get<Value>(released);
    MemberCloseAnswer answer = call_memberclose(context, operation_, parameters, stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&answer)) {
      // An unclear outcome is kept apart from a plain failure, because "not sent" invites a second
      // try, which could post the same message or dispute twice.
      return chat::ToolOutput::plain(outcome_unknown(*failure)
                                         ? unconfirmed(parameters, failure->text)
                                         : not_sent(failure->text));
    }
    return chat::ToolOutput::plain(sent(parameters, std::get<Value>(answer)));
  }

  // Held by reference, so the gate must outlive the tool. The views below do not own their text
  // either; both subclasses pass string literals.
  chat::PreviewGate& gate_;
  std::string_view name_;
  std::string_view operation_;
  std::string_view ability_;
  std::string_view action_words_;
};

class SendMessage final : public OrderWrite {
 public:
  explicit SendMessage(chat::PreviewGate& gate)
      : OrderWrite(gate, "memberclose_send_message", "send_message", "messages:write",
                   "send messages") {}

  chat::ToolDefinition definition() const override {
    return {"memberclose_send_message",
            "Posts a message on a MemberClose order. Call it first without `confirm` to preview "
            "the message and show it to the person; only after they say yes, call it again with "
            "just confirm: true to send exactly the previewed message.",
            json::parse(kMessageSchema)};
  }

 private:
  std::variant<WritePreview, std::string> prepare(const Value& arguments) const override {
    // A missing order number and missing content share one error, which names both.
    const std::optional<std::string> order = order_number_arg(arguments, "order_id");
    const std::optional<std::string> content = chat::arg_text(arguments, "content");
    if (!order || !content)
      return std::string("Error: give the order number and the message content.");
    const std::optional<std::string> subject = chat::arg_text(arguments, "subject");
    const Value* urgent_member = arguments.find("urgent");
    // Only a value that reads as true marks the message urgent; a missing member or false leaves
    // it normal.
    const bool urgent = urgent_member != nullptr && urgent_member->as_bool() == true;

    WritePreview preview;
    preview.parameters = Value::object();
    preview.parameters["order_id"] = *order;
    preview.parameters["content"] = *content;
    // Options that were not given are left out of the parameters instead of being sent as null or
    // false. A message with neither parks just `order_id` and `content`; one marked urgent adds
    // `urgent`: true.
    if (subject) preview.parameters["subject"] = *subject;
    if (urgent) preview.parameters["urgent"] = true;
    preview.order = *order;
    preview.summary = fmt::format("Message preview for order #{}. Not sent yet.", *order);
    preview.lines.push_back(
        fmt::format("PREVIEW \u2014 message on MemberClose order #{}. Not sent yet.", *order));
    if (subject) preview.lines.push_back("Subject: " + *subject);
    if (urgent) preview.lines.emplace_back("Marked urgent.");
    preview.lines.push_back("Message:\n" + *content);
    preview.card_title = "Message preview";
    // Unlike the model's lines, which skip absent options, the card shows both rows, with "None"
    // and "No" as fillers.
    preview.rows = {{"Subject", subject.value_or("None")}, {"Urgent", urgent ? "Yes" : "No"}};
    preview.section = "Message";
    preview.section_text = *content;
    return preview;
  }

  // Quotes the parked parameters, which are what was sent; the service's answer is not used.
  std::string sent(const Value& parameters, const Value&) const override {
    return fmt::format("Sent on MemberClose order #{}:\n{}", member_text(parameters, "order_id"),
                       member_text(parameters, "content"));
  }
  std::string unconfirmed(const Value& parameters, const std::string& failure) const override {
    return fmt::format(
        "MemberClose did not confirm the message, so it may or may not be on order #{}. Read the "
        "thread with memberclose_get_order before sending it again. ({})",
        member_text(parameters, "order_id"), failure);
  }
  std::string not_sent(const std::string& failure) const override {
    return "The message was not sent. " + failure;
  }
};

class RaiseDispute final : public OrderWrite {
 public:
  explicit RaiseDispute(chat::PreviewGate& gate)
      : OrderWrite(gate, "memberclose_raise_dispute", "raise_dispute", "disputes:write",
                   "raise disputes") {}

  chat::ToolDefinition definition() const override {
    return {"memberclose_raise_dispute",
            "Raises a dispute on a MemberClose order. Call it first without `confirm` to preview "
            "the dispute and show it to the person; only after they say yes, call it again with "
            "just confirm: true to raise exactly the previewed dispute.",
            json::parse(kDisputeSchema)};
  }

 private:
  std::variant<WritePreview, std::string> prepare(const Value& arguments) const override {
    const std::optional<std::string> order = order_number_arg(arguments, "order_id");
    const std::optional<std::string> reason = chat::arg_text(arguments, "reason");
    const std::optional<std::string> details = chat::arg_text(arguments, "details");
    if (!order || !reason || !details) {
      return std::string("Error: give the order number, a reason and the details.");
    }
    WritePreview preview;
    preview.parameters = Value::object();
    preview.parameters["order_id"] = *order;
    // `reason_of` reads the reason back through this same nesting, so the two must change
    // together.
    Value properties = Value::object();
    properties["reason"] = *reason;
    properties["details"] = *details;
    preview.parameters["properties"] = std::move(properties);
    preview.order = *order;
    preview.summary = fmt::format("Dispute preview for order #{}. Not raised yet.", *order);
    preview.lines = {
        fmt::format("PREVIEW \u2014 dispute on MemberClose order #{}. Not raised yet.", *order),
        "Reason: " + *reason, "Details: " + *details};
    preview.card_title = "Dispute preview";
    preview.rows = {{"Reason", *reason}};
    preview.section = "Details";
    preview.section_text = *details;
    return preview;
  }

  // Gives an empty text when the path is missing or holds no string, so the success answer can
  // still be worded.
  static std::string reason_of(const Value& parameters) {
    const Value* reason = find_path(parameters, {"properties", "reason"});
    return reason != nullptr && reason->is_string() ? reason->as_string()->str() : std::string();
  }

  // The dispute's number comes from the service's answer, while the order and reason come from the
  // parked parameters.
  std::string sent(const Value& parameters, const Value& answer) const override {
    return fmt::format("Raised dispute {} on MemberClose order #{}: {}.", member_text(answer, "id"),
                       member_text(parameters, "order_id"), reason_of(parameters));
  }
  std::string unconfirmed(const Value& parameters, const std::string& failure) const override {
    return fmt::format(
        "MemberClose did not confirm the dispute, so it may or may not be on order #{}. Check "
        "with memberclose_get_order before raising it again. ({})",
        member_text(parameters, "order_id"), failure);
  }
  std::string not_sent(const std::string& failure) const override {
    return "The dispute was not raised. " + failure;
  }
};

}  // namespace

// The variant is ignored. Preview and confirm have to reach the same gate, so this tool uses the
// one `chat::preview_gate()` returns.
chat::ToolHandle make_send_message(chat::ToolVariant) {
  return std::make_shared<SendMessage>(chat::preview_gate());
}
// Works on the caller's gate, which is kept by reference and must live as long as the returned
// tool.
chat::ToolHandle make_send_message_on(chat::PreviewGate& gate) {
  return std::make_shared<SendMessage>(gate);
}
// Takes its gate from the same call as `make_send_message`.
chat::ToolHandle make_raise_dispute(chat::ToolVariant) {
  return std::make_shared<RaiseDispute>(chat::preview_gate());
}
// The caller's gate must outlive this tool too.
chat::ToolHandle make_raise_dispute_on(chat::PreviewGate& gate) {
  return std::make_shared<RaiseDispute>(gate);
}

}  // namespace norva::closing_tools
