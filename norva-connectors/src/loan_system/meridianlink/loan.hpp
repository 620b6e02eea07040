// The typed loan record of a LoansPQ GetLoans answer, read from its LOAN_DATA element with the
// plain-text XML reader (xml_text.hpp), and its JSON form.
//
// Every field is optional: a missing element or attribute, a blank value or one that does not
// read under its kind leaves it absent, and a section with nothing present is absent (the
// vehicle excepted: it stands whenever its start tag does). Lists are never absent. Values keep
// LoansPQ's units and texts; nothing is masked, so the record carries the applicants' social
// security numbers and birth dates as sent: whoever shows it to a model masks them first.
//
// Value kinds, from an attribute as xml_attribute gives it (read_xml_number's grammar):
//   amount        a number, absent when zero;   amount (zero kept)  a number
//   rate          a number, absent when zero, NaN or at most -999998
//   whole number  an optional sign and digits within 64 bits; nonzero / positive variants
//   Y flag        true for exactly "Y" or "y", false for any other text
//   true flag     true for "true" in any letter case, false for any other text
//
// JSON form (meridianlink_loan_json): absent fields left out, "applicants" and
// "decisionReasons" left out when empty, "tasks" always written; non-finite numbers as null;
// every object's members sorted by key, byte by byte.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

using OptText = std::optional<std::string>;
using OptNumber = std::optional<double>;
using OptWhole = std::optional<int64_t>;
using OptFlag = std::optional<bool>;

struct MeridianVehicle {
  OptText year, make, model;
  OptWhole mileage;
  OptFlag is_new;
  OptNumber value, sales_price;
  OptText vin;
};

struct MeridianTradeIn {
  OptNumber value, payoff;
  OptText description;
};

struct MeridianFunding {
  OptText loan_date;
  OptNumber amount_advanced, finance_charge, total_of_payments;
  OptText first_payment_date, payment_frequency;
};

// The 21 underwriting ratios, in the order of kUnderwritingRatios (loan.cpp).
struct MeridianUnderwriting {
  OptNumber front_end_ltv, back_end_ltv, dti, dti_excl_loan, payment_to_income, total_monthly_debt,
      total_monthly_income, adjusted_total_monthly_income, estimated_monthly_payment,
      amount_to_live_on, assumed_rate, total_unsecured_balance, total_unsecured_over_total_debt,
      total_unsecured_over_annual_income, total_secured_excl_mortgage,
      total_secured_excl_mortgage_over_annual_income, new_unsecured_aggregate_amount,
      aggregate_with_lender_excl_mortgage_primary, aggregate_with_lender_excl_mortgage_joint,
      unsecured_payment_over_monthly_income, available_revolve_over_total_revolve_credit;
};

struct MeridianRates {
  OptNumber contract_rate, apr, mapr;
  OptFlag calculates_mapr;
  OptNumber buy_rate, extended_rate, daily_periodic_rate, index, margin, floor, ceiling,
      initial_rate;
  OptText rate_code, rate_type;
  OptFlag is_manual;
};

struct MeridianAdvance {
  OptNumber total_sales_price, trade_allowance, rebate, tax, license, additional_items_front_end,
      additional_items_back_end, max_soft_advance_value, max_hard_advance_value,
      amount_approved_variance;
  OptText purpose_type, tier;
};

struct MeridianTask {
  OptText category, description;
  OptFlag completed, required, is_applied;
  OptWhole priority, position;
  OptText create_officer, date_created, date_completed, complete_officer;
};

struct MeridianAddress {
  OptText line1, unit, city, state, zip, county, occupancy_status;
  OptWhole occupancy_months;
};

struct MeridianIncome {
  OptNumber base_salary, overtime, bonus, commission, dividends, net_rental, other1;
  OptText other1_description;
  OptNumber other2;
  OptText other2_description;
  OptNumber total;
  OptText verify_method;
};

struct MeridianMonthlyDebt {
  OptNumber liabilities, housing_cost, rent, mortgage_payment, alimony, child_support,
      separate_maintenance, job_expense, tax_expense, other1, other2, total;
};

struct MeridianEmployment {
  OptText employer, occupation;
  OptWhole months;
  OptText status;
  OptNumber monthly_income;
  OptFlag is_employee_of_lender;
  OptText city, state, zip;
};

struct MeridianApplicant {
  OptText name, ssn, dob;
  OptWhole credit_score;
  OptText role;
  std::optional<MeridianAddress> current_address, previous_address, mailing_address;
  std::optional<MeridianIncome> income;
  std::optional<MeridianMonthlyDebt> monthly_debt;
  std::optional<MeridianEmployment> employment, previous_employment;
};

struct MeridianLoan {
  OptText loan_number, loan_id, loan_type, status;
  OptNumber amount_requested, contract_rate;
  OptWhole loan_term_months;
  OptNumber down_payment, amount_approved, total_vehicle_value, max_advance_value,
      estimated_payment, monthly_payment, apr;
  OptFlag is_indirect;
  OptText app_received;
  std::optional<MeridianVehicle> vehicle;
  std::optional<MeridianTradeIn> trade_in;
  std::optional<MeridianFunding> funding;
  std::optional<MeridianUnderwriting> underwriting;
  std::optional<MeridianRates> rates;
  std::optional<MeridianAdvance> advance;
  std::vector<MeridianApplicant> applicants;
  std::vector<std::string> decision_reasons;
  std::vector<MeridianTask> tasks;
};

// The parts present, joined with single spaces; none when none is.
OptText join_name_parts(std::initializer_list<OptText> parts);

// `start_tag`: the LOAN_DATA start tag ("<" to its first ">"); `body`: the text between it and
// "</LOAN_DATA>" (empty when there is none). Never fails.
MeridianLoan meridianlink_parse_loan(std::string_view start_tag, std::string_view body);
// One APPLICANT element with its SPOUSE cut out, or one SPOUSE element.
MeridianApplicant meridianlink_parse_applicant(std::string_view text);
// One address element, whole.
std::optional<MeridianAddress> meridianlink_parse_address(std::string_view element);
// One CURRENT_EMPLOYMENT or PREVIOUS_EMPLOYMENT start tag.
std::optional<MeridianEmployment> meridianlink_parse_employment(std::string_view start_tag);

json::Value meridianlink_loan_json(const MeridianLoan& loan);
json::Value meridianlink_applicant_json(const MeridianApplicant& applicant);

}  // namespace norva::connectors
