// Reading the page's accessibility tree and DOM nodes.
#include <gtest/gtest.h>

#include "norva-browser/src/ax/queries.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser {
namespace {

json::Value tree_of(std::string_view text) { return json::parse_text<json::Value>(text); }

// Lists the nodeId of each match in the order found, which lets a test check both the choice and
// the order. The pointers lead into the parsed tree, so that tree must outlive the list.
std::vector<std::string> ids_of(const std::vector<const json::Value*>& nodes) {
  std::vector<std::string> out;
  for (const json::Value* node : nodes) out.push_back(node->find("nodeId")->as_string()->str());
  return out;
}

// No-break, em and ideographic spaces count as white space like tabs and line feeds. Each inner
// run becomes one plain space and the ends are trimmed, so a blank name becomes empty. Letter case
// is left alone.
TEST(AxQueries, NormalizesNamesAtUnicodeWhiteSpace) {
  EXPECT_EQ(normalize_name("  Pay\n   now \u00a0 "), "Pay now");
  EXPECT_EQ(normalize_name("\u2003Total\u3000due"), "Total due");
  EXPECT_EQ(normalize_name(" \t\n"), "");
  EXPECT_EQ(normalize_name("Case Kept"), "Case Kept");
}

TEST(AxQueries, FindsNodesByRoleAndName) {
  // Nodes 4, 5, 6, 7 and 10 must not match any search below: one is ignored, one has no backend
  // id, one has it as a string, one has the role "Button" in another case and one has a negative
  // id. The others differ in name only.
  const json::Value nodes = tree_of(R"([
    {"nodeId":"1","backendDOMNodeId":10,"role":{"value":"button"},"name":{"value":"Pay"}},
    {"nodeId":"2","backendDOMNodeId":11,"role":{"value":"button"},"name":{"value":" Pay\n now "}},
    {"nodeId":"3","backendDOMNodeId":12,"role":{"value":"button"},"name":{"value":"pay"}},
    {"nodeId":"4","backendDOMNodeId":13,"role":{"value":"button"},"name":{"value":"Pay"},"ignored":true},
    {"nodeId":"5","role":{"value":"button"},"name":{"value":"Pay"}},
    {"nodeId":"6","backendDOMNodeId":"14","role":{"value":"button"},"name":{"value":"Pay"}},
    {"nodeId":"7","backendDOMNodeId":15,"role":{"value":"Button"},"name":{"value":"Pay"}},
    {"nodeId":"8","backendDOMNodeId":16,"role":{"value":"button"},"name":{"value":"  "}},
    {"nodeId":"9","backendDOMNodeId":17,"role":{"value":"button"}},
    {"nodeId":"10","backendDOMNodeId":-3,"role":{"value":"button"},"name":{"value":"Pay"}}
  ])");
  const json::Array& list = *nodes.as_array();
  EXPECT_EQ(ids_of(find_ax_nodes_exact(list, "button", "Pay")), std::vector<std::string>{"1"});
  EXPECT_EQ(ids_of(find_ax_nodes_by_prefix(list, "button", "Pay")),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ids_of(find_ax_nodes_exact(list, "button", "pay  now")), std::vector<std::string>{});
  // The wanted name is normalized as well as the node's: " Pay now" meets " Pay\n now ". The
  // search before it finds nothing because "pay" differs in case.
  EXPECT_EQ(ids_of(find_ax_nodes_exact(list, "button", " Pay now")), std::vector<std::string>{"2"});
  // An empty name matches exactly those nodes whose name is blank or missing, while as a prefix it
  // fits each usable button.
  EXPECT_EQ(ids_of(find_ax_nodes_exact(list, "button", "")), (std::vector<std::string>{"8", "9"}));
  EXPECT_EQ(ids_of(find_ax_nodes_by_prefix(list, "button", "")),
            (std::vector<std::string>{"1", "2", "3", "8", "9"}));
}

TEST(AxQueries, ReadsTheFieldsOfANode) {
  const json::Value node =
      tree_of(R"({"backendDOMNodeId":7,"role":{"value":"checkbox"},"name":{"value":"Agree"},)"
              R"("value":{"value":12}})");
  EXPECT_EQ(ax_backend_node_id(node), 7u);
  EXPECT_EQ(ax_role(node), "checkbox");
  EXPECT_EQ(ax_name(node), "Agree");
  EXPECT_EQ(ax_value_text(node), "12");
  EXPECT_EQ(ax_value_text(tree_of(R"({"value":{"value":false}})")), "false");
  EXPECT_EQ(ax_value_text(tree_of(R"({"value":{"value":"typed"}})")), "typed");
  // A null value counts as no value, unlike false, which reads as "false". An object is written as
  // compact JSON with its keys sorted.
  EXPECT_EQ(ax_value_text(tree_of(R"({"value":{"value":null}})")), std::nullopt);
  EXPECT_EQ(ax_value_text(tree_of(R"({"value":{"value":{"b":1,"a":[2]}}})")), R"({"a":[2],"b":1})");
  EXPECT_EQ(ax_role(tree_of(R"({"role":{"value":3}})")), std::nullopt);
  EXPECT_TRUE(is_ax_state_name("checked"));
  EXPECT_TRUE(is_ax_state_name("readonly"));
  EXPECT_FALSE(is_ax_state_name("Checked"));
  EXPECT_FALSE(is_ax_state_name("busy"));
}

TEST(AxQueries, SearchesDomSubtreesThroughFramesAndShadowRoots) {
  const json::Value root = tree_of(R"({"backendNodeId":1,"children":[
    {"backendNodeId":2,"children":[{"backendNodeId":3}]},
    {"backendNodeId":4,"contentDocument":{"backendNodeId":5,"children":[{"backendNodeId":6}]}},
    {"backendNodeId":7,"shadowRoots":[{"backendNodeId":8,"children":[{"backendNodeId":9}]}]},
    {"backendNodeId":"10","children":"none"}
  ]})");
  // The root counts as part of its own subtree. Nodes 5 and 6 are reached through a frame's
  // contentDocument, 8 and 9 through a shadow root.
  for (uint64_t id : {1, 3, 5, 6, 8, 9}) EXPECT_TRUE(dom_subtree_contains(root, id)) << id;
  // Id 10 is in the tree only as a string and does not match the number; the text in place of its
  // children is passed over. Id 11 is not there at all.
  for (uint64_t id : {10, 11}) EXPECT_FALSE(dom_subtree_contains(root, id)) << id;
}

}  // namespace
}  // namespace norva::browser
