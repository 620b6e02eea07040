/*
 * Quotes one loan term at a time: calcworks_quote builds the loan request, wraps it with the rate
 * file in an envelope, posts it through the connector host and turns the reply into figures. The
 * base URL, dates and plan keys come from separate helpers whose results the caller passes in.
 * Replies and rate files are read by plain text search for tags, not by an XML parser, so only
 * tags without attributes are found. A refused URL, an HTTP status outside 200 to 299 or an
 * unusable figure is thrown as MessageError. No function here keeps state between calls.
 */
#include "norva-loan-tools/src/calcworks.hpp"

#include <fmt/format.h>

#include <cmath>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/loan_system/meridianlink/xml_text.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-tools/src/payment_checks.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::loan_tools {

namespace {

using connectors::MessageError;

constexpr size_t kReplyQuoteChars = 400;
constexpr size_t kDiagnosticBodyChars = 2000;
// The heading written by calcworks_diagnostics spells out "first 300", so the two must change
// together.
constexpr size_t kDiagnosticRateChars = 300;
constexpr std::string_view kCdataOpen = "<![CDATA[";

// One line of the request: indent, the opening tag, padding, the value, padding, the closing
// tag.
std::string element_line(size_t indent, std::string_view tag, size_t pad, std::string_view value,
                         size_t pad_after) {
  // The value goes in unescaped, so callers must pass text that holds no markup. The pads line the
  // values up: with indent 6, TERM with pad 22 and AMOUNT with pad 20 both start their value at
  // column 34.
  return fmt::format("{}<{}>{}{}{}</{}>", std::string(indent, ' '), tag, std::string(pad, ' '),
                     value, std::string(pad_after, ' '), tag);
}

// An absent element gives nullopt rather than zero, which leaves each caller to decide whether the
// figure is required.
std::optional<double> reply_number(std::string_view text, std::string_view tag) {
  const std::optional<std::string> inner = xml_element_text(text, tag);
  if (!inner) return std::nullopt;
  return forms::read_decimal(*inner);
}

// Accepts ASCII letters, digits and hyphens only, since the key is later written into the request
// unescaped: "A-12" passes, "A<12" and an empty key do not.
bool plain_plan_key(std::string_view key) noexcept {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Changes only a to z, whatever the locale; other bytes, including those of multi-byte characters,
// stay as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

CalcWorksDates calcworks_dates(std::chrono::system_clock::time_point now,
                               std::chrono::seconds local_offset) {
  // Every date of the request derives from the one instant and offset passed in, so the dates
  // cannot disagree when a quote runs across midnight.
  const std::chrono::year_month_day today = platform::local_date(now, local_offset);
  return {platform::format_us_date(today), platform::format_us_date(platform::add_one_month(today)),
          platform::format_rfc3339_local(now, local_offset)};
}

std::string calcworks_request(const CalcWorksLoanRequest& loan, const CalcWorksDates& dates) {
  // The mode decides which figure is sent: AMOUNT when solving for the payment, PAYMENT when
  // solving for the amount. The other one is left out, and a missing input goes out as 0.
  const bool payment_mode = loan.solve_for == SolveFor::Payment;
  std::string coverages;
  for (const InsuranceCoverage& c : loan.coverages) {
    // Blocks are joined without a trailing line break, because the final loop adds the one before
    // the next line.
    if (!coverages.empty()) coverages += '\n';
    coverages += fmt::format("      <COVERAGE>\n{}\n{}\n      </COVERAGE>",
                             element_line(8, "PLANKEY", 1, c.plan_key, 6),
                             element_line(8, "TYPE", 4, c.coverage_type, 6));
  }
  // An element that does not apply is an empty string here and becomes a blank line in the
  // request, which is only white space between elements.
  const std::string lines[] = {
      R"(<?xml version="1.0"?>)",
      "<LOANREQUESTS>",
      "  <LOANMSGSRQV1>       Loan Message Server Request Version 1.0",
      "    <LOANTRNRQ>              Loan Transaction Request",
      element_line(6, "TRNUID", 20, "Loan 1", 6),
      element_line(6, "LOANSYSTEM", 16, "CE", 6),
      element_line(6, "SOLVEFOR", 18, payment_mode ? "Payment" : "Amount", 6),
      element_line(6, "AMORTMETHOD", 15, "ActualDay", 6),
      payment_mode ? element_line(6, "AMOUNT", 20, plain_decimal(loan.amount.value_or(0)), 7)
                   : std::string(),
      payment_mode ? std::string()
                   : element_line(6, "PAYMENT", 19, plain_decimal(loan.payment.value_or(0)), 7),
      element_line(6, "TERM", 22, std::to_string(loan.term_months), 7),
      element_line(6, "INTERESTRATE", 14, plain_decimal(loan.interest_rate), 7),
      element_line(6, "FREQ", 22, "12", 7),
      element_line(6, "LOANDATE", 18, dates.loan_date, 6),
      element_line(6, "FIRSTPMTDATE", 14, dates.first_payment_date, 6),
      loan.member_birth_date ? element_line(6, "MEMBERBIRTHDATE", 11, *loan.member_birth_date, 6)
                             : std::string(),
      element_line(6, "PREMIUMDAY", 17, "0", 7),
      element_line(6, "PREMIUMFINANCED", 11, "True", 6),
      element_line(6, "PREMADDTOLOANBAL", 10, "True", 6),
      element_line(6, "LASTDAYPAY", 16, "False", 6),
      element_line(6, "OUTPUTAMORTDETAILS", 8, "N", 6),
      element_line(6, "CALCAPR", 19, "Y", 6),
      coverages,
      "      <ATO>",
      element_line(8, "AMOUNT", 3, "10", 7),
      element_line(8, "PPFC", 4, "True", 6),
      element_line(8, "MAPRFEE", 1, "False", 6),
      "      </ATO>",
      "    </LOANTRNRQ>",
      "  </LOANMSGSRQV1>",
      "</LOANREQUESTS>",
  };
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Takes the first usable credit life (CL) and credit disability (CD) plan in file order; a product
// without one leaves its key unset.
CalcWorksPlans calcworks_insurance(std::string_view rate_file) {
  CalcWorksPlans plans;
  bool life_seen = false;
  bool disability_seen = false;
  for (const std::string& plan : xml_element_texts(rate_file, "INSURANCEPLAN")) {
    const std::string product =
        upper_ascii(xml_element_text(plan, "INSURANCEPRODUCT").value_or(""));
    std::optional<std::string> key = xml_element_text(plan, "PLANKEY");
    // A plan without a key is passed over before its product is marked as seen, so a later plan of
    // the same product can still be chosen.
    if (!key) continue;
    bool* seen = product == "CL" ? &life_seen : product == "CD" ? &disability_seen : nullptr;
    // The first plan with a key settles its product. If that key is then rejected as not plain, a
    // later plan does not take its place.
    if (seen == nullptr || *seen) continue;
    *seen = true;
    // A key that could change the request's markup counts as no plan.
    if (!plain_plan_key(*key)) continue;
    (product == "CL" ? plans.credit_life : plans.credit_disability) = std::move(key);
  }
  return plans;
}

// The envelope puts the rate file in a CDATA section as it stands, and "]]>" inside it would end
// that section early. Ask this before building an envelope.
bool rate_file_sendable(std::string_view rate_file) noexcept {
  return rate_file.find("]]>") == std::string_view::npos;
}

std::string calcworks_envelope(std::string_view api_key, std::string_view premium_date,
                               std::string_view loan_xml, std::string_view rate_file) {
  // The API key is escaped because it stands in ordinary element text. The two documents keep
  // their own markup inside CDATA.
  return fmt::format(
      "<CalculationRequest>\n  <ApiKey>{}</ApiKey>\n  <PremiumDate>{}</PremiumDate>\n"
      "  <LoanXml><![CDATA[\n{}\n  ]]></LoanXml>\n  <RateXml><![CDATA[\n{}\n  ]]></RateXml>\n"
      "</CalculationRequest>",
      connectors::xml_escape(api_key), premium_date, loan_xml, rate_file);
}

// Returns the trimmed text of the first match, up to the nearest closing tag; a missing opening or
// closing tag gives nullopt.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t inner = start + open.size();
  const size_t end = text.find(close, inner);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(json::trim_unicode(text.substr(inner, end - inner)));
}

// Returns the contents in document order and untrimmed, since callers search them again for inner
// tags. An element that is never closed ends the scan, keeping those found before it.
std::vector<std::string> xml_element_texts(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t start = text.find(open, from);
    if (start == std::string_view::npos) break;
    const size_t inner = start + open.size();
    const size_t end = text.find(close, inner);
    if (end == std::string_view::npos) break;
    out.emplace_back(text.substr(inner, end - inner));
    // Resuming after the closing tag keeps matches from overlapping.
    from = end + close.size();
  }
  return out;
}

CalcWorksReply parse_calcworks_reply(std::string_view body) {
  // Without a Details element the whole body is searched instead.
  std::string details = xml_element_text(body, "Details").value_or(std::string(body));
  if (details.size() > 8 && details.starts_with(kCdataOpen)) {
    // Drops the 9 characters of the opening marker and the 3 of the closing one: "<![CDATA[ab]]>"
    // has 14 characters, so 2 are kept from position 9. Up to 11 characters cannot hold both
    // markers and count as empty, which also keeps size minus 12 from wrapping around.
    details = details.size() <= 11 ? std::string()
                                   : std::string(json::trim_unicode(
                                         std::string_view(details).substr(9, details.size() - 12)));
  }
  // Narrowing to the loan's own response keeps figures elsewhere in the reply from being picked
  // up.
  const std::string loan = xml_element_text(details, "LOANTRNRS").value_or(details);
  CalcWorksReply reply;
  const std::optional<double> payment = reply_number(loan, "PAYMENT");
  // The payment is the one figure a reply must have; the error quotes the start of the body.
  if (!payment) {
    throw MessageError(fmt::format("CalcWorks returned no PAYMENT: {}",
                                   json::first_chars(body, kReplyQuoteChars)));
  }
  reply.payment = *payment;
  for (const std::string& coverage : xml_element_texts(loan, "COVERAGE")) {
    // A coverage without a readable premium still adds a 0, so premiums stay in step with the
    // reply's coverages.
    reply.premiums.push_back(reply_number(coverage, "PREMIUM").value_or(0));
  }
  reply.apr = reply_number(loan, "APR").value_or(0);
  reply.finance_charge = reply_number(loan, "FINANCECHARGE").value_or(0);
  reply.amount_financed = reply_number(loan, "AMTFINANCED").value_or(0);
  reply.total_of_payments = reply_number(loan, "TOTALOFPMTS").value_or(0);
  // Stays optional, unlike the figures above, so an amount that was not returned can be told from
  // zero.
  reply.amount = reply_number(loan, "AMOUNT");
  return reply;
}

void check_reply_figures(SolveFor solve_for, const TermRow& row) {
  for (const double v :
       {row.payment, row.amount, row.apr, row.finance_charge, row.total_of_payments, row.premium}) {
    // This has to come before the sign checks, because NaN <= 0 is false and would pass them.
    if (!std::isfinite(v)) {
      throw MessageError(fmt::format(
          "CalcWorks returned a figure that is not a number for {} months", row.term_months));
    }
  }
  if (row.payment <= 0) {
    throw MessageError(fmt::format("CalcWorks returned a payment of {} for {} months",
                                   plain_decimal(row.payment), row.term_months));
  }
  // The amount is the answer only in this mode, so a zero or negative one is refused only here.
  if (solve_for == SolveFor::Amount && row.amount <= 0) {
    throw MessageError(fmt::format("CalcWorks returned an amount of {} for {} months",
                                   plain_decimal(row.amount), row.term_months));
  }
}

std::string calcworks_base_url(const chat::ChatContext& context, std::stop_token stop) {
  const std::optional<std::string> stored =
      context.service<connectors::ConnectorHost>().host_connected_value("calcworks_base_url",
                                                                        std::move(stop));
  std::string base(stored ? json::trim_unicode(*stored) : std::string_view());
  // A setting that is unset or blank falls back to the default address.
  if (base.empty()) base = std::string(connectors::kCalcWorksDefaultBaseUrl);
  // Kept for the error message, so it shows the address before its trailing slashes are removed;
  // the request path brings its own slash.
  const std::string given = base;
  while (base.ends_with('/')) base.pop_back();
  if (!connectors::is_secure_base_url(base)) {
    throw MessageError(fmt::format("CalcWorks base URL must start with https:// (got {}).", given));
  }
  return base;
}

std::string calcworks_diagnostics(uint16_t status, std::string_view premium_date,
                                  std::string_view loan_xml, std::string_view rate_file,
                                  std::string_view body) {
  // The loan request is written in full, so the caller must redact it first. Only the start of the
  // rate file and of the reply is kept.
  return fmt::format(
      "[calcworks] HTTP {} (premium_date={})\n--- loan_xml ---\n{}\n--- rate_xml (first 300) "
      "---\n{}\n--- response ---\n{}\n",
      status, premium_date, loan_xml, json::first_chars(rate_file, kDiagnosticRateChars),
      json::first_chars(body, kDiagnosticBodyChars));
}

CalcWorksReply calcworks_quote(const chat::ChatContext& context, std::string_view base_url,
                               std::string_view api_key, const CalcWorksDates& dates,
                               const CalcWorksLoanRequest& loan, std::string_view rate_file,
                               std::stop_token stop) {
  const std::string loan_xml = calcworks_request(loan, dates);
  connectors::ConnectorHttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/api/disclosure", base_url);
  request.headers = {{"Content-Type", "application/xml"}};
  request.body = calcworks_envelope(api_key, dates.premium_date, loan_xml, rate_file);
  const connectors::HttpReply reply =
      context.service<connectors::ConnectorHost>().host_connector_http_client(request,
                                                                              std::move(stop));
  // Decoded once up front, so the log entry, the error texts and the parser all work on the same
  // valid UTF-8.
  const std::string body = json::utf8_lossy(reply.body);
  if (reply.status < 200 || reply.status > 299) {
    // The birth date is a sensitive input: the entry shows where it went, not what it was.
    CalcWorksLoanRequest shown = loan;
    if (shown.member_birth_date) shown.member_birth_date = "(redacted)";
    const std::string entry = calcworks_diagnostics(
        reply.status, dates.premium_date, calcworks_request(shown, dates), rate_file, body);
    // Cuts the line breaks at the end of the entry, including the one the template adds.
    platform::write_log_line(platform::LineLevel::Warn, "norva_loan_tools::calcworks",
                             std::string_view(entry).substr(0, entry.find_last_not_of('\n') + 1));
    throw MessageError(fmt::format("CalcWorks HTTP {}: {}", reply.status,
                                   json::first_chars(body, kReplyQuoteChars)));
  }
  try {
    return parse_calcworks_reply(body);
  } catch (const MessageError&) {
    // Names the term that failed, such as "the 60-month term", and passes the parser's error along
    // as the cause.
    throw MessageError(fmt::format("the {}-month term", loan.term_months),
                       std::current_exception());
  }
}

}  // namespace norva::loan_tools
