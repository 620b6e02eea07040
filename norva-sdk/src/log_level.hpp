/*
 * Lists log levels by rising severity, ending with Off for silence.
 */
#pragma once

#include <cstdint>

namespace norva::sdk {

enum class LogLevel : uint8_t { Trace, Debug, Info, Warn, Error, Critical, Off };

}  // namespace norva::sdk
