/*
 * Defines the accessor through which the engine reaches its clocks.
 */
#include "norva-quarn/src/context.hpp"

namespace norva::quarn {

platform::Env& Context::clock() const { return env != nullptr ? *env : platform::default_env(); }

}  // namespace norva::quarn
