/*
 * Checks that capability names are matched exactly, with case, spaces and the connector suffix all
 * mattering, and that a set of them iterates in a fixed order whatever the order of insertion.
 */
#include "norva-recipe-check/src/capability.hpp"

#include <gtest/gtest.h>

namespace norva::recipe_check {
namespace {

TEST(RecipeCapability, NamesReadExactlyAndWriteBack) {
  struct Case {
    std::string_view name;
    bool known;
  };
  const Case cases[] = {
      {"browser", true},           {"connectors", true},       {"recursion", true},
      {"connectors.core_1", true}, {"connectors.los-x", true}, {"Browser", false},
      {"connectors.", false},      {"connectors.Core", false}, {"connectors.a.b", false},
      {"connectors.a b", false},   {"browser ", false},        {"", false},
  };
  for (const Case& c : cases) {
    const std::optional<RecipeCapability> capability = parse_recipe_capability(c.name);
    EXPECT_EQ(capability.has_value(), c.known) << c.name;
    // Accepted names must also survive the way back to text unchanged.
    if (capability) {
      EXPECT_EQ(capability_name(*capability), c.name);
    }
  }
}

TEST(RecipeCapability, SetsKeepTheVocabularyOrder) {
  CapabilitySet set;
  for (std::string_view name :
       {"recursion", "connectors.zeta", "connectors.alpha", "connectors", "browser", "browser"}) {
    // The dereference needs each name listed above to parse. Six inserts give five names, since
    // the second `browser` adds nothing.
    set.insert(*parse_recipe_capability(name));
  }
  std::vector<std::string> names;
  for (const RecipeCapability& c : set) names.push_back(capability_name(c));
  EXPECT_EQ(names, (std::vector<std::string>{"browser", "connectors", "connectors.alpha",
                                             "connectors.zeta", "recursion"}));
}

}  // namespace
}  // namespace norva::recipe_check
