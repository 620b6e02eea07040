#include "norva-intake/src/notice.hpp"

#include <gtest/gtest.h>

#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"

namespace norva::intake {
namespace {

TEST(NoticeParser, ReadsLabelledLinesOfTheSubjectThenTheBody) {
  struct Case {
    std::string subject, body, verdict;
  };
  const Case cases[] = {
      {"Review needed", "App Num: 1234\r\nAPPLICATION TYPE:  vl \nQueue Name: Auto Review\n",
       R"({"kind":"request","appNum":"1234","appType":"vl","queue":"Auto Review",)"
       R"("applicationStatus":null,"originatingBranch":null,"fundingBranch":null,"source":null})"},
      // The first line with a value wins; a value of blanks is no value.
      {"app_num: 77", "appnum: 88\napp type:   \nApp-Type: HE\nsource: web\nSource: branch",
       R"({"kind":"request","appNum":"77","appType":"HE","queue":null,"applicationStatus":null,)"
       R"("originatingBranch":null,"fundingBranch":null,"source":"web"})"},
      {"Queue: Subject Queue",
       "Queue: Body Queue\nappnum: 5\napptype: PL\n"
       "Application Status: APPROVED\nOriginating Branch: Main\nFunding Branch: East",
       R"({"kind":"request","appNum":"5","appType":"PL","queue":"Subject Queue",)"
       R"("applicationStatus":"APPROVED","originatingBranch":"Main","fundingBranch":"East",)"
       R"("source":null})"},
      {"App Num: 12", "",
       R"({"kind":"unreadable","reason":"the notice names no application type"})"},
      {"", "App Type: VL",
       R"({"kind":"unreadable","reason":"the notice names no application number"})"},
      {"App Num: 12a", "App Type: VL",
       R"({"kind":"unreadable","reason":"the application number `12a` is not a number"})"},
      {"", "", R"({"kind":"notARequest"})"},
      {"Hello", "no labels here\nQueue: Auto", R"({"kind":"notARequest"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parsed_message_json(parse_sync1_notice(c.subject, c.body)), c.verdict) << c.body;
}

TEST(ReviewRequestReader, ReadsTheObjectAndTheSevenElementArray) {
  const ReviewRequest two = json::parse_text<ReviewRequest>(R"({"appNum":"1","appType":"VL"})");
  EXPECT_EQ(two.app_num, "1");
  EXPECT_FALSE(two.queue);
  EXPECT_FALSE(two.source);
  const ReviewRequest seven =
      json::parse_text<ReviewRequest>(R"(["1","VL",null,null,null,null,null])");
  EXPECT_EQ(seven.app_type, "VL");
  struct Case {
    std::string text, error;
  };
  const Case failures[] = {
      {R"(["1","VL"])", "invalid length 2, expected struct ReviewRequest with 7 elements"},
      {R"(["1","VL",null,null,null,null,null,null])", "fewer elements in array"},
      {R"({"appNum":"1"})", "missing field `appType`"},
  };
  for (const Case& c : failures) {
    try {
      (void)json::read_from_value<ReviewRequest>(json::parse_text<json::Value>(c.text));
      ADD_FAILURE() << c.text << " read";
    } catch (const json::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace norva::intake
