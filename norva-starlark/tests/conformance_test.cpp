// The conformance runner itself: chunks, the assert module, "###" expectations and options.
#include <gtest/gtest.h>

#include "norva-starlark/tools/conformance.hpp"

namespace norva::starlark::conformance {
namespace {

TEST(Conformance, ChunksAssertsAndExpectedErrors) {
  const std::string text =
      "load('assert.star', 'assert', 'freeze')\n"
      "assert.eq(1 + 1, 2)\n"
      "assert.fails(lambda: 1 // 0, 'division by zero')\n"
      "assert.contains([1, 2], 2)\n"
      "assert.lt(1, 2)\n"
      "x = freeze([1])\n"
      "assert.fails(lambda: x.append(2), 'frozen list')\n"
      "---\n"
      "x = 1 + 'a' ### \"unknown binary op: int \\\\+ string\"\n"
      "---\n"
      "load('assert.star', 'assert')\n"
      "assert.eq(1, 2)\n"
      "assert.true(False, 'second')\n"
      "---\n"
      "x = 1 ### \"never raised\"\n"
      "---\n"
      "# option:set\n"
      "x = set()\n"
      "---\n"
      "# option:recursion\n"
      "def f(n):\n"
      "  return 0 if n == 0 else f(n - 1)\n"
      "f(3)\n";
  Result r;
  run_text("sample.star", text, r);
  // Of the six chunks, the opening asserts, the expected type error and the option:recursion chunk
  // pass. The chunk of wrong asserts and the one whose error never comes fail, and the option:set
  // chunk is skipped.
  EXPECT_EQ(r.passed, 3);
  EXPECT_EQ(r.failed, 2);
  EXPECT_EQ(r.skipped, 1);
  ASSERT_EQ(r.failures.size(), 2u);
  // Lines count from the start of the whole text: 11 is where the third chunk begins, though its
  // failing assert.eq stands on 12. A failed assert does not end its chunk, so both misses fold
  // into one entry.
  EXPECT_EQ(r.failures[0], "sample.star:11: 1 != 2 (and 1 more)");
  EXPECT_EQ(r.failures[1],
            "sample.star:15: evaluation succeeded, want error matching never raised (line 15)");
}

}  // namespace
}  // namespace norva::starlark::conformance
