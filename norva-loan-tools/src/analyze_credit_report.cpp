/*
 * Offers a chat tool that sends a member's credit signals to a model, takes back a JSON list of
 * product opportunities and turns it into an HTML card and a short answer. A call checks its
 * arguments, builds the prompt and the answer schema, runs the inference, parses the reply and
 * then renders, saves and reports it. The schema, the prompt and the card come from free functions
 * that hold no state, and the card and the answer read the same parsed value in the model's order.
 * Bad input, a failed inference and an unreadable reply come back as plain answers, while an
 * exception from the inference or the save is passed on once a stop is requested.
 */
#include "norva-loan-tools/src/analyze_credit_report.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::loan_tools {

namespace {

// One line of the prompt's product list. The views point at string literals, so the table can be
// constexpr and nothing has to own the text.
struct Product {
  std::string_view name;
  std::string_view category;
  std::string_view description;
};

// The products offered to the model, in this order.
constexpr Product kProducts[] = {
    {"Auto Loan Refinance", "lending",
     "a lower rate or payment on an existing auto loan held at another lender"},
    {"Credit Card Balance Transfer", "lending",
     "moving high-rate card balances to a lower-rate card with the institution"},
    {"Home Equity Line of Credit (HELOC)", "lending",
     "a revolving line secured by home equity, for homeowners with room under their value"},
    {"Personal / Debt Consolidation Loan", "lending",
     "one fixed-rate installment loan that pays off several revolving or high-rate debts"},
    {"GAP + Mechanical Repair Coverage", "protection",
     "protection for a financed vehicle against a payoff gap and costly repairs"},
    {"Certificate of Deposit / High-Yield Savings", "deposit",
     "a place for savings, for members whose credit shows capacity and low utilization"},
    {"Credit Builder / Secured Card", "credit-building",
     "a secured card or small builder loan for thin or damaged credit files"},
};

// kFailed and kAnswer are fmt patterns formatted through fmt::runtime, so the compiler does not
// check their placeholders against the arguments; a change here must be matched in call.
struct Texts {
  static constexpr std::string_view kDescription =
      "Analyze a member's credit signals (a credit summary object, and the credit report's text "
      "when available) for cross-sell opportunities among the institution's lending, protection, "
      "deposit and credit-building products. Shows a card of ranked opportunities with talking "
      "points and answers with the opportunities as JSON. A discussion aid, not a credit "
      "decision.";
  static constexpr std::string_view kSummaryDescription =
      "The member's credit signals as one JSON object of any shape: scores, tradelines, "
      "balances, rates, utilization, inquiries, delinquencies.";
  static constexpr std::string_view kNameDescription =
      "The member's name, for the title of the card.";
  static constexpr std::string_view kReportDescription =
      "The credit report's text, when it is available.";
  static constexpr std::string_view kSystem =
      "You are a careful analyst at a credit union. You read a member's credit signals and point "
      "out which of the institution's products could genuinely help the member. You never "
      "invent facts that the signals do not show, and you never make a credit decision.";
  static constexpr std::string_view kOpening =
      "Read the member's credit signals below and find the cross-sell opportunities they "
      "support. Rank them from the strongest to the weakest and keep only those a lender could "
      "raise in good faith; an empty list is a fine answer when nothing fits.\n\n";
  // The order given in the parentheses must stay the one in which cross_sell_prompt writes each
  // product, and the closing line break puts the first product on a line of its own.
  static constexpr std::string_view kBeforeProducts =
      "Choose only among these products (name \u2014 category \u2014 what it is for):\n";
  static constexpr std::string_view kNoSummary =
      "Error: credit_summary must be a JSON object holding the member's credit signals.";
  static constexpr std::string_view kUnreadable =
      "Cross-sell analysis failed: the model's answer was not readable JSON.";
  static constexpr std::string_view kFailed = "Cross-sell analysis failed (inference): {}";
  static constexpr std::string_view kNone =
      "No clear cross-sell opportunities surfaced from these signals.";
  // Filled with the number of product names, the noun in singular or plural, and the names. Two
  // names give "Top 2 cross-sell opportunities: Auto Loan Refinance, Credit Builder / Secured
  // Card."
  static constexpr std::string_view kAnswer =
      "Top {} cross-sell {}: {}. See the opportunities card \u2014 then draft outreach for one "
      "if the lender wants it.";
  // Goes into the card without HTML escaping, so it must hold no characters that would read as
  // markup.
  static constexpr std::string_view kNote =
      "Generated from the credit signals provided \u2014 a discussion aid for the lender, not a "
      "credit decision, approval, or offer.";
};

// The schema's descriptions, member by member.
struct Described {
  // The property name in the schema; the card looks the value up under the same name through
  // text_member, so a rename must reach both.
  std::string_view key;
  std::string_view description;
};
// cross_sell_schema turns each entry into a string property, but its list of required keys is
// written out by hand, so a field added here must be added there as well. confidence is not in the
// table because it is an enum and not free text.
constexpr Described kOpportunityFields[] = {
    {"product", "The product's name, exactly as the product list gives it."},
    {"headline", "One short line that names the opportunity."},
    {"signal", "The credit signal behind it, as the summary or report shows it."},
    {"rationale", "Why the product fits this member."},
    {"estimated_benefit", "What the member could gain, such as a monthly saving; may be empty."},
    {"talking_point", "One sentence the lender can say to the member."},
};

json::Value string_member(std::string_view description) {
  json::Value v = json::Value::object();
  v["type"] = "string";
  v["description"] = description;
  return v;
}

json::Value required_list(std::initializer_list<std::string_view> keys) {
  json::Value list = json::Value::array();
  // The value was created as an array one line earlier, so as_array cannot be null here.
  for (const std::string_view k : keys) list.as_array()->push_back(json::Value(k));
  return list;
}

// A member of an answer element as text: the string, or empty for anything else.
std::string_view text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  // A missing key and a value of another type both end in the empty view, so the callers need no
  // checks of their own when the model leaves a field out. The view borrows from v and must not
  // outlive it.
  const json::String* s = m != nullptr ? m->as_string() : nullptr;
  return s != nullptr ? s->view() : std::string_view();
}

// The small badge at the top of an opportunity's box.
struct Chip {
  std::string_view label;
  // The CSS color of the label, not its wording.
  std::string_view text;
  std::string_view background;
};

// Only the exact words high and low are singled out. Medium, an empty text and an unknown word
// fall through to the blue badge, so a new value in the schema's enum needs a case here to look
// different.
Chip confidence_chip(std::string_view confidence) {
  if (confidence == "high") return {"High fit", "#166534", "#dcfce7"};
  if (confidence == "low") return {"Worth a mention", "#9a3412", "#ffedd5"};
  return {"Good fit", "#1e40af", "#dbeafe"};
}

// Renders one opportunity as an HTML fragment with inline styles. The fields taken from the
// model's answer go through escape_html before they are inserted, while the chip's label and
// colors are constants. Signal and rationale keep their captions even when empty; a blank benefit
// or talking point drops its whole block.
std::string opportunity_box(size_t number, const json::Value& o) {
  const Chip chip = confidence_chip(text_member(o, "confidence"));
  std::string box = fmt::format(
      R"(<div style="border:1px solid #e2e8f0;border-radius:12px;padding:14px 16px;)"
      R"(margin:0 0 12px;background:#fff;">)"
      R"(<div style="display:flex;justify-content:space-between;align-items:baseline;gap:8px;">)"
      R"(<span style="font-size:11px;font-weight:700;color:#94a3b8;">#{}</span>)"
      R"(<span style="font-size:10px;font-weight:700;text-transform:uppercase;letter-spacing:.04em;)"
      R"(color:{};background:{};border-radius:99px;padding:2px 8px;">{}</span></div>)"
      R"(<div style="font-size:16px;font-weight:700;color:#0f172a;letter-spacing:-.01em;)"
      R"(margin:6px 0 0;">{}</div>)"
      R"(<div style="font-size:13px;color:#3b82f6;font-weight:600;margin:2px 0 0;">{}</div>)",
      number, chip.text, chip.background, chip.label, chat::escape_html(text_member(o, "product")),
      chat::escape_html(text_member(o, "headline")));
  const std::string_view benefit = text_member(o, "estimated_benefit");
  // The schema's description allows an empty benefit, and an empty block would still add its
  // margin to the card.
  if (!json::is_blank(benefit)) {
    box += fmt::format(
        R"(<div style="font-size:15px;font-weight:700;color:#16a34a;margin:8px 0 0;">{}</div>)",
        chat::escape_html(benefit));
  }
  // Shared by the two captioned paragraphs: the first placeholder takes the caption, the second
  // the text, which must already be escaped.
  constexpr std::string_view kCaption =
      R"(<div style="font-size:11px;font-weight:600;text-transform:uppercase;color:#94a3b8;)"
      R"(margin:10px 0 2px;">{}</div><div style="font-size:12px;color:#475569;)"
      R"(line-height:1.5;">{}</div>)";
  box += fmt::format(fmt::runtime(kCaption), "Signal", chat::escape_html(text_member(o, "signal")));
  box += fmt::format(fmt::runtime(kCaption), "Why it fits",
                     chat::escape_html(text_member(o, "rationale")));
  const std::string_view talking = text_member(o, "talking_point");
  if (!json::is_blank(talking)) {
    box += fmt::format(
        R"(<div style="font-size:12px;color:#334155;font-style:italic;background:#f8fafc;)"
        R"(border-left:3px solid #cbd5e1;border-radius:0 8px 8px 0;padding:8px 10px;)"
        R"(margin:10px 0 0;">&ldquo;{}&rdquo;</div>)",
        chat::escape_html(talking));
  }
  // Closes the outer div that the first format string leaves open; the inner blocks close their
  // own.
  box += "</div>";
  return box;
}

// Null means that the key is missing or does not hold an array, while an empty list comes back as
// a pointer to an empty array, so a caller that needs an element must test for both. The pointer
// borrows from answer.
const json::Value::Array* opportunities_of(const json::Value& answer) {
  const json::Value* list = answer.find("opportunities");
  return list != nullptr ? list->as_array() : nullptr;
}

// Has no data members, so nothing is carried from one call to the next; a call works from its
// arguments and the context alone.
class AnalyzeCreditReport final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    json::Value properties = json::Value::object();
    json::Value summary = json::Value::object();
    summary["type"] = "object";
    // No properties are listed for the summary, so this says outright that any keys may appear in
    // it.
    summary["additionalProperties"] = true;
    summary["description"] = Texts::kSummaryDescription;
    properties["credit_summary"] = std::move(summary);
    properties["member_name"] = string_member(Texts::kNameDescription);
    properties["report_text"] = string_member(Texts::kReportDescription);
    json::Value schema = json::Value::object();
    schema["type"] = "object";
    // The name and the report are optional: without them the card gets a general title and the
    // prompt leaves out the report section.
    schema["required"] = required_list({"credit_summary"});
    schema["properties"] = std::move(properties);
    return chat::ToolDefinition{"analyze_credit_report", std::string(Texts::kDescription),
                                std::move(schema)};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"users", "indigo", "Spot cross-sell opportunities",
                              "Surface the top cross-sell opportunities from a credit report.",
                              "Find cross-sell opportunities in this credit report"};
  }

  // An empty or missing list ends the call before anything is rendered or saved, so a card is made
  // only for one opportunity or more. Wrongly typed optional arguments are treated as not given,
  // whereas a wrong credit_summary ends the call.
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const json::Value* summary = arguments.find("credit_summary");
    // Refused here, before an inference is spent on it: a summary sent as a string or an array
    // does not count as an object.
    if (summary == nullptr || !summary->is_object()) {
      return chat::ToolOutput::plain(std::string(Texts::kNoSummary));
    }
    std::optional<std::string> member_name;
    if (const json::Value* v = arguments.find("member_name"); v != nullptr && v->is_string()) {
      member_name = v->as_string()->str();
    }
    // Stays empty for a missing report or one that is not a string, and the analysis then rests on
    // the summary alone.
    std::optional<std::string> report_text;
    if (const json::Value* v = arguments.find("report_text"); v != nullptr && v->is_string()) {
      report_text = v->as_string()->str();
    }

    inference::CompleteRequest request;
    request.model = std::string(kCrossSellModel);
    request.system = std::string(Texts::kSystem);
    // The product list and the member's signals travel together in this single user message; the
    // system text holds only the role and its limits.
    request.messages.push_back(inference::InferenceMessage{
        inference::InferenceRole::User, cross_sell_prompt(*summary, report_text)});
    request.max_tokens = kCrossSellMaxTokens;
    // Derived from the same constant as request.model, because the setting depends on the model;
    // the two must be changed together.
    request.thinking = chat::thinking_for_model(kCrossSellModel);
    // Asks for the shape which the parsing and the card below read.
    request.json_schema = cross_sell_schema();
    request.log_label = "analyze_credit_report";

    inference::InferenceResponse response;
    try {
      response = context.infer(request, stop);
    } catch (const std::exception& e) {
      // After a stop the exception has to travel on, or a cancelled call would be reported as a
      // failed analysis.
      if (stop.stop_requested()) throw;
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kFailed), chain_text(e)));
    }

    json::Value answer;
    try {
      // Only the white space around the reply is trimmed. A reply cut short in the middle of the
      // object, for instance at the token limit, does not parse and leads to the unreadable
      // answer.
      answer = json::parse(json::trim_unicode(chat::response_text(response.content)));
    } catch (const json::Error&) {
      return chat::ToolOutput::plain(std::string(Texts::kUnreadable));
    }
    // Points into answer, which must therefore stay alive and unchanged until the last use below.
    const json::Value::Array* opportunities = opportunities_of(answer);
    // A missing list, a value that is not an array and an empty list share one answer. The check
    // also guards the access to element 0 further down.
    if (opportunities == nullptr || opportunities->empty()) {
      return chat::ToolOutput::plain(std::string(Texts::kNone));
    }

    std::string title = "Cross-sell opportunities";
    // A blank name would give a title that breaks off after "for", so the general title stays in
    // that case.
    if (member_name && !json::is_blank(*member_name)) {
      title = fmt::format("Opportunities for {}", json::trim_unicode(*member_name));
    }
    std::vector<std::string> products;
    for (const json::Value& o : *opportunities) {
      const json::Value* p = o.find("product");
      if (p != nullptr && p->is_string()) products.push_back(p->as_string()->str());
    }
    const std::string card = render_cross_sell_card(title, answer);
    // Kept beside the card: the number of list elements and the first product, which is the
    // strongest one as the prompt asks for a ranking.
    chat::ArtifactRefs refs{
        {"count", std::to_string(opportunities->size())},
        {"topProduct", std::string(text_member((*opportunities)[0], "product"))}};
    try {
      context.save_artifact(
          {"cross-sell", "text/html", chat::Bytes(card.begin(), card.end()), std::move(refs)},
          stop);
    } catch (const std::exception&) {
      // A failed save does not lose the analysis: the exception is dropped and the opportunities
      // are still returned, unless a stop was requested.
      if (stop.stop_requested()) throw;
    }

    std::string text = fmt::format(fmt::runtime(Texts::kAnswer), products.size(),
                                   products.size() == 1 ? "opportunity" : "opportunities",
                                   fmt::join(products, ", "));
    // The text names only the products, so the whole parsed answer goes along as a block with the
    // signals, rationales and talking points.
    return chat::ToolOutput::with_blocks(std::move(text),
                                         {inference::TextBlock{json::to_string(answer)}});
  }
};

}  // namespace

// Builds the answer's schema from the inside out: one opportunity, the list around it, then the
// object with the summary. Both objects refuse extra keys and require all of their properties, so
// a benefit that is not known has to come as an empty string and not as a missing key.
json::Value cross_sell_schema() {
  json::Value item_properties = json::Value::object();
  for (const Described& d : kOpportunityFields)
    item_properties[d.key] = string_member(d.description);
  json::Value confidence = json::Value::object();
  confidence["type"] = "string";
  // required_list serves here as a plain maker of string arrays. confidence_chip looks for high
  // and low by these spellings.
  confidence["enum"] = required_list({"high", "medium", "low"});
  item_properties["confidence"] = std::move(confidence);
  json::Value item = json::Value::object();
  item["type"] = "object";
  item["additionalProperties"] = false;
  item["required"] = required_list({"product", "headline", "signal", "rationale",
                                    "estimated_benefit", "talking_point", "confidence"});
  item["properties"] = std::move(item_properties);

  json::Value list = json::Value::object();
  list["type"] = "array";
  list["description"] = "The opportunities, the strongest first; empty when nothing fits.";
  list["items"] = std::move(item);
  json::Value properties = json::Value::object();
  properties["member_summary"] =
      string_member("Two or three sentences on the member's credit position.");
  properties["opportunities"] = std::move(list);
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["additionalProperties"] = false;
  schema["required"] = required_list({"member_summary", "opportunities"});
  schema["properties"] = std::move(properties);
  return schema;
}

// Joins the task, the products, the summary and the report into one message. The tags mark off the
// member's data from the instructions before it.
std::string cross_sell_prompt(const json::Value& credit_summary,
                              const std::optional<std::string>& report_text) {
  std::string prompt(Texts::kOpening);
  prompt += Texts::kBeforeProducts;
  for (const Product& p : kProducts) {
    // The first entry becomes "- Auto Loan Refinance — lending — a lower rate or payment on an
    // existing auto loan held at another lender".
    prompt += fmt::format("- {} \u2014 {} \u2014 {}\n", p.name, p.category, p.description);
  }
  prompt += "\n<credit_summary>\n";
  prompt += chat::to_pretty_json(credit_summary);
  prompt += "\n</credit_summary>\n";
  // A blank report drops the section with its tags, so the model is not shown an empty report.
  if (report_text && !json::is_blank(*report_text)) {
    prompt += "\n<report_text>\n";
    prompt += *report_text;
    prompt += "\n</report_text>\n";
  }
  return prompt;
}

// Builds a complete page with inline styles, which needs no stylesheet or script beside it. The
// title is escaped here, so callers must pass it unescaped, or its entities would show up as text.
std::string render_cross_sell_card(std::string_view title, const json::Value& answer) {
  const std::string escaped_title = chat::escape_html(title);
  std::string page = fmt::format(
      R"(<!doctype html><html><head><meta charset="utf-8"><title>{}</title></head>)"
      R"(<body style="margin:0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;)"
      R"(background:#f5f6f8;padding:16px;color:#0f172a;">)"
      R"(<div style="max-width:560px;margin:0 auto;">)"
      R"(<div style="font-size:11px;font-weight:600;text-transform:uppercase;letter-spacing:.08em;)"
      R"(color:#94a3b8;">Cross-sell opportunities</div>)"
      R"(<div style="font-size:20px;font-weight:700;letter-spacing:-.02em;margin:2px 0 12px;">)"
      R"({}</div>)",
      escaped_title, escaped_title);
  const std::string_view summary = text_member(answer, "member_summary");
  if (!json::is_blank(summary)) {
    page += fmt::format(
        R"(<div style="font-size:13px;color:#475569;line-height:1.5;margin:0 0 14px;">{}</div>)",
        chat::escape_html(summary));
  }
  // call has already ruled out a missing list, but other callers may not have; they get a page
  // with the heading and the note and no boxes.
  if (const json::Value::Array* list = opportunities_of(answer)) {
    size_t number = 0;
    // The counter is raised before it is used, so the boxes run from #1 in the order of the list.
    for (const json::Value& o : *list) page += opportunity_box(++number, o);
  }
  page += fmt::format(
      R"(<div style="font-size:10px;color:#94a3b8;line-height:1.45;">{}</div></div></body></html>)",
      Texts::kNote);
  return page;
}

// The variant is ignored, as the tool is the same for all of them; each call makes a new instance.
chat::ToolHandle make_analyze_credit_report(chat::ToolVariant) {
  return std::make_shared<AnalyzeCreditReport>();
}

}  // namespace norva::loan_tools
