// sync1_get_credit called directly on a real notebook file against the fake Sync1, and its card:
// the report's answer and data (masked, cut to 50 tradelines), the applicants' own screening,
// the texts without a report, and the golden card.
#include <gtest/gtest.h>

#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/sync1_get_credit.hpp"
#include "norva-los-tools/tests/sync1_fixture.hpp"

namespace norva::los_tools {
namespace {

using testing::FakeReply;

// Checks sync1_get_credit at two levels. The fixture tests script one GraphQL reply, call the tool
// and compare its answer, its masked and shortened data and the saved card. The plain tests call
// the card's own functions with parsed values, which reaches odd scores, flags and amounts without
// a server. The helper below repeats one tradeline with commas between the copies, to build lists
// longer than the tool or the card shows in full.
std::string tradelines(size_t count, std::string_view line) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::string(line);
  return out;
}

class Sync1GetCreditTest : public testing::Sync1ToolTest {
 protected:
  chat::ToolHandle tool = make_sync1_get_credit(chat::ToolVariant::Standard);
  chat::ToolOutput credit(std::string_view arguments = R"({"application_id":"1042"})") {
    return run(tool, arguments);
  }
  // The body is pasted in as the value of application, so it must be one complete JSON value; the
  // closing braces end applications, data and the reply. A later call changes the reply for the
  // next read.
  void application(std::string body) {
    fake.answer("POST", "/graphql",
                FakeReply{200, R"({"data":{"applications":{"application":)" + body + "}}}"});
  }
  json::Value document(const chat::ToolOutput& out) { return json::parse(data(out)); }
};

TEST_F(Sync1GetCreditTest, AReportItsAnswerDataAndCard) {
  application(
      R"({"averageCreditScore":701.6,"applicants":[{"firstName":"Ada","activeCreditReport":null}],)"
      R"("activeCreditReport":{"creditReportSource":"Equifax","tradelines":[)"
      R"({"subscriberName":"Bank","accountNumber":"1234567890","isOpen":true,)"
      R"("extra":{"accountNumber":"5555444433"}},{"isOpen":false},{}]}})");
  chat::ToolOutput out = credit();
  // The score 701.6 is rounded to 702 for the answer, while the data keeps 701.6. Only a tradeline
  // whose isOpen is true counts as open, so the false one and the empty one do not.
  EXPECT_EQ(out.text,
            "Sync1 application 1042 credit report: average score 702, 3 tradelines (1 open). "
            "Account numbers are masked. See the credit card.");
  const std::string text = data(out);
  EXPECT_EQ(text.find("1234567890"), std::string::npos);
  // This number sits one object deeper than the tradeline's own, so the mask has to descend into
  // nested objects.
  EXPECT_EQ(text.find("5555444433"), std::string::npos);
  const json::Value doc = document(out);
  // An applicant whose report is null adds no screening entry.
  EXPECT_EQ(json::to_string(*doc.find("applicantScreening")), "[]");
  EXPECT_EQ(json::to_string(*doc.find("averageCreditScore")), "701.6");
  EXPECT_EQ(json::to_string(*doc.find("tradelinesTruncated")), "0");
  // The size is in bytes, so any change to the note's length shows up here.
  EXPECT_EQ(doc.find("screeningNote")->as_string()->view().size(), 254u);
  // The argument was the string 1042, but the variable is sent as a number.
  EXPECT_EQ(json::to_string(*json::parse(last_body("/graphql")).find("variables")),
            R"({"id":1042})");
  std::vector<chat::ArtifactEntry> cards = artifacts_of("credit-summary");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(context.read_artifact_refs(cards[0].id),
            (chat::ArtifactRefs{{"loanNum", "1042"}, {"score", "702"}, {"turn", "1"}}));

  // 60 tradelines: 50 in the data; a string score; the card replaced.
  application(R"({"averageCreditScore":"n/a","activeCreditReport":{"tradelines":[)" +
              tradelines(60, R"({"isOpen":true})") + "]}}");
  out = credit();
  // The answer counts all 60 tradelines, although the data holds fewer. A score that is a string
  // counts as no score.
  EXPECT_EQ(out.text,
            "Sync1 application 1042 credit report: no average score, 60 tradelines (60 open). "
            "Account numbers are masked. See the credit card.");
  // The parsed document is a temporary that lives until the end of this full expression, so the
  // pointers into it must not be kept beyond it.
  EXPECT_EQ(document(out).find("activeCreditReport")->find("tradelines")->as_array()->size(), 50u);
  // 60 tradelines less the 50 kept leaves 10.
  EXPECT_EQ(json::to_string(*document(out).find("tradelinesTruncated")), "10");
  cards = artifacts_of("credit-summary");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(context.read_artifact_refs(cards[0].id)[1], (chat::ArtifactRef{"score", ""}));
  // The card counts from the full list, not the shortened one: 60 less 15 gives 45, where the 50
  // in the data would give 35.
  EXPECT_NE(context.read_artifact_text(cards[0].id)->find("+45 more tradeline(s) in the data."),
            std::string::npos);

  // No tradelines at all; one tradeline is singular.
  application(R"({"averageCreditScore":700,"activeCreditReport":{}})");
  // A report without a tradelines member is still a report and is counted as having none.
  EXPECT_NE(credit().text.find(": average score 700, 0 tradelines (0 open)."), std::string::npos);
  application(R"({"activeCreditReport":{"tradelines":[{}]}})");
  EXPECT_NE(credit().text.find("no average score, 1 tradeline (0 open)."), std::string::npos);
}

TEST_F(Sync1GetCreditTest, WithoutAnApplicationReport) {
  application(R"({"applicants":[{"firstName":"Ada"}],"activeCreditReport":null})");
  EXPECT_EQ(credit().text,
            "Sync1 application 1042 has no credit report attached (activeCreditReport is null). "
            "A tier can't be inferred from the file \u2014 the lender's pricing sheet or a credit "
            "pull would be needed.");
  // Ada's null report is skipped, so the count is 1. King's blank first name is trimmed away,
  // leaving only the last name.
  application(R"({"applicants":[{"firstName":"Ada","activeCreditReport":null},)"
              R"({"firstName":"   ","lastName":"King","activeCreditReport":{"ofac":false,)"
              R"("comments":[{"commentType":"OFAC","comment":"No match"}]}}]})");
  const chat::ToolOutput out = credit();
  EXPECT_EQ(out.text,
            "Sync1 application 1042 has no application-level credit report, but 1 applicant(s) "
            "carry their own report with OFAC/MLA screening fields.");
  // A missing mla is written as null, while ofac keeps its false, so not reported and reported as
  // false stay distinct. Members come out sorted by name. The note is taken from the output
  // itself, since its wording is not what this check is about.
  EXPECT_EQ(data(out),
            R"({"activeCreditReport":null,"applicantScreening":[{"comments":[{"comment":)"
            R"("No match","commentType":"OFAC"}],"mla":null,"name":"King","ofac":false}],)"
            R"("applicationId":1042,"screeningNote":")" +
                std::string(document(out).find("screeningNote")->as_string()->view()) + R"("})");
  // Applicant reports alone do not produce a card.
  EXPECT_TRUE(artifacts_of("credit-summary").empty());
  fake.answer("POST", "/graphql",
              FakeReply{200, R"({"data":{"applications":{"application":null}}})"});
  EXPECT_EQ(credit().text, "No application 1042 was found in Sync1.");
}

TEST(Sync1CreditCard, FlagsScoresAndTiles) {
  // Only a JSON boolean is accepted as a flag: the string true reads as not screened, just like a
  // missing member, which is passed as a null pointer.
  const json::Value t = json::parse("true");
  const json::Value s = json::parse("\"true\"");
  EXPECT_EQ(screening_flag_text(&t), "true");
  EXPECT_EQ(screening_flag_text(&s), "not screened");
  EXPECT_EQ(screening_flag_text(nullptr), "not screened");
  // Halves round away from zero, so 712.5 gives 713 and -2.5 gives -3. A number inside a string is
  // not a score.
  const std::pair<std::string_view, std::optional<int64_t>> scores[] = {
      {"712.5", 713},        {"-2.5", -3}, {"689.4", 689}, {"700", 700}, {"\"700\"", std::nullopt},
      {"null", std::nullopt}};
  for (const auto& [score, rounded] : scores) {
    EXPECT_EQ(rounded_score(json::parse(score)), rounded) << score;
  }
  // No tradelines: zeros and a zero balance (never a negative zero); an empty padded box.
  const std::string empty = render_credit_card(1, json::Value(nullptr), json::parse("{}"), {});
  // The expected tile is built by the same helper the card code offers, so this checks the label
  // and amount, not the markup.
  EXPECT_NE(empty.find(stat_tile("Total balance", "$0.00")), std::string::npos);
  EXPECT_NE(empty.find(R"(<div style="padding:6px 16px 14px;"></div>)"), std::string::npos);
  // Without a score the heading has the source name alone.
  EXPECT_NE(empty.find(">Sync1</div>"), std::string::npos);
}

TEST(Sync1CreditCard, GoldenPage) {
  // These three lines cover markup in a name, a zero limit, a negative balance, a balance given as
  // a string and a blank name. The account number is already masked because the card function is
  // called here without the tool around it. The trailing comma lets the repeated lines follow
  // directly.
  std::string lines =
      R"({"subscriberName":"<b>Bank</b>","accountTypeName":"Auto","accountNumber":"••••7890",)"
      R"("currentBalance":1200.5,"creditLimit":0,"monthlyPayment":250,)"
      R"("estimatedInterestRate":7.5,"isDerogatory":true,"isOpen":true},)"
      R"({"currentBalance":-50,"creditLimit":5000,"isDeliquent":true},)"
      R"({"subscriberName":"  ","currentBalance":"300","monthlyPayment":0,"isOpen":true},)";
  // Three lines and 13 more make 16, one over the 15 the card lists, so the golden page also holds
  // the line for the rest.
  lines += tradelines(13, R"({"subscriberName":"Store","currentBalance":0})");
  // The score models cover a score, a reason without a score, and neither. One count is written as
  // 2.0, and one comment is blank.
  const json::Value report = json::parse(
      R"({"creditReportSource":" Equifax ","timestamp":"2024-03-05T14:22:10Z",)"
      R"("scoreModels":[{"serviceName":"FICO 8","score":702},{"noScoreReason":"Thin file"},{}],)"
      R"("inquiriesCount":2,"publicRecordsCount":0,"bankruptciesCount":2.0,"alertsCount":1,)"
      R"("ofac":true,"comments":[{"commentType":"OFAC","comment":"No match"},{"comment":" "},)"
      R"({"comment":"Fraud alert on file"}],"tradelines":[)" +
      lines + "]}");
  // One applicant has an empty name and no comments; the other lacks both flags.
  const std::vector<json::Value> screening = {
      json::parse(R"({"name":"","mla":false,"ofac":null,"comments":[]})"),
      json::parse(R"({"name":"Ada King","comments":[{"commentType":"MLA","comment":"Covered"}]})"),
  };
  const std::string card = render_credit_card(1042, json::parse("\"689.5\""), report, screening);
  EXPECT_EQ(card, testing::golden("credit_card.html", card));
  // The golden page uses the score as a string. The same value as a number must add the rounded
  // average, 689.5 becoming 690.
  EXPECT_NE(render_credit_card(1042, json::parse("689.5"), report, screening)
                .find(">Sync1 \u00b7 average score 690</div>"),
            std::string::npos);
}

}  // namespace
}  // namespace norva::los_tools
