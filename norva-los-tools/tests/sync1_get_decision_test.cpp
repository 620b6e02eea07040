// sync1_get_decision called directly on a real notebook file against the fake Sync1, and its
// card: the two reads joined into the document, the answer's terms and the card's rate, the
// fallbacks between the two sources, and the golden card.
#include <gtest/gtest.h>

#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/sync1_get_decision.hpp"
#include "norva-los-tools/tests/sync1_fixture.hpp"

namespace norva::los_tools {
namespace {

using testing::FakeReply;

// The path carries the id 1042, so the scripted reply serves that application alone, whether the
// argument spells the id as a string or as a number.
constexpr std::string_view kLatest = "/api/applications/1042/decisions/latest";

class Sync1GetDecisionTest : public testing::Sync1ToolTest {
 protected:
  chat::ToolHandle tool = make_sync1_get_decision(chat::ToolVariant::Standard);
  chat::ToolOutput decide(std::string_view arguments = R"({"application_id":"1042"})") {
    return run(tool, arguments);
  }
  void latest(std::string body) { fake.answer("GET", kLatest, FakeReply{200, std::move(body)}); }
  // The argument is the complete JSON value of "application", braces included. The three closing
  // braces end "applications", "data" and the outer object.
  void graphql(std::string application) {
    fake.answer("POST", "/graphql",
                FakeReply{200, R"({"data":{"applications":{"application":)" + application + "}}}"});
  }
  // EXPECT is used because ASSERT returns from the function without a value and so cannot compile
  // in one that returns refs. The check for empty then keeps cards[0] from being read when there
  // is no card.
  chat::ArtifactRefs card_refs() {
    const std::vector<chat::ArtifactEntry> cards = artifacts_of("loan-decision");
    EXPECT_EQ(cards.size(), 1u);
    return cards.empty() ? chat::ArtifactRefs{} : context.read_artifact_refs(cards[0].id);
  }
};

TEST_F(Sync1GetDecisionTest, BothReadsMakeTheDocumentTheAnswerAndTheCard) {
  // The rates are all different (6.25, 6.4 and 9.9), so each expected text shows which source and
  // which field it was taken from.
  latest(R"({"decisionType":"Approved","applicant":{"taxIdentifier":"123456789"},)"
         R"("approval":{"interestRate":6.25,"apr":6.4,"monthlyPayment":412.5,"term":60}})");
  graphql(R"({"state":{"name":"Approved"},"decision":{"approval":{"apr":9.9}},)"
          R"("loan":{"amount":20000,"isFunded":false}})");
  const chat::ToolOutput out = decide();
  // The answer quotes interestRate with three decimals, 6.25 as 6.250%, and takes every term from
  // the latest decision, not from the GraphQL one.
  EXPECT_EQ(out.text,
            "Sync1 application 1042 latest decision: Approved \u2014 rate 6.250%, $412.50/mo, 60 "
            "mo term. See the decision card.");
  // The document sets both reads side by side without merging them: the GraphQL approval keeps its
  // 9.9 under "decision". The state object is reduced to its name, the tax identifier keeps its
  // last four digits, and the keys of the latest decision come out in alphabetical order.
  EXPECT_EQ(data(out),
            R"({"applicationId":1042,"decision":{"approval":{"apr":9.9}},"latestDecision":)"
            R"({"applicant":{"taxIdentifier":"***-**-6789"},"approval":{"apr":6.4,)"
            R"("interestRate":6.25,"monthlyPayment":412.5,"term":60},"decisionType":"Approved"},)"
            R"("loan":{"amount":20000,"isFunded":false},"state":"Approved"})");
  // Both reads carry the integer id; the query goes as written.
  const json::Value query = json::parse(last_body("/graphql"));
  // The id was given as the string "1042" and must travel as a JSON number.
  EXPECT_EQ(json::to_string(*query.find("variables")), R"({"id":1042})");
  // The length stands in for the query's text, so an edit that makes the query longer or shorter
  // has to change this number too.
  EXPECT_EQ(query.find("query")->as_string()->view().size(), 561u);
  // The order is part of the expectation: the latest decision is read first, then GraphQL, with
  // one request each.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET " + std::string(kLatest), "POST /graphql"}));
  // The card's rate prefers the APR.
  EXPECT_EQ(
      card_refs(),
      (chat::ArtifactRefs{
          {"loanNum", "1042"}, {"decisionType", "Approved"}, {"rate", "6.400%"}, {"turn", "1"}}));

  // A string APR does not fall back to the interest rate; 60.0 is no term; no type is
  // "decision". The second read replaces the card.
  latest(R"({"decisionType":"","approval":{"interestRate":6,"apr":"n/a","term":60.0}})");
  // The GraphQL reply scripted above still stands; only the latest decision changed. The answer
  // reads interestRate 6 as 6.000% and leaves out the payment, which is absent, and the term,
  // which is written 60.0.
  EXPECT_EQ(decide().text,
            "Sync1 application 1042 latest decision: decision \u2014 rate 6.000%. See the "
            "decision card.");
  // The card's refs keep the empty type as it is, where the answer's text puts the word
  // "decision". The rate is empty because an APR is present but is not a number.
  EXPECT_EQ(
      card_refs(),
      (chat::ArtifactRefs{{"loanNum", "1042"}, {"decisionType", ""}, {"rate", ""}, {"turn", "1"}}));
}

TEST_F(Sync1GetDecisionTest, OneSourceOrNone) {
  // No latest decision: the GraphQL decision answers.
  latest("null");
  // The declined decision has no approval, so the answer ends after the type, with no rate,
  // payment or term.
  graphql(R"({"state":null,"decision":{"decisionType":"Declined"},"loan":null})");
  chat::ToolOutput out = decide();
  EXPECT_EQ(out.text, "Sync1 application 1042 latest decision: Declined. See the decision card.");
  // Parts without a value are written as null and keep their keys, so a reader of the document
  // finds the same five keys in each case.
  EXPECT_EQ(data(out), R"({"applicationId":1042,"decision":{"decisionType":"Declined"},)"
                       R"("latestDecision":null,"loan":null,"state":null})");

  // GraphQL failing: the latest decision alone, the state a dash.
  latest(R"({"decisionType":"Approved"})");
  // A failed GraphQL read does not fail the tool. It costs the decision, the loan and the state,
  // which become null below.
  fake.answer("POST", "/graphql", FakeReply{500, ""});
  out = decide();
  EXPECT_EQ(out.text, "Sync1 application 1042 latest decision: Approved. See the decision card.");
  EXPECT_EQ(data(out), R"({"applicationId":1042,"decision":null,"latestDecision":)"
                       R"({"decisionType":"Approved"},"loan":null,"state":null})");
  EXPECT_NE(context.read_artifact_text(artifacts_of("loan-decision").at(0).id)
                ->find(">Sync1 \u00b7 \u2014 \u00b7 Approved</div>"),
            std::string::npos);

  // Neither: the text, no card of its own (the earlier card stays the only one).
  latest("null");
  // Both sources must lack a decision before the tool says that none was recorded; either one
  // alone was enough in the two cases above.
  graphql(R"({"decision":null})");
  EXPECT_EQ(decide(R"({"application_id":1042})").text,
            "No decision has been recorded for Sync1 application 1042.");
  // The count of 1 comes from the earlier calls in this test. A call that finds no decision
  // neither adds a card nor removes the old one.
  EXPECT_EQ(artifacts_of("loan-decision").size(), 1u);
  EXPECT_EQ(decide(R"({"application_id":"x"})").text,
            "Error: provide an application_id (from sync1_search_applications).");
}

TEST(Sync1DecisionCard, ConditionTexts) {
  // An empty string is a text and stays one, which differs from nullopt, no text at all. An object
  // gives its trimmed codeName; when that is blank, a whole codeId gives "Condition 12". The id
  // 12.5 and the bare number 7 give nothing.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"("")", ""},
      {R"("Proof of income")", "Proof of income"},
      {R"({"codeName":"  Title  ","codeId":3})", "Title"},
      {R"({"codeName":" ","codeId":12})", "Condition 12"},
      {R"({"codeId":12.5})", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& [condition, text] : cases) {
    EXPECT_EQ(decision_condition_text(json::parse(condition)), text) << condition;
  }
}

TEST(Sync1DecisionCard, GoldenPageAndFallbacks) {
  // The document mixes sources and awkward values on purpose: the latest APR is null while the
  // decision has 6.1, one condition is an empty object and another a bare 7, a reason is blank,
  // and names carry spaces, an ampersand and angle brackets.
  const json::Value document = json::parse(
      R"({"applicationId":1042,"state":"Approved & booked",)"
      R"("latestDecision":{"decisionType":"Approved","timestampUtc":"2026-03-01T10:00:00Z",)"
      R"("isExpired":true,"approval":{"apr":null,"amount":20000,"conditions":[)"
      R"({"codeName":" Title "},{"codeId":12},{}]},)"
      R"("decline":{"applicantReasons":[{"reasons":[{"codeName":"Income"},)"
      R"({"freeFormatName":" Debt <high> "}]}]}},)"
      R"("decision":{"accepted":false,"ltv":87.5,"createdByUser":{"firstName":"  Ann  "},)"
      R"("approval":{"apr":6.1,"interestRate":5.9,"buyRate":5.5,"monthlyPayment":412.5,)"
      R"("term":60,"paymentFrequency":"Monthly","isRateLocked":true,)"
      R"("rateExpirationDate":"2026-04-01T00:00:00Z","creditTier":{"name":"A+"},)"
      R"("approvalConditions":[7]},"decline":{"declineReasons":[{"reason":"  "}]}},)"
      R"("loan":{"amount":20000,"interestRate":5.9,"monthlyPayment":412.5,"isFunded":true,)"
      R"("fundedUtcTime":" 2026-03-05T09:00:00Z ","coreLoanId":" L-77 "}})");
  const std::string card = render_decision_card(1042, document);
  EXPECT_EQ(card, testing::golden("decision_card.html", card));
  // Nothing readable: the frame alone.
  const std::string empty = render_decision_card(5, json::parse(R"({"latestDecision":null})"));
  EXPECT_NE(empty.find("<title>Decision \u00b7 App #5</title>"), std::string::npos);
  // The closing tags follow the header line directly, which shows that no section was written
  // after it. The dash stands for the state, and no decision type follows it.
  EXPECT_NE(empty.find(">Sync1 \u00b7 \u2014</div></div></div></body>"), std::string::npos)
      << empty;
}

}  // namespace
}  // namespace norva::los_tools
