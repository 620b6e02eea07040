// recall_memory over a recall callback given directly, as the turn runner gives it one: the
// title as a string goes through unchanged, anything else recalls the empty title.
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-tools/src/session_artifacts.hpp"

namespace norva::notebook_tools {
namespace {

TEST(RecallMemory, PassesTheTitleToItsCallback) {
  std::vector<std::string> asked;
  auto recall = std::make_shared<const chat::RecallCallback>([&asked](std::string_view title) {
    asked.emplace_back(title);
    return title == " Rates " ? std::string("**Rates** — 2026-01-02\n- 6.1% for autos")
                              : std::string("Nothing is remembered under that title.");
  });
  const chat::ToolHandle tool = make_recall_memory(recall);
  EXPECT_EQ(tool->definition().name, "recall_memory");
  EXPECT_EQ(json::to_string(tool->definition().input_schema.find("required") != nullptr
                                ? *tool->definition().input_schema.find("required")
                                : json::Value()),
            R"(["title"])");
  const chat::ChatContext context;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"title":" Rates "})", "**Rates** — 2026-01-02\n- 6.1% for autos"},
      {R"({})", "Nothing is remembered under that title."},
      {R"({"title":7})", "Nothing is remembered under that title."},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(tool->call(json::parse(input), context, {}).text, expected) << input;
  EXPECT_EQ(asked, (std::vector<std::string>{" Rates ", "", ""}));
}

}  // namespace
}  // namespace norva::notebook_tools
