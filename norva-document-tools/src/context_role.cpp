/*
 * Lets the user give a table source its recipe role through a form, and claims a role only when
 * the user's own message carries it. A call with just a source draws the form, which holds the
 * source id and a form token as fixed inputs. Once the user submits it, a second call repeats
 * those values, and they are compared with the latest typed message before the host is asked to
 * claim. When another source holds the role, the form is drawn again with the reason. Source ids
 * are handled without dashes throughout, since they are compared as plain text. The drawing
 * function also serves other tools in the namespace.
 */
#include "norva-document-tools/src/context_role.hpp"

#include <fmt/format.h>

#include <map>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-context/src/roles.hpp"
#include "norva-document-tools/src/account_list.hpp"
#include "norva-document-tools/src/context_store.hpp"
#include "norva-document-tools/src/form_submission.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::document_tools {

namespace {

using json::Value;

// The tool's definition and the binding in role_form_schema spell this name out again. All of them
// must agree, because a submission counts only when its tool equals this text.
constexpr std::string_view kToolName = "claim_context_role";
// The stored id is compared with its dashes removed, so ?1 must be dashless too: a stored "ab-12"
// is found by "ab12". Blobs are excluded because they take no role.
constexpr std::string_view kFindSource =
    "SELECT name, role FROM context_sources WHERE replace(id, '-', '') = ?1 AND type != 'blob'";
constexpr std::string_view kNotAvailable = "Claiming a role is only available in a typed chat.";
constexpr std::string_view kNoFormDrawn =
    "No form was drawn: no table source has that id. Use an id from list_context_sources; a "
    "reference file takes no role.";
constexpr std::string_view kFormAndFields =
    "form and fields are required, copied from the user's form message.";
constexpr std::string_view kNotTheUsers =
    "No role was claimed. A role is claimed only from the user's own role-form message, with its "
    "values unchanged. Don't pick one for them: point them to the form, or to the Context Data "
    "view.";
constexpr std::string_view kNoTableSource =
    "Nothing was claimed: no table source has that id. It may have been deleted, or it is a "
    "reference file, which takes no role.";

// The role form's keys reach the tool under their own names; every tool that draws the form
// makes sure the form widget knows that.
void register_role_form_keys() { chat::set_form_key_mapping(kToolName, role_form_key); }

// The text of a string member, or "".
std::string member_text(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  return member && member->is_string() ? member->as_string()->str() : std::string();
}

// A free role is shown bare, as "refi-rates"; one held elsewhere as "refi-rates (held by May
// rates)". Without a source name, as when the form is redrawn, the source's own role also gets the
// "held by" wording.
std::string choice_label(const context_data::ContextRoleOffer& offer,
                         const std::optional<std::string>& source_name) {
  if (!offer.holder) return offer.role;
  if (source_name && *offer.holder == *source_name) return offer.role + " (this source's now)";
  return fmt::format("{} (held by {})", offer.role, clip_clean_chars(*offer.holder, 60));
}

Value role_form_schema(platform::Env& env, std::string_view source_id,
                       const std::optional<std::string>& source_name,
                       const std::vector<context_data::ContextRoleOffer>& roles) {
  Value choices = Value::array();
  // The value is what the form submits and the label is what the user reads. Keeping them apart
  // keeps notes such as "(held by ...)" out of the submitted role.
  auto choice = [&](std::string value, std::string label) {
    Value c = Value::object();
    c["value"] = Value(std::move(value));
    c["label"] = Value(std::move(label));
    choices.as_array()->push_back(std::move(c));
  };
  for (const context_data::ContextRoleOffer& offer : roles) {
    choice(offer.role, choice_label(offer, source_name));
  }
  // The underscore keeps this value apart from real roles, which are letters and digits joined by
  // "-". The requiredWhen rule of the customRole field tests for the same text, so the two change
  // together.
  choice("_other", "Another role\u2026");

  Value role = json::parse(R"({"key":"role","label":"Role","type":"select","required":true})");
  role["choices"] = std::move(choices);
  Value custom = json::parse(
      R"({"key":"customRole","label":"Role the recipe reads","type":"text","required":true,)"
      R"("requiredWhen":{"key":"role","op":"equals","value":"_other"},)"
      R"("hint":"With Another role, such as refi-rates"})");
  // The form reader takes fixed inputs from the top of the schema only, so they stand there
  // rather than in the binding: a submission then carries the source and the token.
  Value schema = json::parse(
      R"({"format":1,"key":"context-role","version":1,"requires":[],"label":"Recipe role",)"
      R"("placements":["inline"],"binding":{"tool":"claim_context_role"}})");
  // Written without dashes because claim compares it, character by character, with an id that has
  // been through dashless as well.
  schema["fixedInput"]["source"] = Value(dashless(source_id));
  // Every drawing takes a new form id, and claim demands that the id it is given equals the one in
  // the user's message. The token thus ties a claim to the form that was submitted.
  schema["fixedInput"]["form"] = Value(chat::next_form_id(env));
  Value fields = Value::array();
  fields.as_array()->push_back(std::move(role));
  fields.as_array()->push_back(std::move(custom));
  schema["fields"] = std::move(fields);
  return schema;
}

// The source, form token and role of the user's latest typed message when it is a submission
// of the role form.
struct RoleSubmission {
  // Kept just as the message has it, which is the dashless id that role_form_schema put into the
  // form.
  std::string source;
  std::string form;
  // The role as read_chosen_role makes it out of the submitted fields, not the raw value of the
  // select.
  std::string role;
};

// Only the latest message counts: once the user has typed something else after submitting the
// form, there is no submission to find. Every mismatch gives the same empty result, which claim
// takes as "not the user's choice".
std::optional<RoleSubmission> latest_role_submission(const chat::ChatContext& context,
                                                     std::stop_token stop) {
  const std::optional<std::string> text = latest_user_text(context, stop);
  if (!text) return std::nullopt;
  const std::optional<Value> line = form_submission_line(*text);
  if (!line) return std::nullopt;
  const Value* tool = line->find("tool");
  const Value* input = line->find("input");
  // The tool name must match exactly, so a form submitted for another tool is not mistaken for a
  // choice of role.
  if (!tool || !tool->is_string() || tool->as_string()->view() != kToolName || !input ||
      !input->is_object()) {
    return std::nullopt;
  }
  const Value* source = input->find("source");
  const Value* form = input->find("form");
  if (!source || !source->is_string() || !form || !form->is_string()) return std::nullopt;
  const Value* fields = input->find("fields");
  // The same reader handles the model's fields in claim, so both roles come out in the same form
  // and can be compared directly.
  std::optional<std::string> role = fields ? read_chosen_role(*fields) : std::nullopt;
  if (!role) return std::nullopt;
  return RoleSubmission{source->as_string()->str(), form->as_string()->str(), std::move(*role)};
}

class ClaimContextRole final : public chat::Tool {
 public:
  // Registered as soon as the tool exists. draw_context_role_form does it again, since the import
  // tool can draw the form without this tool having been made.
  ClaimContextRole() { register_role_form_keys(); }

  chat::ToolDefinition definition() const override {
    return {
        "claim_context_role",
        "Gives a table source of the context store the recipe role under which recipes read "
        "it, as the user chooses it. Call it with a source id from list_context_sources to "
        "draw the role form; when the user submits the form, call it again with the source, "
        "form and fields of their message, unchanged. You never pick the role yourself.",
        json::parse(R"({"type":"object","properties":{)"
                    R"("source":{"type":"string","description":"The id of a table source, from )"
                    R"(list_context_sources or the user's form message."},)"
                    R"("form":{"type":"string","description":"The form token of the user's form )"
                    R"(message; leave it out to draw the form."},)"
                    R"("fields":{"type":"object","properties":{"role":{"type":"string"},)"
                    R"("customRole":{"type":"string"}},"required":["role"]}},)"
                    R"("required":["source"]})")};
  }

  bool typed_chat_only() const override { return true; }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    if (!context.typed_chat || context.direct_run) {
      return chat::ToolOutput::plain(std::string(kNotAvailable));
    }
    const std::optional<std::string> given = string_arg(input, "source");
    if (!given) return chat::ToolOutput::plain("source is required.");
    // Done once for both paths: draw binds this id in its query and claim compares it with the
    // submitted one, so an id given with or without dashes works.
    const std::string source = dashless(*given);
    const Value* form = input.find("form");
    const Value* fields = input.find("fields");
    // The form is drawn only when both members are missing or null. With just one of them the call
    // goes to claim, which says what is missing; a new form there would hide a badly copied
    // submission.
    if ((!form || form->is_null()) && (!fields || fields->is_null())) {
      return draw(source, context, stop);
    }
    return claim(source, input, context, stop);
  }

 private:
  static chat::ToolOutput draw(const std::string& source, const chat::ChatContext& context,
                               std::stop_token stop) {
    // Looks the source up before drawing, so that no form appears for an unknown id or a reference
    // file. The row also gives the name and the present role for the texts.
    const Value rows = context.service<context_data::ContextHost>().host_query_context(
        kFindSource, {Value(source)}, 1, stop);
    const Value::Array* found = rows.as_array();
    if (!found || found->empty()) return chat::ToolOutput::plain(std::string(kNoFormDrawn));
    const Value& row = found->front();
    const std::string name = clip_clean_chars(member_text(row, "name"), 120);
    const std::string role = member_text(row, "role");
    // Starts with a space because it follows a full sentence, and is empty for a source without a
    // role. It tells the model that a new claim moves the source away from the role it has.
    const std::string hold_note =
        role.empty() ? std::string()
                     : fmt::format(" It holds {} now; claiming another moves it.",
                                   clip_clean_chars(role, context::kMaxContextRoleLength));
    // A host failure while listing the roles is not caught here, unlike in redraw: no claim has
    // been tried yet, so there is no result that would be lost.
    std::optional<chat::ChatWidget> widget = draw_context_role_form(
        context.host->host_env(), source, name,
        context.service<context_data::ContextHost>().host_context_roles(stop), std::nullopt);
    if (!widget) return chat::ToolOutput::plain("The role form could not be drawn.");
    std::string text =
        fmt::format("{}{}{}{}{}{}{}", "The role form for ", name, " is drawn for the user.",
                    hold_note, " ", kRoleFormGuidance, " Until then nothing changes.");
    return chat::ToolOutput::rich(
        fmt::format("A form to choose the recipe role for {} is drawn.", name),
        {inference::TextBlock{std::move(text)}}, std::move(widget));
  }

  // The order matters: first the shape of the input, then the comparison with the user's message,
  // and only then the host call that changes something.
  static chat::ToolOutput claim(const std::string& source, const Value& input,
                                const chat::ChatContext& context, std::stop_token stop) {
    const std::optional<std::string> form = string_arg(input, "form");
    if (!form) return chat::ToolOutput::plain(std::string(kFormAndFields));
    const Value* fields = input.find("fields");
    // Missing fields and fields without a usable role end up as the same empty optional and get
    // the same answer.
    const std::optional<std::string> role = fields ? read_chosen_role(*fields) : std::nullopt;
    if (!role) {
      return chat::ToolOutput::plain(fmt::format(
          "{}{}{}",
          "No role was claimed: the fields give no role. A role is letters and digits joined by "
          "-, at most ",
          context::kMaxContextRoleLength,
          " characters; copy fields unchanged from the user's form message."));
    }
    // All three values must match exactly. If the user submitted "refi-rates" and the call says
    // "rates", nothing is claimed; the same goes for the token of an earlier form or for another
    // source. Without this test the model could pick a role by itself.
    const std::optional<RoleSubmission> submitted = latest_role_submission(context, stop);
    if (!submitted || submitted->source != source || submitted->form != *form ||
        submitted->role != *role) {
      return chat::ToolOutput::plain(std::string(kNotTheUsers));
    }

    Value outcome;
    try {
      // The role passed on is equal to the user's by now. A failure of the host becomes an answer,
      // so the model can tell the user that nothing was claimed.
      outcome = context.service<context_data::ContextHost>().host_claim_context_role(
          context.notebook_id, source, *role, stop);
    } catch (const chat::HostError& e) {
      return chat::ToolOutput::plain("Nothing was claimed: " + chain_text(e));
    }
    // The outcome is told by its member: "Claimed" has the name of the source, "HeldBy" the name
    // of the present holder, and anything else is answered as a missing table source. A value that
    // is not a string leaves the name empty but does not change which case it is.
    if (const Value* claimed = outcome.find("Claimed")) {
      return chat::ToolOutput::plain(
          fmt::format("Claimed. Recipes that ask for {} now read {}. Tell the user so.", *role,
                      claimed->is_string() ? claimed->as_string()->view() : std::string_view()));
    }
    // A role that is taken is not moved over from its holder. The user has to choose another or
    // free it first, so the form comes back with the reason.
    if (const Value* held = outcome.find("HeldBy")) {
      const std::string holder = held->is_string() ? held->as_string()->str() : std::string();
      return redraw(source, *role, holder, context, stop);
    }
    return chat::ToolOutput::plain(std::string(kNoTableSource));
  }

  // The form again, for a role that another source holds.
  static chat::ToolOutput redraw(const std::string& source, const std::string& role,
                                 const std::string& holder, const chat::ChatContext& context,
                                 std::stop_token stop) {
    // One text serves three places: the error at the form's role field, the answer beside the
    // form, and the plain answer when no form can be drawn.
    const std::string problem =
        fmt::format("{}{}{}{}", role, " is the role of ", holder,
                    " already; choose another, or free it in the Context Data view first.");
    std::optional<chat::ChatWidget> widget;
    // The refusal must reach the model even if the roles can't be listed, so a host failure here
    // costs only the form. The source's name was not looked up on this path, hence the empty name.
    try {
      widget = draw_context_role_form(
          context.host->host_env(), source, std::nullopt,
          context.service<context_data::ContextHost>().host_context_roles(stop), problem);
    } catch (const chat::HostError&) {
      widget.reset();
    }
    if (!widget) return chat::ToolOutput::plain("Nothing was claimed: " + problem);
    return chat::ToolOutput::rich(
        fmt::format("{} is already held by {}; the form is drawn again.", role, holder),
        {inference::TextBlock{fmt::format("{}{}{}", "Nothing was claimed: ", problem,
                                          " The form is drawn again for the user to choose.")}},
        std::move(widget));
  }
};

}  // namespace

// Builds the form for one source and returns the widget, or nothing when form_widget makes none,
// so callers must test the result. A `source_name` is optional and only changes wording; a
// `problem` is shown at the role field.
std::optional<chat::ChatWidget> draw_context_role_form(
    platform::Env& env, std::string_view source_id, const std::optional<std::string>& source_name,
    const std::vector<context_data::ContextRoleOffer>& roles,
    const std::optional<std::string>& problem) {
  // Must come before the widget is built, because the caller may be a tool that never registered
  // the mapping.
  register_role_form_keys();
  const std::string lead = source_name ? fmt::format("Have recipes read {} by this role.",
                                                     clip_clean_chars(*source_name, 120))
                                       : std::string("Have recipes read this source by this role.");
  // The submitted values go under "fields", which is where latest_role_submission and claim look
  // for them. The pairs keep the names role and customRole that the schema's fields use as keys.
  const chat::FormSubmit submit{
      "Claim role", lead, "fields", {{"role", "role"}, {"customRole", "customRole"}}};
  std::map<std::string, std::string> problems;
  // The key is that of the role field in role_form_schema, so that the message belongs to that
  // field.
  if (problem) problems["role"] = *problem;
  return chat::form_widget(role_form_schema(env, source_id, source_name, roles), submit, {},
                           problems,
                           "A recipe that asks for this role reads this source from then on; "
                           "each role belongs to one source at a time.");
}

chat::ToolHandle make_claim_context_role(chat::ToolVariant) {
  return std::make_shared<ClaimContextRole>();
}

}  // namespace norva::document_tools
