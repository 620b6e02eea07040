#include "norva-dalvo/src/tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "norva-dalvo/src/member.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::dalvo {
namespace {

namespace sl = starlark;

// A test table for norva.time, installed before any test runs and counted, to show that it is
// built once.
std::atomic<int> g_time_tables{0};

MemberTable probe_table() {
  ++g_time_tables;
  return {make_member("norva.time.probe", "Answers nothing.\nFor tests.", {},
                      [](sl::Thread&, const sl::Arguments&) { return sl::Value::none(); })};
}

[[maybe_unused]] const bool g_installed = [] {
  set_member_table_source(NorvaModule::Time, &probe_table);
  return true;
}();

ConnectorsPrelude fake_prelude() {
  return connectors_prelude(
      {{"meridianlink", {"search_loans", "get_loan"}}, {"x-y", {"ping"}}}, [](sl::Module& m) {
        auto spec = std::make_shared<sl::NativeSpec>();
        spec->name = "connect";
        spec->params = {required_param("input")};
        spec->fn = [](sl::Thread&, const sl::Arguments&) { return sl::Value::none(); };
        m.set("connect", sl::new_native(m.heap(), spec));
      });
}

// The JSON text of `expression` evaluated after `header` with the tree of that header.
std::string with_tree(std::string_view header, std::string_view expression) {
  static const ConnectorsPrelude prelude = fake_prelude();
  sl::Module m(std::string(recipe_check::script_module_names(header)));
  register_norva_root(m, recipe_check::check_dalvo_header(header), prelude);
  try {
    return m.to_json(
        m.exec(std::string(header) + "\n" + std::string(expression), sl::Dialect::recipe()));
  } catch (const sl::Error& e) {
    return "fails: " + e.alternate();
  }
}

TEST(NorvaTree, BranchesFollowTheHeader) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // a legacy script sees everything, whatever it declares
      {"CONTEXT = [\"Bad Role\"]\nCONNECTORS = {\"sync1\": {}}",
       R"(["browser","meridianlink","web","x_y"])"},
      {"DALVO = 1", "[]"},
      {"DALVO = 1\nCONNECTORS = {\"web\": {}}", R"(["web"])"},
      {"DALVO = 1\nCONNECTORS = {\"browser\": {\"domains\": [\"a.example.com\"]}, "
       "\"meridianlink\": {}}",
       R"(["browser","meridianlink"])"},
      // a provider id with "-" is reached under "_"; CONNECTORS names it by its id
      {"DALVO = 1\nCONNECTORS = {\"x-y\": {}}", R"(["x_y"])"},
      {"DALVO = 1\nCONNECTORS = {\"x_y\": {}}", "[]"},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(with_tree(header, "dir(norva.connectors)"), expected) << header;
  }
  EXPECT_EQ(
      with_tree("", "dir(norva)"),
      R"(["catalog","connectors","context","math","notebook","run","seeing","thinking","time","write"])");
  EXPECT_EQ(
      with_tree("DALVO = 1", "dir(norva)"),
      R"(["catalog","connectors","math","notebook","run","seeing","thinking","time","write"])");
  EXPECT_EQ(with_tree("DALVO = 1\nCONTEXT = []", "\"context\" in dir(norva)"), "true");
  EXPECT_EQ(with_tree("", "dir(norva.notebook)"),
            R"(["artifacts","documents","sheets","uploads"])");
  EXPECT_EQ(with_tree("", "dir(norva.catalog) + dir(norva.math)"),
            R"(["taxonomy","templates","money"])");
  EXPECT_EQ(with_tree("", "dir(norva.connectors.meridianlink)"), R"(["get_loan","search_loans"])");
  // a branch left out is a missing attribute
  EXPECT_THAT(with_tree("DALVO = 1", "norva.context"), ::testing::HasSubstr("has no .context"));
}

TEST(NorvaTree, MemberTablesAreBuiltOnceAndCopiedIntoEveryTree) {
  EXPECT_EQ(with_tree("", "dir(norva.time)"), R"(["probe"])");
  EXPECT_EQ(with_tree("DALVO = 1", "dir(norva.time)"), R"(["probe"])");
  EXPECT_EQ(g_time_tables.load(), 1);
  EXPECT_EQ(member_table(NorvaModule::Time).front()->doc, " Answers nothing.\n For tests.");
}

}  // namespace
}  // namespace norva::dalvo
