// `loan_mod_form`: one step of a modification request drawn as a form in the chat, prefilled
// from the loan and the conversation; in a voice turn, or when the form cannot be drawn, the
// step's fields in words.
#include <fmt/format.h>

#include "norva-banking-tools/src/loan_mod/loan_mod_tools.hpp"
#include "norva-banking-tools/src/loan_mod/review.hpp"
#include "norva-banking-tools/src/loan_mod/rows.hpp"
#include "norva-banking-tools/src/loan_mod/tool_common.hpp"
#include "norva-banking-tools/src/loan_mod/values.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::banking_tools {

namespace {

constexpr std::string_view kDescription =
    "Draw one step of a commercial loan modification request as a form in the chat, prefilled "
    "with what the loan and the conversation already give. Kinds: extension, renewal, advance, "
    "rate, collateral; the step is terms (collateral for a collateral change) or guarantors. "
    "Pass the values the user has already given under values, keyed by field. The user sends "
    "the form, which comes back to loan_mod_submit; this tool files nothing. In a voice turn it "
    "answers with the fields to ask for instead.";
constexpr std::string_view kSchema =
    R"({"type":"object","additionalProperties":false,"properties":{)"
    R"("loan":{"type":"integer","description":"The loan number from loan_mod_lookup."},)"
    R"("kind":{"type":"string","enum":["extension","renewal","advance","rate","collateral"],)"
    R"("description":"The kind of modification."},)"
    R"("step":{"type":"string","enum":["terms","collateral","guarantors"],)"
    R"("description":"The step: the kind's terms (collateral for a collateral change), or guarantors."},)"
    R"("values":{"type":"object","additionalProperties":true,)"
    R"("description":"Values the user already gave, keyed by field, to prefill the form."}},)"
    R"("required":["loan","kind","step"]})";
// Ends in a line break because the field descriptions are appended straight after it.
constexpr std::string_view kSpoken =
    "This is a voice turn, so no form is drawn: ask the user for these values in words, a few "
    "at a time, then pass them to loan_mod_submit.\n";

// Each check in `call` either answers with plain text or narrows the request further: loan number,
// loan, kind and step, fields, then values. Only a request that passes them all reaches the voice
// answer or the drawn form. The tool keeps no state of its own between calls.
class LoanModForm final : public chat::Tool {
 public:
  // Registration runs again for each tool object, since `make_loan_mod_form` builds a new one per
  // call.
  LoanModForm() { register_loan_mod_forms(); }
  const chat::ToolRequirement& requirements() const override { return loan_mod_requirement(); }
  std::vector<std::string> sensitive_inputs() const override { return {}; }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"loan_mod_form", std::string(kDescription), json::parse(kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<uint64_t> number = read_loan_number(arguments);
    if (!number) return chat::ToolOutput::plain(std::string(kLoanNumberError));
    const LoanBook& book = loan_book();
    // The string alternative is already a complete answer and goes out as it stands, while the
    // messages from the kind and value checks below get an "Error: " prefix here.
    std::variant<Loan, std::string> found = find_book_loan(book, *number, stop);
    if (std::string* text = std::get_if<std::string>(&found)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    // Refers into `found`, which therefore has to stay alive and unmoved until the answer is
    // built.
    const Loan& loan = std::get<Loan>(found);

    // The kind is trimmed here because `check_kind_and_step` compares it exactly. The step is
    // passed on raw because that function trims it and also takes a missing one.
    const std::string kind = trimmed_string_member(arguments, "kind");
    std::variant<std::string_view, std::string> checked =
        check_kind_and_step(kind, string_member(arguments, "step"));
    if (std::string* message = std::get_if<std::string>(&checked)) {
      return chat::ToolOutput::plain(fmt::format("Error: {}", *message));
    }
    // From here on the resolved step is used, not the argument: kind "collateral" with a blank
    // step continues with that kind's own step.
    const std::string step(std::get<std::string_view>(checked));

    std::variant<FieldList, std::string> fields = modification_fields(loan, kind, step);
    if (std::string* message = std::get_if<std::string>(&fields)) {
      return chat::ToolOutput::plain(std::move(*message));
    }
    // Built before the branches below because two of them need it: the voice answer, and the
    // fallback when the form cannot be drawn.
    const std::string descriptions = field_descriptions_text(std::get<FieldList>(fields));
    // Read ahead of the voice check, so malformed values are refused in a voice turn too, although
    // the spoken answer does not use them.
    std::variant<FieldValues, std::string> values =
        read_modification_values(arguments.find("values"), "values");
    if (std::string* message = std::get_if<std::string>(&values)) {
      return chat::ToolOutput::plain(fmt::format("Error: {}", *message));
    }
    if (context.spoken) return chat::ToolOutput::plain(std::string(kSpoken) + descriptions);

    LoanModReview review = render_modification_review(context.host->host_env(), loan, kind, step,
                                                      std::get<FieldValues>(values), {});
    // Text instead of a drawn review means there is no widget to show, so the reason is followed
    // by the field descriptions and the conversation can carry on in words.
    if (std::string* text = std::get_if<std::string>(&review)) {
      return chat::ToolOutput::plain(fmt::format("{}\n{}", *text, descriptions));
    }
    DrawnReview& drawn = std::get<DrawnReview>(review);
    // The short line names the step's title, borrower and loan. The review's own text travels
    // separately in the text block, and both parts are moved out of `drawn`, which is not used
    // afterwards.
    return chat::ToolOutput::rich(
        fmt::format("{} form drawn for {} (loan {}). Nothing was filed.",
                    modification_kind_label(kind, step), loan.borrower, loan.number),
        {inference::TextBlock{std::move(drawn.text)}}, std::move(drawn.widget));
  }
};

}  // namespace

// The variant is ignored, so every variant gets the same tool.
chat::ToolHandle make_loan_mod_form(chat::ToolVariant) { return std::make_shared<LoanModForm>(); }

void register_loan_mod_forms() { register_loan_mod_form_keys(); }

}  // namespace norva::banking_tools
