/*
 * Checks which branches and members a script finds under `norva` for a given header, and that a
 * module's member table is built once. with_tree does the work for both tests: it registers the
 * tree in a new module, evaluates one expression after the header and answers JSON text or a
 * "fails: " text, so expectations are plain strings. Connectors come from one fake prelude shared
 * by every call. Member tables are shared between trees, and each test installs their sources
 * before it builds one.
 */
#include "norva-dalvo/src/tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/road/tables.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::dalvo {
namespace {

namespace sl = starlark;

// A table for norva.time installed after the real one was built, counted to show it is never
// built.
std::atomic<int> g_probe_tables{0};

// Counts on entry, so even a table that was built and then dropped would show. Its member would
// also appear as "probe" in dir(norva.time).
MemberTable probe_table() {
  ++g_probe_tables;
  return {make_member("norva.time.probe", "Answers nothing.", {},
                      [](sl::Thread&, const sl::Arguments&) { return sl::Value::none(); })};
}

// One provider id is a plain name and the other has a "-", to exercise the renaming to "_". The
// callback creates `connect` on the heap of the module it is given.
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
  // The tree has to be registered before the script runs, because the expression looks up `norva`.
  // The header serves twice: checked here to shape the tree, then run as script text below.
  register_norva_root(m, recipe_check::check_dalvo_header(header), prelude);
  try {
    return m.to_json(
        m.exec(std::string(header) + "\n" + std::string(expression), sl::Dialect::recipe()));
  } catch (const sl::Error& e) {
    // An evaluation error becomes text, so a test can match a part of its message.
    return "fails: " + e.alternate();
  }
}

TEST(NorvaTree, BranchesFollowTheHeader) {
  install_road_member_tables();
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
  // The legacy case declares only "sync1" and still gets both fake providers besides browser and
  // web.
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(with_tree(header, "dir(norva.connectors)"), expected) << header;
  }
  // A header without DALVO has the context branch; the next expectation shows that DALVO = 1 alone
  // does not.
  EXPECT_EQ(
      with_tree("", "dir(norva)"),
      R"(["catalog","connectors","context","math","notebook","run","seeing","thinking","time","write"])");
  EXPECT_EQ(
      with_tree("DALVO = 1", "dir(norva)"),
      R"(["catalog","connectors","math","notebook","run","seeing","thinking","time","write"])");
  // Declaring CONTEXT is what brings the branch back, even as an empty list.
  EXPECT_EQ(with_tree("DALVO = 1\nCONTEXT = []", "\"context\" in dir(norva)"), "true");
  EXPECT_EQ(with_tree("", "dir(norva.notebook)"),
            R"(["artifacts","documents","id","name","request","sheets","uploads"])");
  // Two lists joined, each sorted by itself, which is why "money" follows "templates".
  EXPECT_EQ(with_tree("", "dir(norva.catalog) + dir(norva.math)"),
            R"(["taxonomy","templates","money"])");
  // The provider was declared with search_loans first; dir answers in sorted order.
  EXPECT_EQ(with_tree("", "dir(norva.connectors.meridianlink)"), R"(["get_loan","search_loans"])");
  // a branch left out is a missing attribute
  EXPECT_THAT(with_tree("DALVO = 1", "norva.context"), ::testing::HasSubstr("has no .context"));
}

TEST(NorvaTree, MemberTablesAreBuiltOnceAndCopiedIntoEveryTree) {
  install_road_member_tables();
  // Taken before the source is replaced, so the table is certain to come from the real one.
  const MemberTable& table = member_table(NorvaModule::Time);
  EXPECT_EQ(with_tree("", "dir(norva.time)"), R"(["between","now","parse"])");
  EXPECT_EQ(with_tree("DALVO = 1", "dir(norva.time)"), R"(["between","now","parse"])");
  // A source installed once the table is built is never used.
  set_member_table_source(NorvaModule::Time, &probe_table);
  // Compares addresses: it must be the very same table, not an equal copy.
  EXPECT_EQ(&member_table(NorvaModule::Time), &table);
  EXPECT_EQ(with_tree("", "dir(norva.time)"), R"(["between","now","parse"])");
  EXPECT_EQ(g_probe_tables.load(), 0);
  // The table keeps its own order, with parse first, whereas dir sorts and shows it last.
  EXPECT_EQ(table.front()->name, "norva.time.parse");
  EXPECT_EQ(table.front()->doc,
            " A printed date as `\"YYYY-MM-DD\"`, or `None`. `partial=\"end\"` or `\"start\"` "
            "admits a\n day-less shape (`\"07/2026\"`) by naming the edge it means.");
}

}  // namespace
}  // namespace norva::dalvo
