// Sealing a recipe bundle of about 64 KiB (parsed once): the canonical text and its SHA-256,
// against the SHA-256 alone over the same bytes already written. The second figure is the
// floor; sealing should stay within about twice of it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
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

// The seal text must be the bundle's compact text less its seal member, or the figures
// measure the wrong thing.
bool seal_text_is_canonical() {
  std::string expected = norva::json::to_string(bundle());
  constexpr std::string_view kSeal = R"("sha256":"x",)";
  expected.erase(expected.find(kSeal), kSeal.size());
  return norva::catalog::bundle_seal_text(bundle()) == expected;
}

void BM_BundleSha256(benchmark::State& state) {
  if (!seal_text_is_canonical()) {
    state.SkipWithError("the seal text is not the canonical text");
    return;
  }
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
