// The small shared pieces of the lending tools: item texts, filters and fixed texts.
#include <gtest/gtest.h>

#include "norva-chat/src/tools/fragments.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat {
namespace {

using Strings = std::vector<std::string>;

// Feeds parsed JSON to small functions that reduce lending records to names, filtered lists or
// fixed texts, and compares the results. The items helper copies the elements out of the parsed
// array, so they outlive it; its text must be a JSON array, because the array pointer is
// dereferenced directly.
std::vector<json::Value> items(std::string_view text) {
  json::Value list = json::parse(text);
  return std::vector<json::Value>(list.as_array()->begin(), list.as_array()->end());
}

TEST(ToolFragments, ItemTexts) {
  const auto owners =
      items(R"([{"Name":" Ada "},{"Name":"   "},{"Name":42},{"Name":1.50},{"Name":null},{},)"
            R"({"Name":["x"]}])");
  // Strings are trimmed and numbers keep their spelling, 1.50 included; blank, null, missing and
  // list names are skipped.
  EXPECT_EQ(owner_names(owners), (Strings{"Ada", "42", "1.50"}));
  EXPECT_EQ(tax_summary_companies(items(R"([{"CompanyName":"Acme"},{"Name":"x"}])")),
            Strings{"Acme"});
  EXPECT_EQ(entry_descriptions(items(R"([{"Description":"Share"}])")), Strings{"Share"});
  EXPECT_EQ(product_names(items(R"([{"name":"Title"},{"Name":"x"}])")), Strings{"Title"});
  EXPECT_EQ(upload_file_names(items(R"([{"filename":"a.pdf "}])")), Strings{"a.pdf"});
  // Unlike the lists above, these names are neither trimmed nor dropped when empty; only the
  // non-string is left out.
  EXPECT_EQ(group_notebook_names(
                items(R"([{"notebookName":" Loans "},{"notebookName":""},{"notebookName":3}])")),
            (Strings{" Loans ", ""}));
}

TEST(ToolFragments, Filters) {
  // The first entry of an id wins, so n 1 stays and n 2 goes.
  EXPECT_EQ(
      distinct_orders(items(R"([{"id":"A","n":1},{"id":"B"},{"id":"A","n":2},{},{"id":" "}])")),
      items(R"([{"id":"A","n":1},{"id":"B"},{}])"));

  std::vector<ArtifactEntry> artifacts(5);
  const char* types[] = {"cel-source", "chat-session", "chat-message", "chat-messages", "memo"};
  for (size_t i = 0; i < 5; ++i) artifacts[i].artifact_type = types[i];
  const auto listed = listable_artifacts(artifacts);
  ASSERT_EQ(listed.size(), 2u);
  // Types are compared whole: "chat-message" is left out, "chat-messages" is not.
  EXPECT_EQ(listed[0].artifact_type, "chat-messages");
}

TEST(ToolFragments, FixedTexts) {
  EXPECT_EQ(coverage_elements({{"LIFE1", "SINGLE"}}),
            Strings{"      <COVERAGE>\n        <PLANKEY> LIFE1      </PLANKEY>\n        <TYPE>    "
                    "SINGLE      </TYPE>\n      </COVERAGE>"});
  const json::Value form = json::parse(R"([{"key":"rate","label":"New rate"},{"key":"term"}])");
  const json::Value submitted = json::parse(R"({"term":""})");
  // An empty string counts as submitted, so term is not asked for. Without a form entry, reason is
  // named by its key.
  EXPECT_EQ(still_needed({"rate", "term", "reason"}, *submitted.as_object(), *form.as_array()),
            (std::vector<std::pair<std::string, std::string>>{
                {"rate", "New rate is still needed."}, {"reason", "reason is still needed."}}));
}

}  // namespace
}  // namespace norva::chat
