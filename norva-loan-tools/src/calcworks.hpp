// The CalcWorks disclosure service as the payment calculator reaches it: the loan request of one
// term (fixed-column XML, given to the byte), the insurance plan keys of a rate file, the
// envelope that carries both with the API key, the POST to the service, and the figures read
// back out of the reply and checked.
//
// There is no XML parser: every read is a plain text search (xml_element_text and
// xml_element_texts below, whose rules are not those of the LoansPQ reader). Requests hold only
// numbers, dates and plan keys; the key is escaped and a rate file that could end its CDATA
// section is refused before anything is sent.
//
// Failures are connectors::MessageError texts, each cause joined on with ": ", so a caller sees
// the whole chain as one term error. The functions are pure except calcworks_quote, which
// blocks on the host's HTTP client and writes one diagnostics entry as a warning line for a
// reply outside 200-299. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-loan-tools/src/payment_quote.hpp"

namespace norva::loan_tools {

// The built-in insurance rate file (one credit disability and one credit life plan), used when
// neither the context store nor the settings give one.
std::string_view default_rate_file() noexcept;

struct InsuranceCoverage {
  std::string plan_key;
  std::string coverage_type;  // "Single" or "Joint"
  bool operator==(const InsuranceCoverage&) const = default;
};

// One term's request.
struct CalcWorksLoanRequest {
  std::optional<double> amount;   // solving for the payment
  std::optional<double> payment;  // solving for the amount
  std::vector<InsuranceCoverage> coverages;
  std::optional<std::string> member_birth_date;  // MM/DD/YYYY
  int64_t term_months = 0;
  double interest_rate = 0;  // percent
  SolveFor solve_for = SolveFor::Payment;
};

// The dates of every request of one quote, from one clock reading: the local loan date and the
// first payment a calendar month later (both MM/DD/YYYY), and the premium date (local RFC 3339
// with its offset).
struct CalcWorksDates {
  std::string loan_date;
  std::string first_payment_date;
  std::string premium_date;
  bool operator==(const CalcWorksDates&) const = default;
};
CalcWorksDates calcworks_dates(std::chrono::system_clock::time_point now,
                               std::chrono::seconds local_offset);

// The 31-line loan request XML (four more lines for each coverage), lines joined by "\n".
std::string calcworks_request(const CalcWorksLoanRequest& loan, const CalcWorksDates& dates);

// The first credit life ("CL") and credit disability ("CD") plan keys of a rate file; products
// compared upper-cased, plans without PLANKEY passed over. A key that is not ASCII letters,
// digits and "-" counts as no plan.
struct CalcWorksPlans {
  std::optional<std::string> credit_life;
  std::optional<std::string> credit_disability;
  bool operator==(const CalcWorksPlans&) const = default;
};
CalcWorksPlans calcworks_insurance(std::string_view rate_file);

// Whether the rate file can travel inside a CDATA section (it holds no "]]>").
bool rate_file_sendable(std::string_view rate_file) noexcept;

// The CalculationRequest envelope around the loan XML and the rate file; the key escaped.
std::string calcworks_envelope(std::string_view api_key, std::string_view premium_date,
                               std::string_view loan_xml, std::string_view rate_file);

struct CalcWorksReply {
  double payment = 0;
  std::optional<double> amount;
  double apr = 0;
  double finance_charge = 0;
  double amount_financed = 0;
  double total_of_payments = 0;
  std::vector<double> premiums;
  bool operator==(const CalcWorksReply&) const = default;
};

// The figures of a reply body (the Details CDATA unwrapped, then LOANTRNRS); throws MessageError
// "CalcWorks returned no PAYMENT: {first 400 characters of the body}".
CalcWorksReply parse_calcworks_reply(std::string_view body);

// Throws MessageError for a figure that is not finite, a payment of zero or below, and, solving
// for the amount, an amount of zero or below.
void check_reply_figures(SolveFor solve_for, const TermRow& row);

// The trimmed text between the first "<tag>" and the "</tag>" after it, or none.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view tag);
// Every such inner text, untrimmed, in order.
std::vector<std::string> xml_element_texts(std::string_view text, std::string_view tag);

// The stored `calcworks_base_url` (trimmed, trailing "/" removed), else the default address.
// Throws MessageError "CalcWorks base URL must start with https:// (got {})." for a base that
// is not https and not plain http to this computer.
std::string calcworks_base_url(const chat::ChatContext& context, std::stop_token stop);

// One term's exchange: the POST of the envelope to `base_url` + "/api/disclosure" and its reply,
// read. A transport failure passes through; a status outside 200-299 throws "CalcWorks HTTP {}:
// {first 400 characters}" after the diagnostics entry (birth date redacted, body cut, no key);
// an unreadable reply throws "the {}-month term" over the reply error.
CalcWorksReply calcworks_quote(const chat::ChatContext& context, std::string_view base_url,
                               std::string_view api_key, const CalcWorksDates& dates,
                               const CalcWorksLoanRequest& loan, std::string_view rate_file,
                               std::stop_token stop);

// The diagnostics entry of a failed exchange, ended by a line feed: the text of the warning line
// of the target "norva_loan_tools::calcworks" that the failure writes.
std::string calcworks_diagnostics(uint16_t status, std::string_view premium_date,
                                  std::string_view loan_xml, std::string_view rate_file,
                                  std::string_view body);

}  // namespace norva::loan_tools
