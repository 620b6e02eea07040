/*
 * Quotes a loan through the CalcWorks service, one request per term, and turns the replies into a
 * saved quote, a text reply and a card. A quote checks its arguments and settings in a fixed order
 * and answers with the first problem it meets, so no term is quoted until all of these checks have
 * passed. One failed term then discards the whole quote. Two tool classes share this path: the
 * plain one passes no posted rates, while the other fetches them for certain agents through a
 * replaceable source so that the rates can be checked against them. The saved JSON, the text and
 * the card are all made from the same result value.
 */
#include "norva-loan-tools/src/calculate_payment.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"
#include "norva-loan-tools/src/calcworks.hpp"
#include "norva-loan-tools/src/payment_card.hpp"
#include "norva-platform/src/ascii_case.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::loan_tools {

namespace {

using chat::ToolOutput;

constexpr std::string_view kToolName = "calculate_payment";
constexpr std::string_view kQuoteKind = "payment-quote";
constexpr std::string_view kRateRole = "calcworks-rate";
// The agent keys for which the guides variant fetches the posted rates; under any other key it
// quotes as the plain tool does.
constexpr std::string_view kGuideKeys[] = {"lending-guide", "member-guide"};

// kFailed, kNotSaved and kBlobNotText are patterns with one placeholder and must be formatted
// before use. kNoTerms is no full answer but the filling for kFailed; the other texts go out as
// they stand.
struct Texts {
  static constexpr std::string_view kDescription =
      "Quote a loan through the CalcWorks disclosure service: the monthly payment on an amount to "
      "finance (solve_for \"payment\"), or the largest amount a monthly budget carries (solve_for "
      "\"amount\"), for up to six terms, optionally with credit life and credit disability "
      "insurance financed into the payments. Give apr in percent and say where it comes from in "
      "rate_source: a rate given for this member, or a posted sheet rate taken from lookup_rates. "
      "Shows a card that compares the terms.";
  static constexpr std::string_view kMissingRate =
      "Not run: give apr, the annual percentage rate in percent as a number of 0 or more (5.9 "
      "means 5.9%). It is the rate for every term which term_rates does not price.";
  static constexpr std::string_view kBadSource = "Not run: rate_source is \"member\" or \"sheet\".";
  static constexpr std::string_view kMissingAmount =
      "Not run: give amount, or vehicle_price, for the amount to finance; it must lie above "
      "0.";
  static constexpr std::string_view kMissingPayment =
      "Not run: give desired_payment, the monthly payment the member wants, above 0 for an "
      "amount.";
  static constexpr std::string_view kMissingBirthDate =
      "Not run: credit insurance is priced on the member's age, so give member_birth_date "
      "(MM/DD/YYYY or YYYY-MM-DD) with credit_life or credit_disability, or quote without "
      "insurance. Ask the member for the date; do not guess it or take it from a document.";
  static constexpr std::string_view kInvalidBirthDate =
      "Not run: member_birth_date is not a date of birth between 1900 and today written "
      "MM/DD/YYYY or YYYY-MM-DD. Ask the member for the date again, and write it in one of "
      "those.";
  static constexpr std::string_view kNoKey =
      "Not run: CalcWorks is not set up: the CalcWorks API key (calcworks_api_key) isn't in "
      "Connected systems.";
  static constexpr std::string_view kNoLifePlan =
      "Not run: the insurance rate file has no credit life plan (INSURANCEPRODUCT CL with a "
      "usable PLANKEY). Quote without credit_life, or repair the file.";
  static constexpr std::string_view kNoDisabilityPlan =
      "Not run: the insurance rate file has no credit disability plan (INSURANCEPRODUCT CD "
      "with a usable PLANKEY). Quote without credit_disability, or repair it.";
  static constexpr std::string_view kUnsendableRateFile =
      "Payment calculation failed (CalcWorks): the rate file holds ']]>' and cannot be sent";
  static constexpr std::string_view kFailed = "Payment calculation failed (CalcWorks): {}";
  static constexpr std::string_view kNoTerms = "no terms were quoted";
  static constexpr std::string_view kNotSaved =
      "Payment calculation failed: the quote could not be saved: {}";
  static constexpr std::string_view kBlobNotText = "context blob '{}' is not valid UTF-8";
};

// ---- the definition -----------------------------------------------------------------------------

json::Value typed(std::string_view type, std::string_view description) {
  // The result is an ordinary JSON object, so callers can extend it, as choice does with enum and
  // input_schema with items.
  json::Value v = json::Value::object();
  v["type"] = type;
  v["description"] = description;
  return v;
}

// The quote does not rely on the enum being kept: another text in rate_source is refused, another
// solve_for is inferred from the figures, and another coverage_type counts as Single.
json::Value choice(std::string_view description, std::initializer_list<std::string_view> values) {
  json::Value v = typed("string", description);
  json::Value list = json::Value::array();
  for (const std::string_view value : values) list.as_array()->push_back(json::Value(value));
  v["enum"] = std::move(list);
  return v;
}

// Only apr is marked as required. The other conditions depend on one another, such as a birth date
// with insurance or a payment in place of an amount, so run_payment_quote checks them and answers
// with what is missing.
json::Value input_schema() {
  json::Value p = json::Value::object();
  p["solve_for"] = choice(
      "What to work out: \"payment\", the monthly payment on the amount to finance; \"amount\", "
      "the borrowing power for desired_payment. Inferred when left out.",
      {"payment", "amount"});
  p["apr"] = typed("number",
                   "The annual percentage rate in percent (5.9 means 5.9%); the rate of every "
                   "quoted term unless term_rates gives it its own.");
  p["rate_source"] = choice(
      "Where apr and the term_rates rates come from: \"member\", a rate given for this member "
      "(in the chat or a form), from 0 to 36; \"sheet\", a rate posted on the credit union's "
      "rate sheet, taken from lookup_rates.",
      {"member", "sheet"});
  p["amount"] = typed("number", "The amount to finance in dollars, when solving for the payment.");
  p["desired_payment"] = typed(
      "number", "The monthly payment the member wants, in dollars, when solving for the amount.");
  json::Value terms = typed("array",
                            "The terms to quote, in months; at most six. 36, 48, 60 and 72 when "
                            "neither this nor term_rates names one.");
  terms["items"] = json::Value::object();
  terms["items"]["type"] = "integer";
  p["term_months"] = std::move(terms);
  json::Value item = json::Value::object();
  item["type"] = "object";
  item["properties"] = json::Value::object();
  item["properties"]["term_months"] = json::Value::object();
  item["properties"]["term_months"]["type"] = "integer";
  item["properties"]["apr"] =
      typed("number", "The rate of this term in percent, in place of the top-level apr.");
  // An entry without its term or without its rate would price nothing, so both are required.
  json::Value required_item = json::Value::array();
  required_item.as_array()->push_back(json::Value("term_months"));
  required_item.as_array()->push_back(json::Value("apr"));
  item["required"] = std::move(required_item);
  json::Value term_rates = typed("array", "Terms that have a rate of their own.");
  term_rates["items"] = std::move(item);
  p["term_rates"] = std::move(term_rates);
  p["vehicle_price"] =
      typed("number",
            "The vehicle's price, from which the amount to finance is worked out when amount "
            "is not given.");
  p["down_payment"] = typed("number", "The down payment, taken off the price.");
  p["trade_in_value"] = typed("number", "The trade-in's value.");
  p["trade_in_payoff"] = typed(
      "number", "What is still owed on the trade-in; the trade-in counts as its value less this.");
  p["taxes_and_fees"] = typed("number", "Taxes and fees financed with the vehicle.");
  p["credit_life"] = typed("boolean", "Quote with credit life insurance.");
  p["credit_disability"] = typed("boolean", "Quote with credit disability insurance.");
  p["coverage_type"] =
      choice("Whether the insurance covers one borrower or two.", {"Single", "Joint"});
  p["member_birth_date"] = typed(
      "string", "The member's date of birth, MM/DD/YYYY or YYYY-MM-DD; needed for insurance.");
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(p);
  json::Value required = json::Value::array();
  required.as_array()->push_back(json::Value("apr"));
  schema["required"] = std::move(required);
  return schema;
}

// ---- the quote ----------------------------------------------------------------------------------

ToolOutput refusal(std::string_view text) { return ToolOutput::plain(std::string(text)); }

// Adds the opening words and the final full stop, so the text passed in should have neither.
ToolOutput not_run(const std::string& text) {
  return ToolOutput::plain(fmt::format("Not run: {}.", text));
}

// Meant for failures only: the caller must have ruled out a requested stop before it turns the
// exception into an answer.
ToolOutput failed(const std::exception& e) {
  return ToolOutput::plain(fmt::format(fmt::runtime(Texts::kFailed), chain_text(e)));
}

// The rate file: the blob of the source holding the "calcworks-rate" role, else the stored
// setting, else the built-in file. Read failures are the tool's errors.
std::string rate_file(const chat::ChatContext& context, std::stop_token stop) {
  context_data::ContextHost& store = context.service<context_data::ContextHost>();
  for (const context_data::ContextRoleOffer& offer : store.host_context_roles(stop)) {
    // Offers for another role, and offers that nobody holds, are passed over and the search goes
    // on.
    if (offer.role != kRateRole || !offer.holder) continue;
    std::optional<context_data::ReferenceBlob> blob =
        store.host_read_context_blob(*offer.holder, stop);
    // The role is held but its source gives no blob; the loop ends and the stored setting is tried
    // next.
    if (!blob) break;
    std::string text(blob->content.begin(), blob->content.end());
    // The bytes have been copied into text, so the blob can be released before the check runs.
    blob.reset();
    // Unreadable text in the assigned file is an error and no reason to fall back, because the
    // quote would then be priced on another rate file without any sign of it.
    if (!json::is_valid_utf8(text)) {
      throw chat::HostError(fmt::format(fmt::runtime(Texts::kBlobNotText), kRateRole));
    }
    return text;
  }
  std::optional<std::string> stored =
      context.service<connectors::ConnectorHost>().host_connected_value("calcworks_rate_file",
                                                                        stop);
  // A blank setting counts as not set; returning it would replace the built-in file with an empty
  // one.
  if (stored && !json::is_blank(*stored)) return std::move(*stored);
  return std::string(default_rate_file());
}

// The member's confirmed monthly goal in the draft application, or none.
std::optional<double> draft_payment_goal(const chat::ChatContext& context,
                                         std::string_view artifact_id, std::stop_token stop) {
  std::optional<std::string> text;
  try {
    text = context.read_artifact_text(artifact_id, stop);
  } catch (const std::exception&) {
    // Only a requested stop is passed on. Any other failure to read the draft just means a quote
    // without a goal, since the goal is an extra.
    if (stop.stop_requested()) throw;
    return std::nullopt;
  }
  // The size is tested before the parse, so an oversized text costs no parsing.
  if (!text || text->size() > loan_application::kApplicationMaxBytes) return std::nullopt;
  json::Value draft;
  try {
    draft = json::parse(*text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  // The path is fields, desiredPayment, then confirmed and value; a missing step anywhere along it
  // gives none.
  const json::Value* fields = draft.find("fields");
  const json::Value* goal = fields != nullptr ? fields->find("desiredPayment") : nullptr;
  if (goal == nullptr) return std::nullopt;
  const json::Value* confirmed = goal->find("confirmed");
  const json::Value* value = goal->find("value");
  // A goal that is not confirmed is treated like no goal, and a value counts only when it is
  // stored as a string.
  if (confirmed == nullptr || confirmed->as_bool() != true || value == nullptr ||
      value->as_string() == nullptr) {
    return std::nullopt;
  }
  const std::optional<double> number =
      forms::read_decimal(json::trim_unicode(value->as_string()->view()));
  // A goal of 0 or below, or one that is not finite, cannot be compared with a payment and is
  // dropped.
  if (!number || !std::isfinite(*number) || *number <= 0) return std::nullopt;
  return number;
}

// The draft application with the greatest revision, or none (a failed read means none).
std::optional<loan_application::LatestRecord> draft_application(const chat::ChatContext& context,
                                                                std::stop_token stop) {
  try {
    return loan_application::find_latest_record(context, loan_application::kLoanApplicationKind,
                                                stop);
  } catch (const std::exception&) {
    // Without this check a cancelled call would look like a chat without a draft and would go on
    // to save its quote.
    if (stop.stop_requested()) throw;
    return std::nullopt;
  }
}

}  // namespace

// Serves both tool classes, as the guides variant inherits definition.
chat::ToolDefinition calculate_payment_schema() {
  return chat::ToolDefinition{std::string(kToolName), std::string(Texts::kDescription),
                              input_schema()};
}

// The order of the numbered steps matters: arguments are checked before the key and the rate file
// are read, these before any term is quoted, and the draft is looked up only once all rows are
// there. posted is borrowed for the length of the call and is null when the caller has no sheet to
// compare with. Refusals and failed quotes are ordinary answers, whereas a cancellation leaves as
// an exception.
ToolOutput run_payment_quote(const json::Value& args, const chat::ChatContext& context,
                             const PostedRates* posted, std::stop_token stop) {
  // Allows arguments that are not an object: each lookup then gives null and the call ends at the
  // missing rate.
  const auto member = [&](std::string_view key) -> const json::Value* {
    return args.is_object() ? args.find(key) : nullptr;
  };
  // 1-2: the rate and its source.
  const json::Value* apr_value = member("apr");
  const std::optional<double> apr = apr_value != nullptr ? numeric_value(*apr_value) : std::nullopt;
  // Zero passes, as a loan without interest is a valid quote. A missing, negative, infinite or NaN
  // rate is refused.
  if (!apr || !std::isfinite(*apr) || *apr < 0) return refusal(Texts::kMissingRate);
  // Stays empty when rate_source is missing or not a string. If the posted-rate check accepts
  // that, the quote is saved without a rateSource entry.
  std::optional<RateOrigin> source;
  if (const json::Value* v = member("rate_source"); v != nullptr && v->as_string() != nullptr) {
    const std::string_view text = v->as_string()->view();
    if (text == "member") {
      source = RateOrigin::Member;
    } else if (text == "sheet") {
      source = RateOrigin::Sheet;
    } else {
      return refusal(Texts::kBadSource);
    }
  }
  // 3-4: the term rates and the posted-rate check.
  Checked<std::vector<TermRate>> term_rates = parse_term_rates(member("term_rates"));
  // A Checked value holds either its result or an error text, so the string is tested first here
  // and at each later use; std::get for an alternative that is not held would throw.
  if (const auto* error = std::get_if<std::string>(&term_rates)) return not_run(*error);
  const std::vector<TermRate>& priced = std::get<std::vector<TermRate>>(term_rates);
  // Collects all the rates so that none escapes the posted-rate check: an apr of 5.9 with a rate
  // of 6.4 for 72 months gives the list 5.9, 6.4.
  std::vector<double> rates = {*apr};
  for (const TermRate& r : priced) rates.push_back(r.apr);
  // When the check passes, its value is the flag that later marks the result as resting on sample
  // rates.
  const Checked<bool> sample = check_posted_rates(source, rates, posted);
  if (const auto* error = std::get_if<std::string>(&sample)) return not_run(*error);
  // 5-6: the amounts and what to solve for.
  const std::optional<double> amount = arg_number(args, "amount");
  const std::optional<double> vehicle_price = arg_number(args, "vehicle_price");
  const std::optional<double> desired_payment = arg_number(args, "desired_payment");
  // The trade-in counts net of its loan and can turn negative: a value of 8,000 with 10,000 still
  // owed gives -2,000.
  const double equity =
      arg_positive_number(args, "trade_in_value") - arg_positive_number(args, "trade_in_payoff");
  const Checked<std::optional<double>> financed =
      financed_amount(amount, vehicle_price, args, equity);
  if (const auto* error = std::get_if<std::string>(&financed)) return not_run(*error);
  // May be empty without being an error, since a quote that solves for the amount does not need
  // it; the checks after solve_for decide.
  const std::optional<double> financed_value = std::get<std::optional<double>>(financed);
  // An explicit word wins. Without one, the amount is solved for only if there is a desired
  // payment and no amount to finance: 450 a month alone asks for the amount, while 450 a month
  // beside an amount of 20,000 asks for the payment.
  SolveFor solve_for = SolveFor::Payment;
  const json::Value* solve_value = member("solve_for");
  const std::string_view solve_text = solve_value != nullptr && solve_value->as_string() != nullptr
                                          ? solve_value->as_string()->view()
                                          : std::string_view();
  if (solve_text == "amount") {
    solve_for = SolveFor::Amount;
  } else if (solve_text != "payment" && desired_payment && !financed_value) {
    solve_for = SolveFor::Amount;
  }
  if (solve_for == SolveFor::Payment && !(financed_value && *financed_value > 0)) {
    return refusal(Texts::kMissingAmount);
  }
  // After these two checks the figure for the chosen direction is present and above 0, which the
  // dereferences of financed_value and desired_payment further down rely on.
  if (solve_for == SolveFor::Amount && !(desired_payment && *desired_payment > 0)) {
    return refusal(Texts::kMissingPayment);
  }
  // 7-8: insurance and the birth date.
  const auto flag = [&](std::string_view key) {
    const json::Value* v = member(key);
    return v != nullptr && v->as_bool() == true;
  };
  const bool life = flag("credit_life");
  const bool disability = flag("credit_disability");
  platform::Env& env = context.host->host_env();
  // One reading of the clock serves both the birth date check and the dates of the requests, so
  // the two cannot fall on different days around midnight.
  const std::chrono::system_clock::time_point now = env.now();
  const std::chrono::seconds offset = env.local_utc_offset(now);
  std::optional<std::string> birth_date;
  // Without insurance the birth date is neither checked nor sent, even when the arguments hold
  // one.
  if (life || disability) {
    const json::Value* v = member("member_birth_date");
    const std::string_view text = v != nullptr && v->as_string() != nullptr
                                      ? json::trim_unicode(v->as_string()->view())
                                      : std::string_view();
    // A missing date, a value that is not a string and a blank text all lead to the request for a
    // date; a date that is there but cannot be used gets its own answer below.
    if (text.empty()) return refusal(Texts::kMissingBirthDate);
    // Today is taken in local time, which near midnight can be another day than in UTC.
    birth_date = normalize_birth_date(text, platform::local_date(now, offset));
    if (!birth_date) return refusal(Texts::kInvalidBirthDate);
  }
  // 9-10: the key and the rate file.
  connectors::ConnectorHost& connected = context.service<connectors::ConnectorHost>();
  // Read after the arguments have passed, so a mistake in them is reported even where the key is
  // not set up.
  const std::optional<std::string> api_key =
      connected.host_connected_value("calcworks_api_key", stop);
  if (!api_key || api_key->empty()) return refusal(Texts::kNoKey);
  // Called outside the try block below, so a failed read leaves as an exception and not as a
  // failed quote.
  const std::string rates_file = rate_file(context, stop);
  // Tested once before the loop, because the same file goes with the request of each term.
  if (!rate_file_sendable(rates_file)) return refusal(Texts::kUnsendableRateFile);
  // 11-12: the coverages.
  const json::Value* coverage_value = member("coverage_type");
  // Upper and lower case are treated alike, and a missing or unknown value means Single.
  const bool joint = coverage_value != nullptr && coverage_value->as_string() != nullptr &&
                     platform::ascii_iequal(coverage_value->as_string()->view(), "joint");
  const std::string coverage_type = joint ? "Joint" : "Single";
  std::vector<InsuranceCoverage> coverages;
  std::string coverage_summary;
  if (life || disability) {
    // The plans are read from the very file that is sent with the requests, so the coverages and
    // the rates belong together.
    const CalcWorksPlans plans = calcworks_insurance(rates_file);
    std::vector<std::string_view> names;
    if (life) {
      // A coverage that was asked for but has no plan ends the quote; leaving it out would show a
      // payment without insurance as if it were insured.
      if (!plans.credit_life) return refusal(Texts::kNoLifePlan);
      coverages.push_back({*plans.credit_life, coverage_type});
      names.push_back("Credit Life");
    }
    if (disability) {
      if (!plans.credit_disability) return refusal(Texts::kNoDisabilityPlan);
      coverages.push_back({*plans.credit_disability, coverage_type});
      names.push_back("Credit Disability");
    }
    // Both coverages for two borrowers read "Credit Life + Credit Disability (Joint)". Without
    // insurance the text stays empty, which the saved quote shows as none.
    coverage_summary = fmt::format("{} ({})", fmt::join(names, " + "), coverage_type);
  }
  // 13: the terms, and the dates of every request.
  const Checked<std::vector<TermRate>> terms =
      check_term_count(parse_term_months(member("term_months")), priced, *apr);
  if (const auto* error = std::get_if<std::string>(&terms)) return not_run(*error);
  // Computed once and used for each term, so that the rows can be compared on the same dates.
  const CalcWorksDates dates = calcworks_dates(now, offset);

  // 14-15: one request per term, in order; the first failure discards every row.
  std::vector<TermRow> rows;
  try {
    // Inside the try block on purpose of the handlers below: a failure here is answered as a
    // failed quote too.
    const std::string base = calcworks_base_url(context, stop);
    for (const TermRate& term : std::get<std::vector<TermRate>>(terms)) {
      CalcWorksLoanRequest loan;
      // Only the known figure is set, the amount or the payment; the other one is what the service
      // has to work out.
      if (solve_for == SolveFor::Payment) {
        loan.amount = financed_value;
      } else {
        loan.payment = desired_payment;
      }
      loan.coverages = coverages;
      loan.member_birth_date = birth_date;
      loan.term_months = term.term_months;
      loan.interest_rate = term.apr;
      loan.solve_for = solve_for;
      const CalcWorksReply reply =
          calcworks_quote(context, base, *api_key, dates, loan, rates_file, stop);
      TermRow row;
      row.term_months = static_cast<uint64_t>(term.term_months);
      row.rate = term.apr;
      row.payment = reply.payment;
      // When solving for the payment, the row shows the amount that was asked for and not one from
      // the reply. When solving for the amount, a reply without one gives 0, and the figures are
      // checked before the row is kept.
      row.amount = solve_for == SolveFor::Payment ? *financed_value : reply.amount.value_or(0);
      row.apr = reply.apr;
      row.finance_charge = reply.finance_charge;
      row.total_of_payments = reply.total_of_payments;
      // The premiums of all coverages become one figure for the term: 310.40 for life and 205.10
      // for disability add 515.50.
      for (const double premium : reply.premiums) row.premium += premium;
      check_reply_figures(solve_for, row);
      rows.push_back(row);
    }
  } catch (const inference::InferenceCancelled&) {
    // A cancellation is passed on by its type, even when the token at hand shows no stop; the next
    // handler would turn it into a failure text.
    throw;
  } catch (const std::exception& e) {
    if (stop.stop_requested()) throw;
    // Rows already quoted are lost with it: if the third of four terms fails, the first two are
    // not shown either.
    return failed(e);
  }
  // The code below reads rows[0] when no row has the top-level rate, so an empty list has to end
  // here.
  if (rows.empty()) {
    return ToolOutput::plain(fmt::format(fmt::runtime(Texts::kFailed), Texts::kNoTerms));
  }

  // 16: the result.
  PaymentResult result;
  result.solve_for = solve_for;
  // The result's rate is apr if at least one row was quoted at it, else the lowest rate of the
  // rows. With an apr of 5.9 and rows at 6.4 and 7.1 it becomes 6.4, so no rate is shown that no
  // term has. Each row got its rate in the loop, which makes the dereference valid.
  const bool uses_apr =
      std::any_of(rows.begin(), rows.end(), [&](const TermRow& r) { return *r.rate == *apr; });
  result.rate = *apr;
  if (!uses_apr) {
    result.rate = *rows[0].rate;
    for (const TermRow& r : rows) result.rate = std::min(result.rate, *r.rate);
  }
  // The figure that was given and not worked out: the monthly budget or the amount to finance.
  result.basis = solve_for == SolveFor::Amount ? *desired_payment : *financed_value;
  // The local rows must not be used after the move; later steps read them from result.
  result.rows = std::move(rows);
  result.coverage_summary = coverage_summary;
  result.rate_source = source;
  result.sample_rates = std::get<bool>(sample);

  // 17-18: the draft application and its payment goal.
  const std::optional<loan_application::LatestRecord> draft = draft_application(context, stop);
  // The goal is a monthly payment, so it is read only when the quote solves for payments that can
  // be held against it.
  if (draft && solve_for == SolveFor::Payment) {
    result.payment_goal = draft_payment_goal(context, draft->artifact_id, stop);
  }

  // 19: the save.
  const std::string content = payment_result_json(result);
  // The first three entries are always present; the ones added below appear only when they have
  // something to say, so a reader must allow for their absence.
  chat::ArtifactRefs refs = {
      {"apr", plain_decimal(result.rate)},
      {"mode", solve_for == SolveFor::Payment ? "Payment" : "Amount"},
      {"insurance", coverage_summary.empty() ? std::string("none") : coverage_summary},
  };
  if (source) refs.emplace_back("rateSource", *source == RateOrigin::Member ? "member" : "sheet");
  if (result.sample_rates) refs.emplace_back("sampleRates", "true");
  if (const std::optional<std::string> label = rate_label_text(result)) {
    refs.emplace_back("rateLabel", *label);
  }
  // Notes which revision of the draft was current at the time of the quote, whichever figure was
  // solved for.
  if (draft) refs.emplace_back("draftRevision", std::to_string(draft->revision));
  std::string artifact_id;
  try {
    artifact_id =
        context.save_artifact({std::string(kQuoteKind), "application/json",
                               chat::Bytes(content.begin(), content.end()), std::move(refs)},
                              stop);
  } catch (const std::exception& e) {
    // A failed save ends the call, unlike a failed look at the draft, because the reply has to
    // carry the id of the stored quote.
    if (stop.stop_requested()) throw;
    return ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNotSaved), chain_text(e)));
  }

  // 20: the reply.
  std::vector<inference::InferenceContentBlock> blocks = {
      inference::TextBlock{payment_result_text(result)}};
  if (const std::optional<std::string> note = rate_origin_note(result)) {
    blocks.push_back(inference::TextBlock{*note});
  }
  // The card is built from the same result as the saved JSON, and the id ties the reply to that
  // stored quote.
  return ToolOutput::rich(payment_summary_text(result), std::move(blocks),
                          payment_card(result, std::nullopt), std::move(artifact_id));
}

namespace {

// Both the plain tool and the base of the guides variant, which overrides only call; requirements,
// forms, definition and showcase are therefore the same for both.
class CalculatePayment : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override {
    // Built on first use and returned by reference, so it has to stay alive for as long as callers
    // may hold it. Only the API key is named, because the rate file has a built-in one to fall
    // back on.
    static const NoDestructor<chat::ToolRequirement> kSets(chat::CredentialsRequirement{{
        {{"calcworks_api_key", std::nullopt}},
    }});
    return *kSets;
  }
  std::vector<std::string> forms() const override {
    std::vector<std::string> out;
    for (const std::string_view form : loan_application::payment_form_schemas()) {
      out.emplace_back(form);
    }
    return out;
  }
  // Must be spelled like the argument in input_schema and the lookup in run_payment_quote.
  std::vector<std::string> sensitive_inputs() const override { return {"member_birth_date"}; }
  chat::ToolDefinition definition() const override { return calculate_payment_schema(); }
  ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                  std::stop_token stop) const override {
    return run_payment_quote(arguments, context, nullptr, std::move(stop));
  }
  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"calculator", "teal", "Estimate a payment or affordability",
                              "Work out a monthly payment, or what a member can afford.",
                              "What's the monthly payment on $36,000 at 5.9%?"};
  }
  bool repeat_checked() const override { return true; }
};

// Adds the posted rates to the quote for the agents in kGuideKeys. The sheet is fetched anew on
// each of their calls, so a changed sheet counts from the next quote on.
class GuidesCalculatePayment final : public CalculatePayment {
 public:
  explicit GuidesCalculatePayment(std::shared_ptr<const RateSheetSource> sheet)
      : sheet_(std::move(sheet)) {}

  ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                  std::stop_token stop) const override {
    // Other agents return before the sheet is touched, so trouble with it cannot affect their
    // quotes.
    if (std::find(std::begin(kGuideKeys), std::end(kGuideKeys), context.agent_key) ==
        std::end(kGuideKeys)) {
      return run_payment_quote(arguments, context, nullptr, std::move(stop));
    }
    // A rate typed into a quick-tool form is the member's unless the arguments say otherwise.
    if (context.direct_run && arguments.is_object() && arguments.find("rate_source") == nullptr) {
      // Only a missing rate_source is filled in; one that is present is left to the checks of the
      // quote. arguments was taken by value, so the change stays within this call.
      arguments["rate_source"] = "member";
    }
    // Held in a local variable because the quote only borrows a pointer to it. stop is copied
    // here, as the quote still needs it.
    const PostedRates posted = sheet_->posted_rates(context, stop);
    return run_payment_quote(arguments, context, &posted, std::move(stop));
  }

 private:
  std::shared_ptr<const RateSheetSource> sheet_;
};

// Translates the loan application's view of the posted rates into the alternatives of PostedRates,
// which keeps a missing sheet apart from one that cannot be read.
class NotebookRateSheet final : public RateSheetSource {
 public:
  PostedRates posted_rates(const chat::ChatContext& context, std::stop_token stop) const override {
    loan_application::PostedAprs posted =
        loan_application::posted_apr_list(context, std::move(stop));
    // Two of the cases return at once; only a posted sheet leaves the switch, and its rates are
    // then moved out.
    switch (posted.status) {
      case loan_application::RatesPosted::None: return NoRateSheet{};
      case loan_application::RatesPosted::Unreadable: return UnreadableRateSheet{};
      case loan_application::RatesPosted::Posted: break;
    }
    return PostedRateList{std::move(posted.aprs), posted.sample};
  }
};

}  // namespace

// One instance serves the whole process, which works because NotebookRateSheet has no data
// members. The language initializes the static once even if several threads arrive together, and
// callers get a copy of the shared pointer.
std::shared_ptr<const RateSheetSource> notebook_rate_sheet() {
  static const NoDestructor<std::shared_ptr<const RateSheetSource>> kSheet(
      std::make_shared<NotebookRateSheet>());
  return *kSheet;
}

// Lets a caller supply another source of posted rates. The pointer must not be null, as call uses
// it without a check.
chat::ToolHandle make_guides_calculate_payment(std::shared_ptr<const RateSheetSource> sheet) {
  return std::make_shared<GuidesCalculatePayment>(std::move(sheet));
}

chat::ToolHandle make_calculate_payment(chat::ToolVariant variant) {
  // Only the Guides variant is bound to the notebook's sheet; any other variant gets the plain
  // tool, which compares with no sheet.
  if (variant == chat::ToolVariant::Guides)
    return make_guides_calculate_payment(notebook_rate_sheet());
  return std::make_shared<CalculatePayment>();
}

}  // namespace norva::loan_tools
