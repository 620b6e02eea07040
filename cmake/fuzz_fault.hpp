// What a fuzz target does when an input breaks a promise of the code it runs: it names the
// promise and shows the text concerned on standard error, then aborts, so that libFuzzer keeps
// the input as a crash. For the targets under each component's fuzz/ folder only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace norva::fuzz {

[[noreturn]] inline void fault(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace norva::fuzz
