/*
 * Serves one cross-sell lookup: a call reads the application through read_application, masks the
 * reply in place, counts its opportunities, stores an HTML card as an artifact and returns a
 * summary line with the products as JSON. Masking comes before the card and the JSON are built, so
 * both show the same masked values. The product array is moved out of the reply, rendered by const
 * reference, and only then moved into the answer document, so the order of these steps matters.
 * The tool class declares no fields; what a call works on lives in its locals.
 */
#include "norva-los-tools/src/sync1_get_crosssells.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {

namespace {

// kNotFound and kAnswer are filled by position through fmt::runtime, so the compiler does not
// check their placeholders. A change to their number or order has to be matched in call, or the
// formatting throws or puts values in the wrong place.
struct Texts {
  static constexpr std::string_view kDescription =
      "List the cross-sell opportunities Sync1 found for one loan application: for each of the "
      "institution's loan products, the applicant's existing debts it could refinance (creditor, "
      "masked account, balance, payment, estimated rate, term) or the reasons the product does "
      "not fit. Answers a count with the products as JSON, and shows the user the cross-sell "
      "card. Makes no changes.";
  static constexpr std::string_view kNotFound = "No application {} was found in Sync1.";
  // The second and fourth placeholders take word endings: 1 opportunity over 2 products for
  // application 7 reads "1 cross-sell opportunity across 2 products for application 7".
  static constexpr std::string_view kAnswer =
      "Sync1 found {} cross-sell opportunit{} across {} product{} for application {}. See the "
      "cross-sell card.";
  static constexpr std::string_view kActivity = "cross-sell lookup";
};

// Null stands for both a missing list and one that is not an array, so callers need a single check
// and treat both as no opportunities.
const json::Value::Array* opportunities_of(const json::Value& product) {
  const json::Value* list = value_at(product, "/opportunities");
  return list != nullptr ? list->as_array() : nullptr;
}

// A detail is added only when its reader finds a value, so a missing field leaves no stray
// separator. Escaping runs once, on the joined text.
std::string opportunity_line(const json::Value& opportunity) {
  const std::string creditor =
      trimmed_text_at(opportunity, "/creditReportTradelineCreditor").value_or("(unknown creditor)");
  std::vector<std::string> details;
  // Printed as found: masking is done in call before rendering, so anyone else who renders
  // products must mask them first.
  if (std::optional<std::string> account = trimmed_text_at(opportunity, "/accountNumber")) {
    details.push_back(*account);
  }
  if (std::optional<double> balance = number_at(opportunity, "/balance")) {
    details.push_back("bal " + chat::format_money(*balance));
  }
  if (std::optional<double> payment =
          number_at(opportunity, "/creditReportTradelineMonthlyPayment")) {
    details.push_back(chat::format_money(*payment) + "/mo");
  }
  if (std::optional<double> rate = number_at(opportunity, "/creditReportTradelineEstimatedRate")) {
    // The rate is already in percent units and is not scaled: 6.5 prints as "~6.50%".
    details.push_back(fmt::format("~{:.2f}%", *rate));
  }
  if (std::optional<int64_t> months = integer_at(opportunity, "/originalTermMonths")) {
    details.push_back(fmt::format("{} mo", *months));
  }
  return fmt::format(
      R"(<div style="border-top:1px solid #f0f0f0;padding:8px 4px 8px 12px;"><div )"
      R"(style="font-size:13px;font-weight:600;color:#1a1c1f;">{}</div><div style="font-size:12px;)"
      R"(color:#52525b;margin-top:2px;">{}</div></div>)",
      chat::escape_html(creditor), chat::escape_html(join_texts(details, "  \u00b7  ")));
}

std::string product_block(const json::Value& product) {
  std::optional<std::string> title = trimmed_text_at(product, "/name");
  if (!title) title = trimmed_text_at(product, "/loanProductControlType");
  // This opens the product's outer div, which stays open while the lines are appended and is
  // closed by the return statement.
  std::string out = fmt::format(
      R"(<div style="border-top:1px solid #eee;padding:10px 4px;"><div style="font-size:14px;)"
      R"(font-weight:600;color:#1a1c1f;">{}</div>)",
      chat::escape_html(title.value_or("(product)")));
  const json::Value::Array* opportunities = opportunities_of(product);
  if (opportunities != nullptr && !opportunities->empty()) {
    for (const json::Value& opportunity : *opportunities) out += opportunity_line(opportunity);
  } else {
    // Only string reasons are kept; other entries are skipped. When none remain, the block says
    // "No opportunities." instead of showing an empty line.
    std::vector<std::string> reasons;
    if (const json::Value* list = value_at(product, "/declineReasons"); list && list->is_array()) {
      for (const json::Value& reason : *list->as_array()) {
        if (const json::String* text = reason.as_string()) reasons.emplace_back(text->view());
      }
    }
    out += fmt::format(
        R"(<div style="font-size:12px;color:#8e8e93;margin-top:2px;">{}</div>)",
        chat::escape_html(reasons.empty() ? "No opportunities." : join_texts(reasons, "; ")));
  }
  return out + "</div>";
}

class Sync1GetCrosssells final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"sync1_get_crosssells", std::string(Texts::kDescription),
                                application_id_schema()};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // The same road and texts as every Sync1 read; a missing application reads as HTTP 404.
    std::variant<ApplicationRead, std::string> read =
        read_application(context, arguments, "get_crosssells", Texts::kActivity, stop, std::nullopt,
                         [](std::string text, int64_t id) {
                           // The status is recognised by its wording inside the failure text, so
                           // this depends on that text containing "HTTP 404". Other failures pass
                           // through unchanged.
                           if (text.find("HTTP 404") == std::string::npos) return text;
                           return fmt::format(fmt::runtime(Texts::kNotFound), id);
                         });
    // A string here is the finished answer, either a refusal or a failure, and no card is stored
    // for it.
    if (std::string* text = std::get_if<std::string>(&read)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    ApplicationRead& done = std::get<ApplicationRead>(read);
    const int64_t id = done.id;
    const std::string& id_text = done.id_text;
    json::Value& reply = done.reply;
    // Both masks work on the whole reply, so they must run before the array is moved out of it
    // below.
    mask_tax_id(reply);
    mask_account_number(reply);
    // A reply that is not an array leaves this empty. The call still succeeds, with zero counts,
    // the no-results card and an empty results list.
    json::Value::Array products;
    if (json::Value::Array* list = reply.as_array()) products = std::move(*list);
    // Products without opportunities add nothing here but still count as products: lists of 2, 0
    // and none give 2 opportunities across 3 products.
    size_t opportunities = 0;
    for (const json::Value& product : products) {
      if (const json::Value::Array* list = opportunities_of(product)) opportunities += list->size();
    }

    const std::string card = render_crosssell_card(id, products);
    try {
      // loanNum is stored as metadata and also named as the upsert key, which ties the card to its
      // application.
      context.upsert_artifact({"crosssells",
                               "text/html",
                               chat::Bytes(card.begin(), card.end()),
                               {{"loanNum", id_text}, {"count", std::to_string(opportunities)}}},
                              {"loanNum"}, stop);
    } catch (const std::exception&) {
      // The answer carries the same products: it stands without the card.
    }
    // Formatted before the products are moved into the document, because it still reads their
    // size.
    const std::string text =
        fmt::format(fmt::runtime(Texts::kAnswer), opportunities, opportunities == 1 ? "y" : "ies",
                    products.size(), products.size() == 1 ? "" : "s", id);
    json::Value::Object document;
    document.insert_or_assign("applicationId", json::Value(static_cast<long long>(id)));
    document.insert_or_assign("results", json::Value(std::move(products)));
    return chat::ToolOutput::with_blocks(
        text, {inference::TextBlock{json::to_string(json::Value(std::move(document)))}});
  }
};

}  // namespace

std::string render_crosssell_card(int64_t id, const json::Value::Array& products) {
  std::string body = R"(<div style="padding:6px 16px 14px;">)";
  if (products.empty()) {
    body += R"(<div style="padding:16px 4px;color:#8e8e93;font-size:13px;">No cross-sell results )"
            R"(for this application.</div>)";
  }
  for (const json::Value& product : products) body += product_block(product);
  body += "</div>";
  return chat::card_page(
      fmt::format("Cross-sells \u00b7 App #{}", id),
      fmt::format("Sync1 \u00b7 {} product{}", products.size(), products.size() == 1 ? "" : "s"),
      body);
}

// The variant is ignored, so every variant gets the same tool.
chat::ToolHandle make_sync1_get_crosssells(chat::ToolVariant) {
  return std::make_shared<Sync1GetCrosssells>();
}

}  // namespace norva::los_tools
