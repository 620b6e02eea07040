// The summary of a skill as plugin records list it: three members, always, in their order.
#include <gtest/gtest.h>

#include <string>

#include "norva-json/src/record.hpp"
#include "norva-plugins/src/manifest.hpp"

namespace norva::plugins {
namespace {

TEST(SkillSummary, WritesEveryMemberInOrderAndReadsBack) {
  EXPECT_EQ(json::to_json(SkillSummary{"triage", "", {}}),
            R"({"name":"triage","description":"","featuredTools":[]})");
  const SkillSummary awkward{
      "say \"hi\"\\", "line one\nline two \xC3\xA9\t\x01", {"read_document", "b", "b"}};
  const std::string text = json::to_json(awkward);
  EXPECT_EQ(text, R"({"name":"say \"hi\"\\","description":"line one\nline two )"
                  "\xC3\xA9"
                  R"(\t\u0001","featuredTools":["read_document","b","b"]})");
  EXPECT_EQ(json::parse_text<SkillSummary>(text), awkward);
}

}  // namespace
}  // namespace norva::plugins
