// The prefilled values of a recipe's input form from the model's `values` object.
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-recipe-tools/src/prefill.hpp"

namespace norva::recipe_tools {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Numbers keep the spelling of the input, so 250.00 does not become 250. Texts are trimmed,
// Unicode spaces included, and dropped when nothing is left; nulls, arrays and objects are dropped
// too. Keys are kept untrimmed and sort by byte: " pad ", then "Name", then "name".
TEST(RecipePrefill, ScalarsBecomeTextsInKeyOrder) {
  const std::pair<std::string_view, Pairs> cases[] = {
      {R"({"blank":" \t\u00a0\u3000","none":null})", {}},
      {R"({"z":true,"a":0,"m":"  Jo Smith \n"})", {{"a", "0"}, {"m", "Jo Smith"}, {"z", "true"}}},
      {R"({"amount":250.00,"big":1e3,"neg":-0,"off":false})",
       {{"amount", "250.00"}, {"big", "1e3"}, {"neg", "-0"}, {"off", "false"}}},
      {R"({"list":[1],"nested":{"a":1},"kept":"x"})", {{"kept", "x"}}},
      {R"({"Name":"A","name":"b"," pad ":"c"})", {{" pad ", "c"}, {"Name", "A"}, {"name", "b"}}},
      {R"(["not","an","object"])", {}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(recipe_form_prefills(json::parse(text)), want) << text;
  }
  // The single-value form trims in the same way, here a no-break space in front and an em space
  // behind.
  EXPECT_EQ(recipe_form_prefill("k", json::Value("\u00a0 v\u2003")),
            (std::pair<std::string, std::string>("k", "v")));
}

}  // namespace
}  // namespace norva::recipe_tools
