// The language: expressions, statements, built-ins and methods with their edge cases, and the
// error texts the language fixes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "norva-starlark/src/interpreter.hpp"

namespace norva::starlark {
namespace {

// The repr() of an expression, evaluated in a fresh module of the standard dialect.
std::string eval_repr(const std::string& expr) {
  // Errors are returned as text instead of thrown, so a failing case shows up as a readable
  // mismatch and the table loop goes on.
  try {
    Module m("test.star");
    // The inner parentheses turn a list such as 1, 2 into one tuple argument for repr, which lets
    // a single case check several expressions.
    Value v = m.exec("repr((" + expr + "))", Dialect::standard());
    // Copied into a string of its own because the module is destroyed on return.
    return std::string(v.str());
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

// The message of the error a script fails with ("" when it succeeds).
std::string error_of(const std::string& script, const EvalOptions& options = {}) {
  try {
    // A new module for each script, so globals of one case cannot reach the next.
    Module m("test.star");
    m.exec(script, Dialect::standard(), options);
  } catch (const Error& e) {
    // message() rather than what(), so the expected texts need no file name or position.
    return e.message();
  }
  return "";
}

// A script and what it should give. The value tests compare want as exact repr text, while the
// error tests use it as a regular expression.
struct Case {
  const char* expr;
  const char* want;
};

TEST(Language, ExpressionsGiveTheLanguagesValues) {
  // Division rounds down and % takes the sign of the divisor: -7 // 2 is -4, -7 % 3 is 2 and 7 %
  // -3 is -2. Strings are measured in bytes, so len('héllo') is 6, with é as 195 and 169. In [0,
  // 1, 2][5:1:-1] the start is clamped to index 2 and the slice stops before 1, leaving [2]. A
  // dict union takes the right-hand value but keeps the key's place. In the conditional with if
  // False only the second format is evaluated.
  const Case cases[] = {
      // arithmetic, including int overflow into big ints (ints have no fixed size)
      {"1 + 2 * 3", "7"},
      {"7 // 2, -7 // 2, 7 // -2", "(3, -4, -4)"},
      {"7 % 3, -7 % 3, 7 % -3", "(1, 2, -2)"},
      {"9223372036854775807 + 1", "9223372036854775808"},
      {"-9223372036854775808 - 1", "-9223372036854775809"},
      {"(1 << 100) // (1 << 98)", "4"},
      {"-(1 << 64) >> 3", "-2305843009213693952"},
      {"~5, 6 & 3, 6 | 3, 6 ^ 3", "(-6, 2, 7, 5)"},
      {"3 * 1000000007 * 1000000007 * 1000000007", "3000000063000000441000001029"},
      {"1 / 2, 4 / 2", "(0.5, 2.0)"},
      {"7.5 // 2, -7.5 % 2", "(3.0, 0.5)"},
      // float formatting
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1e100, 1e-7, 123456.0, 1000000.0", "(1e+100, 1e-07, 123456.0, 1e+06)"},
      {"float('inf'), -float('inf'), float('nan')", "(+inf, -inf, nan)"},
      {"int(2.9), int(-2.9), int('0x1f', 16), int('0b101', 0)", "(2, -2, 31, 5)"},
      {"float(1 << 70)", "1.1805916207174113e+21"},
      // int to float rounds to the nearest float
      {"float(1230000000000000000000000000000000000000000000), '%g' % 123, '%e' % 1.5",
       "(1.23e+45, \"123.0\", \"1.500000e+00\")"},
      // comparisons
      {"1 < 2.5, 2 == 2.0, 'a' < 'b', [1, 2] < [1, 3], (1, 2) == (1, 2)",
       "(True, True, True, True, True)"},
      {"None == None, None != False, 1 != 'a'", "(True, True, True)"},
      // strings, slicing, negative indices
      {"'hello'[1:-1], 'hello'[::-1], 'hello'[-2], 'hello'[10:]",
       "(\"ell\", \"olleh\", \"l\", \"\")"},
      {"[0, 1, 2, 3, 4][1::2], [0, 1, 2, 3, 4][-2:], [0, 1, 2][5:1:-1]", "([1, 3], [3, 4], [2])"},
      {"'a' in 'cat', 2 in [1, 2], 'k' in {'k': 1}, 3 in range(0, 10, 3)",
       "(True, True, True, True)"},
      {"'%s=%d %r %x %5.2f' % ('a', 3, 'b', 255, 1.5) if False else '%s=%d %r %x' % ('a', 3, 'b', "
       "255)",
       "\"a=3 \\\"b\\\" ff\""},
      {"'{} {x} {!r}'.format('a', 'b', x=1)", "\"a 1 \\\"b\\\"\""},
      {"'a,b,,c'.split(','), '  a b  '.split(), 'a b c'.rsplit(' ', 1)",
       "([\"a\", \"b\", \"\", \"c\"], [\"a\", \"b\"], [\"a b\", \"c\"])"},
      {"'x'.join(['a', 'b']), 'aXbX'.replace('X', '-', 1), ' a '.strip(), 'xxay'.lstrip('x')",
       "(\"axb\", \"a-bX\", \"a\", \"ay\")"},
      {"'Hello'.upper(), 'Hello'.lower(), 'hello world'.title(), 'hello'.capitalize()",
       "(\"HELLO\", \"hello\", \"Hello World\", \"Hello\")"},
      // letter case beyond ASCII
      {"'josé'.upper(), 'ÉCOLE'.lower(), 'ǉubović'.title(), 'Ǆenan'.istitle(), 'ǅenan'.istitle()",
       "(\"JOSÉ\", \"école\", \"ǈubović\", False, True)"},
      {"' a b  c '.split(None, 1), ' a b  c '.rsplit(None, 1), ' x '.strip('')",
       "([\"a\", \"b  c \"], [\" a b\", \"c\"], \"x\")"},
      {"'abcabc'.find('c'), 'abcabc'.rfind('c'), 'abc'.find('z'), 'abcabc'.count('b')",
       "(2, 5, -1, 2)"},
      {"'a.b.c'.partition('.'), 'a.b.c'.rpartition('.')",
       "((\"a\", \".\", \"b.c\"), (\"a.b\", \".\", \"c\"))"},
      {"'ab\\ncd\\r\\n'.splitlines(), 'prefix'.removeprefix('pre'), 'x.txt'.removesuffix('.txt')",
       "([\"ab\", \"cd\"], \"fix\", \"x\")"},
      {"'abc'.startswith(('x', 'a')), 'abc'.endswith('bc'), '123'.isdigit(), 'Ab'.istitle()",
       "(True, True, True, True)"},
      {"'héllo'.codepoints(), len('héllo'), 'hé'.elem_ords()",
       "([\"h\", \"é\", \"l\", \"l\", \"o\"], 6, [104, 195, 169])"},
      {"repr('a\\tb\"c\\\\'), str('é')", "(\"\\\"a\\\\tb\\\\\\\"c\\\\\\\\\\\"\", \"é\")"},
      {"hash('hello'), hash('')", "(99162322, 0)"},
      {"ord('é'), chr(233), chr(0x1F600)", "(233, \"é\", \"😀\")"},
      // lists and dicts: order, methods
      {"{'b': 1, 'a': 2}, list({'b': 1, 'a': 2}.keys())", "({\"b\": 1, \"a\": 2}, [\"b\", \"a\"])"},
      {"dict([('a', 1)], b=2), {'a': 1} | {'a': 3, 'c': 4}",
       "({\"a\": 1, \"b\": 2}, {\"a\": 3, \"c\": 4})"},
      {"{'a': 1}.get('z'), {'a': 1}.get('z', 0), {'a': 1}.pop('a')", "(None, 0, 1)"},
      {"sorted([3, 1, 2]), sorted(['bb', 'a'], key=len), sorted([1, 3, 2], reverse=True)",
       "([1, 2, 3], [\"a\", \"bb\"], [3, 2, 1])"},
      {"reversed([1, 2, 3]), list(range(3)), tuple([1, 2])", "([3, 2, 1], [0, 1, 2], (1, 2))"},
      {"enumerate(['a', 'b'], 1), zip([1, 2, 3], ['a', 'b'])",
       "([(1, \"a\"), (2, \"b\")], [(1, \"a\"), (2, \"b\")])"},
      {"max([1, 5, 3]), min(3, 1, 2), max(['aa', 'b'], key=len)", "(5, 1, \"aa\")"},
      {"all([]), any([]), all([1, 0]), any([0, ''])", "(True, False, False, False)"},
      {"[1, 2, 3] * 2, 2 * (0,), 'ab' * 3, [1] * -1",
       "([1, 2, 3, 1, 2, 3], (0, 0), \"ababab\", [])"},
      {"[x * x for x in range(5) if x % 2 == 0]", "[0, 4, 16]"},
      {"{k: v for k, v in [('a', 1), ('b', 2)]}", "{\"a\": 1, \"b\": 2}"},
      {"[(x, y) for x in range(2) for y in 'ab'.elems()]",
       "[(0, \"a\"), (0, \"b\"), (1, \"a\"), (1, \"b\")]"},
      {"(lambda x, y=2: x + y)(1), (lambda *a, **k: (a, k))(1, z=2)", "(3, ((1,), {\"z\": 2}))"},
      {"1 if True else 2, [] or 'empty', 0 and 1, not 0", "(1, \"empty\", 0, True)"},
      // types
      {"type(1), type(1 << 80), type(1.0), type('a'), type([]), type(()), type({}), type(None), "
       "type(len)",
       "(\"int\", \"int\", \"float\", \"string\", \"list\", \"tuple\", \"dict\", \"NoneType\", "
       "\"builtin_function_or_method\")"},
      {"str(len), str(range(3)), bool([]), bool('x')",
       "(\"<built-in function len>\", \"range(0, 3)\", False, True)"},
      {"getattr('a', 'upper')(), hasattr([], 'append'), hasattr({}, 'nope')",
       "(\"A\", True, False)"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_repr(c.expr), c.want) << c.expr;
}

// Every count of a repetition, the empty results among them: a count of zero or below, an empty
// operand, the count on either side, the largest count, and the augmented form.
TEST(Language, RepetitionsOfEveryCountGiveTheLanguagesValues) {
  // The raw literals have their own outer parentheses, so R"(("", "ab"))" means ("", "ab"). An
  // empty operand may be repeated 2147483647 times because the result is still empty; a check on
  // the count alone would wrongly refuse it. Negative counts act like zero, and 'a' * 2 * 2
  // repeats a repeated string.
  const Case cases[] = {
      {"'ab' * 0, '' * 3, 'ab' * -2, 0 * 'ab', '' * 0", R"(("", "", "", "", ""))"},
      {"'' * 2147483647, 'ab' * 1, 3 * 'ab', 'a' * 2 * 2", R"(("", "ab", "ababab", "aaaa"))"},
      {"[1, 2] * 0, [] * 3, [1] * -2, 0 * [1], [[]] * 2", "([], [], [], [], [[], []])"},
      {"(1,) * 0, () * 5, (1, 2) * -1, 2 * (1, 2)", "((), (), (), (1, 2, 1, 2))"},
      {"[] * 2147483647, () * 2147483647, [None] * 3", "([], (), [None, None, None])"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_repr(c.expr), c.want) << c.expr;

  Module m("test.star");
  // Here the counts also reach the operator through a parameter and through *=, not only as
  // literals inside one expression. With indent 0 the prefix is empty and the text must come out
  // unchanged; with 2 it gains two blanks.
  const Value v = m.exec(
      "def indented(indent, text):\n  return ' ' * indent + text\n"
      "def f():\n  s, l, t = 'ab', [1], (1,)\n  s *= 0\n  l *= 0\n  t *= -1\n"
      "  return s, l, t, indented(0, 'a'), indented(2, 'b')\nrepr(f())",
      Dialect::standard());
  // Each result keeps the type of its operand: string, list and tuple are all empty but print
  // differently.
  EXPECT_EQ(v.str(), R"(("", [], (), "a", "  b"))");
}

TEST(Language, ErrorsCarryTheLanguagesTexts) {
  // want is a regular expression, which is why +, [, ], ?, {, ( and ) are escaped. The range in
  // the list error gives the valid indexes: two elements allow -2 to 1. The huge repeat uses 1 <<
  // 40, which is 1099511627776. For sorted([1, 'a']) both operand orders are accepted, since the
  // order in which a sort compares its elements is not part of what is tested.
  const Case cases[] = {
      {"1 + 'a'", "unknown binary op: int \\+ string"},
      {"1 // 0", "floored division by zero"},
      {"1 % 0", "integer modulo by zero"},
      {"1.0 / 0", "floating-point division by zero"},
      {"[1, 2][5]", "list index 5 out of range \\[-2:1\\]"},
      {"[][0]", "index 0 out of range: empty list"},
      {"{'a': 1}['b']", "key \"b\" not in dict"},
      {"{[]: 1}", "unhashable type: list"},
      {"1 < 'a'", "int < string not implemented"},
      {"None > 1", "NoneType > int not implemented"},
      {"len(1)", "len: value of type int has no len"},
      {"int('12a')", "int: invalid literal with base 10: 12a"},
      {"int(float('nan'))", "cannot convert float NaN to integer"},
      {"float('x')", "invalid float literal: x"},
      {"'a' * (1 << 40)", "repeat count 1099511627776 too large"},
      {"1 << -1", "negative shift count"},
      {"'abc'.index('z')", "substring not found"},
      {"[].pop()", "pop: index -1 out of range"},
      {"[1].remove(2)", "remove: element not found"},
      {"{}.popitem()", "popitem: empty dict"},
      {"'%d' % 'x'", "%d format requires integer: string"},
      {"'%s %s' % ('a',)", "not enough arguments for format string"},
      {"'%s' % ('a', 'b')", "too many arguments for format string"},
      {"'{'.format()", "unmatched '\\{' in format"},
      {"'x'.nope", "string has no .nope field or method"},
      {"'x'.uper()", "did you mean .upper\\?"},
      {"(lambda x: x)()", "function lambda missing 1 argument \\(x\\)"},
      {"(lambda x: x)(1, 2)", "accepts at most 1 positional argument \\(2 given\\)"},
      {"(lambda x: x)(y=1)", "unexpected keyword argument \"y\""},
      {"(lambda x: x)(1, x=1)", "multiple values for parameter \"x\""},
      {"{'a': 1, 'a': 2}", "duplicate key: \"a\""},
      {"fail('boom', 1)", "fail: boom 1"},
      {"chr(-1)", "out of range \\(<0\\)"},
      {"ord('ab')", "string encodes 2 Unicode code points, want 1"},
      {"sorted([1, 'a'])", "string < int not implemented|int < string not implemented"},
  };
  for (const auto& c : cases) {
    // The assignment turns each expression into a statement; a case that succeeds gives an empty
    // message and matches none of the patterns.
    const std::string msg = error_of("x = " + std::string(c.expr));
    // A search, not a full match, so a case may name just the telling part of a longer message,
    // such as the hint about .upper.
    EXPECT_TRUE(std::regex_search(msg, std::regex(c.want))) << c.expr << " -> " << msg;
  }
}

TEST(Language, StatementsFrozenValuesAndIterationGuards) {
  // The two scripts with an empty want must succeed. The loop adds 0, 1, 2, 4 and 5, skipping 3
  // and leaving at 6, and calls fail unless the sum is 12. An assignment anywhere in a function
  // makes the name local throughout it, so print(x) does not look for a global. Likewise g is a
  // known global, but f runs before it has a value.
  const Case scripts[] = {
      // assignment, unpacking, augmented assignment of a list extends it in place
      {"def f():\n  a, (b, c) = 1, [2, 3]\n  x = [1]\n  y = x\n  x += [2]\n  return a + b + c, "
       "y\nr = f()",
       ""},
      {"a, b = 1, 2, 3", "too many values to unpack"},
      {"a, b = 1", "got int in sequence assignment"},
      // control flow
      {"def f():\n  s = 0\n  for i in range(10):\n    if i == 3:\n      continue\n    if i == 6:\n "
       "     break\n    s += i\n  if s != 12:\n    fail(s)\nf()",
       ""},
      // reading a local before its assignment
      {"def f():\n  print(x)\n  x = 1\nf()", "local variable x referenced before assignment"},
      {"def f():\n  return g\nf()\ng = 1", "global variable g referenced before assignment"},
      // mutation while iterating, frozen values
      {"def f():\n  l = [1, 2]\n  for x in l:\n    l.append(x)\nf()",
       "cannot append to list during iteration"},
      {"def f():\n  d = {'a': 1}\n  for k in d:\n    d['b'] = 2\nf()",
       "cannot insert into hash table during iteration"},
      {"def f():\n  d = {'a': 1}\n  for k in d:\n    d.pop('a')\nf()",
       "cannot delete from hash table during iteration"},
  };
  for (const auto& c : scripts) {
    const std::string msg = error_of(c.expr);
    // The empty case needs its own comparison: an empty pattern is found in every text, so the
    // search below would pass a script that failed.
    if (std::string(c.want).empty()) {
      EXPECT_EQ(msg, "") << c.expr;
    } else {
      EXPECT_TRUE(std::regex_search(msg, std::regex(c.want))) << c.expr << " -> " << msg;
    }
  }
}

TEST(Language, FrozenModuleValuesRefuseMutation) {
  Module lib("lib.star");
  lib.exec("items = [1, 2]\ntable = {'a': 1}\ndef add(x):\n  items.append(x)\n",
           Dialect::standard());
  // Freezing uses up lib; from here on its values are reached through frozen.
  FrozenModule frozen = std::move(lib).freeze();

  // Answers each load with the same module, whatever name is asked for, so the name in the script
  // does not select anything here.
  struct OneModule : Loader {
    FrozenModule m;
    FrozenModule load(std::string_view) override { return m; }
  } loader;
  loader.m = frozen;
  EvalOptions options;
  // Only a pointer is stored, so loader must outlive the evaluations below.
  options.loader = &loader;
  // The freeze belongs to the value and not to the caller: add(3) fails although the append
  // happens inside the library's own function. A name the module does not define fails at the load
  // itself.
  const Case cases[] = {
      {"load('lib.star', 'items')\nitems.append(3)", "cannot append to frozen list"},
      {"load('lib.star', 'table')\ntable['b'] = 2", "cannot insert into frozen hash table"},
      {"load('lib.star', 'add')\nadd(3)", "cannot append to frozen list"},
      {"load('lib.star', 'items')\nitems[0] = 5", "cannot assign to element of frozen list"},
      {"load('lib.star', 'nope')", "load: name nope not found in module lib.star"},
  };
  for (const auto& c : cases) {
    const std::string msg = error_of(c.expr, options);
    EXPECT_TRUE(std::regex_search(msg, std::regex(c.want))) << c.expr << " -> " << msg;
  }
  // reading is fine, and the value survives the module that loaded it
  Module user("user.star");
  Value v =
      user.exec("load('lib.star', 'items')\nlen(items) + items[1]", Dialect::standard(), options);
  // The length 2 plus the second element 2. The cases above share this very list, so a refused
  // append or assignment that had still changed it would show up here.
  EXPECT_EQ(int_value(v), 4);
}

TEST(Language, ValuesBeyondTheLimitsFailInsteadOfExhaustingMemory) {
  EvalOptions options;
  // A limit of 1048576, small enough for both loops below to pass it quickly.
  options.limits.max_memory = 1 << 20;
  // rfind with start 0 returns 0 only when the message begins with the text, so details may follow
  // it. Each round doubles the string: 20 rounds already give 1048576 characters and all 40 would
  // give 2 to the power of 40.
  EXPECT_EQ(error_of("def f():\n  s = 'x'\n  for i in range(40):\n    s = s + s\nf()", options)
                .rfind("memory limit exceeded", 0),
            0u);
  // The same limit reached in small steps: no single append is large, so the growth of the list
  // itself has to be counted.
  EXPECT_EQ(
      error_of("def f():\n  l = []\n  for i in range(1000000):\n    l.append(i)\nf()", options)
          .rfind("memory limit exceeded", 0),
      0u);
  // A single request this big may be refused on its count or on its memory, so only the presence
  // of an error is checked.
  EXPECT_NE(error_of("x = [0] * 100000000", options), "");
  // cyclic values print and are freed with their module
  EXPECT_EQ(eval_repr("[l for l in [[1]] if l.append(l) == None][0]"), "[1, [...]]");
}

// Operator, suffix and elif chains are built in loops but walked recursively: long ones work, and
// absurd ones are refused like deep brackets instead of exhausting the stack.
TEST(Language, LongChainsWorkAndAbsurdOnesAreRefused) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The final call passes n, which matches the last branch, so the conditions before it are all
  // evaluated on the way.
  auto elifs = [](int n) {
    std::string out = "def f(x):\n  if x == 0:\n    return 0\n";
    for (int i = 1; i <= n; ++i)
      out += "  elif x == " + std::to_string(i) + ":\n    return " + std::to_string(i) + "\n";
    return out + "y = f(" + std::to_string(n) + ")";
  };
  const std::string too_deep = "expression or block nested too deeply";
  // Five hundred additions after the first 1 give 501, so the value also shows that no link of the
  // chain was dropped.
  EXPECT_EQ(eval_repr(repeat("1 + ", 500) + "1"), "501");
  EXPECT_EQ(eval_repr("1" + repeat(" and 1", 500)), "1");
  EXPECT_EQ(eval_repr("'a'" + repeat(".upper()", 300)), "\"A\"");
  // The long elif chain must parse and also run down to its last branch.
  EXPECT_EQ(error_of(elifs(500)), "");
  // One script for each way a chain can grow: binary operator, and, index, method call and elif.
  // The index chain would fail when run, since [[]][0] is empty and has no element 0, so the
  // expected text also shows that the refusal comes before evaluation. The message of a failed
  // check prints just the first 40 characters, because the scripts are huge.
  for (const std::string& script :
       {"x = " + repeat("1 + ", 200000) + "1", "x = 1" + repeat(" and 1", 200000),
        "x = [[]]" + repeat("[0]", 200000), "x = 'a'" + repeat(".upper()", 200000), elifs(200000)})
    EXPECT_NE(error_of(script).find(too_deep), std::string::npos) << script.substr(0, 40);
}

}  // namespace
}  // namespace norva::starlark
