#include "norva-loan-tools/src/loan_detail.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "norva-loan-tools/src/loan_common.hpp"
#include "norva-loan-tools/src/ordered_json.hpp"
#include "norva-platform/src/ascii_case.hpp"

namespace norva::loan_tools {

namespace {

using connectors::MeridianAddress;
using connectors::MeridianAdvance;
using connectors::MeridianApplicant;
using connectors::MeridianEmployment;
using connectors::MeridianFunding;
using connectors::MeridianIncome;
using connectors::MeridianMonthlyDebt;
using connectors::MeridianRates;
using connectors::MeridianTradeIn;
using connectors::MeridianUnderwriting;
using connectors::MeridianVehicle;

using Members = OrderedMembers;

void write_address(json::Writer& out, const MeridianAddress& a) {
  Members(out)
      .text("line1", a.line1)
      .text("unit", a.unit)
      .text("city", a.city)
      .text("state", a.state)
      .text("zip", a.zip)
      .text("county", a.county)
      .text("occupancyStatus", a.occupancy_status)
      .whole("occupancyMonths", a.occupancy_months);
}

void write_income(json::Writer& out, const MeridianIncome& i) {
  Members(out)
      .number("baseSalary", i.base_salary)
      .number("overtime", i.overtime)
      .number("bonus", i.bonus)
      .number("commission", i.commission)
      .number("dividends", i.dividends)
      .number("netRental", i.net_rental)
      .number("other1", i.other1)
      .text("other1Description", i.other1_description)
      .number("other2", i.other2)
      .text("other2Description", i.other2_description)
      .number("total", i.total)
      .text("verifyMethod", i.verify_method);
}

void write_debt(json::Writer& out, const MeridianMonthlyDebt& d) {
  Members(out)
      .number("liabilities", d.liabilities)
      .number("housingCost", d.housing_cost)
      .number("rent", d.rent)
      .number("mortgagePayment", d.mortgage_payment)
      .number("alimony", d.alimony)
      .number("childSupport", d.child_support)
      .number("separateMaintenance", d.separate_maintenance)
      .number("jobExpense", d.job_expense)
      .number("taxExpense", d.tax_expense)
      .number("other1", d.other1)
      .number("other2", d.other2)
      .number("total", d.total);
}

void write_employment(json::Writer& out, const MeridianEmployment& e) {
  Members(out)
      .text("employer", e.employer)
      .text("occupation", e.occupation)
      .whole("months", e.months)
      .text("status", e.status)
      .number("monthlyIncome", e.monthly_income)
      .flag("isEmployeeOfLender", e.is_employee_of_lender)
      .text("city", e.city)
      .text("state", e.state)
      .text("zip", e.zip);
}

void write_applicant(json::Writer& out, const MeridianApplicant& a) {
  std::optional<std::string> ssn;
  if (a.ssn) ssn = masked_ssn(*a.ssn);
  Members(out)
      .text("name", a.name)
      .text("ssn", ssn)
      .text("dob", a.dob)
      .whole("creditScore", a.credit_score)
      .text("role", a.role)
      .nested("currentAddress", a.current_address, write_address)
      .nested("previousAddress", a.previous_address, write_address)
      .nested("mailingAddress", a.mailing_address, write_address)
      .nested("income", a.income, write_income)
      .nested("monthlyDebt", a.monthly_debt, write_debt)
      .nested("employment", a.employment, write_employment)
      .nested("previousEmployment", a.previous_employment, write_employment);
}

void write_vehicle(json::Writer& out, const MeridianVehicle& v) {
  Members(out)
      .text("year", v.year)
      .text("make", v.make)
      .text("model", v.model)
      .whole("mileage", v.mileage)
      .flag("isNew", v.is_new)
      .number("value", v.value)
      .number("salesPrice", v.sales_price)
      .text("vin", v.vin);
}

void write_trade_in(json::Writer& out, const MeridianTradeIn& t) {
  Members(out)
      .number("value", t.value)
      .number("payoff", t.payoff)
      .text("description", t.description);
}

void write_funding(json::Writer& out, const MeridianFunding& f) {
  Members(out)
      .text("loanDate", f.loan_date)
      .number("amountAdvanced", f.amount_advanced)
      .number("financeCharge", f.finance_charge)
      .number("totalOfPayments", f.total_of_payments)
      .text("firstPaymentDate", f.first_payment_date)
      .text("paymentFrequency", f.payment_frequency);
}

void write_underwriting(json::Writer& out, const MeridianUnderwriting& u) {
  Members(out)
      .number("frontEndLtv", u.front_end_ltv)
      .number("backEndLtv", u.back_end_ltv)
      .number("dti", u.dti)
      .number("dtiExclLoan", u.dti_excl_loan)
      .number("paymentToIncome", u.payment_to_income)
      .number("totalMonthlyDebt", u.total_monthly_debt)
      .number("totalMonthlyIncome", u.total_monthly_income)
      .number("adjustedTotalMonthlyIncome", u.adjusted_total_monthly_income)
      .number("estimatedMonthlyPayment", u.estimated_monthly_payment)
      .number("amountToLiveOn", u.amount_to_live_on)
      .number("assumedRate", u.assumed_rate)
      .number("totalUnsecuredBalance", u.total_unsecured_balance)
      .number("totalUnsecuredOverTotalDebt", u.total_unsecured_over_total_debt)
      .number("totalUnsecuredOverAnnualIncome", u.total_unsecured_over_annual_income)
      .number("totalSecuredExclMortgage", u.total_secured_excl_mortgage)
      .number("totalSecuredExclMortgageOverAnnualIncome",
              u.total_secured_excl_mortgage_over_annual_income)
      .number("newUnsecuredAggregateAmount", u.new_unsecured_aggregate_amount)
      .number("aggregateWithLenderExclMortgagePrimary",
              u.aggregate_with_lender_excl_mortgage_primary)
      .number("aggregateWithLenderExclMortgageJoint", u.aggregate_with_lender_excl_mortgage_joint)
      .number("unsecuredPaymentOverMonthlyIncome", u.unsecured_payment_over_monthly_income)
      .number("availableRevolveOverTotalRevolveCredit",
              u.available_revolve_over_total_revolve_credit);
}

void write_rates(json::Writer& out, const MeridianRates& r) {
  Members(out)
      .number("contractRate", r.contract_rate)
      .number("apr", r.apr)
      .number("mapr", r.mapr)
      .flag("calculatesMapr", r.calculates_mapr)
      .number("buyRate", r.buy_rate)
      .number("extendedRate", r.extended_rate)
      .number("dailyPeriodicRate", r.daily_periodic_rate)
      .number("index", r.index)
      .number("margin", r.margin)
      .number("floor", r.floor)
      .number("ceiling", r.ceiling)
      .number("initialRate", r.initial_rate)
      .text("rateCode", r.rate_code)
      .text("rateType", r.rate_type)
      .flag("isManual", r.is_manual);
}

void write_advance(json::Writer& out, const MeridianAdvance& a) {
  Members(out)
      .number("totalSalesPrice", a.total_sales_price)
      .number("tradeAllowance", a.trade_allowance)
      .number("rebate", a.rebate)
      .number("tax", a.tax)
      .number("license", a.license)
      .number("additionalItemsFrontEnd", a.additional_items_front_end)
      .number("additionalItemsBackEnd", a.additional_items_back_end)
      .number("maxSoftAdvanceValue", a.max_soft_advance_value)
      .number("maxHardAdvanceValue", a.max_hard_advance_value)
      .number("amountApprovedVariance", a.amount_approved_variance)
      .text("purposeType", a.purpose_type)
      .text("tier", a.tier);
}

}  // namespace

void write_loan_task(json::Writer& out, const LoanTask& task) {
  Members(out)
      .text("category", task.category)
      .text("description", task.description)
      .flag("completed", task.completed)
      .flag("required", task.required)
      .flag("isApplied", task.is_applied)
      .whole("priority", task.priority)
      .whole("position", task.position)
      .text("createOfficer", task.create_officer)
      .text("dateCreated", task.date_created)
      .text("dateCompleted", task.date_completed)
      .text("completeOfficer", task.complete_officer);
}

std::string loan_detail_json(const LoanDetail& loan) {
  std::string text;
  json::Writer out(text);
  {
    Members m(out);
    m.text("loanNumber", loan.loan_number)
        .text("loanId", loan.loan_id)
        .text("loanType", loan.loan_type)
        .text("status", loan.status)
        .number("amountRequested", loan.amount_requested)
        .number("contractRate", loan.contract_rate)
        .whole("loanTermMonths", loan.loan_term_months)
        .number("downPayment", loan.down_payment)
        .number("amountApproved", loan.amount_approved)
        .number("totalVehicleValue", loan.total_vehicle_value)
        .number("maxAdvanceValue", loan.max_advance_value)
        .number("estimatedPayment", loan.estimated_payment)
        .number("monthlyPayment", loan.monthly_payment)
        .number("apr", loan.apr)
        .flag("isIndirect", loan.is_indirect)
        .text("appReceived", loan.app_received)
        .nested("vehicle", loan.vehicle, write_vehicle)
        .nested("tradeIn", loan.trade_in, write_trade_in)
        .nested("funding", loan.funding, write_funding)
        .nested("underwriting", loan.underwriting, write_underwriting)
        .nested("rates", loan.rates, write_rates)
        .nested("advance", loan.advance, write_advance);
    if (!loan.applicants.empty()) {
      out.key("applicants");
      out.begin_array();
      for (const MeridianApplicant& a : loan.applicants) write_applicant(out, a);
      out.end_array();
    }
    if (!loan.decision_reasons.empty()) {
      out.key("decisionReasons");
      out.begin_array();
      for (const std::string& reason : loan.decision_reasons) out.string_value(reason);
      out.end_array();
    }
    out.key("tasks");
    out.begin_array();
    for (const LoanTask& task : loan.tasks) write_loan_task(out, task);
    out.end_array();
  }
  return text;
}

bool is_stipulation(const LoanTask& task) {
  return task.category && platform::ascii_iequal(*task.category, "stipulation");
}

bool is_open_stipulation(const LoanTask& task) {
  return is_stipulation(task) && task.completed != std::optional<bool>(true);
}

}  // namespace norva::loan_tools
