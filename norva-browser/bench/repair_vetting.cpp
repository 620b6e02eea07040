// Vetting a repair of a 1,000-step recipe whose proposal differs in three locators, beside
// parsing both texts with norva-starlark alone, in the same run. Run pinned to one CPU with
// repetitions:
//
//   taskset -c 3 build/norva-browser/norva_browser_bench
//     --benchmark_filter='^BM_(ParseBothTextsWithStarlarkAlone|ReviewRepairProposal)'
//     --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// (one command line)
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "norva-browser/src/repair/vetting.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace {

namespace syn = norva::starlark::syntax;

// A recipe of 1,000 browser steps: an open, then clicks, fills, waits and texts in turn. The
// proposal renames the elements of three clicks.
std::string recipe(bool proposal) {
  std::string out =
      "DOMAINS = [\"bank.example\"]\n"
      "CHANGELOG = [{\"version\": \"2026.12.01.1\", \"note\": \"Recorded\"}]\n"
      "browser.open(\"https://bank.example/start\")\n";
  for (int i = 1; i < 1000; ++i) {
    switch (i % 4) {
      case 0: {
        const bool renamed = proposal && (i == 100 || i == 500 || i == 900);
        out += fmt::format("browser.click(\"button\", \"{} {}\", label = \"step-{}\")\n",
                           renamed ? "Continue to" : "Go to", i, i);
        break;
      }
      case 1:
        out += fmt::format("browser.fill(\"textbox\", \"Field {}\", \"value {}\")\n", i, i);
        break;
      case 2:
        out += fmt::format("browser.wait_for(\"heading\", \"Section {}\", timeout_s = 10)\n", i);
        break;
      default:
        out +=
            fmt::format("amount_{} = browser.text(\"cell\", \"Amount {}\", prefix = True)\n", i, i);
        break;
    }
  }
  return out;
}

const std::string& current() {
  static const std::string text = recipe(false);
  return text;
}
const std::string& proposed() {
  static const std::string text = recipe(true);
  return text;
}

void BM_ReviewRepairProposal(benchmark::State& state) {
  for (auto _ : state) {
    norva::browser::RepairReview review =
        norva::browser::review_repair_proposal(current(), proposed());
    if (review.changes.size() != 3) state.SkipWithError("expected three changes");
    benchmark::DoNotOptimize(review);
  }
}
BENCHMARK(BM_ReviewRepairProposal)->Unit(benchmark::kMillisecond);

void BM_ParseBothTextsWithStarlarkAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto a = syn::parse("recipe.star", current(), norva::starlark::Dialect::recipe());
    auto b = syn::parse("recipe.star", proposed(), norva::starlark::Dialect::recipe());
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ParseBothTextsWithStarlarkAlone)->Unit(benchmark::kMillisecond);

}  // namespace
