// The conformance runner shared by the norva-starlark-test program and the tests.
//
// A conformance file is split into chunks at lines "---"; each chunk runs in a fresh module
// that can load "assert.star" (assert.eq, ne, true, lt, contains, fails, fail; and freeze) and
// "json.star". A line ending in a comment "### <pattern>" (a quoted or back-quoted regular
// expression) marks the error the chunk must fail with. Lines "# option:NAME" switch dialect
// options: recursion, globalreassign; a chunk that asks for "set" is skipped (sets are not part
// of this dialect).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace norva::starlark::conformance {

struct Result {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  // "FILE:LINE: message", one per failing chunk
  std::vector<std::string> failures;
  // "FILE:LINE", one per failing chunk
  std::vector<std::string> failing_chunks;
};

// Runs the chunks of `text` (named `file` in messages) and adds to `result`.
void run_text(const std::string& file, const std::string& text, Result& result);
void run_file(const std::string& path, Result& result);

}  // namespace norva::starlark::conformance
