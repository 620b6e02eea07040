/*
 * Answers with the latest credit decision on one application by joining two reads of the same id:
 * the read_application reply and a GraphQL query. Both go into one document, under latestDecision
 * and decision, beside loan and state. That document is masked once and then feeds the card, the
 * artifact's metadata, the summary line and the JSON answer. Where both reads carry a value,
 * decision_field settles which one wins, so the card and the summary agree. A failed first read
 * ends the call with its text, while a failed GraphQL call only leaves its parts null.
 */
#include "norva-los-tools/src/sync1_get_decision.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {

namespace {

struct Texts {
  static constexpr std::string_view kDescription =
      "Read the latest credit decision on one Sync1 loan application: the decision type, the "
      "approval terms (amount, rates, payment, term), the conditions, the decline reasons and "
      "the booked loan when there is one. Answers a one-line summary and the decision as JSON, "
      "and shows the user the decision card. Take the application_id from a "
      "sync1_search_applications result.";
  static constexpr std::string_view kShowcaseDescription =
      "See the latest decision on a loan application, with its approval terms and conditions.";
  static constexpr std::string_view kNone =
      "No decision has been recorded for Sync1 application {}.";
  // The last placeholder takes the terms together with their own leading dash, so with no terms
  // the sentence closes right after the decision type.
  static constexpr std::string_view kAnswer =
      "Sync1 application {} latest decision: {}{}. See the decision card.";
  static constexpr std::string_view kActivity = "decision lookup";
};

// The card reads these fields by path, and a missing value simply gives no row, so dropping a
// field here loses its row without an error. The approval's own amount and first payment date are
// not selected, so those two rows can come only from latestDecision.
constexpr std::string_view kQuery =
    "query($id: ID!) { applications { application(id: $id) { state { name } decision { accepted "
    "decisionType ltv isActive isExpired createdUtcTime createdByUser { firstName lastName } "
    "approval { interestRate apr buyRate monthlyPayment term isRateLocked rateExpirationDate "
    "creditTier { id name } approvalConditions acceptedApproval { id amount acceptedBy } "
    "paymentFrequency paymentMethod } decline { declineReasons { reason freeFormatName } } } loan "
    "{ amount term interestRate apr monthlyPayment isFunded fundedUtcTime coreLoanId contractDate "
    "firstPaymentDate } } } }";

// An empty JSON pointer addresses the whole value, so this reads the value itself as a number.
std::optional<double> finite_number(const std::optional<json::Value>& value) {
  return value ? number_at(*value, "") : std::nullopt;
}

// Cuts the text without parsing it or converting time zones: "2024-03-05T23:30:00Z" gives
// "2024-03-05", the UTC day.
std::string date_of(std::string_view text) { return std::string(json::first_chars(text, 10)); }

// The rows of one source, each value formatted; a missing value gives no row.
class Rows {
 public:
  void add(std::string_view label, const std::optional<std::string>& value) {
    if (value) rows_.push_back(chat::card_row(label, *value));
  }
  const std::vector<std::string>& rows() const { return rows_; }

 private:
  std::vector<std::string> rows_;
};

// Like the formatters after it, this turns a missing or wrongly typed value into none, which
// Rows::add drops. That is why the card code can chain lookups without checks.
std::optional<std::string> money(const std::optional<json::Value>& value) {
  if (std::optional<double> n = finite_number(value)) return chat::format_money(*n);
  return std::nullopt;
}
std::optional<std::string> percent(const std::optional<json::Value>& value, int decimals) {
  if (std::optional<double> n = finite_number(value)) return percent_text(*n, decimals);
  return std::nullopt;
}
// False is a value and gives a "No" row; only a missing or non-boolean value gives none.
std::optional<std::string> yes_no(const std::optional<json::Value>& value) {
  if (!value) return std::nullopt;
  if (std::optional<bool> b = value->as_bool()) return std::string(*b ? "Yes" : "No");
  return std::nullopt;
}
// The text is not trimmed and an empty string counts as a value, so callers that need real text
// test for empty as well.
std::optional<std::string> text_of(const std::optional<json::Value>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string()->view());
}
std::optional<std::string> date(const std::optional<json::Value>& value) {
  if (std::optional<std::string> text = text_of(value)) return date_of(*text);
  return std::nullopt;
}
// JSON null is treated as missing. decision_field relies on this to move on to its second source,
// and call relies on it to store null for absent parts. The result is held by value, so callers
// keep no pointer into the document.
std::optional<json::Value> at(const json::Value& root, std::string_view pointer) {
  const json::Value* value = value_at(root, pointer);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

// The trimmed, non-blank text of `key`, else of `fallback`.
std::optional<std::string> reason_text(const json::Value& item, std::string_view key,
                                       std::string_view fallback) {
  std::optional<std::string> text = trimmed_text_at(item, key);
  if (!text) text = trimmed_text_at(item, fallback);
  return text;
}

// Labels start at 1 and follow the order of the texts.
std::vector<std::string> numbered(const std::vector<std::string>& texts) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < texts.size(); ++i) {
    rows.push_back(chat::card_row(std::to_string(i + 1), texts[i]));
  }
  return rows;
}

class Sync1GetDecision final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"sync1_get_decision", std::string(Texts::kDescription),
                                application_id_schema()};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"list-checks", "teal", "Check a decision and its terms",
                              std::string(Texts::kShowcaseDescription),
                              "Show me the latest decision on an application"};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::variant<ApplicationRead, std::string> read =
        read_application(context, arguments, "get_latest_decision", Texts::kActivity, stop);
    if (std::string* text = std::get_if<std::string>(&read)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    ApplicationRead& done = std::get<ApplicationRead>(read);
    const int64_t id = done.id;
    const std::string& id_text = done.id_text;
    // A GraphQL failure is not reported to the user: application stays empty, and the answer is
    // built from the first read alone.
    Sync1Outcome graphql =
        call_sync1(context, "graphql", application_query(kQuery, id), Texts::kActivity, stop);
    std::optional<json::Value> application;
    if (const json::Value* data = std::get_if<json::Value>(&graphql)) {
      application = at(*data, "/applications/application");
    }
    std::optional<json::Value> decision =
        application ? at(*application, "/decision") : std::nullopt;
    json::Value& latest_decision = done.reply;
    // Both sources must be empty for this answer. A null reply with a GraphQL decision still
    // yields a card, and so does the reverse. The test has to run before the reply is moved into
    // the document.
    if (latest_decision.is_null() && !decision) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNone), id));
    }

    // These keys are the paths that decision_field and render_decision_card look up, so renaming
    // one means changing those lookups too. Absent parts are written as null, so the JSON answer
    // has the same five keys each time.
    json::Value::Object document;
    document.insert_or_assign("applicationId", json::Value(static_cast<long long>(id)));
    document.insert_or_assign("decision", decision.value_or(json::Value(nullptr)));
    // This empties done.reply for later use; from here on the decision is read from the document.
    document.insert_or_assign("latestDecision", std::move(latest_decision));
    document.insert_or_assign(
        "loan",
        (application ? at(*application, "/loan") : std::nullopt).value_or(json::Value(nullptr)));
    std::optional<std::string> state =
        application ? text_at(*application, "/state/name") : std::nullopt;
    document.insert_or_assign("state", state ? json::Value(*state) : json::Value(nullptr));
    json::Value doc(std::move(document));
    // Every part of the reply is masked, the GraphQL ones too.
    mask_tax_id(doc);
    // Both masks finish before anything below reads the document, so the card, the metadata and
    // the answer are all built from masked values.
    mask_account_number(doc);

    const std::optional<std::string> type =
        text_of(decision_field(doc, "/decisionType", "/decisionType"));
    // The metadata prefers the APR and falls back to the interest rate. The summary line below
    // uses the interest rate alone, so the two can show different figures for one decision.
    std::optional<json::Value> rate = decision_field(doc, "/approval/apr", "/approval/apr");
    if (!rate) rate = decision_field(doc, "/approval/interestRate", "/approval/interestRate");
    const std::string card = render_decision_card(id, doc);
    try {
      // A missing type or rate is stored as an empty string, so the metadata keys are present on
      // every card.
      context.upsert_artifact({"loan-decision",
                               "text/html",
                               chat::Bytes(card.begin(), card.end()),
                               {{"loanNum", id_text},
                                {"decisionType", type.value_or("")},
                                {"rate", percent(rate, 3).value_or("")}}},
                              {"loanNum"}, stop);
    } catch (const std::exception&) {
      // The answer carries the same decision: it stands without the card.
    }

    // Each term is optional and is left out when its value is missing or of the wrong type.
    std::vector<std::string> terms;
    if (std::optional<std::string> r =
            percent(decision_field(doc, "/approval/interestRate", "/approval/interestRate"), 3)) {
      terms.push_back("rate " + *r);
    }
    if (std::optional<std::string> pay =
            money(decision_field(doc, "/approval/monthlyPayment", "/approval/monthlyPayment"))) {
      terms.push_back(*pay + "/mo");
    }
    if (std::optional<json::Value> term = decision_field(doc, "/approval/term", "/approval/term")) {
      if (std::optional<int64_t> months = term->as_i64()) {
        terms.push_back(fmt::format("{} mo term", *months));
      }
    }
    std::string suffix;
    for (const std::string& part : terms) {
      suffix += suffix.empty() ? " \u2014 " : ", ";
      suffix += part;
    }
    // A missing or empty type falls back to the plain word "decision", so the sentence still reads
    // whole.
    const std::string text =
        fmt::format(fmt::runtime(Texts::kAnswer), id,
                    type && !type->empty() ? *type : std::string("decision"), suffix);
    return chat::ToolOutput::with_blocks(text, {inference::TextBlock{json::to_string(doc)}});
  }
};

}  // namespace

// latestDecision wins, and the GraphQL decision fills in what it lacks. The choice is made field
// by field: if latestDecision has a null APR and decision has 7.25, the result is 7.25 even though
// other fields come from latestDecision. Two paths are taken because the sources name some fields
// differently, such as timestampUtc and createdUtcTime.
std::optional<json::Value> decision_field(const json::Value& document, std::string_view latest,
                                          std::string_view decision) {
  if (std::optional<json::Value> found = at(document, "/latestDecision" + std::string(latest))) {
    return found;
  }
  return at(document, "/decision" + std::string(decision));
}

// Tries the forms from most to least readable: a plain string as it is, then the code's name, then
// its number, so a codeId of 12 without a name gives "Condition 12". An object with neither, or a
// value of another kind, gives none and the caller leaves it out.
std::optional<std::string> decision_condition_text(const json::Value& condition) {
  if (const json::String* text = condition.as_string()) return std::string(text->view());
  if (!condition.is_object()) return std::nullopt;
  if (std::optional<std::string> name = trimmed_text_at(condition, "/codeName")) return name;
  if (std::optional<int64_t> code = integer_at(condition, "/codeId")) {
    return fmt::format("Condition {}", *code);
  }
  return std::nullopt;
}

// Expects the document in the shape call builds, with latestDecision, decision, loan and state at
// the top; any of them may be null or missing. It does no masking itself, so the document must be
// masked beforehand.
std::string render_decision_card(int64_t id, const json::Value& doc) {
  Rows decision;
  decision.add("Decided", date(decision_field(doc, "/timestampUtc", "/createdUtcTime")));
  if (std::optional<json::Value> user = at(doc, "/decision/createdByUser")) {
    const std::string name = person_name(*user);
    if (!name.empty()) decision.add("Decided by", name);
  }
  decision.add("Accepted by member", yes_no(at(doc, "/decision/accepted")));
  decision.add("LTV", percent(at(doc, "/decision/ltv"), 2));
  decision.add("Credit tier", text_of(at(doc, "/decision/approval/creditTier/name")));
  // Only a true flag gives a row. False and missing both stay silent, unlike the yes_no rows,
  // which also print "No".
  if (std::optional<json::Value> expired = decision_field(doc, "/isExpired", "/isExpired");
      expired && expired->as_bool() == std::optional<bool>(true)) {
    decision.add("Expired", std::string("Yes"));
  }

  Rows approval;
  // Approval fields have the same path in both sources, so one path serves for both arguments.
  const auto field = [&](std::string_view path) { return decision_field(doc, path, path); };
  approval.add("Approved amount", money(field("/approval/amount")));
  approval.add("Interest rate", percent(field("/approval/interestRate"), 3));
  approval.add("APR", percent(field("/approval/apr"), 3));
  approval.add("Buy rate", percent(field("/approval/buyRate"), 3));
  approval.add("Payment", money(field("/approval/monthlyPayment")));
  if (std::optional<json::Value> term = field("/approval/term")) {
    if (std::optional<int64_t> months = term->as_i64()) {
      approval.add("Term", fmt::format("{} months", *months));
    }
  }
  approval.add("Frequency", text_of(field("/approval/paymentFrequency")));
  approval.add("Rate locked", yes_no(field("/approval/isRateLocked")));
  approval.add("Rate expires", date(field("/approval/rateExpirationDate")));
  approval.add("First payment", date(field("/approval/firstPaymentDate")));

  // Here the GraphQL list comes first, the opposite of decision_field, and it holds plain strings;
  // other entries are skipped.
  std::vector<std::string> conditions;
  if (const json::Value* list = value_at(doc, "/decision/approval/approvalConditions");
      list != nullptr && list->is_array()) {
    for (const json::Value& item : *list->as_array()) {
      if (const json::String* text = item.as_string()) conditions.emplace_back(text->view());
    }
  }
  // The second list is read only when the first gave nothing. The two are not merged, so a
  // condition present in both sources is not shown twice on that account.
  if (conditions.empty()) {
    if (const json::Value* list = value_at(doc, "/latestDecision/approval/conditions");
        list != nullptr && list->is_array()) {
      for (const json::Value& item : *list->as_array()) {
        if (std::optional<std::string> text = decision_condition_text(item)) {
          conditions.push_back(std::move(*text));
        }
      }
    }
  }

  // Decline reasons follow the same rule as the conditions: the GraphQL list first, and the other
  // source only if no usable text came out of it.
  std::vector<std::string> reasons;
  if (const json::Value* list = value_at(doc, "/decision/decline/declineReasons");
      list != nullptr && list->is_array()) {
    for (const json::Value& item : *list->as_array()) {
      if (std::optional<std::string> text = reason_text(item, "/reason", "/freeFormatName")) {
        reasons.push_back(std::move(*text));
      }
    }
  }
  if (reasons.empty()) {
    if (const json::Value* list = value_at(doc, "/latestDecision/decline/applicantReasons");
        list != nullptr && list->is_array()) {
      // Reasons are grouped per applicant here and are flattened into one list in applicant order.
      // Two reasons for the first applicant and one for the second are numbered 1, 2 and 3; a
      // reason shared by both appears twice.
      for (const json::Value& applicant : *list->as_array()) {
        const json::Value* inner = value_at(applicant, "/reasons");
        // An applicant without a reasons array is passed over, and the remaining applicants are
        // still read.
        if (inner == nullptr || !inner->is_array()) continue;
        for (const json::Value& item : *inner->as_array()) {
          if (std::optional<std::string> text = reason_text(item, "/codeName", "/freeFormatName")) {
            reasons.push_back(std::move(*text));
          }
        }
      }
    }
  }

  Rows loan;
  // Without a booked loan the rows stay empty, and the section below is built from an empty list.
  if (std::optional<json::Value> booked = at(doc, "/loan")) {
    loan.add("Amount", money(at(*booked, "/amount")));
    loan.add("Rate", percent(at(*booked, "/interestRate"), 3));
    loan.add("Payment", money(at(*booked, "/monthlyPayment")));
    loan.add("Funded", yes_no(at(*booked, "/isFunded")));
    // Trimming comes before the cut to ten characters, so leading blanks do not push out part of
    // the date.
    if (std::optional<std::string> funded = trimmed_text_at(*booked, "/fundedUtcTime")) {
      loan.add("Funded on", date_of(*funded));
    }
    loan.add("Core loan id", trimmed_text_at(*booked, "/coreLoanId"));
  }

  const std::string type =
      text_of(decision_field(doc, "/decisionType", "/decisionType")).value_or("");
  const std::string state = text_at(doc, "/state").value_or("\u2014");
  // Without a type the second separator is left out too, so the subtitle does not end in a
  // dangling dot.
  const std::string subtitle = type.empty() ? fmt::format("Sync1 \u00b7 {}", state)
                                            : fmt::format("Sync1 \u00b7 {} \u00b7 {}", state, type);
  // The sections are joined in a fixed order and are passed on even when their rows are empty;
  // card_section receives the empty list.
  const std::string body = chat::card_section("Decision", decision.rows()) +
                           chat::card_section("Approval terms", approval.rows()) +
                           chat::card_section("Conditions", numbered(conditions)) +
                           chat::card_section("Decline reasons", numbered(reasons)) +
                           chat::card_section("Loan", loan.rows());
  return chat::card_page(fmt::format("Decision \u00b7 App #{}", id), subtitle, body);
}

// The variant has no effect on the tool that is built.
chat::ToolHandle make_sync1_get_decision(chat::ToolVariant) {
  return std::make_shared<Sync1GetDecision>();
}

}  // namespace norva::los_tools
