/*
 * Implements three chat tools that read a member's accounts, one account's activity and a loan's
 * payment options. Each call checks its arguments, copies the ones it needs into a fresh object
 * and passes that to call_cuanswers. The outcome is either a text, which is mostly handed on as
 * the tool's answer, or a JSON value, where null means that nothing was found. A found value
 * becomes one short sentence plus the full JSON as an attachment, so the figures not named in the
 * sentence still reach the reader. The tools have no fields, so nothing is carried from one call
 * to the next.
 */
#include "norva-banking-tools/src/cuanswers_accounts.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "norva-banking-tools/src/cuanswers_common.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::banking_tools {

namespace {

struct Texts {
  static constexpr std::string_view kListDescription =
      "List a CU*Answers member's accounts with their balances, amounts due and payoffs; with "
      "an account_id and its kind, show that one account's detail.";
  static constexpr std::string_view kActivityDescription =
      "Read one account's activity in CU*Answers: posted transactions (filtered and by date), "
      "pending items or held funds, 25 to a page; or one transaction by its id.";
  static constexpr std::string_view kOptionsDescription =
      "Read the payment options of one member loan in CU*Answers and, with a term, the payment "
      "that new number of payments would give.";
  static constexpr std::string_view kNoAccountId =
      "Error: give the account's account_id from cuanswers_list_accounts.";
  // The same six words stand in the `kind` enum of the list tool's schema and in its refusal text;
  // a change here has to be made in both.
  static constexpr std::string_view kKinds[] = {"savings",     "checking",    "loan",
                                                "certificate", "credit_card", "escrow"};
};

// Answers nullopt when the value is not an object, the key is missing or its value is not a JSON
// number. A figure sent as text, such as "120.50", therefore counts as missing and is left out of
// the sentence instead of being guessed at.
std::optional<double> number(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_f64();
}

// `required` is the JSON text of an array, such as ["account_base"], and is parsed here. Its names
// must be keys of `properties`, since additionalProperties is false and the schema would otherwise
// ask for an argument that it forbids.
json::Value schema_of(std::initializer_list<std::pair<std::string_view, json::Value>> properties,
                      std::string_view required) {
  json::Value schema = json::Value::object();
  schema["type"] = json::Value("object");
  json::Value p = json::Value::object();
  for (const auto& [key, value] : properties) p[key] = value;
  schema["properties"] = std::move(p);
  schema["required"] = json::parse(required);
  schema["additionalProperties"] = json::Value(false);
  return schema;
}

class ListAccounts final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return cuanswers_credential_sets(); }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{
        "cuanswers_list_accounts", std::string(Texts::kListDescription),
        schema_of({{"account_base", account_base_property()},
                   {"account_id", account_id_property()},
                   {"kind", json::parse(R"({"type":"string","enum":["savings","checking",)"
                                        R"("loan","certificate","credit_card","escrow"]})")}},
                  R"(["account_base"])")};
  }
  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"table", "teal", "Member balances",
                              "A member's accounts and balances in CU*Answers.",
                              "What are the balances for member 123456?"};
  }
  // Without an `account_id` it lists all the member's accounts, and a `kind` given alone is
  // ignored. With one it reads that account, and `kind` becomes necessary although the schema does
  // not list it as required.
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const AccountBase account = account_base_arg(arguments);
    if (!account.digits) return chat::ToolOutput::plain(account.refusal);
    const std::optional<std::string> id = chat::arg_text(arguments, "account_id");
    json::Value args = json::Value::object();
    args["account_base"] = json::Value(*account.digits);
    if (!id) {
      CuAnswersOutcome outcome = call_cuanswers(context, "get_accounts", args, stop);
      if (std::string* text = std::get_if<std::string>(&outcome)) {
        return chat::ToolOutput::plain(std::move(*text));
      }
      json::Value& answer = std::get<json::Value>(outcome);
      // Tested before the array check so that an unknown member gets a sentence of its own. An
      // empty array is not null: it goes on and is reported as 0 accounts.
      if (answer.is_null()) {
        return chat::ToolOutput::plain(
            fmt::format("No CU*Answers member has account number {}.", *account.digits));
      }
      const json::Value::Array* accounts = answer.as_array();
      if (accounts == nullptr) {
        return chat::ToolOutput::plain(
            "Error: CU*Answers returned accounts in an unexpected shape: " +
            json::to_string(answer));
      }
      // One line for each account, in the order of the answer, so entry i of `summary` describes
      // entry i of `accounts`.
      json::Value summary = json::Value::array();
      for (const json::Value& a : *accounts) {
        summary.as_array()->push_back(json::Value(account_summary_line(a)));
      }
      // `accounts` points into `answer`, which is moved away two lines below, so the count has to
      // be taken now.
      const size_t n = accounts->size();
      json::Value attached = json::Value::object();
      attached["accounts"] = std::move(answer);
      attached["summary"] = std::move(summary);
      return chat::ToolOutput::with_blocks(
          fmt::format("CU*Answers member {}: {} account{}.", *account.digits, n, plural_s(n)),
          {inference::TextBlock{json::to_string(attached)}});
    }
    const std::optional<std::string> kind = chat::arg_text(arguments, "kind");
    // An empty optional equals none of the words, so a missing `kind` is refused together with an
    // unknown one. Past this check `kind` holds a value and can be dereferenced.
    bool known = false;
    for (const std::string_view k : Texts::kKinds) known = known || kind == k;
    if (!known) {
      return chat::ToolOutput::plain(
          "Error: give kind (savings, checking, loan, certificate, credit_card, escrow) for the "
          "account's detail.");
    }
    args["account_id"] = json::Value(*id);
    args["kind"] = json::Value(*kind);
    CuAnswersOutcome outcome = call_cuanswers(context, "get_account", args, stop);
    if (std::string* text = std::get_if<std::string>(&outcome)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    json::Value& answer = std::get<json::Value>(outcome);
    if (answer.is_null()) {
      return chat::ToolOutput::plain(fmt::format("CU*Answers has no {} account {} for member {}.",
                                                 *kind, *id, *account.digits));
    }
    // The line is made in a statement of its own because the next one moves `answer` into the
    // attachment, and the order in which a call's arguments are evaluated is not fixed.
    const std::string line = account_summary_line(answer);
    return attach_object(fmt::format("CU*Answers {} detail: {}.", *kind, line), "account",
                         std::move(answer));
  }
};

class AccountActivity final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return cuanswers_credential_sets(); }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{
        "cuanswers_get_account_activity", std::string(Texts::kActivityDescription),
        schema_of(
            {{"account_base", account_base_property()},
             {"account_id", account_id_property()},
             {"kind", json::parse(R"({"type":"string","enum":["posted","pending","holds"]})")},
             {"filter", json::parse(R"({"type":"string","enum":["all","ach","checks","debit_card",)"
                                    R"("deposits","withdrawals"],"description":"Which posted )"
                                    R"(transactions to read (all by default)."})")},
             {"start_date", json::parse(R"({"type":"string","description":"Posted on or )"
                                        R"(after this date, like 2026-10-01."})")},
             {"end_date", json::parse(R"({"type":"string","description":"Posted on or )"
                                      R"(before this date, like 2026-10-31."})")},
             {"page", json::parse(R"({"type":"integer","minimum":1})")},
             {"transaction_id",
              json::parse(R"({"type":"integer","description":"One transaction's )"
                          R"(TransactionId from an earlier activity answer."})")}},
            R"(["account_base","account_id"])")};
  }
  // A `transaction_id` takes precedence: that one transaction is read, and `kind`, the filter, the
  // dates and the page are not looked at. Otherwise it reads one page of the activity.
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const AccountBase account = account_base_arg(arguments);
    const std::optional<std::string> id = chat::arg_text(arguments, "account_id");
    if (!account.digits) return chat::ToolOutput::plain(account.refusal);
    if (!id) return chat::ToolOutput::plain(std::string(Texts::kNoAccountId));
    json::Value args = json::Value::object();
    args["account_base"] = json::Value(*account.digits);
    args["account_id"] = json::Value(*id);
    const json::Value* transaction = arguments.find("transaction_id");
    // A JSON null counts as not given, so a model that fills in every argument with null still
    // gets the activity list. Any other value is passed on as it came.
    if (transaction != nullptr && !transaction->is_null()) {
      args["transaction_id"] = *transaction;
      CuAnswersOutcome outcome = call_cuanswers(context, "get_transaction", args, stop);
      if (std::string* text = std::get_if<std::string>(&outcome)) {
        return chat::ToolOutput::plain(std::move(*text));
      }
      json::Value& answer = std::get<json::Value>(outcome);
      if (answer.is_null()) {
        return chat::ToolOutput::plain(
            fmt::format("CU*Answers has no transaction {} on account {} for member {}.",
                        json::to_string(*transaction), *id, *account.digits));
      }
      std::vector<std::string> parts;
      // The activity date is preferred, and the business date stands in when there is none. With
      // neither, the sentence starts at the amount.
      std::optional<std::string> date = answer_date(answer, "ActivityDate");
      if (!date) date = answer_date(answer, "BusinessDate");
      if (date) parts.push_back(*date);
      // The direction is put in lower case before the money, so a date of 2026-10-03, a direction
      // "Debit" and an amount of 42.5 give "2026-10-03 debit" followed by 42.5 as money. Without a
      // direction the money stands alone.
      if (const std::optional<double> amount = number(answer, "Amount")) {
        const std::optional<std::string> direction = chat::arg_text(answer, "TransactionDirection");
        const std::string money = chat::format_money(*amount);
        parts.push_back(direction ? fmt::format("{} {}", platform::unicode_lower(*direction), money)
                                  : money);
      }
      std::string head;
      for (const std::string& p : parts) {
        if (!head.empty()) head += ' ';
        head += p;
      }
      // The merchant's text wins over the primary description, which is read only when the first
      // is absent.
      std::optional<std::string> description = chat::arg_text(answer, "MerchantDesc");
      if (!description) description = chat::arg_text(answer, "PrimaryDescription");
      std::string line = head;
      // The comma is written only between two texts that exist: a description without date or
      // amount stands alone, and a date or amount without a description ends the sentence.
      if (description)
        line = head.empty() ? *description : fmt::format("{}, {}", head, *description);
      return attach_object(fmt::format("CU*Answers transaction: {}.", line), "transaction",
                           std::move(answer));
    }
    // Posted transactions are the default. The word is not compared with the schema's enum here,
    // so another one is passed on as given.
    const std::string kind = chat::arg_text(arguments, "kind").value_or("posted");
    args["kind"] = json::Value(kind);
    // Must agree with the "25 to a page" that the tool's description promises the model.
    args["page_size"] = json::Value(25);
    // Only arguments that were given are copied, and nulls are dropped, so an absent filter or
    // date is left out of the request instead of being sent as null.
    for (const std::string_view key : {"filter", "start_date", "end_date", "page"}) {
      const json::Value* v = arguments.find(key);
      if (v != nullptr && !v->is_null()) args[key] = *v;
    }
    CuAnswersOutcome outcome = call_cuanswers(context, "get_activity", args, stop);
    if (std::string* text = std::get_if<std::string>(&outcome)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    json::Value& answer = std::get<json::Value>(outcome);
    if (answer.is_null()) {
      return chat::ToolOutput::plain(
          fmt::format("CU*Answers has no account {} for member {}.", *id, *account.digits));
    }
    // The first of the three lists that is present as an array gives the count, even when it is
    // empty, and the later ones are not looked at. The count covers this page only: 25 items with
    // more to come are reported as 25, followed by "more pages available". With none of the lists
    // it stays 0.
    size_t n = 0;
    for (const std::string_view list : {"Transactions", "PendingTransactions", "HeldFunds"}) {
      const json::Value* items = answer.is_object() ? answer.find(list) : nullptr;
      if (items != nullptr && items->is_array()) {
        n = items->as_array()->size();
        break;
      }
    }
    const json::Value* more = answer.is_object() ? answer.find("MoreDataAvailable") : nullptr;
    // Only a JSON true counts; a missing flag or one of another type is taken as no further pages.
    const bool more_pages = more != nullptr && more->as_bool() == std::optional<bool>(true);
    const std::string_view noun = kind == "holds"     ? "hold"
                                  : kind == "pending" ? "pending item"
                                                      : "transaction";
    return attach_object(fmt::format("CU*Answers account activity: {} {}{}{}.", n, noun,
                                     plural_s(n), more_pages ? ", more pages available" : ""),
                         "activity", std::move(answer));
  }
};

class LoanOptions final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return cuanswers_credential_sets(); }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{
        "cuanswers_get_loan_options", std::string(Texts::kOptionsDescription),
        schema_of({{"account_base", account_base_property()},
                   {"account_id", account_id_property()},
                   {"term", json::parse(R"({"type":"integer","minimum":1,"description":"A new )"
                                        R"(number of payments, to recalculate the payment."})")}},
                  R"(["account_base","account_id"])")};
  }
  // Makes one or two requests: the loan's options first, then, if a `term` is given, the payment
  // for that number of payments. The second needs the suffix that the first one answers, so they
  // cannot be swapped.
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const AccountBase account = account_base_arg(arguments);
    if (!account.digits) return chat::ToolOutput::plain(account.refusal);
    const std::optional<std::string> id = chat::arg_text(arguments, "account_id");
    if (!id) return chat::ToolOutput::plain(std::string(Texts::kNoAccountId));
    json::Value args = json::Value::object();
    args["account_base"] = json::Value(*account.digits);
    args["account_id"] = json::Value(*id);
    CuAnswersOutcome outcome = call_cuanswers(context, "get_loan_options", args, stop);
    if (std::string* text = std::get_if<std::string>(&outcome)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    json::Value& options = std::get<json::Value>(outcome);
    if (options.is_null()) {
      return chat::ToolOutput::plain(
          fmt::format("CU*Answers has no loan {} for member {}.", *id, *account.digits));
    }
    // A current payment that is missing or not finite is left out, and the sentence falls back to
    // a general heading.
    const std::optional<double> current = number(options, "CurrentPaymentAmount");
    std::string summary = current && std::isfinite(*current)
                              ? "CU*Answers loan: current payment " + chat::format_money(*current)
                              : std::string("CU*Answers loan payment options");
    json::Value result = json::Value::object();
    const json::Value* term = arguments.find("term");
    if (term != nullptr && !term->is_null()) {
      // A copy of the first request's arguments, so both requests name the same member and
      // account.
      json::Value calc_args = args;
      calc_args["term"] = *term;
      // The suffix comes from the loan just read and not from the model's arguments. When the loan
      // has none, the key is left out.
      if (std::optional<std::string> suffix = chat::arg_text(options, "Suffix")) {
        calc_args["suffix"] = json::Value(*suffix);
      }
      CuAnswersOutcome calculation =
          call_cuanswers(context, "calculate_loan_payment", calc_args, stop);
      if (std::string* text = std::get_if<std::string>(&calculation)) {
        // A failed calculation does not end the call: its text is attached under
        // `calculation_error`, and the options already read are still answered.
        result["calculation_error"] = json::Value(std::move(*text));
      } else {
        json::Value& answer = std::get<json::Value>(calculation);
        const std::optional<double> payment = number(answer, "NewPayment");
        // The new payment enters the sentence only when it is a finite number. In every other
        // case, a null answer included, the sentence keeps silent about it, and the raw answer is
        // attached under `calculation` all the same.
        if (payment && std::isfinite(*payment)) {
          summary += fmt::format("; {} payments \u2192 {}", json::to_string(*term),
                                 chat::format_money(*payment));
        }
        result["calculation"] = std::move(answer);
      }
    }
    // Moved last, because the current payment and the suffix are read from `options` above.
    result["options"] = std::move(options);
    return chat::ToolOutput::with_blocks(summary + ".",
                                         {inference::TextBlock{json::to_string(result)}});
  }
};

}  // namespace

// Describes one account for both the list and the single detail, skipping what the answer lacks.
// An account described as "Auto loan" with suffix "610", a current balance of 8000 and 250 due
// gives "Auto loan (610): balance", 8000 as money, a comma, then 250 as money and "due".
std::string account_summary_line(const json::Value& account) {
  std::string name = chat::arg_text(account, "AccountDescription")
                         .value_or(chat::arg_text(account, "Description").value_or("Account"));
  std::vector<std::string> parts;
  if (const std::optional<double> v = number(account, "AvailableBalance")) {
    parts.push_back("available " + chat::format_money(*v));
  }
  std::optional<double> balance = number(account, "CurrentBalance");
  // `Balance` is read only when `CurrentBalance` is no number. A current balance of 0 is a number,
  // so it is kept and shown.
  if (!balance) balance = number(account, "Balance");
  if (balance) parts.push_back("balance " + chat::format_money(*balance));
  // Unlike a balance, an amount due of 0 or less says nothing useful and is left out; the payoff
  // below follows the same rule. The date is added only when the answer has one.
  if (const std::optional<double> due = number(account, "AmountDue"); due && *due > 0) {
    const std::optional<std::string> by = answer_date(account, "NextPaymentDate");
    parts.push_back(fmt::format("{} due{}", chat::format_money(*due), by ? " by " + *by : ""));
  }
  if (const std::optional<double> payoff = number(account, "PayoffBalance");
      payoff && *payoff > 0) {
    parts.push_back("payoff " + chat::format_money(*payoff));
  }
  // Only a JSON true marks the account as late; a missing flag or a value of another type adds
  // nothing.
  if (const json::Value* late = account.is_object() ? account.find("IsDelinquent") : nullptr;
      late != nullptr && late->as_bool() == std::optional<bool>(true)) {
    parts.push_back("DELINQUENT");
  }
  std::string suffix;
  if (std::optional<std::string> s = chat::arg_text(account, "Suffix")) suffix = " (" + *s + ")";
  std::string joined;
  for (const std::string& p : parts) {
    if (!joined.empty()) joined += ", ";
    joined += p;
  }
  return fmt::format("{}{}: {}", name, suffix, joined);
}

// The variant is not used: every variant gets the same tool, as with the two functions below.
chat::ToolHandle make_cuanswers_list_accounts(chat::ToolVariant) {
  return std::make_shared<ListAccounts>();
}
chat::ToolHandle make_cuanswers_get_account_activity(chat::ToolVariant) {
  return std::make_shared<AccountActivity>();
}
chat::ToolHandle make_cuanswers_get_loan_options(chat::ToolVariant) {
  return std::make_shared<LoanOptions>();
}

}  // namespace norva::banking_tools
