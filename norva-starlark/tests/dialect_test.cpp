// The recipe dialect's refusals, syntax errors with their positions, and the syntax tree that
// checkers walk.
#include <gtest/gtest.h>

#include "norva-starlark/src/interpreter.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace norva::starlark {
namespace {

// One refused script with the exact error wanted. Line and column count from 1: in x = 1 < 2 < 3
// column 11 is the second <, while an unfinished bracket is reported where the input ends, at 2:1.
struct Refusal {
  const char* script;
  const char* message;
  uint32_t line, col;
};

TEST(Dialect, RecipeDialectRefusesWithMessageAndPosition) {
  const Refusal cases[] = {
      {"x = 1\nif x:\n  y = 2\n", "if statement not within a function", 2, 1},
      {"for i in range(3):\n  pass\n", "for loop not within a function", 1, 1},
      {"name = 'a'\nmsg = f\"hi {name}\"\n",
       "f-strings are not supported; build the text with % or format()", 2, 7},
      {"def f(a, *, b):\n  return a\n", "keyword-only parameters are not allowed in this dialect",
       1, 13},
      {"def f(*args, b=1):\n  return b\n",
       "keyword-only parameters are not allowed in this dialect", 1, 14},
      {"def f(a, /, b):\n  return a\n", "positional-only parameters are not supported", 1, 10},
      {"x = (1 +\n", "got end of file, want primary expression", 2, 1},
      {"x = 'abc\n", "unexpected newline in string", 1, 5},
      {"def f():\n    x = 1\n  y = 2\n", "unindent does not match any outer indentation level", 3,
       3},
      {"x = 1 < 2 < 3\n", "< does not associate with other comparison operators; use parentheses",
       1, 11},
      {"x = 0777\n", "obsolete form of octal literal; use 0o777", 1, 5},
      {"return 1\n", "return statement not within a function", 1, 1},
      {"class A: pass\n", "keyword class is reserved", 1, 1},
  };
  for (const auto& c : cases) {
    try {
      // Parsing alone must refuse these scripts: there is no Module here, so nothing is resolved
      // or run.
      syntax::parse("recipe.star", c.script, Dialect::recipe());
      // Records the miss without throwing, so the loop still tries the remaining scripts.
      ADD_FAILURE() << "parsed: " << c.script;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Syntax) << c.script;
      EXPECT_EQ(e.message(), c.message) << c.script;
      EXPECT_EQ(e.position().line, c.line) << c.script;
      EXPECT_EQ(e.position().col, c.col) << c.script;
      // what() is the bare message with file, line and column in front, so message() has to stay
      // free of the position.
      EXPECT_EQ(std::string(e.what()), "recipe.star:" + std::to_string(c.line) + ":" +
                                           std::to_string(c.col) + ": " + c.message);
    }
  }
}

TEST(Dialect, RecipeDialectAcceptsDefLambdaLoadAndRepeatedHeaderConstants) {
  const char* script =
      "load('lib.star', 'helper')\n"
      "DALVO = 1\n"
      "DALVO = 1  # the last assignment counts\n"
      "def main(rows, *args, **kwargs):\n"
      "  if rows:\n"
      "    for r in rows:\n"
      "      pass\n"
      "  return [lambda: r for r in rows]\n";
  // Only the parser runs, so load needs no loader and helper needs no definition.
  EXPECT_NO_THROW(syntax::parse("norva.dalvo", script, Dialect::recipe()));
  // the standard dialect refuses a repeated global when it resolves
  Module m("std.star");
  try {
    m.exec("A = 1\nA = 2\n", Dialect::standard());
    ADD_FAILURE() << "reassigned a global";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Resolve);
    EXPECT_EQ(e.message(), "cannot reassign global A declared at std.star:1:1");
  }
  Module r("recipe.star");
  // exec yields the value of a closing expression statement, here A after both assignments, so 2
  // shows that the later one won.
  EXPECT_EQ(int_value(r.exec("A = 1\nA = 2\nA", Dialect::recipe())), 2);
  // a later evaluation in the same module sees the names of the earlier ones
  EXPECT_EQ(int_value(r.exec("def twice():\n  return A * 2\ntwice()", Dialect::recipe())), 4);
}

TEST(Dialect, SyntaxTreeKeepsLiteralTextAndPositions) {
  auto file = syntax::parse(
      "recipe.star", "DALVO = 0x1\nPARAMS = {\"loan\": {\"label\": 'Loan'}}\nx.y(z=[1, 2])\n",
      Dialect::recipe());
  ASSERT_EQ(file->stmts.size(), 3u);
  auto& dalvo = static_cast<syntax::AssignStmt&>(*file->stmts[0]);
  // The static_casts do not check the node type, so the kind is asserted before the node is read
  // as an IntLit.
  ASSERT_EQ(dalvo.rhs->kind, syntax::Kind::IntLit);
  // raw keeps the spelling 0x1, while small holds the number it stands for.
  EXPECT_EQ(static_cast<syntax::IntLit&>(*dalvo.rhs).raw, "0x1");
  EXPECT_EQ(static_cast<syntax::IntLit&>(*dalvo.rhs).small, 1);
  auto& params = static_cast<syntax::AssignStmt&>(*file->stmts[1]);
  auto& dict = static_cast<syntax::DictExpr&>(*params.rhs);
  ASSERT_EQ(dict.entries.size(), 1u);
  EXPECT_EQ(static_cast<syntax::StringLit&>(*dict.entries[0].key).value, "loan");
  EXPECT_EQ(dict.entries[0].key->pos.line, 2u);
  EXPECT_EQ(dict.entries[0].key->pos.col, 11u);
  EXPECT_EQ(dict.entries[0].key->pos.offset, 22u);

  // walk() visits every node in source order
  std::vector<std::string> seen;
  syntax::walk(*file, [&](const syntax::Node& n) {
    if (n.kind == syntax::Kind::Ident) seen.push_back(static_cast<const syntax::Ident&>(n).name);
    if (n.kind == syntax::Kind::Dot)
      seen.push_back("." + static_cast<const syntax::DotExpr&>(n).name);
    return true;
  });
  // A Dot node is visited before its operand, so .y precedes x. The z of z=[1, 2] is absent,
  // because the name of a named argument is not visited as an Ident.
  EXPECT_EQ(seen, (std::vector<std::string>{"DALVO", "PARAMS", ".y", "x"}));
}

TEST(Dialect, UnknownNamesFailBeforeAnythingRunsAsResolutionErrors) {
  Module m("recipe.star");
  std::string printed;
  EvalOptions options;
  options.print = [&](std::string_view s) { printed += s; };
  try {
    m.exec("print('ran')\ndef f():\n  if False:\n    agent({})\n", Dialect::recipe(), options);
    ADD_FAILURE() << "resolved an unknown name";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is_name_resolution());
    EXPECT_EQ(std::string(e.what()), "recipe.star:4:5: Variable `agent` not found");
  }
  // Stays empty only if the print on the script's first line did not run before the name was
  // refused.
  EXPECT_EQ(printed, "");
}

TEST(Dialect, RecipesMayAnnotateAnAssignedName) {
  Module r("recipe.star");
  EXPECT_EQ(int_value(r.exec("LIMIT: int = 3\nLIMIT", Dialect::recipe())), 3);
  // the annotation is never evaluated or resolved
  EXPECT_EQ(int_value(r.exec("N: undefined_type = 4\nN", Dialect::recipe())), 4);
  // An annotation needs the recipe dialect, a value after it and a plain name as its target. Each
  // script breaks one of these conditions.
  const std::pair<Dialect, const char*> refused[] = {
      {Dialect::standard(), "x: int = 1\n"},
      {Dialect::recipe(), "x: int\n"},
      {Dialect::recipe(), "x.y: int = 1\n"},
  };
  for (const auto& [dialect, script] : refused) {
    try {
      syntax::parse("a.star", script, dialect);
      ADD_FAILURE() << script;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Syntax) << script;
    }
  }
}

}  // namespace
}  // namespace norva::starlark
