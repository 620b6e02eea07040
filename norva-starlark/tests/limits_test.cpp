// What bounds an evaluation: the step budget charged for the work inside built-ins, results
// accounted before they are built, the time limit, and the caps on error texts and print output.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "norva-starlark/src/interpreter.hpp"
#include "norva-starlark/src/search.hpp"

namespace norva::starlark {
namespace {

// The error a script ends with, in its plain rendering ("" when it succeeds).
std::string limit_error(const std::string& script, const EvalOptions& options) {
  try {
    Module m("limits.star");
    m.exec(script, Dialect::standard(), options);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// Each case makes a value of about a megabyte once, then runs one built-in over it a hundred
// times: a hundred steps of the loop, but far more work than the budget allows.
TEST(Limits, TheWorkInsideBuiltinsIsChargedToTheStepBudget) {
  EvalOptions options;
  options.limits.max_steps = 1'000'000;
  const std::string prelude =
      "s = 'a' * 1000000\nt = 'a' * 1000000\nl = list(range(100000))\n"
      "w = 'a' * 40000\nn = 'a' * 20000 + 'b'\np = ' ' * 1000000\ne = ('x',) * 100000\n"
      "d = {'k%d' % i: i for i in range(2000)}\nk = '{k7}' * 2000\nq = {s + 'x': 1}\n"
      "def g(**kwargs):\n  pass\n"
      "def f():\n  for i in range(100):\n    x = ";
  const char* operations[] = {
      "s.find('b')",
      "s.rfind('b')",
      "s.count('ab')",
      "'b' in s",
      "s == t",
      "s < t",
      "s.replace('a', 'b')",
      "s.split('aaaa')",
      "s.upper()",
      "s.isalpha()",
      "s.startswith(t)",
      "s[1:]",
      "s + t",
      "'%s' % s",
      "'{}'.format(s)",
      "str(l)",
      "sorted(l)",
      "l + l",
      "99999 in l",
      "json.encode(s)",
      "json.decode(json.encode(s))",
      // a worst case for a naive search: long runs of the needle's own start
      "(w.find(n), w.rfind(n), w.count(n))",
      "int('9' * 20000)",
      // stripping, formatting, keyword arguments and tuples of short strings
      "(p.strip(), p.lstrip(), p.rstrip())",
      "s % ()",
      "k.format(**d)",
      "g(**d)",
      "s.endswith(e)",
      "json.encode(q)",
  };
  // the values alone fit in the budget
  ASSERT_EQ(limit_error(prelude + "1\nf()\n", options), "");
  for (const char* op : operations) {
    SCOPED_TRACE(op);
    Module m("limits.star");
    m.set("json", json_module(m.heap()));
    std::string error;
    try {
      m.exec(prelude + op + "\nf()\n", Dialect::standard(), options);
    } catch (const Error& e) {
      error = e.message();
    }
    EXPECT_EQ(error, "step budget of 1000000 steps exhausted");
  }
  // ints beyond 64 bits: multiplication and writing in decimal are charged by their size
  EXPECT_EQ(
      limit_error("x = 1 << 500\ndef f(x):\n  for i in range(14):\n    x = x * x\nf(x)\n", options),
      "step budget of 1000000 steps exhausted");
  EXPECT_EQ(limit_error("x = int('9' * 20000)\ndef f():\n  for i in range(20):\n    str(x)\nf()\n",
                        options),
            "step budget of 1000000 steps exhausted");
  // comparing, hashing and formatting them reads all their digits
  EXPECT_EQ(limit_error("x = int('9' * 20000)\ny = x + 1\ndef f():\n  for i in range(1000):\n"
                        "    x < y\n    x == y\n    {x: 1}\nf()\n",
                        options),
            "step budget of 1000000 steps exhausted");
  EXPECT_EQ(
      limit_error("x = int('9' * 20000)\ndef f():\n  for i in range(20):\n    '%d' % x\nf()\n",
                  options),
      "step budget of 1000000 steps exhausted");
  // the same work on small values stays far inside the budget
  EXPECT_EQ(
      limit_error(
          "s = 'ab ' * 300\nl = list(range(100))\ndef f():\n  for i in range(100):\n"
          "    x = (s.find('c'), s.upper(), s.split(), sorted(l), str(l), s == s + '')\n"
          "    y = (s.strip(), '%s %d' % (s, i), '{a}{b}'.format(a=s, b=i), ' ' * 0 + s)\nf()\n",
          options),
      "");
}

TEST(Limits, TheReverseSearchFindsWhatTheDirectSearchFinds) {
  // every haystack of up to 9 letters over {a, b}, and every needle of up to 5
  auto texts = [](size_t longest) {
    std::vector<std::string> out{""};
    for (size_t begin = 0; out.back().size() < longest;) {
      const size_t end = out.size();
      for (size_t i = begin; i < end; ++i) {
        out.push_back(out[i] + "a");
        out.push_back(out[i] + "b");
      }
      begin = end;
    }
    return out;
  };
  const std::vector<std::string> hays = texts(9);
  const std::vector<std::string> needles = texts(5);
  for (const std::string& hay : hays) {
    for (const std::string& needle : needles) {
      ASSERT_EQ(rfind_text(hay, needle), std::string_view(hay).rfind(needle))
          << hay << " / " << needle;
      ASSERT_EQ(find_text(hay, needle), std::string_view(hay).find(needle))
          << hay << " / " << needle;
    }
  }
  // a periodic needle and a long one
  const std::string hay = std::string(5000, 'a') + "b" + std::string(5000, 'a');
  EXPECT_EQ(rfind_text(hay, std::string(4000, 'a')), 6001u);
  EXPECT_EQ(rfind_text(hay, "b" + std::string(3000, 'a')), 5000u);
  EXPECT_EQ(rfind_text(hay, std::string(3000, 'a') + "b"), 2000u);
  EXPECT_EQ(rfind_text(hay, "ab" + std::string(5001, 'a')), std::string_view::npos);
}

// Runs `script` in a child process under the default memory limit and answers the child's peak
// resident memory in bytes; the child exits 0 when the script failed with the memory error.
struct ChildRun {
  int status = -1;
  long peak_bytes = 0;
};
ChildRun run_in_child(const std::string& script) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string error = limit_error(script, EvalOptions{});
    _exit(error.rfind("memory limit exceeded", 0) == 0 ? 0 : 1);
  }
  ChildRun run;
  struct rusage usage {};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.peak_bytes = usage.ru_maxrss * 1024;
  return run;
}

// A 40 MB string split into 20 million pieces would need gigabytes: the pieces are counted and
// refused before any is built, so the process never holds much more than the string.
TEST(Limits, LargeResultsAreRefusedBeforeTheyAreBuilt) {
  const char* builders[] = {
      "('x,' * 20000000).split(',')",  "('x ' * 20000000).split()",
      "('x ' * 20000000).rsplit(' ')", "('x\\n' * 20000000).splitlines()",
      "('x' * 40000000).elems()",      "('x' * 40000000).elem_ords()",
      "('x' * 40000000).codepoints()", "('x' * 40000000).codepoint_ords()",
  };
  for (const char* builder : builders) {
    SCOPED_TRACE(builder);
    const ChildRun run = run_in_child(std::string("x = ") + builder + "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.peak_bytes, 300L << 20);
  }
}

// The text a script's fail() call gave, or "" when it did not fail that way.
std::string fail_text_of(const std::string& script) {
  try {
    Module m("limits.star");
    m.exec(script, Dialect::standard());
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::Fail) return e.fail_text();
  }
  return "";
}

TEST(Limits, ErrorTextsAndPrintOutputAreCutSayingHowMuch) {
  const std::string kept(kMaxErrorTextBytes, 'x');
  EXPECT_EQ(fail_text_of("fail('x' * 100000)"), kept + " [… 83616 more bytes cut]");
  EXPECT_EQ(limit_error("fail('x' * 50000, 'y')", {}),
            "fail: " + kept + " [… 33618 more bytes cut]");
  // a cut never splits a character
  std::string accents;
  for (int i = 0; i < 8191; ++i) accents += "é";
  EXPECT_EQ(fail_text_of("fail('x' + 'é' * 10000)"), "x" + accents + " [… 3618 more bytes cut]");
  // a message of the language's own that quotes a value
  EXPECT_EQ(limit_error("int('x' * 100000)", {}),
            "int: invalid literal with base 10: " + std::string(kMaxErrorTextBytes - 35, 'x') +
                " [… 83651 more bytes cut]");

  // print(): what passes the evaluation's allowance is cut, and one last line says how much
  std::vector<std::string> printed;
  EvalOptions options;
  options.print = [&](std::string_view text) { printed.emplace_back(text); };
  EXPECT_EQ(limit_error("print('a' * 600000)\nprint('b' * 300000, 'c' * 300000)\nprint('d')\n"
                        "fail('done')",
                        options),
            "fail: done");
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0], std::string(600000, 'a'));
  EXPECT_EQ(printed[1], std::string(300000, 'b') + " " + std::string(148575, 'c'));
  EXPECT_EQ(printed[2], "print: output past 1048576 bytes [… 151426 more bytes cut]");
}

TEST(Limits, TheTimeLimitEndsAnEvaluationThatCannotEnd) {
  const std::string endless = "def f():\n  for i in range(1 << 62):\n    pass\nf()\n";
  EvalOptions options;
  options.limits.max_time = std::chrono::milliseconds(1);
  EXPECT_EQ(limit_error(endless, options), "time limit of 1 ms exhausted");

  // the host's own measure of time counts instead of the wall clock
  int64_t ticks = 0;
  options.limits.max_time = std::chrono::minutes(2);
  options.elapsed = [&ticks] { return std::chrono::nanoseconds(std::chrono::seconds(++ticks)); };
  EXPECT_EQ(limit_error(endless, options), "time limit of 2 minutes exhausted");
  EXPECT_EQ(ticks, 120);
}

// A cancel, or the time running out, while a loop's steps are few but its built-ins work through
// a megabyte each: the built-ins' steps reach the next check.
TEST(Limits, ACancelAndTheTimeLimitStopWorkInsideBuiltins) {
  const std::string script =
      "p = ' ' * 1000000\ndef f():\n  stop()\n  for i in range(100):\n    p.strip()\nf()\n";
  std::atomic<bool> stopped{false};
  auto stop = std::make_shared<NativeSpec>();
  stop->name = "stop";
  stop->fn = [&stopped](Thread&, const Arguments&) {
    stopped = true;
    return Value();
  };
  auto run = [&](const EvalOptions& options) {
    stopped = false;
    try {
      Module m("limits.star");
      m.set("stop", new_native(m.heap(), stop));
      m.exec(script, Dialect::standard(), options);
    } catch (const Error& e) {
      return e.message();
    }
    return std::string();
  };
  EvalOptions cancelled;
  cancelled.cancel = &stopped;
  EXPECT_EQ(run(cancelled), "evaluation cancelled");
  EvalOptions timed;
  timed.limits.max_time = std::chrono::minutes(5);
  timed.elapsed = [&stopped] {
    return stopped ? std::chrono::nanoseconds(std::chrono::hours(1)) : std::chrono::nanoseconds(0);
  };
  EXPECT_EQ(run(timed), "time limit of 5 minutes exhausted");
}

}  // namespace
}  // namespace norva::starlark
