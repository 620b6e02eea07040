// The script run's own cost for a 100-line restricted script (the header check, the reach check,
// the connectors prelude and the globals with the `norva` tree), beside norva-starlark
// evaluating the same script bare, in the same run. The road's cost should stay well under 2 ms a
// run.
//
//   taskset -c 2 ./build/norva-dalvo/norva_dalvo_bench
//       --benchmark_filter='^BM_(BareEvaluation|RoadOwnCost)' --benchmark_min_time=0.2
//       --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// (one command line)
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "norva-dalvo/src/bridges/legacy.hpp"
#include "norva-dalvo/src/bridges/primitives.hpp"
#include "norva-dalvo/src/browser/members.hpp"
#include "norva-dalvo/src/prelude.hpp"
#include "norva-dalvo/src/road/tables.hpp"
#include "norva-dalvo/src/tree.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe-check/src/reach.hpp"
#include "norva-recipe/src/tool.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace {

namespace sl = norva::starlark;
using namespace norva::dalvo;

// A restricted script of exactly 100 lines: its header, then small functions that compute, then
// the calls.
std::string hundred_line_script() {
  std::string script =
      "DALVO = 1\n"
      "PARAMS = {\"loan\": {\"label\": \"Loan number\", \"required\": False}}\n"
      "# checks of a loan file, step by step\n"
      "# (the steps compute only; they reach no connector and no context data)\n";
  int lines = 4;
  int functions = 0;
  while (lines + 7 <= 99) {
    script += fmt::format(
        "def step_{0}(x):\n"
        "    rows = [{{\"n\": i, \"v\": x * i}} for i in range(8)]\n"
        "    total = 0\n"
        "    for r in rows:\n"
        "        total += r[\"v\"]\n"
        "    label = \"step {0}: %d\" % total\n"
        "    return {{\"label\": label.upper(), \"total\": total}}\n",
        functions);
    lines += 7;
    ++functions;
  }
  while (lines < 99) {
    script += "# a note for the reader\n";
    ++lines;
  }
  std::string calls = "[";
  for (int i = 0; i < functions; ++i) calls += fmt::format("step_{}({})[\"total\"], ", i, i);
  script += calls + "]\n";
  return script;
}

const std::string& script() {
  static const norva::NoDestructor<std::string> text(hundred_line_script());
  return *text;
}

// Everything the road does for a script before it evaluates it.
void BM_RoadOwnCost(benchmark::State& state) {
  install_road_member_tables();
  const norva::recipe::RecipeTools tools = norva::recipe::builtin_recipe_tools();
  const std::vector<PreludeConnector> connectors = installed_prelude_connectors();
  try {
    norva::recipe_check::check_dalvo_reach(script());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    const norva::recipe_check::DalvoHeader header =
        norva::recipe_check::check_dalvo_header(script());
    benchmark::DoNotOptimize(norva::recipe_check::check_dalvo_reach(script()));
    const ConnectorsPrelude prelude =
        connectors_prelude(connectors, [](sl::Module& globals) { add_legacy_globals(globals); });
    sl::Module module(std::string(norva::recipe_check::script_module_names(script())));
    module.set("json", sl::json_module(module.heap()));
    add_legacy_globals(module);
    module.set("browser", browser_namespace(module.heap()));
    add_agent_primitives(module, tools);
    register_norva_root(module, header, prelude);
    benchmark::DoNotOptimize(module);
  }
}
BENCHMARK(BM_RoadOwnCost)->Unit(benchmark::kMicrosecond);

// The same script evaluated by the interpreter with nothing of the road.
void BM_BareEvaluation(benchmark::State& state) {
  for (auto _ : state) {
    sl::Module module("norva.dalvo");
    benchmark::DoNotOptimize(module.exec(script(), sl::Dialect::recipe()));
  }
}
BENCHMARK(BM_BareEvaluation)->Unit(benchmark::kMicrosecond);

}  // namespace
