// The formatting layer of the log subscriber, for the set-up code and its tests only: it
// includes spdlog, which public headers must not.
#pragma once

#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <memory>

namespace norva::sdk {

// spdlog's default line format written to `out`, coloured with ANSI escapes when `ansi`.
std::shared_ptr<spdlog::sinks::sink> make_formatting_layer(bool ansi, std::FILE* out);

}  // namespace norva::sdk
