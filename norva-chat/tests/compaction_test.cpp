// The compaction of a turn's exchange: the cut of long tool output (by characters), the notes
// that stand in for documents and remembered details, dropped thinking and empty texts, and the
// exchanges that are not used (ill-formed after compaction, or too large).
#include <gtest/gtest.h>

#include "norva-chat/src/context/compaction.hpp"
#include "norva-chat/tests/record_checks.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"

namespace norva::chat {
namespace {

using testing::chars;

constexpr std::string_view kPdf =
    R"({"type":"base64","mediaType":"application/pdf","data":"JVBE"})";

// The compacted exchange of `messages` (a JSON array) as its messages' JSON, or "unused".
std::string compacted(const std::string& messages) {
  auto exchange =
      read_stored_transcript(R"({"input":"q","rows":["r1"],"messages":)" + messages + "}");
  if (!exchange) return "unused";
  EXPECT_EQ(exchange->input, "q");
  EXPECT_EQ(exchange->rows, std::vector<std::string>{"r1"});
  const std::string text = json::to_json(*exchange);
  const std::string lead = R"({"input":"q","rows":["r1"],"messages":)";
  return text.substr(lead.size(), text.size() - lead.size() - 1);
}

TEST(Compaction, ToolOutputIsCutByCharacters) {
  EXPECT_EQ(shrink_tool_output(chars(16000)), chars(16000));
  EXPECT_EQ(shrink_tool_output(chars(16000, "é")), chars(16000, "é"));
  const std::string cut = shrink_tool_output(chars(16001, "é"));
  EXPECT_EQ(cut, chars(15923, "é") + std::string(kToolOutputCutTrailer));
  EXPECT_EQ(json::char_count(cut), 16000u);
  EXPECT_EQ(shrink_tool_output(""), "");
}

TEST(Compaction, BlocksOfAMessage) {
  const std::string long_text = chars(16001);
  // The cut text as it stands in JSON (its line breaks escaped).
  const std::string cut =
      chars(15923) +
      R"(\n\n[cut here to keep the conversation small; call the tool again for the rest])";
  const std::string kNote =
      R"([document \"untitled\" was shown here and is not kept; read it again to see it])";
  const std::pair<std::string, std::string> cases[] = {
      // Thinking and empty texts go; a document without a title becomes its note.
      {R"([{"role":"assistant","content":[{"type":"thinking","thinking":"hm"},)"
       R"({"type":"text","text":""},{"type":"document","source":)" +
           std::string(kPdf) + R"(},{"type":"text","text":"done"}]}])",
       R"([{"role":"assistant","content":[{"type":"text","text":")" + kNote +
           R"("},{"type":"text","text":"done"}]}])"},
      // A remembered detail is replaced even when short; an unknown id is an ordinary result,
      // cut at the limit; parts are cut and their documents noted with their title.
      {R"([{"role":"assistant","content":[{"type":"tool_use","id":"m","name":"recall_memory","input":{}},)"
       R"({"type":"tool_use","id":"d","name":"read_document","input":{}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","toolUseId":"m","content":"short"},)"
       R"({"type":"tool_result","toolUseId":"d","content":[{"type":"text","text":")" +
           long_text + R"("},{"type":"document","source":)" + std::string(kPdf) +
           R"(,"title":"Pay stub"}]},)"
           R"({"type":"tool_result","toolUseId":"zz","content":")" +
           long_text + R"("}]},{"role":"assistant","content":"ok"}])",
       R"([{"role":"assistant","content":[{"type":"tool_use","id":"m","name":"recall_memory","input":{}},)"
       R"({"type":"tool_use","id":"d","name":"read_document","input":{}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","toolUseId":"m","content":")" +
           std::string(kRecalledMemoryNote) +
           R"("},{"type":"tool_result","toolUseId":"d","content":[{"type":"text","text":")" + cut +
           R"("},)"
           R"({"type":"text","text":"[document \"Pay stub\" was shown here and is not kept; read it again to see it]"}]},)"
           R"({"type":"tool_result","toolUseId":"zz","content":")" +
           cut +
           R"("}]},)"
           R"({"role":"assistant","content":"ok"}])"},
  };
  for (const auto& [messages, expected] : cases) EXPECT_EQ(compacted(messages), expected);
}

TEST(Compaction, ExchangesThatAreNotUsed) {
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "unused"},
      {R"([{"role":"assistant","content":""}])", "unused"},
      {R"([{"role":"user","content":"hi"},{"role":"assistant","content":"yo"}])", "unused"},
      {R"([{"role":"assistant","content":[{"type":"text","text":"let me look"},)"
       R"({"type":"tool_use","id":"t1","name":"lookup","input":{}}]}])",
       "unused"},
      // The call is answered two messages later, not in the next one.
      {R"([{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"lookup","input":{}}]},)"
       R"({"role":"user","content":"wait"},{"role":"assistant","content":"x"},)"
       R"({"role":"user","content":[{"type":"tool_result","toolUseId":"t1","content":"r"}]},)"
       R"({"role":"assistant","content":"done"}])",
       "unused"},
      // Only thinking: the message goes and two user messages meet.
      {R"([{"role":"assistant","content":"a"},{"role":"user","content":"b"},)"
       R"({"role":"assistant","content":[{"type":"thinking","thinking":"hm"}]},)"
       R"({"role":"user","content":"c"},{"role":"assistant","content":"d"}])",
       "unused"},
      {R"([{"role":"assistant","content":[{"type":"thinking","thinking":"hm"}]}])", "unused"},
      {R"([{"role":"user","content":[{"type":"thinking","thinking":"hm"}]},)"
       R"({"role":"assistant","content":"fine"}])",
       R"([{"role":"assistant","content":"fine"}])"},
  };
  for (const auto& [messages, expected] : cases)
    EXPECT_EQ(compacted(messages), expected) << messages;
  EXPECT_FALSE(read_stored_transcript("{").has_value());
  EXPECT_FALSE(read_stored_transcript(R"({"input":"q"})").has_value());
}

TEST(Compaction, SizeLimitCountsTheCompactedJson) {
  // Texts of assistant messages are not cut: the exchange's size is what it ends up being.
  auto exchange_of = [](size_t text_bytes) {
    return R"({"input":"","rows":[],"messages":[{"role":"assistant","content":")" +
           chars(text_bytes) + R"("}]})";
  };
  const size_t frame = exchange_of(0).size();
  EXPECT_TRUE(read_stored_transcript(exchange_of(kExchangeSizeLimit - frame)).has_value());
  EXPECT_FALSE(read_stored_transcript(exchange_of(kExchangeSizeLimit - frame + 1)).has_value());

  // A tool result far over the limit is cut first, so its exchange stays usable.
  const std::string big =
      R"({"input":"","rows":[],"messages":[)"
      R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":{}}]},)"
      R"({"role":"user","content":[{"type":"tool_result","toolUseId":"t","content":")" +
      chars(600000) + R"("}]},{"role":"assistant","content":"ok"}]})";
  EXPECT_GT(big.size(), kExchangeSizeLimit);
  EXPECT_TRUE(read_stored_transcript(big).has_value());
}

TEST(Compaction, ToolNamesAreKeptAcrossCalls) {
  // A result in a later exchange still knows the name of a call met in an earlier one.
  ToolNameMap names;
  std::vector<inference::InferenceContentBlock> first = {
      inference::ToolUseBlock{"m", "recall_memory", json::Value::object()}};
  shrink_stored_exchange(std::move(first), names);
  EXPECT_EQ(names.at("m"), "recall_memory");
  std::vector<inference::InferenceContentBlock> later = {
      inference::ToolResultBlock{"m", std::string("the detail")}};
  const auto shrunk = shrink_stored_exchange(std::move(later), names);
  const auto& result = std::get<inference::ToolResultBlock>(shrunk.at(0));
  EXPECT_EQ(std::get<std::string>(result.content), kRecalledMemoryNote);
}

}  // namespace
}  // namespace norva::chat
