// The modification kinds and their field lists, the value readers and the per-field checks,
// over loans of the carried book and small variations of them.
#include <gtest/gtest.h>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-banking-tools/src/loan_mod/review.hpp"
#include "norva-banking-tools/src/loan_mod/values.hpp"
#include "norva-banking-tools/tests/loan_mod_fixture.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::banking_tools {
namespace {

using testing::book_loan;

// Checks how a modification request is described and read: which kinds and steps exist, which
// fields a loan gets, what they start with, and how submitted texts become normal values. The
// small helpers here turn field lists into plain keys and choices, so that tests can compare whole
// lists. Tests that need an unusual loan change a copy, so the carried book stays as it is for the
// others.
FieldList fields_of(const Loan& loan, std::string_view kind, std::string_view step) {
  auto fields = modification_fields(loan, kind, step);
  // The call answers with either the fields or a refusal message. A refusal is recorded as a
  // failure together with its text, and the empty list lets the caller go on.
  if (std::string* message = std::get_if<std::string>(&fields)) {
    ADD_FAILURE() << *message;
    return {};
  }
  return std::get<FieldList>(fields);
}

// The pointer leads into `fields`, so the list must outlive it. Null means that the field is not
// offered, which several tests check for.
const LoanModField* field_named(const FieldList& fields, std::string_view key) {
  for (const LoanModField& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::vector<std::string> choice_values(const LoanModField& field) {
  std::vector<std::string> out;
  for (const LoanModChoice& c : field.choices) out.push_back(c.value);
  return out;
}

std::vector<std::string> keys_of(const FieldList& fields) {
  std::vector<std::string> out;
  for (const LoanModField& f : fields) out.push_back(f.key);
  return out;
}

TEST(LoanModKinds, KindAndStepChecks) {
  const std::string list_message =
      "kind must be one of: Maturity extension (extension), Renewal (renewal), Advance (advance), "
      "Change in rate (rate), Change of collateral (collateral).";
  // A missing or blank step becomes the kind's own first step: "terms" for a rate change,
  // "collateral" for collateral. Steps are trimmed, but kinds must match exactly, so "Rate" is
  // refused. A known step that does not belong to the kind is refused too, as "terms" is for
  // collateral.
  const struct {
    std::string_view kind;
    std::optional<std::string_view> step;
    std::optional<std::string_view> resolved;  // none: refused
  } cases[] = {
      {"rate", "terms", "terms"},
      {"rate", "  ", "terms"},
      {"rate", std::nullopt, "terms"},
      {"collateral", std::nullopt, "collateral"},
      {"Rate", "terms", std::nullopt},
      {"collateral", "terms", std::nullopt},
      {"advance", " guarantors ", "guarantors"},
      {"extension", "request", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = check_kind_and_step(c.kind, c.step);
    if (c.resolved) {
      // ASSERT, because `std::get` on the next line throws if the variant holds the refusal.
      ASSERT_TRUE(std::holds_alternative<std::string_view>(result)) << c.kind;
      EXPECT_EQ(std::get<std::string_view>(result), *c.resolved) << c.kind;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.kind;
    }
  }
  EXPECT_EQ(std::get<std::string>(check_kind_and_step("Rate", "terms")), list_message);
  // An unknown kind gets the list of kinds. A good kind with a wrong step gets a different
  // message, one that names the kind.
  const std::string mismatch = std::get<std::string>(check_kind_and_step("collateral", "terms"));
  EXPECT_NE(mismatch.find("collateral"), std::string::npos);
  EXPECT_NE(mismatch, list_message);
  // The guarantor step does not look at the kind.
  EXPECT_EQ(keys_of(fields_of(book_loan(100245), "nonsense", "guarantors")),
            (std::vector<std::string>{"change", "released", "name", "capacity"}));
  // At the guarantor step the label follows the step, not the kind. An unknown kind gets the
  // general label.
  EXPECT_EQ(modification_kind_label("rate", "terms"), "Rate change");
  EXPECT_EQ(modification_kind_label("rate", "guarantors"), "Guarantors");
  EXPECT_EQ(modification_kind_label("other", "terms"), "Modification");
}

TEST(LoanModKinds, FieldListsFollowTheLoan) {
  // A copy, so clearing its lists leaves the shared book untouched.
  Loan bare = book_loan(100245);
  bare.collateral.clear();
  bare.guarantors.clear();
  const FieldList collateral = fields_of(bare, "collateral", "collateral");
  // With no collateral there is nothing to release or substitute, so "add" is the only action and
  // the field for picking an existing item is left out altogether.
  EXPECT_EQ(choice_values(*field_named(collateral, "action")), (std::vector<std::string>{"add"}));
  EXPECT_EQ(field_named(collateral, "existing_item"), nullptr);
  EXPECT_EQ(field_named(collateral, "description")->applies_when,
            (AppliesWhen{"action", "equals", {"add"}}));
  EXPECT_EQ(keys_of(collateral).back(), "reason");

  const FieldList with_items = fields_of(book_loan(100628), "collateral", "collateral");
  EXPECT_EQ(choice_values(*field_named(with_items, "action")),
            (std::vector<std::string>{"add", "release", "substitute"}));
  // Choice values count from 1 in the order of the loan's collateral. `parse_choice_reference`,
  // tested further down, turns them back into positions.
  EXPECT_EQ(choice_values(*field_named(with_items, "existing_item")),
            (std::vector<std::string>{"c1", "c2"}));
  // A lien position is needed for a new item, whether it is added or takes the place of another,
  // and so not for a release.
  EXPECT_EQ(field_named(with_items, "lien_position")->applies_when,
            (AppliesWhen{"action", "in", {"add", "substitute"}}));

  // The same rule for guarantors: with none on the loan, nobody can be released.
  const FieldList no_guarantors = guarantor_step_fields(bare);
  EXPECT_EQ(choice_values(*field_named(no_guarantors, "change")),
            (std::vector<std::string>{"same", "add"}));
  EXPECT_EQ(field_named(no_guarantors, "released"), nullptr);
  EXPECT_FALSE(field_named(no_guarantors, "change")->required);

  // A revolving line is renewed by its commitment, with the outstanding amount only in the hint,
  // and has no amortization field. The term loan below uses its balance and does have one.
  const FieldList line = fields_of(book_loan(100277), "renewal", "terms");
  EXPECT_EQ(field_named(line, "proposed_amount")->label, "Line amount");
  EXPECT_EQ(field_named(line, "proposed_amount")->hint,
            "commitment $400,000, outstanding $175,000");
  EXPECT_EQ(field_named(line, "amortization_months"), nullptr);
  const FieldList term = fields_of(book_loan(100245), "renewal", "terms");
  EXPECT_EQ(field_named(term, "proposed_amount")->label, "Renewal amount");
  EXPECT_EQ(field_named(term, "proposed_amount")->hint, "balance $1,612,400");
  EXPECT_EQ(field_named(term, "proposed_maturity")->hint, "current Dec 15, 2026");
  EXPECT_EQ(field_named(term, "amortization_months")->max, 600u);
  EXPECT_EQ(field_named(term, "proposed_rate")->hint, "current 6.75% fixed");

  Loan long_items = book_loan(100628);
  // Labels keep at most 60 characters, counted as characters and not bytes. This text has 61, so
  // it is cut after the accented letter, which stays whole, and an ellipsis is added. The
  // 60-character text below is left alone.
  long_items.collateral[0].description = std::string(59, 'x') + "éz";  // 61 characters
  long_items.collateral[1].description = std::string(60, 'y');
  const FieldList cut = fields_of(long_items, "collateral", "collateral");
  const LoanModField& existing = *field_named(cut, "existing_item");
  EXPECT_EQ(existing.choices[0].label, std::string(59, 'x') + "é…");
  EXPECT_EQ(existing.choices[1].label, std::string(60, 'y'));

  // An advance is refused for this revolving line, and the message names the loan and its
  // commitment. The same kind on the term loan below gives a full field list.
  const auto advance = modification_fields(book_loan(100277), "advance", "terms");
  ASSERT_TRUE(std::holds_alternative<std::string>(advance));
  EXPECT_NE(std::get<std::string>(advance).find("100277"), std::string::npos);
  EXPECT_NE(std::get<std::string>(advance).find("$400,000"), std::string::npos);
  EXPECT_EQ(keys_of(fields_of(book_loan(100245), "advance", "terms")),
            (std::vector<std::string>{"additional_amount", "purpose", "rate_treatment",
                                      "proposed_rate", "index", "margin", "updated_value",
                                      "effective_date", "financial_difficulty", "reason"}));
}

TEST(LoanModKinds, CurrentValuesOfTheLoan) {
  // The loan's rate text "6.75% fixed" is split into a number and a type, each in the form its
  // field takes.
  EXPECT_EQ(loan_current_values(book_loan(100245), "rate", "terms"),
            (FieldValues{{"proposed_rate", "6.75"}, {"rate_type", "fixed"}}));
  // The proposed amount starts from the $400,000 commitment, not from the $175,000 outstanding,
  // and is written as bare digits.
  EXPECT_EQ(loan_current_values(book_loan(100277), "renewal", "terms"),
            (FieldValues{{"index", "prime"},
                         {"margin", "1.00"},
                         {"proposed_amount", "400000"},
                         {"rate_type", "variable"}}));
  EXPECT_EQ(loan_current_values(book_loan(100245), "renewal", "terms").at("amortization_months"),
            "300");
  Loan no_index = book_loan(100277);
  // A loan value that is empty is left out instead of being filled in as an empty text.
  no_index.index.clear();
  EXPECT_EQ(loan_current_values(no_index, "rate", "terms"),
            (FieldValues{{"margin", "1.00"}, {"rate_type", "variable"}}));
  // Guarantors start as "same", and so does the rate treatment of an advance. An extension starts
  // with no values at all.
  EXPECT_EQ(loan_current_values(book_loan(100245), "advance", "guarantors"),
            (FieldValues{{"change", "same"}}));
  EXPECT_EQ(loan_current_values(book_loan(100245), "advance", "terms"),
            (FieldValues{{"rate_treatment", "same"}}));
  EXPECT_TRUE(loan_current_values(book_loan(100245), "extension", "terms").empty());
}

TEST(LoanModValues, ValueTexts) {
  // Amounts are in cents: 1500050 is $15,000.50. Whole dollars drop the cents, and amounts under a
  // dollar keep a leading zero.
  EXPECT_EQ(money_text(1500050), "$15,000.50");
  EXPECT_EQ(money_text(2400000), "$24,000");
  EXPECT_EQ(money_text(5), "$0.05");
  EXPECT_EQ(money_text(dollars(1612400)), "$1,612,400");
  EXPECT_EQ(date_text("2026-12-15"), "Dec 15, 2026");
  // A date that does not exist, like February 30, comes back as it was written, as does text that
  // is no date.
  EXPECT_EQ(date_text("2026-02-30"), "2026-02-30");
  EXPECT_EQ(date_text("soon"), "soon");
  // Trailing zeros go and exponents are written out, so 1e-7 becomes 0.0000001%. The last row is
  // larger than any 64-bit integer and still prints in full. Text that is no number just gets the
  // sign added.
  for (const auto& [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"7.250", "7.25%"},
                                                        {"8.0", "8%"},
                                                        {"100", "100%"},
                                                        {"abc", "abc%"},
                                                        {"1e-7", "0.0000001%"},
                                                        {"2.5E3", "2500%"},
                                                        {"1e21", "1000000000000000000000%"}}) {
    EXPECT_EQ(percent_text(in), out);
  }
}

TEST(LoanModValues, LoanNumbersAndSubmittedValues) {
  // The number may be an integer or a text, with spaces and a plus sign allowed around the digits.
  // Forms such as 100245.0 and 1e3 are refused even though their value is whole.
  // 18446744073709551616 is one more than an unsigned 64-bit integer can hold, and it is refused
  // instead of wrapping to 0.
  const struct {
    std::string_view arguments;
    std::optional<uint64_t> number;
  } loans[] = {
      {R"({"loan":100245})", 100245},
      {R"({"loan":"100245"})", 100245},
      {R"({"loan":" +100245 "})", 100245},
      {R"({"loan":100245.0})", std::nullopt},
      {R"({"loan":-5})", std::nullopt},
      {R"({"loan":""})", std::nullopt},
      {R"({"loan":"+"})", std::nullopt},
      {R"({"loan":true})", std::nullopt},
      {R"({"loan":1e3})", std::nullopt},
      {R"({"loan":"18446744073709551616"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : loans) {
    EXPECT_EQ(read_loan_number(json::parse(c.arguments)), c.number) << c.arguments;
  }

  const auto read = [](std::string_view arguments) {
    // The parsed value needs a name, because `find` points into it and the reader uses that
    // pointer on the next line.
    const json::Value v = json::parse(arguments);
    return read_modification_values(v.find("values"), "values");
  };
  // An explicit null is refused, while a missing `values` member, two checks below, reads as no
  // values at all.
  EXPECT_EQ(std::get<std::string>(read(R"({"values":null})")),
            "`values` needs to be an object of field names.");
  EXPECT_TRUE(std::get<FieldValues>(read(R"({"values":{}})")).empty());
  EXPECT_TRUE(std::get<FieldValues>(read(R"({})")).empty());
  // A blank text counts as not submitted, so the field does not appear in the result.
  EXPECT_TRUE(std::get<FieldValues>(read(R"({"values":{"reason":"  "}})")).empty());
  // All values become text. A number keeps the digits it was written with, so 1.50 does not turn
  // into 1.5, and texts are trimmed.
  EXPECT_EQ(
      std::get<FieldValues>(read(R"({"values":{"financial_difficulty":false,"n":1.50,)"
                                 R"("reason":" hard times "}})")),
      (FieldValues{{"financial_difficulty", "false"}, {"n", "1.50"}, {"reason", "hard times"}}));
  EXPECT_EQ(std::get<std::string>(read(R"({"values":{"x":[1]}})")),
            "`x` needs to be a string, number, or yes/no.");
}

TEST(LoanModValues, MoneyAndChoiceReferences) {
  const struct {
    std::string_view text;
    // Half a cent rounds up: 1500.505 gives 150051 cents. Thirteen digits before the point are
    // accepted and fourteen are refused. Commas, signs and a missing whole part are refused as
    // well, although a trailing point is fine.
    std::optional<uint64_t> cents;
  } money[] = {{"0", 0},
               {"1500.505", 150051},
               {"1500.", 150000},
               {".5", std::nullopt},
               {"1,500.50", std::nullopt},
               {"12345678901234", std::nullopt},
               {"1234567890123", 123456789012300},
               {"-1", std::nullopt},
               {"$5", std::nullopt}};
  for (const auto& c : money) {
    const std::optional<Cents> read = parse_money_amount(c.text);
    // Presence is compared first, so a wrongly accepted or refused text fails here. The amounts
    // are compared only when both exist.
    EXPECT_EQ(read.has_value(), c.cents.has_value()) << c.text;
    if (read && c.cents) {
      EXPECT_EQ(static_cast<uint64_t>(*read), *c.cents) << c.text;
    }
  }
  const struct {
    char letter;
    std::string_view text;
    // References count from 1 and positions from 0, so with two items "c2" gives 1, while "c0" and
    // "c3" fall outside. The letter must match, and a plus sign needs a digit after it. A number
    // too large to hold is refused.
    std::optional<size_t> position;
  } refs[] = {{'c', "c0", std::nullopt},
              {'c', "c3", std::nullopt},
              {'c', "x1", std::nullopt},
              {'c', "c2", 1},
              {'g', "g", std::nullopt},
              {'g', "g+1", 0},
              {'g', "g-1", std::nullopt},
              {'g', "g+", std::nullopt},
              {'c', "c99999999999999999999", std::nullopt}};
  for (const auto& c : refs) {
    EXPECT_EQ(parse_choice_reference(c.letter, c.text, 2), c.position) << c.text;
  }
  // The no-break space counts as whitespace too.
  EXPECT_EQ(collapse_whitespace("  a \t b\u00a0\nc  "), "a b c");
}

TEST(LoanModValues, FieldChecksNormalizeEachType) {
  const auto schema = request_form_schema(book_loan(100628), "collateral");
  // The message after `<<` is evaluated only if the check fails, and then the variant does hold
  // the text that `std::get` asks for.
  ASSERT_TRUE(std::holds_alternative<forms::FormSchema>(schema)) << std::get<std::string>(schema);
  const auto rate = request_form_schema(book_loan(100245), "renewal");
  ASSERT_TRUE(std::holds_alternative<forms::FormSchema>(rate)) << std::get<std::string>(rate);
  const forms::FormSchema& collateral = std::get<forms::FormSchema>(schema);
  const forms::FormSchema& renewal = std::get<forms::FormSchema>(rate);
  // Commas are accepted only in proper groups of three, so "1,5", "01,500" and "1500,000" are
  // refused. Trailing zeros go before the places are counted: 6.123400 passes as 6.1234, while
  // 6.12345 has five places and fails. Choices and yes/no answers ignore case and outer spaces,
  // but "y" and "1" are not taken as yes. 1899-12-31 is a real date and is still refused. A key
  // that the form does not have gets its own message.
  const struct {
    const forms::FormSchema* form;
    std::string_view key;
    std::string_view value;
    std::string_view result;  // the normal text, or the refusal
  } cases[] = {
      {&collateral, "estimated_value", "$1,500.50", "1500.5"},
      {&collateral, "estimated_value", "180000", "180000"},
      {&collateral, "estimated_value", "180,000.00", "180000"},
      {&collateral, "estimated_value", "1500.05", "1500.05"},
      {&collateral, "estimated_value", "1,5",
       "Estimated value needs a dollar amount, like 180000 or 1,500.50."},
      {&collateral, "estimated_value", "01,500",
       "Estimated value needs a dollar amount, like 180000 or 1,500.50."},
      {&collateral, "estimated_value", "1500,000",
       "Estimated value needs a dollar amount, like 180000 or 1,500.50."},
      {&renewal, "amortization_months", "007", "7"},
      {&renewal, "amortization_months", "-3", "Amortization needs a number, without a $ or %."},
      {&renewal, "amortization_months", "%", "Amortization needs a number, without a $ or %."},
      {&renewal, "proposed_rate", "6.750%", "6.75"},
      {&renewal, "proposed_rate", "6.123400", "6.1234"},
      {&renewal, "proposed_rate", "6.12345", "New rate needs a number, to at most 4 places."},
      {&renewal, "margin", ".5", "0.5"},
      {&renewal, "margin", "5.", "5"},
      {&renewal, "rate_type", "FIXED", "fixed"},
      {&renewal, "rate_type", " Variable ", "variable"},
      {&renewal, "rate_type", "floating", "Rate type needs to be one of: Fixed, Variable."},
      {&renewal, "proposed_maturity", " 2026-12-15 ", "2026-12-15"},
      {&renewal, "proposed_maturity", "1899-12-31", "New maturity needs a date as YYYY-MM-DD."},
      {&renewal, "proposed_maturity", "2026-02-30", "New maturity needs a date as YYYY-MM-DD."},
      {&renewal, "financial_difficulty", " YES ", "true"},
      {&renewal, "financial_difficulty", "y",
       "Borrower in financial difficulty? needs a yes or no."},
      {&renewal, "financial_difficulty", "1",
       "Borrower in financial difficulty? needs a yes or no."},
      {&renewal, "reason", "  cash   flow\n dip ", "cash flow dip"},
      {&renewal, "rate", "7", "`rate` is not a field on this request."},
  };
  for (const auto& c : cases) {
    const FieldCheck check = check_loan_mod_field(*c.form, c.key, c.value);
    // One expected column serves both outcomes: the normal text if the value was accepted,
    // otherwise the refusal.
    EXPECT_EQ(check.value ? *check.value : check.message, c.result) << c.key << " " << c.value;
  }
  // The form's own rules follow the normal text: zero is not positive, 601 months is too long.
  EXPECT_FALSE(check_loan_mod_field(renewal, "amortization_months", "601").value);
  EXPECT_FALSE(check_loan_mod_field(collateral, "estimated_value", "0").value);
  // Zero is refused as an estimated value but allowed as a renewal fee, so that rule belongs to
  // the field and not to money amounts in general.
  EXPECT_TRUE(check_loan_mod_field(renewal, "renewal_fee", "0").value);
}

}  // namespace
}  // namespace norva::banking_tools
