// Test support: the kit's log lines of a whole test binary, captured in a temporary file so a test
// can read what was logged while it ran.
#pragma once

#include <cstdio>
#include <string>

#include "norva-sdk/src/logging.hpp"

namespace norva::sdk::testing {

// Everything the log subscriber of this test binary writes (installed on first use, at "warn").
inline std::FILE* log_file() {
  static std::FILE* file = [] {
    std::FILE* f = std::tmpfile();
    install_log_subscriber(build_log_filter("warn"), false, f);
    return f;
  }();
  return file;
}

// The current end of the captured log, to pass to log_since().
inline long log_offset() {
  std::FILE* f = log_file();
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  return std::ftell(f);
}

// The log text written since `offset` (a position from log_offset()).
inline std::string log_since(long offset) {
  std::FILE* f = log_file();
  const long end = log_offset();
  std::string text(static_cast<size_t>(end - offset), '\0');
  std::fseek(f, offset, SEEK_SET);
  if (!text.empty() && std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
  std::fseek(f, 0, SEEK_END);
  return text;
}

}  // namespace norva::sdk::testing
