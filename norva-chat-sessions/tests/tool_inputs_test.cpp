/*
 * Checks the line that tells which input keys were recorded for a tool. Each call gets the parsed
 * request record and a set of tools already listed, which carries over from one tool to the next.
 */
#include "norva-chat-sessions/src/tool_inputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat_sessions {
namespace {

// The section's lines for `tools` over the request record `record_json`.
std::vector<std::string> lines(const std::vector<std::string>& tools, const char* record_json) {
  const json::Value record = json::parse(record_json);
  std::set<std::string, std::less<>> listed;
  std::vector<std::string> out;
  for (const std::string& tool : tools) {
    // No line comes back for a tool already in `listed`, so a repeated name adds nothing.
    if (auto line = tool_inputs_line(tool, listed, record)) out.push_back(*line);
  }
  return out;
}

TEST(ToolInputsLine, ListsTheStringKeysOfEachToolOnce) {
  // The number 3 is skipped but the empty string stays, hence the trailing comma and space.
  EXPECT_EQ(lines({"t", "u", "t"}, R"({"keysByTool":{"t":["a",3,"b",""],"u":["x"]}})"),
            (std::vector<std::string>{"- t: a, b, ", "- u: x"}));
  EXPECT_EQ(lines({}, R"({"keysByTool":{"t":["a"]}})"), std::vector<std::string>{});
}

TEST(ToolInputsLine, NothingReadableIsNoInputsRecorded) {
  const char* records[] = {
      R"({"keysByTool":{"t":[1,null,{}]}})",
      R"({"keysByTool":{"t":[]}})",
      R"({"keysByTool":{"t":"a"}})",
      R"({"keysByTool":["t"]})",
      R"({"other":1})",
      R"(["keysByTool"])",
  };
  // Wrong shapes at any level give the fallback line, not an error.
  for (const char* record : records) {
    EXPECT_EQ(lines({"t"}, record), std::vector<std::string>{"- t: no inputs recorded"}) << record;
  }
}

}  // namespace
}  // namespace norva::chat_sessions
