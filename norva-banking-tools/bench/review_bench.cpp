// What drawing a loan-modification review costs beside the checks it must run anyway.
//
// The review is the collateral step of loan 100628 with every field given in the conversation
// (a substitution, so the conditions with "in" hold and every field applies): the field list,
// the form document, its reading by the form reader, the prefill and the per-field checks, the
// applicable fields, the form widget with its own check, and the text for the model. The peer,
// in the same run, runs only the two checks of the drawn result: `validate_form_schema` of the
// same form text and `check_form_data` of the same widget data. Run pinned to one CPU
// (taskset -c N) with repetitions; the ratio of the medians is the review's cost over its checks.
#include <benchmark/benchmark.h>

#include "norva-banking-tools/src/loan_mod/book.hpp"
#include "norva-banking-tools/src/loan_mod/review.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-forms/src/validate.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::banking_tools {
namespace {

const Loan& grain_loan() {
  static const Loan loan = *std::get<std::optional<Loan>>(sample_book().loan_by_number(100628, {}));
  return loan;
}

const FieldValues& conversation_values() {
  static const FieldValues values = {
      {"action", "substitute"},
      {"existing_item", "c2"},
      {"collateral_type", "Real estate"},
      {"description", "Storage bins and scale house on Route 9, replacing the farmland"},
      {"estimated_value", "$812,500"},
      {"valuation_source", "appraisal"},
      {"valuation_date", "2026-09-14"},
      {"lien_position", "Second"},
      {"effective_date", "2026-11-01"},
      {"financial_difficulty", "no"},
      {"reason", "The borrower sells the farmland and pledges the new storage site instead."},
  };
  return values;
}

DrawnReview draw() {
  LoanModReview review = render_modification_review(
      platform::default_env(), grain_loan(), "collateral", "collateral", conversation_values(), {});
  return std::get<DrawnReview>(std::move(review));
}

void BM_RenderModificationReview(benchmark::State& state) {
  for (auto _ : state) {
    LoanModReview review =
        render_modification_review(platform::default_env(), grain_loan(), "collateral",
                                   "collateral", conversation_values(), {});
    if (!std::holds_alternative<DrawnReview>(review)) state.SkipWithError("no review drawn");
    benchmark::DoNotOptimize(review);
  }
}
BENCHMARK(BM_RenderModificationReview)->Unit(benchmark::kMicrosecond);

// The peer: the form reader over the same form text and the widget check over the same data.
void BM_ReviewChecksAlone(benchmark::State& state) {
  const DrawnReview drawn = draw();
  const std::string form_text = json::to_string(*drawn.widget.data.find("schema"));
  for (auto _ : state) {
    forms::FormSchema schema = forms::validate_form_schema(form_text);
    std::optional<json::Value> checked = chat::check_form_data(drawn.widget.data);
    if (!checked) state.SkipWithError("the widget data did not pass");
    benchmark::DoNotOptimize(schema);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_ReviewChecksAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norva::banking_tools
