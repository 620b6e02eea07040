// What turning a product schema into its order form costs against checking the form it ends
// with.
//
// The schema has 200 fields (the most a form holds), each but the first with an "equals"
// condition on the one before it, so the dead-field pass and the ordering walk follow a chain to
// its end. `product_form_from_schema` converts it and ends with the form-schema check of the
// document it built; the peer, in the same run, runs that check alone on the same document's
// text. The ratio of the two is the cost of the conversion on top of the check.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "norva-closing-tools/src/memberclose_form.hpp"
#include "norva-forms/src/validate.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::closing_tools {
namespace {

const json::Value& chain_schema() {
  static const json::Value fields = [] {
    std::string text = "[";
    for (int i = 0; i < 200; ++i) {
      if (i > 0) text += ",";
      text += fmt::format(R"({{"key":"section.field_{}","label":"Field {}","type":"text")", i, i);
      if (i > 0) {
        text += fmt::format(
            R"(,"only_if":{{"operator":"equals","key":"section.field_{}","value":"v{}"}})", i - 1,
            i - 1);
      }
      text += "}";
    }
    return json::parse(text + "]");
  }();
  return fields;
}

void BM_ProductFormFromSchema(benchmark::State& state) {
  const json::Value::Array& fields = *chain_schema().as_array();
  for (auto _ : state) {
    auto form = product_form_from_schema("4711", "Title search", fields);
    if (!std::holds_alternative<ProductForm>(form)) state.SkipWithError("the form was refused");
    benchmark::DoNotOptimize(form);
  }
}
BENCHMARK(BM_ProductFormFromSchema)->Unit(benchmark::kMicrosecond);

// The peer: the form-schema check alone, on the text of the document the conversion made.
void BM_ValidateFormSchema(benchmark::State& state) {
  auto form = product_form_from_schema("4711", "Title search", *chain_schema().as_array());
  const std::string text = json::to_string(std::get<ProductForm>(form).document);
  for (auto _ : state) {
    forms::FormSchema schema = forms::validate_form_schema(text);
    benchmark::DoNotOptimize(schema);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ValidateFormSchema)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norva::closing_tools
