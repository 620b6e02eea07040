// sync1_get_application called directly on a real notebook file against the fake Sync1: the
// answer, masks, automatic pin and card of an application, the state filled in from GraphQL
// (or not), the refusals before any request, and the one card per application.
#include <gtest/gtest.h>

#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_get_application.hpp"
#include "norva-los-tools/tests/sync1_fixture.hpp"

namespace norva::los_tools {
namespace {

using testing::FakeReply;

// Follows sync1_get_application from its arguments to what it leaves behind: the answer text, the
// masked JSON data, the pin and the saved card. Each test scripts replies on the fake server,
// calls the tool through the fixture and then reads the artifacts back from the chat context. The
// pin and card persist between calls within a test, so the order of the calls matters: later opens
// are checked against what earlier ones saved. The application below is shaped to hit the edge
// cases of names, masks and amounts.
constexpr std::string_view kApplication =
    R"({"id":1042,"state":{"id":3,"name":"Underwriting"},"applicants":[)"
    R"({"firstName":" Ada ","lastName":"Lovelace","memberNumber":" 0042 ",)"
    R"("taxIdentifier":"123456789","dateOfBirth":"1990-01-01",)"
    R"("accounts":[{"accountNumber":987654321}]},)"
    R"({"firstName":"  ","lastName":""},)"
    R"({"firstName":"Grace","taxIdentifier":" ","socialSecurityNumber":"987-65-4321","dob":"1985"}],)"
    R"("estAmtFinanced":25000,"termMonths":60,"negotiatedPrice":27500.5,"cashDown":2500,)"
    R"("transactionType":" Purchase ","loanProduct":{"name":"Auto <new>"},)"
    R"("collaterals":[{"year":"2022","make":"Honda","model":"  Civic ","mileage":41250,)"
    R"("identificationNumber":"1HGCM82633A004352","value":24000},)"
    R"({"year":2020,"make":"Ford","mileage":41250.5}],)"
    R"("decision":{"ltv":87.5,"accepted":true,"approval":{"apr":6.25,"monthlyPayment":483.2}},)"
    R"("fundingRequirementsComplete":false})";

// GoogleTest builds a new fixture object for each test, so pins, cards and scripted replies are
// set up afresh every time.
class Sync1GetApplicationTest : public testing::Sync1ToolTest {
 protected:
  chat::ToolHandle tool = make_sync1_get_application(chat::ToolVariant::Standard);
  chat::ToolOutput open_app(std::string_view arguments) { return run(tool, arguments); }
  // Scripts the reply for one application's path. Calling it again with the same id changes what
  // the next open receives, which the second read of 1042 depends on.
  void application(std::string_view id, std::string body) {
    fake.answer("GET", "/api/applications/" + std::string(id), FakeReply{200, std::move(body)});
  }
};

TEST_F(Sync1GetApplicationTest, AnswerMasksPinAndCard) {
  application("1042", std::string(kApplication));
  const chat::ToolOutput out = open_app(R"({"application_id":"1042"})");
  // Names are trimmed and joined: the applicant with only blank names is left out, and Grace
  // appears without a last name.
  EXPECT_EQ(out.text,
            "Sync1 application 1042 for Ada Lovelace and Grace, state Underwriting. See the "
            "application card.");
  const std::string json = data(out);
  EXPECT_NE(json.find(R"("taxIdentifier":"***-**-6789")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("socialSecurityNumber":"***-**-4321")"), std::string::npos);
  EXPECT_NE(json.find("\"accountNumber\":\"\u2022\u2022\u2022\u20224321\""), std::string::npos);
  // Looking for the raw digits anywhere in the data also catches a copy left under some other
  // member.
  EXPECT_EQ(json.find("123456789"), std::string::npos);
  EXPECT_EQ(json.find("987654321"), std::string::npos);
  // The state was in the reply: no GraphQL.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /api/applications/1042"}));

  // Nothing was pinned before, so this set was created by opening the application itself.
  const std::optional<PinSnapshot> pinned = parse_pin_snapshot(context);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(json::to_string(pinned->source), R"({"kind":"drill-down"})");
  // The pin carries the first applicant's name only, while the answer names both.
  EXPECT_EQ(pinned->applications.at(0).name, "Ada Lovelace");
  EXPECT_EQ(pinned->applications.at(0).state, "Underwriting");

  std::vector<chat::ArtifactEntry> cards = artifacts_of("loan-detail");
  ASSERT_EQ(cards.size(), 1u);
  // The refs are compared in order, and the later check of the status by index 2 relies on that
  // order.
  EXPECT_EQ(
      context.read_artifact_refs(cards[0].id),
      (chat::ArtifactRefs{
          {"provider", "sync1"}, {"loanNum", "1042"}, {"status", "Underwriting"}, {"turn", "1"}}));
  const std::string card = *context.read_artifact_text(cards[0].id);
  // With NORVA_UPDATE_GOLDEN set, golden writes this card before reading it back, so the
  // comparison then passes by construction.
  EXPECT_EQ(card, testing::golden("application_card.html", card));

  // A second read replaces the card; the set is left as it was.
  application("1042", R"({"state":{"name":"Approved"},"applicants":[]})");
  // The id is now a number instead of a string and still leads to the same card. With no
  // applicants the answer drops its naming part.
  EXPECT_EQ(open_app(R"({"application_id":1042})").text,
            "Sync1 application 1042, state Approved. See the application card.");
  cards = artifacts_of("loan-detail");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(context.read_artifact_refs(cards[0].id)[2], (chat::ArtifactRef{"status", "Approved"}));
  EXPECT_EQ(artifacts_of("los-pin").size(), 1u);
}

TEST_F(Sync1GetApplicationTest, TheStateFromGraphQl) {
  // The request body is compared as exact text, so spacing, member order and the numeric id all
  // count.
  const std::string query =
      R"({"query":"query($id: ID!) { applications { application(id: $id) { state { id name } } } }",)"
      R"("variables":{"id":7}})";
  application("7", R"({"id":7,"state":null})");
  fake.queue(
      "POST", "/graphql",
      FakeReply{200,
                R"({"data":{"applications":{"application":{"state":{"id":4,"name":"Booked"}}}}})"});
  chat::ToolOutput out = open_app(R"({"application_id":7})");
  EXPECT_EQ(out.text, "Sync1 application 7, state Booked. See the application card.");
  // The state that was fetched is merged into the application data, so the caller sees it as if
  // the first reply had held it.
  EXPECT_EQ(data(out), R"({"id":7,"state":{"id":4,"name":"Booked"}})");
  EXPECT_EQ(last_body("/graphql"), query);
  EXPECT_EQ(parse_pin_snapshot(context)->applications.at(0).state, "Booked");

  // A null state from GraphQL, and a failing GraphQL, leave the application as it was.
  for (const FakeReply& reply :
       {FakeReply{200, R"({"data":{"applications":{"application":{"state":null}}}})"},
        FakeReply{500, ""}}) {
    // The application is already pinned as Booked by now, yet the answer must not borrow that
    // older state: the data keeps its null.
    fake.queue("POST", "/graphql", reply);
    out = open_app(R"({"application_id":7})");
    EXPECT_EQ(out.text, "Sync1 application 7. See the application card.") << reply.body;
    EXPECT_EQ(data(out), R"({"id":7,"state":null})");
  }
  // Three opens of application 7 have happened, and still there is one card; the last of them had
  // no state, so the card shows a dash.
  const std::vector<chat::ArtifactEntry> cards = artifacts_of("loan-detail");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(context.read_artifact_text(cards[0].id)->find(">Sync1 \u00b7 \u2014</div>"),
            std::string::npos);
}

TEST_F(Sync1GetApplicationTest, RefusalsAndMissingApplications) {
  const std::string no_id = "Error: provide an application_id (from sync1_search_applications).";
  for (const char* arguments :
       {R"({})", R"({"application_id":"12a"})", R"({"application_id":1.5})"}) {
    EXPECT_EQ(open_app(arguments).text, no_id) << arguments;
  }
  // No reply is scripted for this id. An application that is not found must not be pinned either,
  // which the next check covers.
  EXPECT_EQ(open_app(R"({"application_id":404})").text, "No application 404 was found in Sync1.");
  EXPECT_TRUE(artifacts_of("los-pin").empty());

  pin(R"({"version":1,"pinnedAt":"x","label":"Just one","source":{"kind":"manual"},)"
      R"("applications":[{"provider":"sync1","id":"1"}]})");
  // Forgets the traffic of the lookup above, so the final check sees only what the two pinned-set
  // refusals send.
  fake.clear_requests();
  EXPECT_EQ(open_app(R"({"application_id":2})").text,
            *pinned_set_note(context, "sync1", "2", std::nullopt));
  // An empty array is not a readable snapshot. Application 1 was in the previous set, but with an
  // unreadable one the tool refuses it instead of treating the chat as unpinned.
  pin("[]");
  EXPECT_EQ(open_app(R"({"application_id":1})")
                .text.rfind("Error: this chat's pinned applications could not be read", 0),
            0u);
  // Both refusals are decided from the notebook alone, before the server is contacted.
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace norva::los_tools
