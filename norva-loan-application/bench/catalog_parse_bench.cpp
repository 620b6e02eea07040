// What reading the deposit-product catalog costs against a bare JSON parse.
//
// The catalog is at the limits the reader allows: 40 products, each needing every field and
// asking every consent of a 24-field, 12-consent catalog (and requiring the product before it),
// with summaries, docs and guidance near 4000 bytes. `parse_product_catalog` reads it into the
// typed records and runs all ten rules (the tools read the catalog afresh on every call); the
// peer, in the same run, parses the same text into a free-form value and nothing else.
//
// Run pinned, interleaved, with repetitions, e.g.:
//   taskset -c 2 build/norva-loan-application/norva_loan_application_bench
//     --benchmark_filter='^BM_(ParseProductCatalog|BareJsonParseCatalog)'
//     --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/opening/catalog.hpp"

namespace norva::loan_application {
namespace {

// A text of close to 4000 bytes that begins with `what`.
std::string long_text(std::string_view what) {
  std::string text(what);
  while (text.size() < 3900) text += " More words about it, with \"quotes\" and caf\xC3\xA9.";
  return text;
}

const std::string& catalog_text() {
  static const std::string text = [] {
    json::Value fields = json::Value::array();
    json::Value field_keys = json::Value::array();
    for (int i = 0; i < 24; ++i) {
      json::Value f = json::Value::object();
      f["key"] = json::Value(fmt::format("field{:02}", i));
      f["label"] = json::Value(fmt::format("Field {}", i));
      f["doc"] = json::Value(long_text("What the member gives here."));
      field_keys.as_array()->push_back(*f.find("key"));
      fields.as_array()->push_back(std::move(f));
    }
    json::Value consents = json::Value::array();
    json::Value consent_keys = json::Value::array();
    for (int i = 0; i < 12; ++i) {
      json::Value c = json::Value::object();
      c["key"] = json::Value(fmt::format("consent{:02}", i));
      c["label"] = json::Value(fmt::format("Consent {}", i));
      c["disclosure"] = json::Value(fmt::format("disclosure-{}", i));
      c["version"] = json::Value("3");
      c["summary"] = json::Value(long_text("What the member agrees to."));
      c["optional"] = json::Value(i % 4 == 0);
      consent_keys.as_array()->push_back(*c.find("key"));
      consents.as_array()->push_back(std::move(c));
    }
    json::Value products = json::Value::array();
    for (int i = 0; i < 40; ++i) {
      json::Value p = json::Value::object();
      p["key"] = json::Value(fmt::format("product{:02}", i));
      p["label"] = json::Value(fmt::format("Product {}", i));
      p["summary"] = json::Value(long_text("What the account is for."));
      p["guidance"] = json::Value(long_text("How the guide explains it."));
      p["requiresMembership"] = json::Value(i > 0);
      json::Value required = json::Value::array();
      if (i > 0) required.as_array()->push_back(json::Value(fmt::format("product{:02}", i - 1)));
      p["requires"] = std::move(required);
      p["needs"] = field_keys;
      p["consents"] = consent_keys;
      products.as_array()->push_back(std::move(p));
    }
    json::Value membership = json::Value::object();
    membership["product"] = json::Value("product00");
    membership["eligibility"] = json::Value(long_text("Who may join."));
    json::Value catalog = json::Value::object();
    catalog["version"] = json::Value(1);
    catalog["membership"] = std::move(membership);
    catalog["fields"] = std::move(fields);
    catalog["consents"] = std::move(consents);
    catalog["products"] = std::move(products);
    return json::to_string(catalog);
  }();
  return text;
}

void BM_ParseProductCatalog(benchmark::State& state) {
  const std::string& text = catalog_text();
  for (auto _ : state) {
    ProductCatalog catalog = parse_product_catalog(text);
    benchmark::DoNotOptimize(catalog);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseProductCatalog)->Unit(benchmark::kMicrosecond);

// The peer: a bare parse of the same text, its strings checked for UTF-8 as the catalog reader
// checks them (the text may come from anywhere).
void BM_BareJsonParseCatalog(benchmark::State& state) {
  const std::string& text = catalog_text();
  for (auto _ : state) {
    json::Value value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareJsonParseCatalog)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norva::loan_application
