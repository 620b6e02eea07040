// Internal: name resolution of a parsed file (fills the bindings of its tree).
#pragma once

#include <string>
#include <vector>

#include "norva-starlark/src/syntax.hpp"

namespace norva::starlark {

// Throws Error (ErrorKind::Resolve) for a name that resolves to nothing, a global bound twice
// where the dialect forbids it, or a repeated parameter.
// `existing` are globals that an earlier file of the same module already bound.
void resolve(syntax::File& file, const std::vector<std::string>& existing,
             const std::vector<std::string>& predeclared,
             const std::vector<std::string>& universal);

std::string did_you_mean(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace norva::starlark
