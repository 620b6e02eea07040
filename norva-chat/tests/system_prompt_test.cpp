// The assistant's part of the system prompt: which framing each mode writes, blank framings left
// out, and the skills section with its separators.
#include <gtest/gtest.h>

#include "norva-chat/src/context/system_prompt.hpp"

namespace norva::chat {
namespace {

TEST(SystemPrompt, Sections) {
  const std::vector<SkillEntry> skills = {{"rates", "  Rate sheets.\n"}, {"vin", "VIN look-up"}};
  // The skills introduction as the prompt writes it, with the tool's name inside it.
  const std::string intro = build_system_prompt({"", "", "", {{"k", "d"}}}, false);
  ASSERT_TRUE(intro.ends_with("- `k`: d\n"));
  const std::string skills_intro = intro.substr(0, intro.size() - std::string("- `k`: d\n").size());
  EXPECT_NE(skills_intro.find("load_skill"), std::string::npos);

  struct Case {
    AssistantPrompt assistant;
    bool voice;
    std::string expected;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{" \n\t", "\n", " ", {}}, true, ""},
      {{"", "  Be brief. ", "", {}}, false, "# In typed chat\nBe brief."},
      {{"", "Typed.", "", {}}, true, ""},
      {{"General.", "Typed.", "Spoken.", {}},
       false,
       "# How this assistant works\nGeneral.\n\n# In typed chat\nTyped."},
      {{"General.", "Typed.", "Spoken.", {}},
       true,
       "# How this assistant works\nGeneral.\n\n# On a call\nSpoken."},
      {{"", "", "", skills},
       true,
       skills_intro + "- `rates`: Rate sheets.\n- `vin`: VIN look-up\n"},
      {{"General.", "", "Spoken.", skills},
       true,
       "# How this assistant works\nGeneral.\n\n# On a call\nSpoken.\n\n" + skills_intro +
           "- `rates`: Rate sheets.\n- `vin`: VIN look-up\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_system_prompt(c.assistant, c.voice), c.expected)
        << c.assistant.framing << "|" << c.assistant.typed_framing << "|" << c.voice;
  }
}

}  // namespace
}  // namespace norva::chat
