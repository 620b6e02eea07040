// Context: where the PDF engine reads the outside facts it needs — environment variables (the
// PDFium search and the debug switch) and the clocks (thumbnail timings, render deadlines).
//
// Every operation takes one. A caller that works for a kit names the kit's Env; a context that
// names none (a bare document operation) reads the real clocks. The variables are the process
// environment unless given. Tests pass a MapEnvironment and a ManualEnv instead of changing the
// process.
#pragma once

#include <optional>
#include <string>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::quarn {

struct Context {
  const platform::Environment* environment = &platform::process_environment();
  platform::Env* env = nullptr;
  // The folder searched beside the program, in place of the folder of the module that holds
  // this code (the addon); an empty text searches no such folder. For tests.
  std::optional<std::string> module_dir;

  const platform::Environment& vars() const { return *environment; }
  platform::Env& clock() const;
};

}  // namespace norva::quarn
