#include "norva-loan-tools/src/loan_card.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <vector>

#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-tools/src/loan_common.hpp"

namespace norva::loan_tools {

namespace {

using connectors::MeridianAddress;
using connectors::MeridianApplicant;
using connectors::MeridianEmployment;

constexpr std::string_view kDash = "\u2014";

std::string percent(double value, int decimals) { return fmt::format("{:.{}f}%", value, decimals); }

std::string heading(std::string_view text) {
  return fmt::format(
      R"(<div style="font-size:11px;font-weight:600;color:#8e8e93;text-transform:uppercase;)"
      R"(letter-spacing:.05em;margin:14px 0 6px;">{}</div>)",
      chat::escape_html(text));
}

std::string tile(std::string_view label, const std::optional<std::string>& value) {
  return fmt::format(
      R"(<div style="flex:1;text-align:center;background:#fafafa;border:1px solid #f0f0f0;)"
      R"(border-radius:10px;padding:8px;"><div style="font-size:10px;color:#8e8e93;">{}</div>)"
      R"(<div style="font-size:16px;font-weight:700;color:#134e4a;margin-top:2px;">{}</div></div>)",
      chat::escape_html(label), chat::escape_html(value.value_or(std::string(kDash))));
}

std::string tile_row(std::string_view margin, const std::vector<std::string>& tiles) {
  std::string out = fmt::format(R"(<div style="display:flex;gap:8px;margin-bottom:{};">)", margin);
  for (const std::string& t : tiles) out += t;
  return out + "</div>";
}

std::string row(std::string_view label, std::string_view value) {
  return fmt::format(
      R"(<div style="display:flex;gap:8px;font-size:12px;margin-top:3px;"><span style=")"
      R"(color:#8e8e93;min-width:96px;">{}</span><span style="color:#1a1c1f;">{}</span></div>)",
      chat::escape_html(label), chat::escape_html(value));
}

template <class T, class F>
std::optional<std::string> map(const std::optional<T>& v, F f) {
  if (!v) return std::nullopt;
  return f(*v);
}

std::string money(double v) { return chat::format_money(v); }

bool blank(const std::optional<std::string>& text) { return !text || json::is_blank(*text); }

// The present, non-blank parts joined with `separator`.
std::string join_present(const std::vector<std::optional<std::string>>& parts,
                         std::string_view separator) {
  std::string out;
  for (const std::optional<std::string>& part : parts) {
    if (blank(part)) continue;
    if (!out.empty()) out += separator;
    out += *part;
  }
  return out;
}

std::string address_line(const MeridianAddress& a) {
  std::optional<std::string> unit;
  if (a.unit) unit = "#" + *a.unit;
  const std::string first = join_present({a.line1, unit}, " ");
  const std::string state_zip = join_present({a.state, a.zip}, " ");
  const std::string second = join_present({a.city, state_zip}, ", ");
  return join_present({first, second}, ", ");
}

std::string employment_text(const MeridianEmployment& e) {
  std::string text = e.employer.value_or("");
  if (e.occupation) {
    text = text.empty() ? *e.occupation : fmt::format("{} ({})", text, *e.occupation);
  }
  if (e.months) text = fmt::format("{} \u00b7 {} mo", text, *e.months);
  return text;
}

std::string applicant_block(const MeridianApplicant& a) {
  std::string out = fmt::format(
      R"(<div style="font-size:13px;font-weight:600;color:#1a1c1f;margin-top:6px;">{}{}</div>)",
      chat::escape_html(a.name.value_or("(no name)")),
      chat::escape_html(a.role ? " \u00b7 " + *a.role : ""));
  if (a.ssn) out += row("SSN", masked_ssn(*a.ssn));
  if (a.dob) out += row("DOB", *a.dob);
  if (a.credit_score) out += row("Credit score", std::to_string(*a.credit_score));
  if (a.current_address) out += row("Address", address_line(*a.current_address));
  if (a.previous_address) out += row("Previous", address_line(*a.previous_address));
  if (a.employment) {
    const std::string text = employment_text(*a.employment);
    if (const std::string_view trimmed = json::trim_unicode(text); !trimmed.empty()) {
      out += row("Employer", trimmed);
    }
  }
  if (a.income && a.income->total) {
    out += row("Income (stated)", money(*a.income->total) + "/mo");
  }
  if (a.monthly_debt && a.monthly_debt->total) {
    out += row("Debt (stated)", money(*a.monthly_debt->total) + "/mo");
  }
  return out;
}

std::string body_of(const LoanDetail& loan) {
  std::string body;
  if (loan.amount_requested || loan.contract_rate || loan.loan_term_months) {
    body += tile_row(
        "4px", {
                   tile("Amount", map(loan.amount_requested, money)),
                   tile("Rate", map(loan.contract_rate, [](double v) { return percent(v, 2); })),
                   tile("Term", map(loan.loan_term_months,
                                    [](int64_t v) { return fmt::format("{} mo", v); })),
               });
  }
  if (const auto& u = loan.underwriting) {
    std::optional<int64_t> score;
    for (const MeridianApplicant& a : loan.applicants) {
      if (a.credit_score) {
        score = a.credit_score;
        break;
      }
    }
    const std::optional<double> ltv = u->back_end_ltv ? u->back_end_ltv : u->front_end_ltv;
    body += heading("Underwriting");
    body += tile_row(
        "2px", {
                   tile("Credit score", map(score, [](int64_t v) { return std::to_string(v); })),
                   tile("DTI", map(u->dti, [](double v) { return percent(v, 1); })),
                   tile("LTV", map(ltv, [](double v) { return percent(v, 0); })),
               });
    if (u->front_end_ltv && (!u->back_end_ltv || *u->back_end_ltv != *u->front_end_ltv)) {
      body += row("LTV front/back",
                  fmt::format("{} / {}", percent(*u->front_end_ltv, 1),
                              u->back_end_ltv ? percent(*u->back_end_ltv, 1) : std::string()));
    }
    if (u->dti_excl_loan) body += row("DTI excl. loan", percent(*u->dti_excl_loan, 1));
    if (u->payment_to_income) body += row("Payment-to-income", percent(*u->payment_to_income, 1));
    if (u->total_monthly_debt) body += row("Total monthly debt", money(*u->total_monthly_debt));
  }
  if (!loan.applicants.empty()) {
    body += heading("Applicants");
    for (const MeridianApplicant& a : loan.applicants) body += applicant_block(a);
  }
  if (const auto& v = loan.vehicle) {
    const std::string description = join_present({v->year, v->make, v->model}, " ");
    const bool has_description = !json::is_blank(description);
    if (has_description || v->value) {
      body += heading("Vehicle");
      if (has_description) {
        std::string_view condition;
        if (v->is_new) condition = *v->is_new ? " (new)" : " (used)";
        body += row("Vehicle", description + std::string(condition));
      }
      if (v->mileage) body += row("Mileage", fmt::format("{} mi", *v->mileage));
      if (v->value) body += row("Value", money(*v->value));
      if (v->sales_price) body += row("Sales price", money(*v->sales_price));
      if (v->vin) body += row("VIN", *v->vin);
    }
  }
  if (const auto& t = loan.trade_in) {
    body += heading("Trade-in");
    if (t->description) body += row("Vehicle", *t->description);
    if (t->value) body += row("Allowance", money(*t->value));
    if (t->payoff) body += row("Payoff", money(*t->payoff));
  }
  if (!loan.decision_reasons.empty()) {
    body += heading("Decision");
    for (const std::string& reason : loan.decision_reasons) body += row("Reason", reason);
  }
  size_t stipulations = 0;
  size_t open = 0;
  for (const LoanTask& task : loan.tasks) {
    if (!is_stipulation(task)) continue;
    ++stipulations;
    if (is_open_stipulation(task)) ++open;
  }
  if (stipulations > 0) {
    body += heading("Stipulations");
    body += row("Outstanding", fmt::format("{} open of {}", open, stipulations));
    for (const LoanTask& task : loan.tasks) {
      if (!is_stipulation(task)) continue;
      body += row(task.completed == std::optional<bool>(true) ? "\u2713" : "\u25cb",
                  task.description.value_or("(no text)"));
    }
    if (loan.tasks.size() > stipulations) {
      body += row("Other tasks", std::to_string(loan.tasks.size() - stipulations));
    }
  }
  if (loan.monthly_payment || loan.apr || loan.funding) {
    body += heading("Payment");
    if (loan.monthly_payment) body += row("Monthly payment", money(*loan.monthly_payment));
    if (loan.apr) body += row("APR", percent(*loan.apr, 2));
    if (const auto& f = loan.funding) {
      if (f->finance_charge) body += row("Finance charge", money(*f->finance_charge));
      if (f->total_of_payments) body += row("Total of payments", money(*f->total_of_payments));
      if (f->first_payment_date) body += row("First payment", *f->first_payment_date);
      if (f->loan_date) body += row("Loan date", *f->loan_date);
      if (f->amount_advanced) body += row("Advanced", money(*f->amount_advanced));
    }
  }
  return body;
}

}  // namespace

std::string render_loan_detail_card(const LoanDetail& loan) {
  const std::string title = loan.loan_number ? "Loan #" + *loan.loan_number : "Loan application";
  std::optional<std::string> type;
  if (loan.loan_type) type = loan_type_name(*loan.loan_type, false);
  std::optional<std::string> indirect;
  if (loan.is_indirect == std::optional<bool>(true)) indirect = "Indirect";
  std::string subtitle;
  for (const std::optional<std::string>& part : {type, loan.status, indirect}) {
    if (!part) continue;
    if (!subtitle.empty()) subtitle += " \u00b7 ";
    subtitle += *part;
  }
  return card_frame({title, title, subtitle, "#134e4a,#0f766e", ".75"},
                    fmt::format(R"(<div style="padding:12px 16px 16px;">{}</div>)", body_of(loan)));
}

}  // namespace norva::loan_tools
