// `assemble`: fact results folded into the package object by their paths.
#include "norva-recipe/src/tools/assemble.hpp"

#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/tests/tool_hosts.hpp"

namespace norva::recipe {
namespace {

// A new host and a default run context for each call mean the package depends on the input alone.
std::string assemble(std::string_view input) {
  testing::ToolHost host;
  return json::to_string(AssembleTool().run(host, RecipeRunContext{}, json::parse(input), {}));
}

// A found result at `path` (a JSON text) with `value`.
std::string found(std::string_view path, std::string_view value) {
  // Both arguments are pasted in as raw JSON, not quoted, which lets a row pass a number as the
  // path or `null` as the value.
  return R"({"found":true,"path":)" + std::string(path) + R"(,"value":)" + std::string(value) + "}";
}

TEST(AssembleTool, PlacesEachFoundValueAtItsPath) {
  struct Case {
    std::vector<std::string> results;
    std::string_view package;
  };
  // A leading `pkg.` and empty path segments are dropped. An index may lack its closing bracket or
  // carry a plus sign, but `[z]`, `[-1]` and `[+]` give no index and leave just the key. Results
  // apply in order, and a later one replaces whatever stands in its way: `x.y` makes an object,
  // then `x[0]` turns `x` into an array. The row expecting `{}` lists results that are skipped,
  // among them an index over 10000.
  const Case cases[] = {
      {{found(R"("pkg.a.b")", "1"), found(R"("a.c")", "2")}, R"({"a":{"b":1,"c":2}})"},
      {{found(R"("pkg.items[2]")", "5")}, R"({"items":[null,null,5]})"},
      {{found(R"("x[1].y")", R"("z")")}, R"({"x":[null,{"y":"z"}]})"},
      {{found(R"("a[z]")", "1")}, R"({"a":1})"},
      {{found(R"("a[3")", "1")}, R"({"a":[null,null,null,1]})"},
      {{found(R"("a[+1]]")", "1")}, R"({"a":[null,1]})"},
      {{found(R"("a[-1]")", "1"), found(R"("b[+]")", "2")}, R"({"a":1,"b":2})"},
      {{found(R"("[0]")", "true")}, R"({"":[true]})"},
      {{found(R"("a")", "1"), found(R"("a.b")", "2")}, R"({"a":{"b":2}})"},
      {{found(R"("a.b")", "2"), found(R"("a")", "[1]")}, R"({"a":[1]})"},
      {{found(R"("a")", "1"), found(R"("a")", R"({"n":2})")}, R"({"a":{"n":2}})"},
      {{found(R"("x.y")", "1"), found(R"("x[0]")", "2")}, R"({"x":[2]})"},
      {{found(R"("..a..b.")", "1")}, R"({"a":{"b":1}})"},
      {{R"({"found":false,"path":"a","value":1})", R"({"found":"true","path":"b","value":1})",
        found("7", "1"), found(R"("c")", "null"), R"({"found":true,"path":"d"})",
        found(R"("pkg.")", "1"), found(R"("...")", "1"), "5", found(R"("e[10001]")", "1")},
       "{}"},
      {{found(R"("e[10000]")", "1")}, ""},
  };
  for (const Case& c : cases) {
    std::string results = "[";
    // The text already holds the opening bracket, so a size above 1 means an earlier result was
    // written and a comma is due.
    for (const std::string& r : c.results) results += (results.size() > 1 ? "," : "") + r;
    results += "]";
    SCOPED_TRACE(results);
    const std::string package = assemble(R"({"results":)" + results + "}");
    // An empty expectation marks the row with the largest index allowed. Index 10000 needs 10,001
    // elements, so the length is checked instead of the text.
    if (c.package.empty()) {
      EXPECT_EQ(json::parse(package).find("e")->as_array()->size(), 10001u);
    } else {
      EXPECT_EQ(package, c.package);
    }
  }
}

TEST(AssembleTool, ReadsTheExtractionResultOrTheResults) {
  // `results` inside `extractionResult` wins whenever it is present, even if it is not a list: the
  // third row yields `{}` instead of falling back to the outer `results`. The fallback applies
  // only when the inner one is absent. A lone result object, or an input that is not an object,
  // also yields `{}`.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"extractionResult":{"results":[{"found":true,"path":"a","value":1}]},
           "results":[{"found":true,"path":"b","value":2}]})",
       R"({"a":1})"},
      {R"({"extractionResult":{"summary":{}},"results":[{"found":true,"path":"b","value":2}]})",
       R"({"b":2})"},
      {R"({"extractionResult":{"results":{"0":{}}},"results":[{"found":true,"path":"b","value":2}]})",
       "{}"},
      {R"({"results":{"found":true,"path":"a","value":1}})", "{}"},
      {R"([1])", "{}"},
  };
  for (const auto& [input, package] : cases) EXPECT_EQ(assemble(input), package) << input;
}

}  // namespace
}  // namespace norva::recipe
