// The layout-independent rendering of expressions and statements, and where statements end.
#include <gtest/gtest.h>

#include "norva-starlark/src/syntax.hpp"

namespace norva::starlark::syntax {
namespace {

// Only the first statement is rendered; at() throws when the text holds none. The parsed file
// stays in a local so that the statement it holds outlives the call to render.
std::string render_first(std::string_view text) {
  auto file = parse("t.star", text, Dialect::recipe());
  return render(*file->stmts.at(0));
}

TEST(Render, LayoutDoesNotChangeTheText) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Strings come out in double quotes with inner ones escaped, whichever quotes the source used. A
  // number keeps its spelling, so 0x1F does not become 31, and a one-element tuple keeps the comma
  // that makes it a tuple.
  const Case cases[] = {
      {"x = {'a' : 1,\n  \"b\":[1,2 ,3]}", R"(x = {"a": 1, "b": [1, 2, 3]})"},
      {"f( a,b =  2,*c, ** d )  # note", "f(a, b = 2, *c, **d)"},
      {"y = (1 ,)", "y = (1,)"},
      {"y = ( 'r' , 'n' , 1 )", R"(y = ("r", "n", 1))"},
      {"z = a+b  *  -c", "z = a + b * -c"},
      {"z = not  a", "z = not a"},
      {"s = 'tab\\there \"q\" \\\\ \\x01 \\x7f é'", R"(s = "tab\there \"q\" \\ \x01 \x7f é")"},
      {"n = 0x1F", "n = 0x1F"},
      {"v += 2", "v += 2"},
      {"browser.click('button','Go', nth=1)", R"(browser.click("button", "Go", nth = 1))"},
      {"def f(a, b=1):\n  return a\n", "def f(a, b = 1):\n    return a"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_first(c.text), c.want) << c.text;
}

TEST(Render, StatementsEndAtTheirLastToken) {
  const std::string text =
      "A = 1  # one\nB = [\n  1,\n  2,\n]\ndef f():\n    pass\n\nC = 3; D = 4\nE = 5";
  auto file = parse("t.star", text, Dialect::recipe());
  std::vector<std::string> spans;
  // Offsets are half-open byte ranges: the first statement runs from 0 to 5, giving "A = 1"
  // without the blank and comment after it.
  for (const StmtPtr& s : file->stmts)
    spans.push_back(text.substr(s->pos.offset, s->end - s->pos.offset));
  EXPECT_EQ(spans, (std::vector<std::string>{"A = 1", "B = [\n  1,\n  2,\n]", "def f():\n    pass",
                                             "C = 3", "D = 4", "E = 5"}));
}

}  // namespace
}  // namespace norva::starlark::syntax
