// The Sync1 tools in whole chat turns against the fake Sync1: a search that pins its one hit and
// leaves its card, a read outside the pinned set, the set widened with pin_applications, and the
// same search in a later turn reusing its card.
#include <gtest/gtest.h>

#include "norva-los-tools/tests/sync1_turn_fixture.hpp"

namespace norva::los_tools {
namespace {

using connectors::testing::FakeReply;

class Sync1Turns : public testing::Sync1TurnTest {};

TEST_F(Sync1Turns, ASearchPinsItsHitAndTheSetLimitsLaterReads) {
  fake.answer("POST", "/api/applications/search",
              FakeReply{200, R"({"results":[{"applicationId":1042,"applicantFirstName":"Ada",)"
                             R"("applicantLastName":"Lovelace","status":"Approved"}],)"
                             R"("totalResults":1})"});
  std::vector<std::string> results =
      turn("Find Ada Lovelace's application",
           {{"sync1_search_applications", R"({"last_name":"Lovelace"})"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0],
            R"([{"text":"Found 1 application. See the application search card.","type":"text"},)"
            R"({"text":"[{\"applicationId\":1042,\"applicantName\":\"Ada Lovelace\",)"
            R"(\"state\":\"Approved\"}]","type":"text"}])");
  std::vector<chat::ArtifactEntry> cards = artifacts_of("loan-search");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(chat.read_artifact_refs(cards[0].id),
            (chat::ArtifactRefs{{"count", "1"},
                                {"total", "1"},
                                {"pinProvider", "sync1"},
                                {"pinSearchLabel", "Lovelace"},
                                {"pinAppId", "1042"},
                                {"pinAppLabel", "Ada Lovelace \u00b7 Approved"},
                                {"turn", "0"}}));
  const std::vector<chat::ArtifactEntry> pins = artifacts_of("los-pin");
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_NE(chat.read_artifact_text(pins[0].id)->find(R"("source":{"kind":"search"})"),
            std::string::npos);

  // Another application is outside the set: the note, and Sync1 is not asked.
  fake.clear_requests();
  results = turn("Open application 77", {{"sync1_get_application", R"({"application_id":77})"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(first_text(results[0])
                .rfind("Not read: application #77 in Sync1 is not in this "
                       "chat's pinned applications (App #1042 \u00b7 Ada "
                       "Lovelace \u00b7 Sync1",
                       0),
            0u)
      << results[0];
  EXPECT_TRUE(fake.requests().empty());

  // pin_applications with `replace` widens the set, and the read goes through.
  fake.answer("GET", "/api/applications/77",
              FakeReply{200, R"({"id":77,"state":{"name":"New"},"applicants":[]})"});
  results = turn("Pin 1042 and 77",
                 {{"pin_applications", R"({"applications":[{"provider":"sync1","id":"1042"},)"
                                       R"({"provider":"sync1","id":"77"}],"replace":true})"},
                  {"sync1_get_application", R"({"application_id":77})"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(first_text(results[1]), "Sync1 application 77, state New. See the application card.");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"GET /api/applications/77"}));
}

TEST_F(Sync1Turns, TheSameSearchInALaterTurnKeepsItsCard) {
  fake.answer("POST", "/api/applications/search",
              FakeReply{200, R"({"results":[{"applicationId":1},{"applicationId":2}],)"
                             R"("totalResults":2})"});
  turn("Find the Smiths", {{"sync1_search_applications", R"({"last_name":"Smith"})"}});
  turn("Something else", {});
  turn("Find the Smiths again", {{"sync1_search_applications", R"({"last_name":"Smith"})"}});
  const std::vector<chat::ArtifactEntry> cards = artifacts_of("loan-search");
  ASSERT_EQ(cards.size(), 1u);
  const chat::ArtifactRefs refs = chat.read_artifact_refs(cards[0].id);
  // The first card was made in turn 0; the third turn is numbered 4 (a turn counts its user
  // and assistant messages).
  EXPECT_EQ(refs.back(), (chat::ArtifactRef{"turn", "4"}));
  EXPECT_EQ(
      std::count_if(refs.begin(), refs.end(), [](const auto& r) { return r.first == "turn"; }), 1);
  EXPECT_TRUE(artifacts_of("los-pin").empty());
}

}  // namespace
}  // namespace norva::los_tools
