// Context: where the PDF engine reads the outside facts it needs — environment variables (the
// PDFium search and the debug switch) and the clocks (thumbnail timings, render deadlines).
//
// Every operation takes one, and every context names its Env: a caller that works for a kit
// names the kit's (`{.env = kit.env()}`), a library the Env it was handed, and only a program's
// entry point the process's. The variables are the process environment unless given. Tests pass
// a MapEnvironment and a ManualEnv instead of changing the process.
#pragma once

#include <optional>
#include <string>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::quarn {

struct Context {
  const platform::Environment* environment = &platform::process_environment();
  platform::Env& env;
  // The folder searched beside the program, in place of the folder of the module that holds
  // this code (the addon); an empty text searches no such folder. For tests.
  std::optional<std::string> module_dir = std::nullopt;

  const platform::Environment& vars() const { return *environment; }
  platform::Env& clock() const { return env; }
};

}  // namespace norva::quarn
