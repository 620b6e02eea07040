// The recursion check of Dalvo scripts: which functions of a script call themselves or each
// other in a cycle.
//
// The functions are every `def` (wherever it stands) and every lambda assigned to a single name;
// definitions sharing a name are one function, at the line of the first. A function calls the
// names it calls as plain identifiers that nothing binds where the call stands (its parameters,
// names its body assigns or loops over, the parameters of an enclosing lambda or function, the
// variables of an enclosing comprehension). Calls through an attribute are not calls here.
//
// Every walk and the cycle search use explicit stacks, never recursion, so no script can exhaust
// the thread's stack. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-starlark/src/syntax.hpp"

namespace norva::recipe_check {

struct RecursionFinding {
  std::string function;
  // What the finding reads: "`f` calls itself", "`a` calls itself through a → b → a" or
  // "`f` is one of 70 functions that call each other in a cycle".
  std::string text;
  std::string capability = "recursion";
  uint32_t line = 0;  // the line of the function's first definition

  // "line {line}: {text}", the form notes show.
  std::string display() const;
};

// Parses `script` as the file `file_name` in `dialect` and returns one finding for every
// function on a cycle, in byte order of the names. Throws the parser's starlark::Error when the
// script does not parse.
std::vector<RecursionFinding> check_dalvo_recursion(std::string_view file_name,
                                                    std::string_view script,
                                                    const starlark::Dialect& dialect);
// The same over a parsed script; `script` is its text (for line numbers).
std::vector<RecursionFinding> recursion_findings(const starlark::syntax::File& file,
                                                 std::string_view script);

}  // namespace norva::recipe_check
