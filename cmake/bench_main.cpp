// The main of every component's benchmark program: the run setups of its sources around the
// benchmark library's own run (cmake/bench_main.hpp).
#include "cmake/bench_main.hpp"

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

namespace norva::bench {
namespace {

// Filled by the sources' initialisers before main; never destroyed.
std::vector<RunSetup>& run_setups() {
  static auto* const setups = new std::vector<RunSetup>();
  return *setups;
}

}  // namespace

bool add_run_setup(const RunSetup& setup) {
  run_setups().push_back(setup);
  return true;
}

}  // namespace norva::bench

int main(int argc, char** argv) {
  const std::vector<norva::bench::RunSetup>& setups = norva::bench::run_setups();
  std::vector<char*> args(argv, argv + argc);
  for (const norva::bench::RunSetup& setup : setups) {
    if (setup.start == nullptr) continue;
    if (const std::optional<int> status = setup.start(args)) return *status;
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  for (const norva::bench::RunSetup& setup : setups) {
    if (setup.before_run != nullptr) setup.before_run();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto setup = setups.rbegin(); setup != setups.rend(); ++setup) {
    if (setup->after_run != nullptr) setup->after_run();
  }
  return 0;
}
