/*
 * Decides which fields a loan modification asks for, which values they start with, and how amounts
 * and dates read in them. A request has a first step that depends on its kind, then a guarantor
 * step shared by all kinds; check_kind_and_step settles the step, modification_fields builds the
 * list for one step, and request_fields joins both. The lists are built afresh from the loan on
 * each call, so choices and hints follow its collateral, guarantors and revolving flag. The keys
 * tie it together: conditions, starting values and submitted values all refer to fields by key, so
 * a key changed in one place must change in the others.
 */
#include "norva-banking-tools/src/loan_mod/fields.hpp"

#include <array>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::banking_tools {

namespace {

// Each row is key, title and first step. The order here is the order kind_list_text shows, and a
// new row also needs a branch in modification_fields and a label in modification_kind_label.
constexpr std::array<ModificationKind, 5> kKinds = {{
    {"extension", "Maturity extension", "terms"},
    {"renewal", "Renewal", "terms"},
    {"advance", "Advance", "terms"},
    {"rate", "Change in rate", "terms"},
    {"collateral", "Change of collateral", "collateral"},
}};

// Fields start out required; a builder that wants an optional one clears the flag afterwards, as
// is done for updated_value and change.
LoanModField field(std::string key, std::string label, std::string type) {
  LoanModField f;
  f.key = std::move(key);
  f.label = std::move(label);
  f.type = std::move(type);
  f.required = true;
  return f;
}

LoanModField select(std::string key, std::string label, std::vector<LoanModChoice> choices) {
  LoanModField f = field(std::move(key), std::move(label), "select");
  f.choices = std::move(choices);
  return f;
}

AppliesWhen equals(std::string key, std::string value) {
  return {std::move(key), "equals", {value}};
}

std::vector<LoanModChoice> rate_type_choices() {
  return {{"fixed", "Fixed"}, {"variable", "Variable"}};
}

// Goes last in every first-step list, after the terms that belong to the kind.
void common_fields(FieldList& list) {
  LoanModField effective = field("effective_date", "Effective date", "date");
  effective.hint = "YYYY-MM-DD";
  list.push_back(std::move(effective));
  list.push_back(field("financial_difficulty", "Borrower in financial difficulty?", "boolean"));
  list.push_back(field("reason", "Reason", "text"));
}

// The positive flag is set for amounts where zero makes no sense and left off for fees, where 0
// stands for a waived fee.
LoanModField money(std::string key, std::string label, std::string hint, bool positive) {
  LoanModField f = field(std::move(key), std::move(label), "money");
  f.hint = std::move(hint);
  f.positive = positive;
  return f;
}

LoanModField new_maturity(const Loan& loan) {
  LoanModField f = field("proposed_maturity", "New maturity", "date");
  f.hint = fmt::format("current {}", date_text(loan.maturity));
  return f;
}

FieldList rate_terms(const Loan& loan) {
  FieldList list;
  list.push_back(select("rate_type", "Rate type", rate_type_choices()));
  // The key passed here must be that of the select just added, because the rate fields appear
  // according to its value.
  rate_change_fields(list, loan, "rate_type");
  list.push_back(field("payment_recalculates", "Recalculate payment", "boolean"));
  common_fields(list);
  return list;
}

FieldList renewal_terms(const Loan& loan) {
  FieldList list;
  // A line is renewed for its commitment and a term loan for its balance, so label and hint differ
  // while the key stays proposed_amount for both.
  if (loan.revolving) {
    list.push_back(
        money("proposed_amount", "Line amount",
              fmt::format("commitment {}, outstanding {}", money_text(dollars(loan.commitment)),
                          money_text(dollars(loan.balance))),
              true));
  } else {
    list.push_back(money("proposed_amount", "Renewal amount",
                         fmt::format("balance {}", money_text(dollars(loan.balance))), true));
  }
  list.push_back(select("rate_type", "Rate type", rate_type_choices()));
  rate_change_fields(list, loan, "rate_type");
  list.push_back(new_maturity(loan));
  // A revolving line gets no amortization field; for other loans it is a whole number of months,
  // up to 600.
  if (!loan.revolving) {
    LoanModField months = field("amortization_months", "Amortization", "number");
    months.positive = true;
    months.whole = true;
    months.max = 600;
    months.unit = "months";
    list.push_back(std::move(months));
  }
  list.push_back(money("renewal_fee", "Renewal fee", "0 if waived", false));
  common_fields(list);
  return list;
}

FieldList advance_terms(const Loan& loan) {
  FieldList list;
  list.push_back(money("additional_amount", "Additional funds", "dollars to advance", true));
  list.push_back(field("purpose", "Use of proceeds", "text"));
  list.push_back(select("rate_treatment", "Rate",
                        {{"same", "Keep the current rate"},
                         {"fixed", "New fixed rate"},
                         {"variable", "New variable rate"}}));
  rate_change_fields(list, loan, "rate_treatment");
  LoanModField updated =
      money("updated_value", "Updated collateral value", "only if you have a newer value", true);
  // A newer collateral value is a bonus, not a condition of the advance, so this field may stay
  // blank.
  updated.required = false;
  list.push_back(std::move(updated));
  common_fields(list);
  return list;
}

FieldList extension_terms(const Loan& loan) {
  FieldList list;
  list.push_back(new_maturity(loan));
  list.push_back(select("payment_treatment", "Payment treatment",
                        {{"same", "Keep the same payment"},
                         {"interest_only", "Interest only"},
                         {"recast", "Recast the payment"}}));
  list.push_back(money("extension_fee", "Extension fee", "0 if waived", false));
  common_fields(list);
  return list;
}

FieldList collateral_step(const Loan& loan) {
  // A loan without collateral has nothing to release or replace, so it is offered only "add" and
  // gets no existing_item field.
  const bool has_items = !loan.collateral.empty();
  FieldList list;
  std::vector<LoanModChoice> actions = {{"add", "Add"}};
  if (has_items) {
    actions.push_back({"release", "Release"});
    actions.push_back({"substitute", "Substitute"});
  }
  list.push_back(select("action", "Action", std::move(actions)));
  if (has_items) {
    std::vector<LoanModChoice> items;
    for (size_t i = 0; i < loan.collateral.size(); ++i) {
      // Item ids are positions counted from 1, so the first item is c1. They hold only while the
      // loan's collateral keeps its order.
      items.push_back({fmt::format("c{}", i + 1), cut_text(loan.collateral[i].description, 60)});
    }
    LoanModField existing = select("existing_item", "Item released or replaced", std::move(items));
    existing.applies_when = AppliesWhen{"action", "in", {"release", "substitute"}};
    list.push_back(std::move(existing));
  }
  // The new-item fields apply to add and substitute but not to release. Substitute is the one
  // action that needs both an existing item and a new one.
  const AppliesWhen new_item =
      has_items ? AppliesWhen{"action", "in", {"add", "substitute"}} : equals("action", "add");
  std::vector<LoanModField> item_fields;
  item_fields.push_back(select("collateral_type", "New collateral type",
                               {{"real_estate", "Real estate"},
                                {"equipment", "Equipment"},
                                {"deposit", "Deposit account"},
                                {"accounts", "Accounts or inventory"},
                                {"other", "Other"}}));
  item_fields.push_back(field("description", "New collateral", "text"));
  item_fields.push_back(money("estimated_value", "Estimated value", "whole dollars", true));
  item_fields.push_back(select(
      "valuation_source", "Valuation source",
      {{"appraisal", "Appraisal"}, {"evaluation", "Evaluation"}, {"internal", "Internal value"}}));
  LoanModField date = field("valuation_date", "Valuation date", "date");
  date.hint = "YYYY-MM-DD";
  item_fields.push_back(std::move(date));
  item_fields.push_back(select("lien_position", "Lien position",
                               {{"first", "First"}, {"second", "Second"}, {"other", "Other"}}));
  // One shared condition is put on all six new-item fields, so they appear and disappear together.
  for (LoanModField& f : item_fields) {
    f.applies_when = new_item;
    list.push_back(std::move(f));
  }
  common_fields(list);
  return list;
}

std::string kind_list_message() {
  return fmt::format("kind must be one of: {}.", kind_list_text());
}

// An empty value leaves the key out, so the field starts blank instead of holding an empty text.
void set_if_present(FieldValues& values, std::string_view key, std::string_view value) {
  if (!value.empty()) values.insert_or_assign(std::string(key), std::string(value));
}

// Fills only the fields that apply to the current rate type. Loan 100277 gives variable, prime and
// 1.00; loan 100245 gives fixed and 6.75. A rate kind other than "variable" takes the fixed path.
void rate_values(FieldValues& values, const Loan& loan) {
  set_if_present(values, "rate_type", loan.rate_kind);
  if (loan.rate_kind == "variable") {
    set_if_present(values, "index", loan.index);
    set_if_present(values, "margin", loan.margin);
  } else {
    set_if_present(values, "proposed_rate", loan.rate_percent);
  }
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::span<const ModificationKind> modification_kinds() noexcept { return kKinds; }

// The match is exact, letter case included. The pointer leads into the constant table, so it stays
// valid and is not the caller's to free.
const ModificationKind* find_modification_kind(std::string_view key) noexcept {
  for (const ModificationKind& kind : kKinds) {
    if (kind.key == key) return &kind;
  }
  return nullptr;
}

std::optional<std::string_view> kind_step(std::string_view kind) noexcept {
  const ModificationKind* found = find_modification_kind(kind);
  if (found == nullptr) return std::nullopt;
  return found->step;
}

std::string kind_list_text() {
  std::string out;
  for (const ModificationKind& kind : kKinds) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} ({})", kind.title, kind.key);
  }
  return out;
}

std::string_view modification_kind_label(std::string_view kind, std::string_view step) noexcept {
  // The step is tested before the kind because the guarantor step has the same label whatever the
  // kind.
  if (step == kGuarantorStep) return "Guarantors";
  if (kind == "rate") return "Rate change";
  if (kind == "renewal") return "Renewal terms";
  if (kind == "advance") return "Additional funds";
  if (kind == "extension") return "Extension terms";
  if (kind == "collateral") return "Collateral change";
  return "Modification";
}

// A missing or blank step means the first step of the kind. For "rate", the step " terms " gives
// terms, while "collateral" gives the message naming the steps that fit.
std::variant<std::string_view, std::string> check_kind_and_step(
    std::string_view kind, std::optional<std::string_view> step) {
  const ModificationKind* found = find_modification_kind(kind);
  if (found == nullptr) return kind_list_message();
  const std::string_view trimmed = step ? json::trim_unicode(*step) : std::string_view();
  if (trimmed.empty()) return found->step;
  // Returns the constant rather than the trimmed text, which is only a view into the caller's
  // string.
  if (trimmed == kGuarantorStep) return kGuarantorStep;
  if (trimmed == found->step) return found->step;
  return fmt::format("A {} request is entered in the step \"{}\", then \"guarantors\".", found->key,
                     found->step);
}

// The controlling key is rate_type for a renewal or rate change and rate_treatment for an advance.
// "fixed" brings up the new rate, "variable" the index and margin; the advance's "same" matches
// neither condition, so no rate is asked for.
void rate_change_fields(FieldList& list, const Loan& loan, std::string_view controlling_key) {
  const std::string key(controlling_key);
  LoanModField rate = field("proposed_rate", "New rate", "percent");
  rate.positive = true;
  rate.max = 100;
  rate.hint = fmt::format("current {}", loan.rate);
  rate.applies_when = equals(key, "fixed");
  list.push_back(std::move(rate));
  LoanModField index =
      select("index", "Index",
             {{"prime", "WSJ Prime"}, {"sofr", "1-month SOFR"}, {"treasury", "Treasury"}});
  index.applies_when = equals(key, "variable");
  list.push_back(std::move(index));
  LoanModField margin = field("margin", "Margin", "percent");
  margin.max = 100;
  margin.hint = "points over the index";
  margin.applies_when = equals(key, "variable");
  list.push_back(std::move(margin));
}

FieldList guarantor_step_fields(const Loan& loan) {
  const bool has_guarantors = !loan.guarantors.empty();
  FieldList list;
  std::vector<LoanModChoice> changes = {{"same", "No change"}, {"add", "Add a guarantor"}};
  // Release is offered only when there is a guarantor to release, matching the released field
  // below.
  if (has_guarantors) changes.push_back({"release", "Release a guarantor"});
  LoanModField change = select("change", "Guarantor change", std::move(changes));
  // Guarantor changes are optional: the other fields in this step depend on the value of this one,
  // so with it blank or "same" none of them applies.
  change.required = false;
  list.push_back(std::move(change));
  if (has_guarantors) {
    std::vector<LoanModChoice> people;
    for (size_t i = 0; i < loan.guarantors.size(); ++i) {
      // Numbered like collateral, from 1: on loan 100318 g1 is the first guarantor listed and g2
      // the second.
      people.push_back({fmt::format("g{}", i + 1), cut_text(loan.guarantors[i].name, 60)});
    }
    LoanModField released = select("released", "Guarantor released", std::move(people));
    released.applies_when = equals("change", "release");
    list.push_back(std::move(released));
  }
  LoanModField name = field("name", "New guarantor", "text");
  name.applies_when = equals("change", "add");
  list.push_back(std::move(name));
  LoanModField capacity =
      select("capacity", "Capacity",
             {{"unlimited", "Unlimited"}, {"limited", "Limited"}, {"spouse", "Spousal"}});
  capacity.applies_when = equals("change", "add");
  list.push_back(std::move(capacity));
  return list;
}

std::string advance_refusal(const Loan& loan) {
  return fmt::format(
      "Loan {} is a revolving line with a commitment of {}: more money on a line is a renewal "
      "with a larger line amount, not an advance.",
      loan.number, money_text(dollars(loan.commitment)));
}

std::variant<FieldList, std::string> modification_fields(const Loan& loan, std::string_view kind,
                                                         std::string_view step) {
  // The guarantor fields depend on the loan alone, so the kind is not looked at here.
  if (step == kGuarantorStep) return guarantor_step_fields(loan);
  std::variant<std::string_view, std::string> checked = check_kind_and_step(kind, step);
  if (std::string* message = std::get_if<std::string>(&checked)) return std::move(*message);
  // Reached when the step names the guarantor step only after trimming, which the plain comparison
  // above does not catch.
  if (std::get<std::string_view>(checked) == kGuarantorStep) return guarantor_step_fields(loan);
  if (kind == "rate") return rate_terms(loan);
  if (kind == "renewal") return renewal_terms(loan);
  if (kind == "extension") return extension_terms(loan);
  if (kind == "collateral") return collateral_step(loan);
  if (kind == "advance") {
    // An advance on a revolving line is refused here, so request_fields passes on the same
    // refusal.
    if (loan.revolving) return advance_refusal(loan);
    return advance_terms(loan);
  }
  // Reached only if a kind is in the table but has no branch above.
  return kind_list_message();
}

std::variant<FieldList, std::string> request_fields(const Loan& loan, std::string_view kind) {
  const std::optional<std::string_view> step = kind_step(kind);
  if (!step) return kind_list_message();
  std::variant<FieldList, std::string> fields = modification_fields(loan, kind, *step);
  if (FieldList* list = std::get_if<FieldList>(&fields)) {
    // Values are kept in one map by field key, so no guarantor key may also occur in a first-step
    // list; the two would share one value.
    for (LoanModField& f : guarantor_step_fields(loan)) list->push_back(std::move(f));
  }
  return fields;
}

// Gives starting values under the same keys the field lists use. Extension and collateral have
// none, so their result is empty.
FieldValues loan_current_values(const Loan& loan, std::string_view kind, std::string_view step) {
  FieldValues values;
  if (step == kGuarantorStep) {
    values.emplace("change", "same");
  } else if (kind == "rate") {
    rate_values(values, loan);
  } else if (kind == "renewal") {
    values.emplace("proposed_amount",
                   std::to_string(loan.revolving ? loan.commitment : loan.balance));
    // Zero months is left out, since the amortization field is marked positive.
    if (loan.amort_months != 0)
      values.emplace("amortization_months", std::to_string(loan.amort_months));
    rate_values(values, loan);
  } else if (kind == "advance") {
    values.emplace("rate_treatment", "same");
  }
  return values;
}

std::string decimal_text(Cents value) {
  // The loop below yields no digits for zero, so zero is answered on its own.
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    // Digits come off the low end, so each goes in front of those already found: 1234 yields 4,
    // then 34, 234 and 1234.
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

std::string money_text(Cents cents) {
  const std::string whole = decimal_text(cents / 100);
  std::string out = "$";
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes before a digit when the count of digits left is a multiple of three. For
    // 1612400, seven digits, that is at positions 1 and 4, giving $1,612,400.
    if (i != 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  const unsigned rest = static_cast<unsigned>(cents % 100);
  // Cents appear only when they are not zero, padded to two digits: 1050 gives $10.50 and 1000
  // gives $10.
  if (rest != 0) out += fmt::format(".{:02}", rest);
  return out;
}

// Text that is not a real date in the form YYYY-MM-DD comes back unchanged, so the result can
// always be shown: 2026-12-15 becomes Dec 15, 2026, while 2026-02-30 stays as it is.
std::string date_text(std::string_view text) {
  const auto digits = [&](size_t from, size_t count) -> std::optional<unsigned> {
    unsigned n = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return n;
  };
  // The length check must come before the digits are read, because the lambda indexes the text
  // without checking bounds.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::string(text);
  const std::optional<unsigned> year = digits(0, 4);
  const std::optional<unsigned> month = digits(5, 2);
  const std::optional<unsigned> day = digits(8, 2);
  if (!year || !month || !day) return std::string(text);
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // Besides turning away days that do not exist, this keeps the month within 1 to 12, which the
  // lookup in kMonths relies on.
  if (!date.ok()) return std::string(text);
  return fmt::format("{} {}, {:04}", kMonths[*month - 1], *day, *year);
}

// The limit counts characters, not bytes, and leaves out the ellipsis, so a text cut at 60 comes
// back with 61 characters.
std::string cut_text(std::string_view text, size_t limit) {
  if (json::char_count(text) <= limit) return std::string(text);
  return std::string(json::first_chars(text, limit)) + "…";
}

}  // namespace norva::banking_tools
