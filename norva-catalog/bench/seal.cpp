// Sealing a recipe bundle of about 64 KiB (parsed once): the canonical text and its SHA-256,
// against the peer, OpenSSL's SHA-256 alone over the same bytes already written.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-sdk/src/util.hpp"

namespace {

std::string make_bundle() {
  std::string steps;
  for (int i = 0; steps.size() < 64 * 1024; ++i) {
    if (i) steps += ',';
    steps += fmt::format(
        R"({{"output":"out{0}","id":"step{0}","tool":"extract","input":{{"page":{0},"score":0.875,)"
        R"("fields":["name","amount","date"],"note":"Member \"Smith\" caf\u00e9"}}}})",
        i);
  }
  return fmt::format(R"({{"steps":[{}],"name":"Income","version":"1.0.0","sha256":"x"}})", steps);
}

const norva::json::Value& bundle() {
  static const auto* v = new norva::json::Value(norva::json::parse(make_bundle()));
  return *v;
}

void BM_BundleSha256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(norva::catalog::bundle_sha256(bundle()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(norva::catalog::bundle_seal_text(bundle()).size()));
}

void BM_Sha256OfWrittenText(benchmark::State& state) {
  const std::string text = norva::catalog::bundle_seal_text(bundle());
  for (auto _ : state) benchmark::DoNotOptimize(norva::sdk::sha256_hex(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_BundleSha256);
BENCHMARK(BM_Sha256OfWrittenText);

}  // namespace

BENCHMARK_MAIN();
