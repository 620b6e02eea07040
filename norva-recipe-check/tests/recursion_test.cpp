/*
 * Tests how check_dalvo_recursion finds functions that can call themselves, directly or through
 * others. Small scripts pin down which calls count as edges, which cycle is shown and in what
 * order findings come; generated rings and a very long attribute chain test size. findings_of
 * renders findings as text for the table, while the size test reads them directly.
 */
#include "norva-recipe-check/src/recursion.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-recipe-check/src/reach.hpp"
#include "norva-starlark/src/error.hpp"

namespace norva::recipe_check {
namespace {

// A syntax error passes through as starlark::Error, which the end of the table test relies on.
std::vector<std::string> findings_of(std::string_view script) {
  std::vector<std::string> shown;
  for (const RecursionFinding& f :
       check_dalvo_recursion("recipe.star", script, starlark::Dialect::recipe())) {
    // Checked here so that every finding of every table case is covered, since the text of
    // display() does not show the capability.
    EXPECT_EQ(f.capability, "recursion");
    shown.push_back(f.display());
  }
  return shown;
}

// `count` functions f00, f01, ... each calling the next, the last calling the first.
std::string ring(int count) {
  std::string script;
  for (int i = 0; i < count; ++i) {
    script += fmt::format("def f{:02}(x):\n  return f{:02}(x)\n", i, (i + 1) % count);
  }
  return script;
}

TEST(DalvoRecursion, FindsEveryFunctionOnACycle) {
  std::vector<std::string> ring_findings;
  for (int i = 0; i < 70; ++i) {
    ring_findings.push_back(fmt::format(
        "line {}: `f{:02}` is one of 70 functions that call each other in a cycle", 2 * i + 1, i));
  }
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> findings;
  };
  // Findings are sorted by function name, not by line, and each function on a cycle gets its own,
  // told from its own start. The shortest cycle wins: `a` shows a, d, a with two calls rather than
  // a, b, c, a with three. In the case of locally bound names, every function that shares such a
  // name calls `f`, so a single wrongly counted edge would close a cycle and show up.
  const std::vector<Case> cases = {
      {"a function calling itself; a built-in call is no edge",
       "def f(n):\n  return f(n - 1)\n\ndef g():\n  return len([])\n",
       {"line 1: `f` calls itself"}},
      {"two functions through each other, in name order",
       "def b():\n  a()\n\ndef a():\n  b()\n",
       {"line 4: `a` calls itself through a \u2192 b \u2192 a",
        "line 1: `b` calls itself through b \u2192 a \u2192 b"}},
      {"the direct edge is found before a longer cycle",
       "def a():\n  b()\n  a()\n\ndef b():\n  a()\n",
       {"line 1: `a` calls itself", "line 5: `b` calls itself through b \u2192 a \u2192 b"}},
      {"fewest steps first, then name order",
       "def a():\n  b()\n  d()\ndef b():\n  c()\ndef c():\n  a()\ndef d():\n  a()\n",
       {"line 1: `a` calls itself through a \u2192 d \u2192 a",
        "line 4: `b` calls itself through b \u2192 c \u2192 a \u2192 b",
        "line 6: `c` calls itself through c \u2192 a \u2192 b \u2192 c",
        "line 8: `d` calls itself through d \u2192 a \u2192 d"}},
      {"a parameter shadowing a function makes no edge",
       "def f(g):\n  return g(1)\n\ndef g(x):\n  return f(x)\n",
       {}},
      {"names bound where the call stands are no edges",
       "def f(xs):\n"
       "  h = 1\n"
       "  for k in xs:\n"
       "    k()\n"
       "  m, (n,) = xs\n"
       "  m()\n"
       "  n()\n"
       "  h()\n"
       "  y = [p() for p in xs]\n"
       "  z = (lambda q: q())(1)\n"
       "  return norva.f() + self.f()\n"
       "def h():\n  f([])\ndef k():\n  f([])\ndef m():\n  f([])\ndef n():\n  f([])\n"
       "def p():\n  f([])\ndef q():\n  f([])\n",
       {}},
      {"a ring of seventy is reported by its size", ring(70), ring_findings},
      {"a lambda assigned to a name calling itself",
       "fact = lambda n: 1 if n < 2 else n * fact(n - 1)\n",
       {"line 1: `fact` calls itself"}},
      {"nested definitions are functions of their own; redefinitions merge at the first line",
       "def outer():\n"
       "  def inner():\n"
       "    return outer()\n"
       "  return inner()\n"
       "def g():\n  return 1\n"
       "def g():\n  return g()\n",
       {"line 5: `g` calls itself",
        "line 2: `inner` calls itself through inner \u2192 outer "
        "\u2192 inner",
        "line 1: `outer` calls itself through outer \u2192 inner \u2192 outer"}},
  };
  // Whole lists are compared, so an extra, missing or reordered finding fails the case.
  for (const Case& c : cases) EXPECT_EQ(findings_of(c.script), c.findings) << c.name;

  try {
    findings_of("def f(:\n  pass\n");
    // Reached only when nothing was thrown; without it, a parser that accepted the script would
    // let the test pass.
    ADD_FAILURE() << "a syntax error must fail";
  } catch (const starlark::Error& error) {
    EXPECT_EQ(error.kind(), starlark::ErrorKind::Syntax);
    // Only file and line are pinned, which leaves the column and the parser's wording free.
    EXPECT_TRUE(std::string_view(error.what()).starts_with("recipe.star:1:")) << error.what();
  }
}

TEST(DalvoRecursion, AHostileScriptCannotExhaustTheStack) {
  // A ring of twenty thousand functions; and an attribute chain of a million links, which the
  // parser refuses like bracket nesting too deep, before anything walks it.
  const std::vector<RecursionFinding> findings =
      check_dalvo_recursion("recipe.star", ring(20000), starlark::Dialect::recipe());
  // ASSERT guards findings[0] below, which must not be read from an empty list.
  ASSERT_EQ(findings.size(), 20000u);
  // f00 sorts first among the names. `text` is the finding without the "line N: " that display()
  // puts in front.
  EXPECT_EQ(findings[0].text, "`f00` is one of 20000 functions that call each other in a cycle");

  std::string chain = "def f():\n  return x";
  for (int i = 0; i < 1000000; ++i) chain += ".a";
  // The call at the end makes the whole chain the called expression and puts a self-call in its
  // argument, so a check that got past the parser would have to walk the chain.
  chain += "(f())\n";
  // Turns either check into a string whatever std::exception type it throws. "accepted" does not
  // contain the expected phrase, so a chain that gets through fails the expectations below.
  const auto refusal = [](const auto& check) {
    try {
      check();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  const std::string too_deep = "expression or block nested too deeply";
  // The phrase is searched for within the message, so a position or other text around it does not
  // matter.
  EXPECT_NE(refusal([&] { findings_of(chain); }).find(too_deep), std::string::npos);
  EXPECT_NE(refusal([&] { check_dalvo_reach(chain); }).find(too_deep), std::string::npos);
}

}  // namespace
}  // namespace norva::recipe_check
