// A request against its loan: the review form and its prefill, the rows and document sets, the
// summary, the merge of values over calls with its checks, the card of a stored request and the
// filing key.
#include <gtest/gtest.h>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/card.hpp"
#include "norva-banking-tools/src/loan_mod/merge.hpp"
#include "norva-banking-tools/src/loan_mod/review.hpp"
#include "norva-banking-tools/src/loan_mod/rows.hpp"
#include "norva-banking-tools/src/loan_mod/submit.hpp"
#include "norva-banking-tools/src/loan_mod/summary.hpp"
#include "norva-banking-tools/tests/loan_mod_fixture.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::banking_tools {
namespace {

using json::Value;
using testing::book_loan;

// Follows a modification request from its form to its filing key, using loans of the carried
// sample book. The helpers call one stage each and turn its result into text or a plain struct
// that can be compared. Several stages return either a result or a message; the helpers for
// review, summary and merge report an unexpected message as a test failure and hand back an empty
// result. Balances, rates, collateral ids and dates in the expected strings come from the sample
// book, so an edit to the book shows up here. Tests that need a different loan change a copy.
std::string requires_of(const Loan& loan, std::string_view kind, std::string_view step) {
  const auto fields = modification_fields(loan, kind, step);
  return json::to_string(
      *draw_loan_mod_form(kind, step, std::get<FieldList>(fields), Value::object())
           .find("requires"));
}

DrawnReview review(const Loan& loan, std::string_view kind, std::string_view step,
                   const FieldValues& values) {
  // The result is either a drawn form or a message. A message is recorded as a failure and an
  // empty review is returned, so the checks that follow still run and may fail as well.
  LoanModReview drawn =
      render_modification_review(platform::default_env(), loan, kind, step, values, {});
  if (std::string* text = std::get_if<std::string>(&drawn)) {
    ADD_FAILURE() << *text;
    return {};
  }
  return std::get<DrawnReview>(drawn);
}

// Gives the values the form opens with, as JSON text, so they can be compared apart from the
// sentence that describes where they came from.
std::string form_values(const DrawnReview& drawn) {
  return json::to_string(*drawn.widget.data.find("values"));
}

TEST(LoanModReview, FormDocumentsAndTheirConditions) {
  // The "requires" list names the form features a document uses. The extension form has no
  // conditional fields and needs none, a condition on one value needs appliesWhen, and a condition
  // on a set of values needs condition.in as well.
  EXPECT_EQ(requires_of(book_loan(100245), "extension", "terms"), "[]");
  EXPECT_EQ(requires_of(book_loan(100628), "collateral", "collateral"),
            R"(["appliesWhen","condition.in"])");
  EXPECT_EQ(requires_of(book_loan(100245), "rate", "terms"), R"(["appliesWhen"])");
  const auto fields = modification_fields(book_loan(100628), "collateral", "collateral");
  // The index below relies on field order: the second collateral field is the one shown for both
  // release and substitute.
  const FieldList& list = std::get<FieldList>(fields);
  EXPECT_EQ(json::to_string(*form_field_json(list[1]).find("appliesWhen")),
            R"([{"key":"action","op":"in","value":["release","substitute"]}])");
  const auto rate = modification_fields(book_loan(100245), "rate", "terms");
  // The hint quotes the loan's current rate, while the field itself applies just when the rate
  // type is fixed.
  EXPECT_EQ(json::to_string(form_field_json(std::get<FieldList>(rate)[1])),
            R"({"appliesWhen":[{"key":"rate_type","op":"equals","value":"fixed"}],)"
            R"("hint":"current 6.75% fixed","key":"proposed_rate","label":"New rate","max":100,)"
            R"("positive":true,"required":true,"type":"percent"})");
  // Every kind's request form passes the form reader, for a term loan and for a line.
  for (const uint64_t number : {100245u, 100628u}) {
    for (const ModificationKind& kind : modification_kinds()) {
      // The advance kind is left out for loan 100628, the line of the pair.
      if (kind.key == "advance" && number == 100628) continue;
      const auto schema = request_form_schema(book_loan(number), kind.key);
      EXPECT_TRUE(std::holds_alternative<forms::FormSchema>(schema))
          << kind.key << " " << std::get<std::string>(schema);
    }
  }
}

TEST(LoanModReview, PrefillAndWhereEachValueCameFrom) {
  // A value that fails its field's check is still put in the form, so the user can correct "abc"
  // in place; the text marks it as needing a fix instead of repeating it. The sentence lists
  // fields in form order, with New rate ahead of Effective date, although the value map sorts them
  // the other way.
  const DrawnReview fixed = review(book_loan(100245), "rate", "terms",
                                   {{"effective_date", "2026-11-01"}, {"proposed_rate", "abc"}});
  EXPECT_NE(fixed.text.find("The Rate change form is drawn for Harbor Street LLC (loan 100245). "
                            "Filled in from the loan: Rate type fixed. Filled in from the "
                            "conversation: New rate (needs fixing); Effective date 2026-11-01."),
            std::string::npos)
      << fixed.text;
  EXPECT_EQ(form_values(fixed),
            R"({"effective_date":"2026-11-01","proposed_rate":"abc","rate_type":"fixed"})");

  // For a variable-rate loan the prefill brings the index and margin and no proposed rate, because
  // those are the fields that apply to that rate type.
  const DrawnReview variable = review(book_loan(100277), "rate", "terms", {});
  EXPECT_EQ(form_values(variable), R"({"index":"prime","margin":"1","rate_type":"variable"})");
  EXPECT_NE(variable.text.find("Filled in from the conversation: none."), std::string::npos);

  // "Fixed" is matched to the option "fixed" and credited to the conversation. With the type
  // confirmed there, the loan's 6.75 is offered as the new rate, which the first case couldn't
  // show because a rate was given.
  const DrawnReview echoed = review(book_loan(100245), "rate", "terms", {{"rate_type", "Fixed"}});
  EXPECT_NE(echoed.text.find("Filled in from the loan: New rate 6.75. Filled in from the "
                             "conversation: Rate type fixed."),
            std::string::npos)
      << echoed.text;

  const DrawnReview empty = review(book_loan(100245), "extension", "terms", {});
  EXPECT_NE(
      empty.text.find("Filled in from the loan: none. Filled in from the conversation: none."),
      std::string::npos);

  // The two lengths sit on either side of the 500-character limit. The 500-character fee is kept
  // in the form though it needs fixing; the 501-character reason is dropped whole, not cut short,
  // and named in the text.
  const DrawnReview long_values =
      review(book_loan(100245), "extension", "terms",
             {{"extension_fee", std::string(500, 'x')}, {"reason", std::string(501, 'y')}});
  EXPECT_NE(long_values.text.find("Extension fee (needs fixing)"), std::string::npos);
  EXPECT_NE(
      long_values.text.find("Left out because a form field holds at most 500 characters: reason."),
      std::string::npos)
      << long_values.text;
  EXPECT_NE(form_values(long_values).find(std::string(500, 'x')), std::string::npos);
  EXPECT_EQ(form_values(long_values).find("yyy"), std::string::npos);

  // A key the form doesn't have gives a message naming it in place of a form, so a misspelled
  // field can't vanish unnoticed.
  const LoanModReview foreign = render_modification_review(
      platform::default_env(), book_loan(100245), "rate", "terms", {{"foo", "1"}}, {});
  ASSERT_TRUE(std::holds_alternative<std::string>(foreign));
  EXPECT_NE(std::get<std::string>(foreign).find("foo"), std::string::npos);
}

TEST(LoanModRows, LoanToValueRatesAndNotes) {
  std::vector<CardRow> rows;
  // The collateral value before and after comes first, then the two balances. With no value on
  // either side there is nothing to compare, so no row is added.
  loan_to_value_rows(0, 0, 100, 100, book_loan(100245), rows);
  EXPECT_TRUE(rows.empty());
  // 175,000 / 310,000 is 56.45%, shown to one decimal as 56.5%. The zero before the change gives
  // words in place of a division by zero.
  loan_to_value_rows(0, dollars(310000), dollars(175000), dollars(175000), book_loan(100277), rows);
  EXPECT_EQ(rows, (std::vector<CardRow>{{"Collateral value", "$0 → $310,000"},
                                        {"Loan to value", "no valued collateral → 56.5%"}}));
  rows.clear();
  // 485,000 / 790,000 is 61.39%, shown as 61.4%. The row is drawn even when both sides are equal.
  loan_to_value_rows(dollars(790000), dollars(790000), dollars(485000), dollars(485000),
                     book_loan(100511), rows);
  EXPECT_EQ(rows[1], (CardRow{"Loan to value (valued items)", "61.4% → 61.4%"}));
  // An extreme amount falls back to the same words as missing collateral and shows no percentage.
  EXPECT_EQ(loan_to_value_text(~Cents(0), 1), "no valued collateral");

  const auto schema = request_form_schema(book_loan(100245), "rate");
  const forms::FormSchema& form = std::get<forms::FormSchema>(schema);
  // With neither index nor margin given, the text falls back to the word Index and a margin of 0%,
  // so a half-filled request can still be drawn.
  EXPECT_EQ(rate_text({{"rate_type", "variable"}}, form, book_loan(100245), "rate_type"),
            "Index + 0%");
  EXPECT_EQ(rate_text({{"rate_type", "variable"}, {"index", "sofr"}, {"margin", "2.5"}}, form,
                      book_loan(100245), "rate_type"),
            "1-month SOFR + 2.5%");
  // Trailing zeros are dropped, so 7.250 reads as 7.25%.
  EXPECT_EQ(rate_text({{"rate_type", "fixed"}, {"proposed_rate", "7.250"}}, form, book_loan(100245),
                      "rate_type"),
            "7.25% fixed");
  // The last argument names the field that decides the rate. For rate_treatment, "same" quotes the
  // loan's own rate.
  EXPECT_EQ(rate_text({{"rate_treatment", "same"}}, form, book_loan(100245), "rate_treatment"),
            "Unchanged, 6.75% fixed");

  std::vector<NoteRow> notes;
  // A run of 111 letters without a space stays on one row, as there is no place to break it.
  wrapped_note_rows(notes, "Reason", "", std::string(111, 'w'));
  EXPECT_EQ(notes.size(), 1u);
  notes.clear();
  // The 121 characters break at the space, which is dropped. The label and sublabel stand on the
  // first row only; later rows leave both blank so they read as a continuation.
  wrapped_note_rows(notes, "Reason", "sub", std::string(60, 'a') + " " + std::string(60, 'b'));
  EXPECT_EQ(notes, (std::vector<NoteRow>{{"Reason", "sub", std::string(60, 'a')},
                                         {"", "", std::string(60, 'b')}}));
  notes.clear();
  // A text of nothing but white space adds no row, so no label appears without a note.
  wrapped_note_rows(notes, "Reason", "", " \n ");
  EXPECT_TRUE(notes.empty());
}

TEST(LoanModRows, GoDocsDocumentSets) {
  // Each case gives the loan, kind and values and the exact list expected, order included. A
  // substitution needs a document for the new collateral and a release for the old item. An id
  // that isn't on the loan, such as c9, falls back to the UCC release. Adding collateral without a
  // type gives a security agreement with a financing statement. A guarantor change adds its own
  // document to any kind. A collateral request with no action has no documents yet.
  const struct {
    uint64_t loan;
    std::string_view kind;
    FieldValues values;
    std::vector<std::string> documents;
  } cases[] = {
      {100628,
       "collateral",
       {{"action", "substitute"}, {"collateral_type", "real_estate"}, {"existing_item", "c2"}},
       {"Mortgage", "Release of Mortgage"}},
      {100245,
       "advance",
       {},
       {"Change in Terms Agreement (principal increase)", "Disbursement Request and Authorization",
        "Modification of Mortgage"}},
      {100318,
       "renewal",
       {{"change", "release"}},
       {"Promissory Note (renewal)", "Business Loan Agreement", "Release of Guarantor"}},
      {100628,
       "collateral",
       {{"action", "release"}, {"existing_item", "c9"}},
       {"UCC Financing Statement Amendment (release)"}},
      {100245,
       "collateral",
       {{"action", "add"}, {"collateral_type", "deposit"}, {"change", "add"}},
       {"Assignment of Deposit Account", "Commercial Guaranty"}},
      {100245,
       "collateral",
       {{"action", "add"}},
       {"Commercial Security Agreement", "UCC Financing Statement"}},
      {100245, "rate", {}, {"Change in Terms Agreement"}},
      {100245, "collateral", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(godocs_document_set(c.kind, c.values, book_loan(c.loan)), c.documents) << c.kind;
  }
}

ModificationSummary summary_of(const Loan& loan, std::string_view kind, const FieldValues& values) {
  auto built = build_modification_summary(loan, kind, values, std::monostate());
  if (std::string* message = std::get_if<std::string>(&built)) {
    ADD_FAILURE() << *message;
    return {};
  }
  return std::get<ModificationSummary>(built);
}

// A missing row gives "(none)", so a test can tell it from a row whose value is empty.
std::string row_of(const ModificationSummary& s, std::string_view label) {
  for (const CardRow& row : s.rows) {
    if (row.label == label) return row.value;
  }
  return "(none)";
}

// Joins label and text for each note, so a test can search for a sentence without knowing which
// row holds it. A sentence that wraps would be split by the next row's label mark.
std::string notes_of(const ModificationSummary& s) {
  std::string out;
  for (const NoteRow& n : s.notes) out += n.label + "|" + n.text + "\n";
  return out;
}

TEST(LoanModSummary, CollateralAdvanceAndGuarantors) {
  // This is a copy: the value is removed here without touching the shared sample book that other
  // tests read.
  Loan one_item = book_loan(100245);
  one_item.collateral[0].value_amount.reset();
  const ModificationSummary release =
      summary_of(one_item, "collateral", {{"action", "release"}, {"existing_item", "c1"}});
  EXPECT_EQ(row_of(release, "Collateral value"), "(none)");  // nothing valued before or after
  EXPECT_NE(notes_of(release).find("This releases the loan's only collateral"), std::string::npos);

  // Item ids count from c1, so c0, c9 and x1 match nothing. Nothing is then subtracted, and the
  // new item's value is just added: 2,440,000 + 10,000 = 2,450,000.
  for (const std::string_view item : {"c0", "c9", "x1"}) {
    const ModificationSummary s = summary_of(book_loan(100628), "collateral",
                                             {{"action", "substitute"},
                                              {"existing_item", std::string(item)},
                                              {"estimated_value", "10000"}});
    EXPECT_EQ(row_of(s, "Collateral value"), "$2,440,000 → $2,450,000") << item;
  }
  // Here c2 does match, so its value is taken out before the new one goes in: 2,440,000 - 790,000
  // + 800,000 = 2,450,000.
  const ModificationSummary swap = summary_of(book_loan(100628), "collateral",
                                              {{"action", "substitute"},
                                               {"existing_item", "c2"},
                                               {"estimated_value", "800000"},
                                               {"valuation_source", "appraisal"},
                                               {"valuation_date", "2026-09-01"}});
  EXPECT_EQ(row_of(swap, "Collateral value"), "$2,440,000 → $2,450,000");
  EXPECT_EQ(row_of(swap, "Estimated value"), "$800,000 · Appraisal · Sep 1, 2026");
  EXPECT_EQ(swap.headline.label, "Collateral");
  EXPECT_EQ(swap.headline.value, "Substitute");

  // The balance is 1,612,400, so adding 237,600 lands exactly on the 1,850,000 commitment.
  // Reaching it gives no note; one dollar more does.
  const ModificationSummary exact =
      summary_of(book_loan(100245), "advance", {{"additional_amount", "237600"}});
  EXPECT_EQ(row_of(exact, "New balance"), "$1,850,000");
  EXPECT_EQ(notes_of(exact).find("over the original"), std::string::npos);
  const ModificationSummary over =
      summary_of(book_loan(100245), "advance", {{"additional_amount", "237601"}});
  EXPECT_NE(notes_of(over).find("The new balance is $1 over the original $1,850,000 commitment."),
            std::string::npos);
  EXPECT_EQ(over.headline.detail, "balance becomes $1,850,001");

  // A renewal of loan 100277 shows interest-only payments without being asked, while the same
  // empty renewal of 100245 has no payment row.
  EXPECT_EQ(row_of(summary_of(book_loan(100277), "renewal", {}), "Payment"),
            "Interest only on the outstanding balance");
  EXPECT_EQ(row_of(summary_of(book_loan(100245), "renewal", {}), "Payment"), "(none)");
  // An unanswered recalculation question leaves the payment row out; just an explicit "false"
  // states that the payment is unchanged.
  EXPECT_EQ(
      row_of(summary_of(book_loan(100245), "rate", {{"payment_recalculates", "false"}}), "Payment"),
      "Unchanged");
  EXPECT_EQ(row_of(summary_of(book_loan(100245), "rate", {}), "Payment"), "(none)");

  // With the guarantors removed from a copy, the lists have to say "none" instead of ending in
  // nothing.
  Loan alone = book_loan(100245);
  alone.guarantors.clear();
  EXPECT_EQ(row_of(summary_of(alone, "rate", {}), "Guarantors"), "Unchanged: none");
  EXPECT_EQ(row_of(summary_of(alone, "rate", {{"change", "release"}}), "Guarantors"),
            "Release a guarantor; still on: none");
  // The id g2 picks the second guarantor, whose name moves out of the list of those still on.
  EXPECT_EQ(
      row_of(summary_of(book_loan(100318), "rate", {{"change", "release"}, {"released", "g2"}}),
             "Guarantors"),
      "Release Ana Pell; still on: Gregory Pell");
  EXPECT_EQ(row_of(summary_of(book_loan(100318), "rate", {{"change", "add"}, {"name", "Lee"}}),
                   "Guarantors"),
            "Add Lee (capacity not set); still on: Gregory Pell, Ana Pell");
  // The warning appears even though the request doesn't say who is released, since this loan has a
  // single guarantor.
  EXPECT_NE(notes_of(summary_of(book_loan(100245), "rate", {{"change", "release"}}))
                .find("This releases the loan's only guarantor."),
            std::string::npos);
}

TEST(LoanModSummary, PlainTextOfAnEmptyRequestAndALongReason) {
  // An empty request still gives a full text: the new maturity is left blank and the loan's
  // present figures fill the rest.
  const std::optional<std::string> empty =
      modification_summary_text(book_loan(100245), "extension", {});
  EXPECT_EQ(empty,
            "Maturity extension — Harbor Street LLC — loan 100245\nNew maturity: \nwas Dec "
            "15, 2026\nLoan: 100245\nBalance: $1,612,400\nRate today: 6.75% fixed\nMaturity: "
            "Dec 15, 2026\nGuarantors: Unchanged: Marisol Ortega");
  // The 131 characters wrap at their space. In plain text the second part follows on its own line
  // with no label.
  const std::string reason = std::string(100, 'r') + " " + std::string(30, 's');
  const std::optional<std::string> text =
      modification_summary_text(book_loan(100245), "extension", {{"reason", reason}});
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("\nReason: " + std::string(100, 'r') + "\n" + std::string(30, 's')))
      << *text;
  // A kind that doesn't exist gives an empty optional and no text.
  EXPECT_FALSE(modification_summary_text(book_loan(100245), "nonsense", {}));
}

MergedRequest merged_of(const Loan& loan, std::string_view kind, const FieldValues& carried,
                        const FieldValues& given) {
  // Today is fixed at October 15, 2026, two weeks after the book's date of October 1, so checks
  // against the book and checks against today give different answers.
  const std::chrono::year_month_day today{std::chrono::year(2026), std::chrono::October,
                                          std::chrono::day(15)};
  auto merged = merge_request_values(sample_book(), loan, kind, carried, given, today);
  if (std::string* message = std::get_if<std::string>(&merged)) {
    ADD_FAILURE() << *message;
    return {};
  }
  return std::get<MergedRequest>(merged);
}

// Puts each problem on a line as key and message, so a comparison also catches a problem filed
// under the wrong field or an extra one.
std::string problems_of(const MergedRequest& m) {
  std::string out;
  for (const auto& [key, message] : m.problems) out += key + ": " + message + "\n";
  return out;
}

TEST(LoanModMerge, CarriedAndNewValues) {
  // Changing to a variable rate makes the carried fixed rate meaningless, so it is dropped without
  // a word. When the same rate is given in this call, it is reported in left_out under its label,
  // because the user has just typed it.
  const MergedRequest switched =
      merged_of(book_loan(100245), "rate", {{"proposed_rate", "7.5"}}, {{"rate_type", "variable"}});
  EXPECT_FALSE(switched.values.contains("proposed_rate"));
  EXPECT_TRUE(switched.left_out.empty());
  const MergedRequest given_now = merged_of(book_loan(100245), "rate", {},
                                            {{"rate_type", "variable"}, {"proposed_rate", "7.5"}});
  EXPECT_EQ(given_now.left_out, std::vector<std::string>{"New rate"});

  // The new value replaces the carried one before the checks, so there is one problem, about the
  // format. The carried date, which lies before the book's, isn't reported.
  const MergedRequest twice =
      merged_of(book_loan(100245), "rate", {{"effective_date", "2026-01-01"}},
                {{"effective_date", "2026-13-01"}});
  EXPECT_EQ(problems_of(twice), "effective_date: Effective date needs a date as YYYY-MM-DD.\n");

  // "same" for the guarantor change is a problem on its own field and isn't stored. The name that
  // came with it isn't listed as left out, so the user hears about the cause once.
  const MergedRequest no_change =
      merged_of(book_loan(100245), "rate", {}, {{"change", "same"}, {"name", "Lee"}});
  EXPECT_TRUE(no_change.left_out.empty());
  EXPECT_EQ(no_change.problems.size(), 1u);
  EXPECT_EQ(no_change.problems[0].first, "change");
  EXPECT_FALSE(no_change.values.contains("change"));

  // The cases come in pairs around each limit. An effective date may equal the book's date, and a
  // valuation date may equal today; a new maturity has to be later than the current one and than
  // the effective date, so an equal day fails. Rates are compared as numbers, so 6.750 is the
  // loan's own 6.75. Fields not yet filled in are not problems, which is why a single valid value
  // gives an empty string.
  const struct {
    std::string_view kind;
    FieldValues given;
    std::string problems;
  } dates[] = {
      {"rate", {{"effective_date", "2026-10-01"}}, ""},
      {"rate",
       {{"effective_date", "2026-09-30"}},
       "effective_date: Effective date can't be before Oct 1, 2026, the date the book is as of.\n"},
      {"renewal",
       {{"effective_date", "2027-01-01"}, {"proposed_maturity", "2027-01-01"}},
       "proposed_maturity: New maturity has to be after the effective date.\n"},
      {"extension",
       {{"proposed_maturity", "2026-12-15"}},
       "proposed_maturity: New maturity has to be after the current maturity, Dec 15, 2026.\n"},
      {"extension", {{"proposed_maturity", "2026-12-16"}}, ""},
      {"collateral",
       {{"action", "add"}, {"valuation_date", "2026-10-16"}},
       "valuation_date: Valuation date can't be in the future.\n"},
      {"collateral", {{"action", "add"}, {"valuation_date", "2026-10-15"}}, ""},
      {"rate",
       {{"rate_type", "fixed"}, {"proposed_rate", "6.750"}},
       "rate_type: That is the rate the loan already has, 6.75% fixed.\n"},
      {"rate", {{"rate_type", "fixed"}, {"proposed_rate", "6.5"}}, ""},
  };
  for (const auto& c : dates) {
    EXPECT_EQ(problems_of(merged_of(book_loan(100245), c.kind, {}, c.given)), c.problems) << c.kind;
  }
  // One cent below the 175,000 outstanding is enough to be refused, so the comparison is made in
  // cents.
  EXPECT_EQ(
      problems_of(merged_of(book_loan(100277), "renewal", {}, {{"proposed_amount", "174999.99"}})),
      "proposed_amount: Line amount is below the $175,000 outstanding on the line.\n");
  // For a variable rate the index and margin together decide whether anything changes; a margin of
  // "1" equals the loan's 1.00%.
  EXPECT_EQ(
      problems_of(merged_of(book_loan(100277), "rate", {},
                            {{"rate_type", "variable"}, {"index", "prime"}, {"margin", "1"}})),
      "rate_type: That is the rate the loan already has, Prime + 1.00% (8.50% today).\n");

  // Fields without a value go in missing, apart from problems, and in form order, so they can be
  // asked for in the order the form shows them.
  const MergedRequest nothing = merged_of(book_loan(100245), "extension", {}, {});
  std::vector<std::string> missing;
  for (const auto& [key, message] : nothing.missing) missing.push_back(message);
  EXPECT_EQ(missing,
            (std::vector<std::string>{
                "New maturity is still needed.", "Payment treatment is still needed.",
                "Extension fee is still needed.", "Effective date is still needed.",
                "Borrower in financial difficulty? is still needed.", "Reason is still needed."}));
}

// Builds the stored text through the same writer the program uses, so the cases below start from a
// record that reads. The extra text goes in just before the final brace, after "v", and needs its
// own leading comma. Godocs is left unset, so a case can add the older laserpro key without naming
// that field twice.
std::string stored(std::string_view extra = "", std::string_view id = "MOD-100245-AB12",
                   std::string_view kind = "rate") {
  RequestRecord record;
  record.id = std::string(id);
  record.bank = sample_book().bank_name();
  record.sample = true;
  record.kind = std::string(kind);
  record.loan = book_loan(100245);
  record.fields = json::parse(R"({"rate_type":"fixed","proposed_rate":"6.25"})");
  std::string text = stored_request_text(record);
  if (!extra.empty()) text.insert(text.size() - 1, extra);
  return text;
}

TEST(LoanModStoredRequest, CardsOfStoredRecords) {
  const std::optional<chat::ChatWidget> card = request_record_card(stored());
  ASSERT_TRUE(card);
  const std::string data = json::to_string(card->data);
  EXPECT_NE(data.find(R"("title":"Request MOD-100245-AB12")"), std::string::npos) << data;
  EXPECT_NE(data.find("Sample only. No core or loan origination system was updated"),
            std::string::npos);

  std::string no_v = stored();
  // The six characters are the comma and the member "v":1; taking the comma too keeps the rest
  // valid JSON, so the missing version is what gets refused.
  no_v.erase(no_v.find(R"(,"v":1)"), 6);
  std::string v2 = stored();
  v2.replace(v2.find(R"("v":1)"), 5, R"("v":2)");
  std::string huge = stored(R"(,"pad":")" + std::string(2621440, 'p') + "\"");
  huge.resize(2621441);
  const std::string laserpro =
      stored(R"(,"laserpro":{"id":"GD-100245-009","documents":["Change in Terms Agreement"]})");
  // Kinds are matched with their case, so "Rate" is not "rate", and a record with an empty id gets
  // no card.
  for (const std::string& refused :
       {no_v, v2, huge, stored("", "MOD-1", "Rate"), stored("", "", "rate")}) {
    EXPECT_FALSE(request_record_card(refused)) << refused.substr(0, 80);
  }
  // The transaction stored under the older key has to reach the card, not just the parsed record.
  const std::optional<chat::ChatWidget> older = request_record_card(laserpro);
  ASSERT_TRUE(older);
  EXPECT_NE(json::to_string(older->data).find("GD-100245-009"), std::string::npos);

  // A record stored without "fields" draws the loan's current figures.
  std::string no_fields = stored();
  // The first closing brace after the key ends the fields object, because its values hold no
  // braces. The 2 covers that brace and the comma after it, leaving valid JSON.
  const size_t at = no_fields.find(R"("fields":)");
  no_fields.erase(at, no_fields.find('}', at) + 2 - at);
  ASSERT_EQ(no_fields.find("fields"), std::string::npos) << no_fields;
  const std::optional<chat::ChatWidget> bare = request_record_card(no_fields);
  ASSERT_TRUE(bare) << no_fields;
  EXPECT_NE(json::to_string(bare->data).find(R"({"label":"Rate today","value":"6.75% fixed"})"),
            std::string::npos);

  // A preview that isn't filed yet is titled by the change instead of a request id. The bank's
  // name comes from the first argument, not from the sample book.
  const auto preview = modification_request_card({"Other Bank", false}, book_loan(100245), "rate",
                                                 {}, std::nullopt, std::monostate());
  const std::string previewed = json::to_string(std::get<chat::ChatWidget>(preview).data);
  EXPECT_NE(previewed.find(R"("title":"Change in rate")"), std::string::npos);
  EXPECT_NE(previewed.find("Not filed. Saying yes files this request with Other Bank. It is not "
                           "an approval."),
            std::string::npos);
}

TEST(LoanModStoredRequest, FilingKeyFollowsTheRequest) {
  const FieldValues values = {{"proposed_rate", "6.25"}, {"rate_type", "fixed"}};
  // The key is the 18-character prefix followed by 16 more characters that depend on the loan,
  // kind and values. Equal requests give equal keys, while a new rate or another loan number gives
  // a different one.
  const std::string key = filing_key("18f0a1b2c3d4e5f600", 100245, "rate", values);
  EXPECT_EQ(key, filing_key("18f0a1b2c3d4e5f600", 100245, "rate", values));
  EXPECT_EQ(key.size(), 18u + 16u);
  EXPECT_TRUE(key.starts_with("18f0a1b2c3d4e5f600"));
  FieldValues changed = values;
  changed["proposed_rate"] = "6.26";
  EXPECT_NE(key, filing_key("18f0a1b2c3d4e5f600", 100245, "rate", changed));
  EXPECT_NE(key, filing_key("18f0a1b2c3d4e5f600", 100246, "rate", values));
  // The separators keep a key's end from passing for its value's start.
  EXPECT_NE(filing_key("p", 1, "rate", {{"ab", "c"}}), filing_key("p", 1, "rate", {{"a", "bc"}}));
}

}  // namespace
}  // namespace norva::banking_tools
