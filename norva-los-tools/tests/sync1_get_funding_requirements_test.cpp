// sync1_get_funding_requirements called directly on a real notebook file against the fake
// Sync1: the counts, Sync1's own verdict, the data document and the golden card.
#include <gtest/gtest.h>

#include "norva-los-tools/src/sync1_get_funding_requirements.hpp"
#include "norva-los-tools/tests/sync1_fixture.hpp"

namespace norva::los_tools {
namespace {

using testing::FakeReply;

class Sync1FundingTest : public testing::Sync1ToolTest {
 protected:
  chat::ToolHandle tool = make_sync1_get_funding_requirements(chat::ToolVariant::Standard);
  chat::ToolOutput requirements(std::string_view arguments = R"({"application_id":"1042"})") {
    return run(tool, arguments);
  }
  // The reply is tied to the method and path, not to an id, so it answers for whichever
  // application a test asks about. The body is the whole value of "application".
  void application(std::string body) {
    fake.answer("POST", "/graphql",
                FakeReply{200, R"({"data":{"applications":{"application":)" + body + "}}}"});
  }
};

TEST_F(Sync1FundingTest, CountsVerdictDataAndCard) {
  // Four requirements are sent and three count, since the deleted one is dropped. Receipt goes by
  // the timestamp: "Title" has one, the second has only spaces, and the insurance entry has a
  // document but no timestamp. That makes 1 received and 2 outstanding.
  application(R"({"fundingRequirementsComplete":"yes","fundingRequirements":[)"
              R"({"name":"Title","receivedTimestampUtc":"2024-05-01T10:00:00Z","required":true,)"
              R"("requirementVerificationStatus":" Verified ","socialSecurityNumber":"123456789"},)"
              R"({"name":"Gone","deleted":true},)"
              R"({"documents":[{},{}],"includeOnDecision":true,"receivedTimestampUtc":"   "},)"
              R"({"name":"<b>Insurance</b>","documents":[{}]}]})");
  chat::ToolOutput out = requirements();
  EXPECT_EQ(out.text,
            "Sync1 application 1042: 3 funding requirements \u2014 2 outstanding, 1 received. "
            "See the requirements card.");
  const std::string json = data(out);
  // Sync1's verdict is taken only as a true or false value. The string "yes" is neither, so the
  // document has null and the answer above says nothing about completeness.
  EXPECT_EQ(json.find(R"({"applicationId":1042,"fundingRequirementsComplete":null,)"
                      R"("outstanding":2,"requirements":[{"name":"Title",)"),
            0u)
      << json;
  EXPECT_EQ(json.find("Gone"), std::string::npos);
  // The number sat inside a requirement that is kept, so its absence shows that the field itself
  // does not reach the data.
  EXPECT_EQ(json.find("123456789"), std::string::npos);
  std::vector<chat::ArtifactEntry> cards = artifacts_of("funding-requirements");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(context.read_artifact_refs(cards[0].id),
            (chat::ArtifactRefs{
                {"loanNum", "1042"}, {"outstanding", "2"}, {"count", "3"}, {"turn", "1"}}));
  const std::string card = *context.read_artifact_text(cards[0].id);
  EXPECT_EQ(card, testing::golden("funding_card.html", card));

  // One received requirement and Sync1's verdict; the card replaced.
  application(R"({"fundingRequirementsComplete":true,"fundingRequirements":[)"
              R"({"receivedTimestampUtc":"2024-05-01"}]})");
  EXPECT_EQ(requirements().text,
            "Sync1 application 1042: 1 funding requirement \u2014 0 outstanding, 1 received. Sync1 "
            "marks funding requirements complete. See the requirements card.");
  // The second call rewrote the card, so index 0 now shows the new verdict.
  cards = artifacts_of("funding-requirements");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(context.read_artifact_text(cards[0].id)->find(">Sync1 \u00b7 Complete</div>"),
            std::string::npos);

  // None: the text whatever the verdict; the empty block.
  for (const char* body : {R"({"fundingRequirementsComplete":true,"fundingRequirements":[]})",
                           R"({"fundingRequirements":{"a":1}})"}) {
    application(body);
    out = requirements();
    EXPECT_EQ(out.text,
              "Sync1 application 1042 has no funding requirements on it. See the requirements "
              "card.")
        << body;
    EXPECT_NE(data(out).find(R"("outstanding":0,"requirements":[]})"), std::string::npos);
  }
  // This reads the card left by the last pass of the loop.
  EXPECT_NE(context.read_artifact_text(artifacts_of("funding-requirements")[0].id)
                ->find(">Sync1 \u00b7 No requirements</div>"),
            std::string::npos);
  // Here "application" is missing altogether, which is answered as not found, with the id from the
  // argument.
  fake.answer("POST", "/graphql", FakeReply{200, R"({"data":{"applications":{}}})"});
  EXPECT_EQ(requirements(R"({"application_id":77})").text, "No application 77 was found in Sync1.");
}

}  // namespace
}  // namespace norva::los_tools
