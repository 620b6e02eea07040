// The Dalvo checks on a script of 10,000 functions in one ring, beside the parser alone on the
// same script: the checks parse it once and walk it; the ring is one cycle of 10,000 functions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "norva-recipe-check/src/reach.hpp"
#include "norva-recipe-check/src/recursion.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace {

const std::string& ring_script() {
  static const std::string* script = [] {
    constexpr int kFunctions = 10000;
    auto* text = new std::string("DALVO = 1\nCONNECTORS = {\"sync1\": {}}\n");
    for (int i = 0; i < kFunctions; ++i) {
      *text += fmt::format(
          "def f{}(loan, rows):\n"
          "  total = sum([r[\"amount\"] for r in rows if r])\n"
          "  if total > 100:\n"
          "    return norva.connectors.sync1.pull({{\"loan\": loan, \"total\": total}})\n"
          "  return f{}(loan, rows[1:])\n",
          i, (i + 1) % kFunctions);
    }
    return text;
  }();
  return *script;
}

void ParseOnly(benchmark::State& state) {
  const std::string& script = ring_script();
  for (auto _ : state) {
    auto file =
        norva::starlark::syntax::parse("norva.dalvo", script, norva::starlark::Dialect::recipe());
    benchmark::DoNotOptimize(file.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}

void RecursionCheck(benchmark::State& state) {
  const std::string& script = ring_script();
  for (auto _ : state) {
    auto findings = norva::recipe_check::check_dalvo_recursion("norva.dalvo", script,
                                                               norva::starlark::Dialect::recipe());
    benchmark::DoNotOptimize(findings.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}

// The reach check runs the recursion and header checks on its one parse.
void ReachCheck(benchmark::State& state) {
  const std::string& script = ring_script();
  for (auto _ : state) {
    auto reach = norva::recipe_check::check_dalvo_reach(script);
    benchmark::DoNotOptimize(reach.notes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}

BENCHMARK(ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(RecursionCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(ReachCheck)->Unit(benchmark::kMillisecond);

}  // namespace
