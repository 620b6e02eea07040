/*
 * Turns the XML text of one loan into a MeridianLoan record and writes such records as JSON.
 * meridianlink_parse_loan goes through the sections of the loan, reads their attributes through
 * Attributes, and hands people, addresses and jobs to smaller readers that work on views into the
 * same text. A value that is missing, or that its reader counts as unfilled, becomes an empty
 * optional, and the JSON writer then leaves its key out. Most nested records are attached only
 * when something in them was read. No state is shared between calls, but the order inside
 * meridianlink_parse_loan matters, because later steps reuse values read from earlier sections.
 */
#include "norva-connectors/src/loan_system/meridianlink/loan.hpp"

#include <cmath>

#include "norva-connectors/src/loan_system/meridianlink/xml_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

// The value kinds, read from the attributes of one start tag.
struct Attributes {
  // A view, not a copy: the XML text has to outlive the Attributes object. An empty view stands
  // for an element that was not found.
  std::string_view tag;

  OptText text(std::string_view name) const { return xml_attribute(tag, name); }
  // Keeps a zero as a value, for the places where 0 is a real answer, such as the down payment.
  OptNumber amount_zero_kept(std::string_view name) const {
    const OptText value = text(name);
    return value ? read_xml_number(*value) : std::nullopt;
  }
  // Treats zero as not filled in, so "0.00" gives none and the key disappears from the JSON.
  // Negative amounts stay.
  OptNumber amount(std::string_view name) const {
    const OptNumber value = amount_zero_kept(name);
    if (value && *value == 0.0) return std::nullopt;
    return value;
  }
  // Builds on amount(), so zero is dropped here too. Values at or below -999998 and NaN also count
  // as no rate: -999999 gives none, while a margin of -0.5 is kept.
  OptNumber rate(std::string_view name) const {
    const OptNumber value = amount(name);
    if (value && (std::isnan(*value) || *value <= -999998.0)) return std::nullopt;
    return value;
  }
  // Keeps zero and negative numbers. The two readers below narrow it.
  OptWhole whole(std::string_view name) const {
    const OptText value = text(name);
    return value ? read_xml_whole_number(*value) : std::nullopt;
  }
  // Drops zero only, so -3 would still come through.
  OptWhole nonzero(std::string_view name) const {
    const OptWhole value = whole(name);
    if (value && *value == 0) return std::nullopt;
    return value;
  }
  // Drops zero and negative numbers alike. The credit score is read this way.
  OptWhole positive(std::string_view name) const {
    const OptWhole value = whole(name);
    if (value && *value <= 0) return std::nullopt;
    return value;
  }
  // Has three outcomes: none when the attribute is absent, true for "Y" or "y", and false for
  // other text, including "true". Attributes that spell the word out need true_flag instead.
  OptFlag y_flag(std::string_view name) const {
    const OptText value = text(name);
    if (!value) return std::nullopt;
    return *value == "Y" || *value == "y";
  }
  // The counterpart of y_flag for attributes that spell out "true" in upper, lower or mixed case.
  // Here "Y" and "1" give false, and an absent attribute still gives none.
  OptFlag true_flag(std::string_view name) const {
    const OptText value = text(name);
    if (!value) return std::nullopt;
    // The length has to be checked first, since the loop below indexes four characters.
    if (value->size() != 4) return false;
    static constexpr std::string_view kTrue = "true";
    for (size_t i = 0; i < 4; ++i) {
      const char c = (*value)[i];
      // Each character may match in lower or upper case. For 't' the sum is 116 - 97 + 65 = 84,
      // which is 'T'. Doing it by hand keeps the locale out of the comparison.
      if (c != kTrue[i] && c != kTrue[i] - 'a' + 'A') return false;
    }
    return true;
  }
};

}  // namespace

// Absent parts are skipped together with their space: "12", none, "Main", "St" gives "12 Main St".
// With no part present the result is none rather than an empty string, which callers use as the
// test for absence. It also builds street lines and trade-in descriptions.
OptText join_name_parts(std::initializer_list<OptText> parts) {
  std::string joined;
  bool any = false;
  for (const OptText& part : parts) {
    if (!part) continue;
    if (any) joined += ' ';
    joined += *part;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

namespace {

// The start tag of `element` (its text up to and including the first ">").
std::string_view own_start_tag(std::string_view element) {
  const size_t close = element.find('>');
  // Cutting here keeps the attributes of child elements from being read as the element's own. When
  // there is no ">", the whole text is used.
  return close == std::string_view::npos ? element : element.substr(0, close + 1);
}

// Lets a caller build Attributes for a section that may be missing, without a check at each read.
std::string_view start_tag_or_empty(std::string_view text, std::string_view name) {
  return xml_start_tag(text, name).value_or(std::string_view());
}

// The callers list the fields of a record by hand. A field added to a record must be added to its
// list too, or a record holding only that field would be dropped.
bool any_present(std::initializer_list<bool> present) {
  for (bool p : present) {
    if (p) return true;
  }
  return false;
}

// The sum of the present amounts in cents, halves away from zero; none when it is zero.
OptNumber rounded_total(std::initializer_list<const OptNumber*> amounts) {
  double sum = 0;
  for (const OptNumber* amount : amounts) {
    // One star reaches the optional, two reach its value.
    if (*amount) sum += **amount;
  }
  // The test is made on the sum, not on the presence of amounts, so 200 and -200 together also
  // give none.
  if (sum == 0.0) return std::nullopt;
  // For example 0.125 becomes 12.5, rounds to 13 and gives 0.13, while -0.125 gives -0.13.
  return std::round(sum * 100.0) / 100.0;
}

// Ties a field of the record to its JSON key and its XML element, so that reading and writing run
// over one table and cannot drift apart.
struct RatioRow {
  OptNumber MeridianUnderwriting::*field;
  std::string_view key;
  std::string_view element;
};

using U = MeridianUnderwriting;
// A new ratio needs its field in MeridianUnderwriting and one row here. read_underwriting and the
// matching to_json pick it up without a change.
constexpr RatioRow kUnderwritingRatios[] = {
    {&U::front_end_ltv, "frontEndLtv", "FRONT_END_LTV"},
    {&U::back_end_ltv, "backEndLtv", "BACK_END_LTV"},
    {&U::dti, "dti", "DTI"},
    {&U::dti_excl_loan, "dtiExclLoan", "DTI_EXCL_LOAN"},
    {&U::payment_to_income, "paymentToIncome", "PAYMENT_TO_INCOME"},
    {&U::total_monthly_debt, "totalMonthlyDebt", "TOTAL_MONTHLY_DEBT"},
    {&U::total_monthly_income, "totalMonthlyIncome", "TOTAL_MONTHLY_INCOME"},
    {&U::adjusted_total_monthly_income, "adjustedTotalMonthlyIncome",
     "ADJUSTED_TOTAL_MONTHLY_INCOME"},
    {&U::estimated_monthly_payment, "estimatedMonthlyPayment", "ESTIMATED_MONTHLY_PAYMENT"},
    {&U::amount_to_live_on, "amountToLiveOn", "AMOUNT_TO_LIVE_ON"},
    {&U::assumed_rate, "assumedRate", "ASSUMED_RATE"},
    {&U::total_unsecured_balance, "totalUnsecuredBalance", "TOTAL_UNSECURED_BALANCE"},
    {&U::total_unsecured_over_total_debt, "totalUnsecuredOverTotalDebt",
     "TOTAL_UNSECURED_BALANCE_OVER_TOTAL_DEBT"},
    {&U::total_unsecured_over_annual_income, "totalUnsecuredOverAnnualIncome",
     "TOTAL_UNSECURED_BALANCE_OVER_ANNUAL_INCOME"},
    {&U::total_secured_excl_mortgage, "totalSecuredExclMortgage",
     "TOTAL_SECURED_BALANCE_EXCL_MORTGAGE"},
    {&U::total_secured_excl_mortgage_over_annual_income, "totalSecuredExclMortgageOverAnnualIncome",
     "TOTAL_SECURED_BALANCE_EXCL_MORTGAGE_OVER_ANNUAL_INCOME"},
    {&U::new_unsecured_aggregate_amount, "newUnsecuredAggregateAmount",
     "NEW_UNSECURED_AGGREGATE_AMOUNT"},
    {&U::aggregate_with_lender_excl_mortgage_primary, "aggregateWithLenderExclMortgagePrimary",
     "NEW_UNSECURED_AGGREGATE_AMOUNT_WITH_LENDER_EXCL_MORTGAGE_PRIMARY"},
    {&U::aggregate_with_lender_excl_mortgage_joint, "aggregateWithLenderExclMortgageJoint",
     "NEW_UNSECURED_AGGREGATE_AMOUNT_WITH_LENDER_EXCL_MORTGAGE_JOINT"},
    {&U::unsecured_payment_over_monthly_income, "unsecuredPaymentOverMonthlyIncome",
     "UNSECURED_MONTHLY_PAYMENT_OVER_MONTHLY_INCOME"},
    {&U::available_revolve_over_total_revolve_credit, "availableRevolveOverTotalRevolveCredit",
     "AVAILABLE_REVOLVE_AMOUNT_OVER_TOTAL_REVOLVE_CREDIT"},
};

// Looks for every ratio in the whole body of the loan, without first narrowing to a section. Gives
// none when no element yields a number.
std::optional<MeridianUnderwriting> read_underwriting(std::string_view body) {
  MeridianUnderwriting underwriting;
  bool any = false;
  for (const RatioRow& row : kUnderwritingRatios) {
    OptNumber value = xml_number_element(body, row.element);
    // Only the dti row has a second source, used when DTI gives no number. Comparing the member
    // pointer finds that row without relying on its place in the table.
    if (!value && row.field == &U::dti) value = xml_number_element(body, "PRIMARY_INDIVIDUAL_DTI");
    // Comes after the fallback, so a PRIMARY_INDIVIDUAL_DTI on its own is enough for a record.
    any = any || value.has_value();
    underwriting.*row.field = value;
  }
  if (!any) return std::nullopt;
  return underwriting;
}

// Reduces the description to plain text without leading list dashes: "- - Verify income" becomes
// "Verify income". A description with nothing left gives none, so the JSON has no empty string.
OptText clean_task_description(const OptText& attribute) {
  if (!attribute) return std::nullopt;
  // Unescaping has to come first, because markup stored in an attribute is escaped and would not
  // be recognised as markup before that. `plain` owns the characters that `text` looks at, so it
  // must stay a named local.
  const std::string plain = xml_plain_text(xml_unescape(*attribute));
  // Trimmed before the loop so that a dash behind leading spaces is still found at the front.
  std::string_view text = json::trim_unicode(plain);
  while (text.starts_with("- ")) text.remove_prefix(2);
  // Trimmed again because removing a dash can leave further spaces in front.
  text = json::trim_unicode(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Takes the whole TASK element but reads only its own start tag, so attributes of nested elements
// do not leak into the task.
MeridianTask read_task(std::string_view element) {
  const Attributes a{own_start_tag(element)};
  MeridianTask task;
  task.category = a.text("category");
  task.description = clean_task_description(a.text("description"));
  task.completed = a.true_flag("completed");
  task.required = a.true_flag("is_required");
  // `required` is consulted only when `is_required` is absent. An `is_required` that says "false"
  // therefore stands, even if `required` says "true".
  if (!a.text("is_required")) task.required = a.true_flag("required");
  task.is_applied = a.true_flag("is_applied");
  task.priority = a.whole("priority");
  task.position = a.whole("position");
  task.create_officer = a.text("create_officer");
  task.date_created = a.text("date_created");
  task.date_completed = a.text("date_completed");
  task.complete_officer = a.text("complete_officer");
  return task;
}

// Every occurrence of `cut` removed from `text`.
std::string without(std::string_view text, std::string_view cut) {
  std::string out;
  // `from` marks the start of the text not yet copied. The tail after the last match is appended
  // once the loop ends.
  size_t from = 0;
  // `cut` must not be empty: an empty string is found at `from` each time, and the loop would not
  // advance.
  for (size_t at = text.find(cut); at != std::string_view::npos; at = text.find(cut, from)) {
    out.append(text.substr(from, at - from));
    from = at + cut.size();
  }
  out.append(text.substr(from));
  return out;
}

// These must stand before JsonObject. Its template put() calls to_json, and lookup by argument
// type does not reach into an unnamed namespace, so only declarations seen before the template are
// found. A new record type written through put() needs its line here.
json::Value to_json(const MeridianVehicle& v);
json::Value to_json(const MeridianTradeIn& t);
json::Value to_json(const MeridianFunding& f);
json::Value to_json(const MeridianUnderwriting& u);
json::Value to_json(const MeridianRates& r);
json::Value to_json(const MeridianAdvance& a);
json::Value to_json(const MeridianAddress& a);
json::Value to_json(const MeridianIncome& i);
json::Value to_json(const MeridianMonthlyDebt& d);
json::Value to_json(const MeridianEmployment& e);

// The JSON writer of the records: absent fields left out.
class JsonObject {
 public:
  // For texts, numbers and flags these plain overloads are preferred to the template below, so
  // such values do not end up in to_json. Writing a key twice keeps the later value.
  JsonObject& put(std::string_view key, const OptText& value) {
    if (value) object_.insert_or_assign(key, json::Value(*value));
    return *this;
  }
  JsonObject& put(std::string_view key, const OptNumber& value) {
    if (value) object_.insert_or_assign(key, json::Value(*value));
    return *this;
  }
  JsonObject& put(std::string_view key, const OptWhole& value) {
    // The cast selects the integer form of the JSON value whatever type OptWhole wraps.
    if (value) object_.insert_or_assign(key, json::Value(static_cast<long long>(*value)));
    return *this;
  }
  JsonObject& put(std::string_view key, const OptFlag& value) {
    if (value) object_.insert_or_assign(key, json::Value(*value));
    return *this;
  }
  // Takes the nested records. The to_json for the type builds the inner object, which may be empty
  // when a present record has no filled field.
  template <class Record>
  JsonObject& put(std::string_view key, const std::optional<Record>& value) {
    if (value) object_.insert_or_assign(key, to_json(*value));
    return *this;
  }
  // Writes the key unconditionally, for arrays. Whether an empty array should appear is left to
  // the caller.
  JsonObject& put_value(std::string_view key, json::Value value) {
    object_.insert_or_assign(key, std::move(value));
    return *this;
  }
  // Moves the members out, so it belongs at the end of a chain and the object is not to be used
  // afterwards.
  json::Value done() { return json::Value(std::move(object_)); }

 private:
  json::Value::Object object_;
};

json::Value to_json(const MeridianVehicle& v) {
  return JsonObject()
      .put("year", v.year)
      .put("make", v.make)
      .put("model", v.model)
      .put("mileage", v.mileage)
      .put("isNew", v.is_new)
      .put("value", v.value)
      .put("salesPrice", v.sales_price)
      .put("vin", v.vin)
      .done();
}

json::Value to_json(const MeridianTradeIn& t) {
  return JsonObject()
      .put("value", t.value)
      .put("payoff", t.payoff)
      .put("description", t.description)
      .done();
}

json::Value to_json(const MeridianFunding& f) {
  return JsonObject()
      .put("loanDate", f.loan_date)
      .put("amountAdvanced", f.amount_advanced)
      .put("financeCharge", f.finance_charge)
      .put("totalOfPayments", f.total_of_payments)
      .put("firstPaymentDate", f.first_payment_date)
      .put("paymentFrequency", f.payment_frequency)
      .done();
}

json::Value to_json(const MeridianUnderwriting& u) {
  JsonObject object;
  // Walks the same table as the reader. The member pointer picks the field from `u`, and absent
  // ratios are skipped by put().
  for (const RatioRow& row : kUnderwritingRatios) object.put(row.key, u.*row.field);
  return object.done();
}

json::Value to_json(const MeridianRates& r) {
  return JsonObject()
      .put("contractRate", r.contract_rate)
      .put("apr", r.apr)
      .put("mapr", r.mapr)
      .put("calculatesMapr", r.calculates_mapr)
      .put("buyRate", r.buy_rate)
      .put("extendedRate", r.extended_rate)
      .put("dailyPeriodicRate", r.daily_periodic_rate)
      .put("index", r.index)
      .put("margin", r.margin)
      .put("floor", r.floor)
      .put("ceiling", r.ceiling)
      .put("initialRate", r.initial_rate)
      .put("rateCode", r.rate_code)
      .put("rateType", r.rate_type)
      .put("isManual", r.is_manual)
      .done();
}

json::Value to_json(const MeridianAdvance& a) {
  return JsonObject()
      .put("totalSalesPrice", a.total_sales_price)
      .put("tradeAllowance", a.trade_allowance)
      .put("rebate", a.rebate)
      .put("tax", a.tax)
      .put("license", a.license)
      .put("additionalItemsFrontEnd", a.additional_items_front_end)
      .put("additionalItemsBackEnd", a.additional_items_back_end)
      .put("maxSoftAdvanceValue", a.max_soft_advance_value)
      .put("maxHardAdvanceValue", a.max_hard_advance_value)
      .put("amountApprovedVariance", a.amount_approved_variance)
      .put("purposeType", a.purpose_type)
      .put("tier", a.tier)
      .done();
}

// Not among the declarations above JsonObject, because tasks are not written through the template:
// meridianlink_loan_json calls this directly, after its definition.
json::Value to_json(const MeridianTask& t) {
  return JsonObject()
      .put("category", t.category)
      .put("description", t.description)
      .put("completed", t.completed)
      .put("required", t.required)
      .put("isApplied", t.is_applied)
      .put("priority", t.priority)
      .put("position", t.position)
      .put("createOfficer", t.create_officer)
      .put("dateCreated", t.date_created)
      .put("dateCompleted", t.date_completed)
      .put("completeOfficer", t.complete_officer)
      .done();
}

json::Value to_json(const MeridianAddress& a) {
  return JsonObject()
      .put("line1", a.line1)
      .put("unit", a.unit)
      .put("city", a.city)
      .put("state", a.state)
      .put("zip", a.zip)
      .put("county", a.county)
      .put("occupancyStatus", a.occupancy_status)
      .put("occupancyMonths", a.occupancy_months)
      .done();
}

json::Value to_json(const MeridianIncome& i) {
  return JsonObject()
      .put("baseSalary", i.base_salary)
      .put("overtime", i.overtime)
      .put("bonus", i.bonus)
      .put("commission", i.commission)
      .put("dividends", i.dividends)
      .put("netRental", i.net_rental)
      .put("other1", i.other1)
      .put("other1Description", i.other1_description)
      .put("other2", i.other2)
      .put("other2Description", i.other2_description)
      .put("total", i.total)
      .put("verifyMethod", i.verify_method)
      .done();
}

json::Value to_json(const MeridianMonthlyDebt& d) {
  return JsonObject()
      .put("liabilities", d.liabilities)
      .put("housingCost", d.housing_cost)
      .put("rent", d.rent)
      .put("mortgagePayment", d.mortgage_payment)
      .put("alimony", d.alimony)
      .put("childSupport", d.child_support)
      .put("separateMaintenance", d.separate_maintenance)
      .put("jobExpense", d.job_expense)
      .put("taxExpense", d.tax_expense)
      .put("other1", d.other1)
      .put("other2", d.other2)
      .put("total", d.total)
      .done();
}

json::Value to_json(const MeridianEmployment& e) {
  return JsonObject()
      .put("employer", e.employer)
      .put("occupation", e.occupation)
      .put("months", e.months)
      .put("status", e.status)
      .put("monthlyIncome", e.monthly_income)
      .put("isEmployeeOfLender", e.is_employee_of_lender)
      .put("city", e.city)
      .put("state", e.state)
      .put("zip", e.zip)
      .done();
}

// Expects the MONTHLY_INCOME start tag. Zero amounts count as absent, so a tag full of zeros and
// without a verify method gives none.
std::optional<MeridianIncome> read_income(std::string_view tag) {
  const Attributes a{tag};
  MeridianIncome income;
  income.base_salary = a.amount("monthly_income_base_salary");
  income.overtime = a.amount("monthly_income_over_time");
  income.bonus = a.amount("monthly_income_bonus");
  income.commission = a.amount("monthly_income_commission");
  income.dividends = a.amount("monthly_income_dividends");
  income.net_rental = a.amount("monthly_income_net_rental");
  income.other1 = a.amount("monthly_income_other_1");
  // A description is kept only beside its amount. If other_1 is zero, its text is dropped as well.
  if (income.other1) income.other1_description = a.text("monthly_income_other_description_1");
  income.other2 = a.amount("monthly_income_other_2");
  if (income.other2) income.other2_description = a.text("monthly_income_other_description_2");
  income.verify_method = a.text("income_verify_method");
  // Pointers to the fields, so one list serves both the presence test and the total. A new amount
  // has to be added here to count in either.
  const std::initializer_list<const OptNumber*> amounts = {
      &income.base_salary, &income.overtime,   &income.bonus,  &income.commission,
      &income.dividends,   &income.net_rental, &income.other1, &income.other2};
  // A verify method alone is enough for a record, which then has no total.
  bool any = income.verify_method.has_value();
  for (const OptNumber* amount : amounts) any = any || amount->has_value();
  if (!any) return std::nullopt;
  // The total is computed here and not read from the XML. A base salary of 4000 with a bonus of
  // 250.50 gives 4250.50.
  income.total = rounded_total(amounts);
  return income;
}

// Works like read_income, with no text field that could hold the record up: without a nonzero
// amount there is no record.
std::optional<MeridianMonthlyDebt> read_monthly_debt(std::string_view tag) {
  const Attributes a{tag};
  MeridianMonthlyDebt debt;
  debt.liabilities = a.amount("monthly_liability");
  debt.housing_cost = a.amount("monthly_housing_cost");
  debt.rent = a.amount("monthly_rent");
  debt.mortgage_payment = a.amount("monthly_mortgage_payment");
  debt.alimony = a.amount("alimony");
  debt.child_support = a.amount("child_support");
  debt.separate_maintenance = a.amount("separate_maintenance_expense");
  debt.job_expense = a.amount("job_expense");
  debt.tax_expense = a.amount("tax_expense");
  debt.other1 = a.amount("other_expense_1");
  debt.other2 = a.amount("other_expense_2");
  // The total adds up all of these, so housing cost, rent and mortgage payment each count when
  // more than one is filled.
  const std::initializer_list<const OptNumber*> amounts = {&debt.liabilities,
                                                           &debt.housing_cost,
                                                           &debt.rent,
                                                           &debt.mortgage_payment,
                                                           &debt.alimony,
                                                           &debt.child_support,
                                                           &debt.separate_maintenance,
                                                           &debt.job_expense,
                                                           &debt.tax_expense,
                                                           &debt.other1,
                                                           &debt.other2};
  bool any = false;
  for (const OptNumber* amount : amounts) any = any || amount->has_value();
  if (!any) return std::nullopt;
  debt.total = rounded_total(amounts);
  return debt;
}

// applicant_type decides when it is present, and borrower_id is looked at only without it. So type
// "J" with borrower_id "0" is a co-applicant. With neither attribute the role is none.
OptText applicant_role(const Attributes& a) {
  if (const OptText type = a.text("applicant_type")) {
    if (*type == "C" || *type == "J") return "Co-applicant";
    if (*type == "P") return "Primary";
    // An unlisted type is passed on as it stands, so readers of the role must expect values
    // besides the two names. The comparison is case-sensitive, and "p" would also end up here.
    return type;
  }
  if (const OptText borrower = a.text("borrower_id")) {
    // Only the exact text "0" means the primary borrower.
    return *borrower == "0" ? "Primary" : "Co-applicant";
  }
  return std::nullopt;
}

// Whether an address start tag carries one of the attributes that count as filled.
bool address_filled(std::string_view tag) {
  // A unit, a second address line or a county does not count as filled. These are still read once
  // a tag has been chosen.
  for (std::string_view name :
       {"street_address_1", "street_no", "street_name", "city", "state", "zip"}) {
    if (xml_attribute(tag, name)) return true;
  }
  return false;
}

}  // namespace

// Expects the loan element split into its start tag and the text inside it. A missing section
// leaves its fields empty and is not an error.
MeridianLoan meridianlink_parse_loan(std::string_view start_tag, std::string_view body) {
  MeridianLoan loan;
  const Attributes data{start_tag};
  loan.loan_number = data.text("loan_number");
  loan.loan_id = data.text("loan_id");
  loan.loan_type = data.text("loan_type");

  if (const std::optional<std::string_view> tag = xml_start_tag(body, "LOAN_INFO")) {
    const Attributes info{*tag};
    loan.amount_requested = info.amount("amount_requested");
    loan.contract_rate = info.amount("contract_rate");
    loan.loan_term_months = info.whole("loan_term");
    // Unlike the amounts around it, a down payment of 0 is kept and shown, as it says that nothing
    // is paid down.
    loan.down_payment = info.amount_zero_kept("down_payment");
    loan.amount_approved = info.amount("amount_approved");
    loan.total_vehicle_value = info.amount("total_vehicle_value");
    loan.max_advance_value = info.amount("max_advance_value");
    loan.estimated_payment = info.amount("estimated_vehicle_payment");
    loan.is_indirect = info.y_flag("is_indirect_loan");
    // Built on the side and attached only if a field was filled, so that the JSON has no empty
    // "advance" object. Its fields come from the LOAN_INFO tag as well.
    MeridianAdvance advance;
    advance.total_sales_price = info.amount("total_sales_price");
    advance.trade_allowance = info.amount("trade_allowance");
    advance.rebate = info.amount("rebate");
    advance.tax = info.amount("tax");
    advance.license = info.amount("license");
    advance.additional_items_front_end = info.amount("additional_items_front_end");
    advance.additional_items_back_end = info.amount("additional_items_back_end");
    advance.max_soft_advance_value = info.amount("max_soft_advance_value");
    advance.max_hard_advance_value = info.amount("max_hard_advance_value");
    advance.amount_approved_variance = info.amount("amount_approved_variance");
    advance.purpose_type = info.text("purpose_type");
    advance.tier = info.text("tier");
    if (any_present({advance.total_sales_price.has_value(), advance.trade_allowance.has_value(),
                     advance.rebate.has_value(), advance.tax.has_value(),
                     advance.license.has_value(), advance.additional_items_front_end.has_value(),
                     advance.additional_items_back_end.has_value(),
                     advance.max_soft_advance_value.has_value(),
                     advance.max_hard_advance_value.has_value(),
                     advance.amount_approved_variance.has_value(), advance.purpose_type.has_value(),
                     advance.tier.has_value()})) {
      loan.advance = std::move(advance);
    }
  }

  if (const std::optional<std::string_view> tag = xml_start_tag(body, "LOAN_STATUS")) {
    const Attributes status{*tag};
    loan.status = status.text("loan_status");
    if (const OptText received = status.text("app_receive_date")) {
      // Ten characters hold the whole date in a stamp of the form YYYY-MM-DDThh:mm:ss, so the time
      // is cut off.
      loan.app_received = std::string(json::first_chars(*received, 10));
    }
  }

  if (const std::optional<std::string_view> tag = xml_start_tag(body, "VEHICLE")) {
    const Attributes v{*tag};
    MeridianVehicle vehicle;
    vehicle.year = v.text("year");
    vehicle.make = v.text("make");
    vehicle.model = v.text("model");
    vehicle.mileage = v.nonzero("mileage");
    vehicle.is_new = v.y_flag("is_new_vehicle");
    vehicle.value = v.amount("vehicle_value");
    vehicle.sales_price = v.amount("vehicle_sales_price");
    vehicle.vin = v.text("vin");
    // Attached whenever the VEHICLE tag exists, without a test for filled fields. A tag with no
    // usable attribute shows up as an empty "vehicle" object.
    loan.vehicle = std::move(vehicle);
  }

  if (const std::optional<std::string_view> tag = xml_start_tag(body, "TRADE_IN")) {
    const Attributes t{*tag};
    MeridianTradeIn trade_in;
    trade_in.value = t.amount("trade_value");
    trade_in.payoff = t.amount("trade_payoff");
    // Year, make and model do not make a trade-in by themselves. With trade_value and trade_payoff
    // both 0, amount() gives none twice and the record is left out.
    if (trade_in.value || trade_in.payoff) {
      trade_in.description = join_name_parts({t.text("year"), t.text("make"), t.text("model")});
      loan.trade_in = std::move(trade_in);
    }
  }

  if (const std::optional<std::string_view> tag = xml_start_tag(body, "FUNDING")) {
    const Attributes f{*tag};
    // The payment and the APR go onto the loan itself and not into the funding record, so they
    // survive even when that record is dropped below.
    loan.monthly_payment = f.amount("exact_monthly_payment");
    loan.apr = f.amount("apr");
    MeridianFunding funding;
    funding.loan_date = f.text("loan_date");
    funding.amount_advanced = f.amount("amount_advanced");
    funding.finance_charge = f.amount("finance_charge");
    funding.total_of_payments = f.amount("total_financed_payment");
    funding.first_payment_date = f.text("first_payment_date");
    if (any_present({funding.loan_date.has_value(), funding.amount_advanced.has_value(),
                     funding.finance_charge.has_value(), funding.total_of_payments.has_value(),
                     funding.first_payment_date.has_value()})) {
      // Read after the test on purpose of order: a payment frequency alone does not bring a
      // funding record into being.
      funding.payment_frequency = f.text("payment_frequency");
      loan.funding = std::move(funding);
    }
  }
  // Has to follow both sections, as the estimate comes from LOAN_INFO and the exact figure from
  // FUNDING. An exact payment of 0 counts as absent, so with an estimate of 412.50 the monthly
  // payment becomes 412.50.
  if (!loan.monthly_payment) loan.monthly_payment = loan.estimated_payment;

  // A SPOUSE inside an APPLICANT becomes an applicant of its own, placed directly after the person
  // it belongs to.
  for (std::string_view applicant : xml_elements(body, "APPLICANT")) {
    const std::optional<std::string_view> spouse = xml_element(applicant, "SPOUSE");
    if (!spouse) {
      loan.applicants.push_back(meridianlink_parse_applicant(applicant));
      continue;
    }
    // The spouse is cut out first because the applicant's sections are searched by name. Without
    // the cut, an applicant with no mailing address would be given the spouse's. The shortened
    // text is a temporary that ends with this statement, so a parsed applicant must not keep views
    // into it.
    loan.applicants.push_back(meridianlink_parse_applicant(without(applicant, *spouse)));
    loan.applicants.push_back(meridianlink_parse_applicant(*spouse));
  }

  // The reasons go into one list, with those of the first element ahead of the co-applicant's, and
  // nothing in the list tells them apart.
  for (std::string_view name : {"APPROVAL_DENIAL_REASONS", "CO_APPROVAL_DENIAL_REASONS"}) {
    if (OptText reason = xml_element_text(body, name)) {
      loan.decision_reasons.push_back(std::move(*reason));
    }
  }

  for (std::string_view task : xml_elements(body, "TASK")) loan.tasks.push_back(read_task(task));

  loan.underwriting = read_underwriting(body);

  // Both tags are looked up again because the ones above were local to their blocks. A missing
  // section gives an empty tag, so the reads below need no checks.
  const Attributes info{start_tag_or_empty(body, "LOAN_INFO")};
  const Attributes funding{start_tag_or_empty(body, "FUNDING")};
  MeridianRates rates;
  // The rate from LOAN_INFO wins and FUNDING fills the gap. With 0 in LOAN_INFO and 6.25 in
  // FUNDING, the rates show 6.25 while the loan's own contract rate stays absent.
  rates.contract_rate = loan.contract_rate ? loan.contract_rate : funding.rate("contract_rate");
  // Already read from FUNDING above, so this step must stay after that section.
  rates.apr = loan.apr;
  rates.mapr = info.rate("mapr");
  rates.calculates_mapr = info.y_flag("is_calculate_mapr");
  rates.buy_rate = funding.rate("buy_rate");
  rates.extended_rate = funding.rate("extended_rate");
  rates.daily_periodic_rate = funding.rate("daily_periodic_rate");
  rates.index = funding.rate("index");
  rates.margin = funding.rate("margin");
  rates.floor = funding.rate("floor");
  rates.ceiling = funding.rate("ceiling");
  rates.initial_rate = funding.rate("initial_rate");
  rates.rate_code = info.text("rate_code");
  rates.rate_type = info.text("rate_type");
  rates.is_manual = info.y_flag("is_rate_manual");
  // Contract rate and APR are copied in before the test, so a loan that has either of them also
  // gets a rates record.
  if (any_present({rates.contract_rate.has_value(), rates.apr.has_value(), rates.mapr.has_value(),
                   rates.calculates_mapr.has_value(), rates.buy_rate.has_value(),
                   rates.extended_rate.has_value(), rates.daily_periodic_rate.has_value(),
                   rates.index.has_value(), rates.margin.has_value(), rates.floor.has_value(),
                   rates.ceiling.has_value(), rates.initial_rate.has_value(),
                   rates.rate_code.has_value(), rates.rate_type.has_value(),
                   rates.is_manual.has_value()})) {
    loan.rates = std::move(rates);
  }
  return loan;
}

// Serves both APPLICANT and SPOUSE elements. Identity is read from the element's own start tag and
// everything else from its children. The caller must already have removed a nested spouse.
MeridianApplicant meridianlink_parse_applicant(std::string_view text) {
  const Attributes a{own_start_tag(text)};
  MeridianApplicant applicant;
  applicant.role = applicant_role(a);
  // Income, debt and jobs are searched for only inside this part. If it is missing, the view is
  // empty and the four lookups below find nothing.
  const std::string_view financial = xml_element(text, "FINANCIAL_INFO").value_or("");
  applicant.name =
      join_name_parts({a.text("first_name"), a.text("middle_name"), a.text("last_name")});
  applicant.ssn = a.text("ssn");
  applicant.dob = a.text("dob");
  applicant.credit_score = a.positive("credit_score");
  // The whole element is passed on, not just its start tag, because the address itself may sit in
  // a child element.
  if (const auto element = xml_element(text, "CURRENT_ADDRESS")) {
    applicant.current_address = meridianlink_parse_address(*element);
  }
  if (const auto element = xml_element(text, "PREVIOUS_ADDRESS")) {
    applicant.previous_address = meridianlink_parse_address(*element);
  }
  if (const auto element = xml_element(text, "MAILING_ADDRESS")) {
    applicant.mailing_address = meridianlink_parse_address(*element);
  }
  if (const auto tag = xml_start_tag(financial, "MONTHLY_INCOME")) {
    applicant.income = read_income(*tag);
  }
  if (const auto tag = xml_start_tag(financial, "MONTHLY_DEBT")) {
    applicant.monthly_debt = read_monthly_debt(*tag);
  }
  if (const auto tag = xml_start_tag(financial, "CURRENT_EMPLOYMENT")) {
    applicant.employment = meridianlink_parse_employment(*tag);
  }
  if (const auto tag = xml_start_tag(financial, "PREVIOUS_EMPLOYMENT")) {
    applicant.previous_employment = meridianlink_parse_employment(*tag);
  }
  return applicant;
}

// An address can be given in a LOOSE_ADDRESS child, on the element itself or in a STRICT_ADDRESS
// child. The first filled one in that order is used, and the sources are not mixed: if the loose
// tag holds only a county and the element has a city, the element is read and that county is
// ignored.
std::optional<MeridianAddress> meridianlink_parse_address(std::string_view element) {
  const std::string_view own = own_start_tag(element);
  const std::optional<std::string_view> loose = xml_start_tag(element, "LOOSE_ADDRESS");
  const std::optional<std::string_view> strict = xml_start_tag(element, "STRICT_ADDRESS");
  // The starting choice also covers the case where none of the three is filled. The element's own
  // tag may still hold a unit or a county.
  std::string_view chosen = own;
  if (loose && address_filled(*loose)) {
    chosen = *loose;
  } else if (address_filled(own)) {
    chosen = own;
  } else if (strict && address_filled(*strict)) {
    chosen = *strict;
  }
  const Attributes c{chosen};
  // Occupancy is read from the element's own tag whichever source supplied the address, so it
  // needs its own reader.
  const Attributes o{own};
  MeridianAddress address;
  address.line1 = c.text("street_address_1");
  // Without a ready-made line, one is put together from its parts: "12", "N", "Main" and "St" give
  // "12 N Main St".
  if (!address.line1) {
    address.line1 = join_name_parts({c.text("street_no"), c.text("street_direction"),
                                     c.text("street_name"), c.text("street_type")});
  }
  address.unit = c.text("unit_no");
  // The second address line stands in for the unit only when unit_no is absent.
  if (!address.unit) address.unit = c.text("street_address_2");
  address.city = c.text("city");
  address.state = c.text("state");
  address.zip = c.text("zip");
  address.county = c.text("county");
  address.occupancy_status = o.text("occupancy_status");
  address.occupancy_months = o.nonzero("occupancy_duration");
  // Occupancy alone is enough to keep the record, even with no address text in it.
  if (!any_present({address.line1.has_value(), address.unit.has_value(), address.city.has_value(),
                    address.state.has_value(), address.zip.has_value(), address.county.has_value(),
                    address.occupancy_status.has_value(), address.occupancy_months.has_value()})) {
    return std::nullopt;
  }
  return address;
}

// Takes a start tag, not an element, and serves both the current and the previous job. Months and
// income of zero count as absent, so a tag holding only those gives none.
std::optional<MeridianEmployment> meridianlink_parse_employment(std::string_view start_tag) {
  const Attributes a{start_tag};
  MeridianEmployment e;
  e.employer = a.text("employer");
  e.occupation = a.text("occupation");
  e.months = a.nonzero("employed_months");
  e.status = a.text("employment_status");
  e.monthly_income = a.amount("monthly_income");
  e.is_employee_of_lender = a.y_flag("is_employee_of_lender");
  e.city = a.text("employment_city");
  e.state = a.text("employment_state");
  e.zip = a.text("employment_zip");
  if (!any_present({e.employer.has_value(), e.occupation.has_value(), e.months.has_value(),
                    e.status.has_value(), e.monthly_income.has_value(),
                    e.is_employee_of_lender.has_value(), e.city.has_value(), e.state.has_value(),
                    e.zip.has_value()})) {
    return std::nullopt;
  }
  return e;
}

// The optional records go through the template put(), which finds the to_json for each type. An
// absent address, income or job simply has no key.
json::Value meridianlink_applicant_json(const MeridianApplicant& a) {
  return JsonObject()
      .put("name", a.name)
      .put("ssn", a.ssn)
      .put("dob", a.dob)
      .put("creditScore", a.credit_score)
      .put("role", a.role)
      .put("currentAddress", a.current_address)
      .put("previousAddress", a.previous_address)
      .put("mailingAddress", a.mailing_address)
      .put("income", a.income)
      .put("monthlyDebt", a.monthly_debt)
      .put("employment", a.employment)
      .put("previousEmployment", a.previous_employment)
      .done();
}

json::Value meridianlink_loan_json(const MeridianLoan& loan) {
  // A named object rather than a single chain, because the lists further down are added by
  // condition.
  JsonObject object;
  object.put("loanNumber", loan.loan_number)
      .put("loanId", loan.loan_id)
      .put("loanType", loan.loan_type)
      .put("status", loan.status)
      .put("amountRequested", loan.amount_requested)
      .put("contractRate", loan.contract_rate)
      .put("loanTermMonths", loan.loan_term_months)
      .put("downPayment", loan.down_payment)
      .put("amountApproved", loan.amount_approved)
      .put("totalVehicleValue", loan.total_vehicle_value)
      .put("maxAdvanceValue", loan.max_advance_value)
      .put("estimatedPayment", loan.estimated_payment)
      .put("monthlyPayment", loan.monthly_payment)
      .put("apr", loan.apr)
      .put("isIndirect", loan.is_indirect)
      .put("appReceived", loan.app_received)
      .put("vehicle", loan.vehicle)
      .put("tradeIn", loan.trade_in)
      .put("funding", loan.funding)
      .put("underwriting", loan.underwriting)
      .put("rates", loan.rates)
      .put("advance", loan.advance);
  // Applicants and decision reasons are left out when there are none, so readers must be ready for
  // the missing key.
  if (!loan.applicants.empty()) {
    json::Value::Array applicants;
    for (const MeridianApplicant& a : loan.applicants) {
      applicants.push_back(meridianlink_applicant_json(a));
    }
    object.put_value("applicants", json::Value(std::move(applicants)));
  }
  if (!loan.decision_reasons.empty()) {
    json::Value::Array reasons;
    for (const std::string& reason : loan.decision_reasons) reasons.push_back(json::Value(reason));
    object.put_value("decisionReasons", json::Value(std::move(reasons)));
  }
  // Tasks are treated differently from the two lists above: the key is written even for a loan
  // without tasks, as an empty array.
  json::Value::Array tasks;
  for (const MeridianTask& task : loan.tasks) tasks.push_back(to_json(task));
  object.put_value("tasks", json::Value(std::move(tasks)));
  return object.done();
}

}  // namespace norva::connectors
