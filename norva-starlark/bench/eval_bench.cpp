// CPU-bound scripts (recursive fib(25), a 3,000,000-iteration arithmetic loop, a 200,000-entry
// dict) evaluated by this interpreter, and, side by side in the same run, by the Go
// implementation of Starlark when NORVA_STARLARK_GO names its command (compare_go.sh builds it
// from Debian's golang-starlark-dev and sets it). The Go command times its own runs in its own
// process, so both columns measure parsing plus evaluation without process start-up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "norva-starlark/src/interpreter.hpp"

namespace {

using namespace norva::starlark;

std::string script_path(const std::string& name) {
  std::string path = NORVA_STARLARK_BENCH_SCRIPTS "/";
  path += name;
  path += ".star";
  return path;
}

std::string read_script(const std::string& name) {
  std::ifstream in(script_path(name));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_Ours(benchmark::State& state, const std::string& name) {
  const std::string text = read_script(name);
  if (text.empty()) {
    state.SkipWithError("script not found");
    return;
  }
  EvalOptions options;
  options.allow_recursion = true;
  Dialect dialect = Dialect::recipe();
  for (auto _ : state) {
    Module m(name + ".star");
    m.exec(text, dialect, options);
    benchmark::DoNotOptimize(m.get("result"));
  }
}

void BM_Go(benchmark::State& state, const std::string& name) {
  const char* go = std::getenv("NORVA_STARLARK_GO");
  if (go == nullptr || *go == '\0') {
    state.SkipWithError("NORVA_STARLARK_GO is not set (see compare_go.sh)");
    return;
  }
  const std::string cmd = std::string(go) + " -n 1 " + script_path(name);
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = 0;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) {
      if (p != nullptr) pclose(p);
      state.SkipWithError("the Go command failed");
      return;
    }
    pclose(p);
    state.SetIterationTime(seconds);
  }
}

BENCHMARK_CAPTURE(BM_Ours, fib25, std::string("fib"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Go, fib25, std::string("fib"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, loop3m, std::string("loop"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Go, loop3m, std::string("loop"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, dict200k, std::string("dict"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Go, dict200k, std::string("dict"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
