// The one main of a component's benchmark program (cmake/bench_main.cpp), which runs the
// benchmarks of all the component's bench/*.cpp. A source whose benchmarks need the process set
// up around the run (an environment variable, a helper process forked while the program is
// small, default arguments, a workspace removed afterwards) adds the steps with a namespace-scope
// initialiser:
//
//   const bool kRunSetUp = norva::bench::add_run_setup({.start = start, .after_run = after_run});
//
// Each step runs for every run of the program, whichever benchmarks its filter selects: a step
// that makes something costly is better left to the benchmark's first use of it.
#pragma once

#include <optional>
#include <vector>

namespace norva::bench {

struct RunSetup {
  // First, before the benchmark library reads the command line (`args`: the program's name and
  // its arguments). It may put default arguments right after args[0], which the command line's
  // own then override (the library keeps the last value of a flag), or take the run over, for a
  // mode in which a benchmark starts this program again, by answering the exit status.
  std::optional<int> (*start)(std::vector<char*>& args) = nullptr;
  // Once the command line is read, before any benchmark runs.
  void (*before_run)() = nullptr;
  // Once every benchmark ran, in the reverse order of the setups: removes what the setup made.
  void (*after_run)() = nullptr;
};

// Adds `setup` to the program's run; answers true (for the initialiser).
bool add_run_setup(const RunSetup& setup);

}  // namespace norva::bench
