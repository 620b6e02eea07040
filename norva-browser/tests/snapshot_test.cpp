// The page snapshot of a failed step, from canned accessibility trees.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-browser/src/ax/snapshot.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser {
namespace {

// Turns canned accessibility node lists into page snapshots and compares them as JSON text, so key
// order and left-out fields count too. The input is a flat list whose nodes name their children by
// id; the snapshot is again flat, in reading order, with each node's depth as "d". The cases cover
// which nodes are kept, how typed text is hidden and where names and whole pages are cut. The
// helper expects its text to be a JSON array, and keeps the parsed value in a local while the
// array is read from it.
std::string snapshot(std::string_view nodes,
                     std::optional<std::string> url = "https://bank.example/") {
  const json::Value parsed = json::parse_text<json::Value>(nodes);
  return json::to_string(snapshot_ax_tree(url, *parsed.as_array()));
}

TEST(PageSnapshot, KeepsWhatReadsThePageAndMasksTypedText) {
  // Fifty characters over the limit for a name, so the clipped form must differ from the input.
  const std::string long_name(250, 'x');
  struct Case {
    std::string nodes;
    // Null for the last case, whose expected text needs the clipped name and is compared after the
    // loop.
    const char* expected;
  };
  // In the big case children are found through childIds: id 9 matches no node and is skipped, and
  // link 8 names a parent that does not list it, so it is left out. The checkbox sits below a
  // generic wrapper at depth 1 and takes that depth itself. Of its four properties just checked
  // and focused become states; focusable, though true, and required, with the string "true", do
  // not.
  const Case cases[] = {
      {"[]", R"({"nodes":[],"truncated":false,"url":"https://bank.example/"})"},
      // Every node has a known parent: no root.
      {R"([{"nodeId":"1","parentId":"2"},{"nodeId":"2","parentId":"1"}])",
       R"({"nodes":[],"truncated":false,"url":"https://bank.example/"})"},
      // A typed text box: its value masked, the text child that repeats it left out; a button
      // name collapsed; a blank StaticText left out; a generic wrapper's child at its depth.
      {R"([{"nodeId":"1","role":{"value":"RootWebArea"},"name":{"value":"Loan"},"childIds":["2","3","9","4"]},
           {"nodeId":"2","parentId":"1","role":{"value":"textbox"},"name":{"value":"Member"},
            "value":{"value":"Jane Roe"},"childIds":["5"]},
           {"nodeId":"5","parentId":"2","role":{"value":"StaticText"},"name":{"value":"Jane Roe"}},
           {"nodeId":"3","parentId":"1","role":{"value":"button"},"name":{"value":"  Save \t  draft  "}},
           {"nodeId":"4","parentId":"1","role":{"value":"generic"},"childIds":["6","7"]},
           {"nodeId":"6","parentId":"4","role":{"value":"StaticText"},"name":{"value":"   "}},
           {"nodeId":"7","parentId":"4","role":{"value":"checkbox"},"name":{"value":"Agree"},
            "properties":[{"name":"focusable","value":{"value":true}},{"name":"checked","value":{"value":true}},
                          {"name":"required","value":{"value":"true"}},{"name":"focused","value":{"value":true}}]},
           {"nodeId":"8","parentId":"1","role":{"value":"link"},"name":{"value":"orphan of no list"}},
           {"nodeId":"10","ignored":true,"parentId":"1","role":{"value":"link"}}])",
       R"({"nodes":[{"d":0,"name":"Loan","role":"RootWebArea"},{"d":1,"name":"Member","role":"textbox","value":"•••"},{"d":1,"name":"Save draft","role":"button"},{"d":1,"name":"Agree","role":"checkbox","states":["checked","focused"]}],"truncated":false,"url":"https://bank.example/"})"},
      // An editable property masks the value and hides text below; a number value as JSON.
      {R"([{"nodeId":"1","role":{"value":"group"},"properties":[{"name":"editable","value":{"value":"plaintext"}}],
            "value":{"value":"typed"},"childIds":["2"]},
           {"nodeId":"2","parentId":"1","role":{"value":"InlineTextBox"},"name":{"value":"typed"},"childIds":["3"]},
           {"nodeId":"3","parentId":"2","role":{"value":"progressbar"},"value":{"value":42}}])",
       R"({"nodes":[{"d":0,"role":"group","value":"•••"},{"d":1,"role":"progressbar","value":"42"}],"truncated":false,"url":"https://bank.example/"})"},
      // A long name clipped; a node under two parents visited twice; no role.
      {fmt::format(
           R"([{{"nodeId":"1","childIds":["2","2","x"]}},{{"nodeId":"2","parentId":"1","role":{{"value":"heading"}},"name":{{"value":"{}"}}}}])",
           long_name),
       nullptr},
  };
  for (const Case& c : cases) {
    if (c.expected != nullptr) {
      EXPECT_EQ(snapshot(c.nodes), c.expected) << c.nodes;
    }
  }
  // 200 characters are kept and the ellipsis comes on top, so a clipped name is 201 characters
  // long.
  const std::string clipped = std::string(200, 'x') + "…";
  // Node 1 lists child 2 twice, so the heading appears twice, and its child "x" exists nowhere and
  // adds nothing. A missing role is written as an empty string and a missing URL as null.
  EXPECT_EQ(
      snapshot(cases[4].nodes, std::nullopt),
      fmt::format(
          R"({{"nodes":[{{"d":0,"role":""}},{{"d":1,"name":"{0}","role":"heading"}},{{"d":1,"name":"{0}","role":"heading"}}],"truncated":false,"url":null}})",
          clipped));
}

// Checks both sides of the limit: 3000 buttons fit exactly, and one more is cut off and reported
// as truncated.
TEST(PageSnapshot, StopsAtThreeThousandNodes) {
  // Builds one generic root with the given number of buttons. The ids in childIds and in the nodes
  // must agree, b0 upwards, or the buttons would not be reached.
  auto page = [](int buttons) {
    std::string nodes = R"([{"nodeId":"r","role":{"value":"generic"},"childIds":[)";
    for (int i = 0; i < buttons; ++i) nodes += fmt::format("{}\"b{}\"", i ? "," : "", i);
    nodes += "]}";
    for (int i = 0; i < buttons; ++i) {
      // The comma always leads here, because the root already stands before the first button.
      nodes += fmt::format(R"(,{{"nodeId":"b{}","parentId":"r","role":{{"value":"button"}}}})", i);
    }
    return nodes + "]";
  };
  // With 3000 buttons the input has 3001 nodes and is still not truncated: the generic root is not
  // written out, so the limit counts snapshot nodes and not input nodes.
  for (const auto& [buttons, truncated] : {std::pair{3000, false}, std::pair{3001, true}}) {
    const json::Value parsed = json::parse_text<json::Value>(page(buttons));
    const json::Value shot = snapshot_ax_tree(std::nullopt, *parsed.as_array());
    EXPECT_EQ(shot.find("nodes")->as_array()->size(), 3000u);
    EXPECT_EQ(shot.find("truncated")->as_bool(), truncated);
  }
}

}  // namespace
}  // namespace norva::browser
