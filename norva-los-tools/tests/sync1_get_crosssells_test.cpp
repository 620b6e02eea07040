// sync1_get_crosssells called directly on a real notebook file against the fake Sync1: the
// counts and plurals, the masked account numbers, a missing application, and the golden card.
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-los-tools/src/sync1_get_crosssells.hpp"
#include "norva-los-tools/tests/sync1_fixture.hpp"

namespace norva::los_tools {
namespace {

using testing::FakeReply;

// The pieces join into one array of three products holding 3, no and 0 opportunities. The second
// product has no opportunities key at all and still counts as a product, so the totals are 3 and
// 3. The values cover a blank name, markup in a creditor, 60 beside 60.0, an empty opportunity,
// and a number among the decline reasons.
constexpr std::string_view kProducts =
    R"([{"name":"  ","loanProductControlType":"Auto","opportunities":[)"
    R"({"creditReportTradelineCreditor":"<b>Bank</b>","accountNumber":"123456789012",)"
    R"("balance":15000,"creditReportTradelineMonthlyPayment":412.5,)"
    R"("creditReportTradelineEstimatedRate":6.489,"originalTermMonths":60},)"
    R"({"balance":15000,"originalTermMonths":60.0},{}]},)"
    R"({"name":"Visa","declineReasons":["Score too low",7,"DTI over 45%"]},)"
    R"({"opportunities":[]}])";

class Sync1CrosssellsTest : public testing::Sync1ToolTest {
 protected:
  chat::ToolHandle tool = make_sync1_get_crosssells(chat::ToolVariant::Standard);
  chat::ToolOutput crosssells(std::string_view arguments = R"({"application_id":"1042"})") {
    return run(tool, arguments);
  }
  // Scripting the same path again takes the place of the earlier reply, which lets one test walk
  // through several answers in turn.
  void reply(int status, std::string body) {
    fake.answer("GET", "/api/applications/1042/crosssells", FakeReply{status, std::move(body)});
  }
};

TEST_F(Sync1CrosssellsTest, CountsMasksAndCard) {
  reply(200, std::string(kProducts));
  chat::ToolOutput out = crosssells();
  EXPECT_EQ(out.text,
            "Sync1 found 3 cross-sell opportunities across 3 products for application 1042. See "
            "the cross-sell card.");
  // The whole account number must be absent from the data, while its last four digits stay
  // readable behind four bullets: 123456789012 becomes ••••9012.
  EXPECT_EQ(data(out).find("123456789012"), std::string::npos);
  EXPECT_NE(data(out).find("\"accountNumber\":\"\u2022\u2022\u2022\u20229012\""),
            std::string::npos);
  std::vector<chat::ArtifactEntry> cards = artifacts_of("crosssells");
  // This has to be an ASSERT, because the lines below index cards[0] and would read past an empty
  // vector.
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(context.read_artifact_refs(cards[0].id),
            (chat::ArtifactRefs{{"loanNum", "1042"}, {"count", "3"}, {"turn", "1"}}));
  const std::string card = *context.read_artifact_text(cards[0].id);
  EXPECT_EQ(card, testing::golden("crosssell_card.html", card));

  // One of each is singular; a reply that is no array counts nothing.
  reply(200, R"([{"name":"Auto","opportunities":[{}]}])");
  // Both nouns change together here, "opportunity" and "product", since each count is 1.
  EXPECT_EQ(crosssells().text,
            "Sync1 found 1 cross-sell opportunity across 1 product for application 1042. See "
            "the cross-sell card.");
  reply(200, R"({"items":[]})");
  out = crosssells();
  EXPECT_EQ(out.text,
            "Sync1 found 0 cross-sell opportunities across 0 products for application 1042. See "
            "the cross-sell card.");
  // The reply is an object, so its "items" are not searched for products: results is written as an
  // empty array, and the application id comes out as a number although it was given as a string.
  EXPECT_EQ(data(out), R"({"applicationId":1042,"results":[]})");
  cards = artifacts_of("crosssells");
  // The third successful call for application 1042 still leaves one card, so cards[0] below holds
  // the newest page and not the golden one.
  ASSERT_EQ(cards.size(), 1u);
  const std::string empty = *context.read_artifact_text(cards[0].id);
  EXPECT_NE(empty.find(">Sync1 \u00b7 0 products</div>"), std::string::npos);
  EXPECT_NE(empty.find("No cross-sell results for this application."), std::string::npos);

  // A missing application; another failure keeps its text.
  reply(404, "");
  // A 404 is answered with its own sentence, whereas the 500 below passes on the path, the status
  // and the title taken from the reply's body.
  EXPECT_EQ(crosssells().text, "No application 1042 was found in Sync1.");
  reply(500, R"({"title":"down"})");
  EXPECT_EQ(crosssells().text,
            "Sync1 get_crosssells failed: Sync1 /api/applications/1042/crosssells failed: HTTP "
            "500 \u2014 down");
}

}  // namespace
}  // namespace norva::los_tools
