// get_loan against a fake LoansPQ on 127.0.0.1 with a real notebook: the argument, pinned-set
// and credential checks in their order, the request, the answers that are no loan or a failure,
// the summary with the masked record, the card and the drill-down pin.
#include <fmt/format.h>

#include "norva-loan-tools/src/get_loan.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"
#include "norva-los-tools/src/pinned_set.hpp"

namespace norva::loan_tools {
namespace {

// Compared as the whole text, so each unusable identifier must give exactly this reply.
constexpr std::string_view kNoLoan =
    "Error: provide a loan_id (from search_loans) or a loan_number.";

// Loan 8008 (id "L-8008"): JANE DOE with her SSN, a 2021 Honda Civic, two open stipulations and
// one completed.
constexpr std::string_view kLoan8008 =
    R"(<OUTPUT version="2.1"><RESPONSE><LOAN_DATA loan_number="8008" loan_id="L-8008" )"
    R"(loan_type="VL" status_code="SUCCESS"><LOAN_STATUS loan_status="APP"/>)"
    R"(<VEHICLE year="2021" make="Honda" model="Civic"/><APPLICANTS><APPLICANT )"
    R"(first_name="JANE" last_name="DOE" ssn="123-45-6789"/></APPLICANTS><TASKS>)"
    R"(<TASK category="Stipulation" description="Pay stub" completed="false"/>)"
    R"(<TASK category="STIPULATION" description="Insurance"/>)"
    R"(<TASK category="stipulation" description="Title" completed="TRUE"/>)"
    R"(<TASK category="DOC"/></TASKS></LOAN_DATA></RESPONSE></OUTPUT>)";

// Starts each test with working credentials and a base address that ends in extra slashes. A test
// scripts a reply, calls the tool through get, and then looks at the reply text, the requests the
// fake saw and the notebook.
class GetLoanTest : public testing::ToolTest {
 protected:
  GetLoanTest() {
    connected->settings = {{"loanspq_api_user_id", "api"},
                           {"loanspq_api_password", "secret"},
                           {"loanspq_base_url", fake.url("///")}};
  }
  chat::ToolOutput get(std::string_view arguments) {
    return run(make_get_loan(chat::ToolVariant::Standard), arguments);
  }
  // Scripts a 200 reply only; a test of another status calls fake.reply itself.
  void answer(std::string_view xml) {
    fake.reply(std::string(testing::kGetLoansRequest), 200, std::string(xml));
  }

  connectors::testing::RoutedFake fake;
};

TEST_F(GetLoanTest, ArgumentsPinsAndCredentialsInTheirOrder) {
  // With no credentials set, the argument error must still come first, which shows that arguments
  // are checked before credentials.
  connected->settings.clear();
  for (const char* args : {R"({})", R"({"loan_id":"  "})", R"({"loan_id":5})"}) {
    EXPECT_EQ(get(args).text, kNoLoan) << args;
  }
  // A present loan_number, even null, goes on to the credentials.
  EXPECT_EQ(get(R"({"loan_number":null})").text.find("MeridianLink LoansPQ is not set up"), 0u);
  // The quote and the ampersand are there to show that credentials are escaped in the request's
  // XML.
  connected->settings = {{"loanspq_api_user_id", "a\"b"},
                         {"loanspq_api_password", "p&w"},
                         {"loanspq_base_url", fake.url("///")}};
  // Credentials are now set, so these refusals come from the values themselves: a number with a
  // letter in it and a fraction. Neither reaches the fake.
  EXPECT_EQ(get(R"({"loan_number":"12a"})").text, kNoLoan);
  EXPECT_EQ(get(R"({"loan_number":12.5})").text, kNoLoan);
  EXPECT_TRUE(fake.seen().empty());

  // Arguments and the one criterion they must produce. " +8008 " loses its spaces and plus sign,
  // "-7" keeps its minus, and a loan_id is trimmed, escaped and used in place of a loan_number
  // given with it.
  const std::pair<const char*, const char*> requests[] = {
      {R"({"loan_number":8008})", R"(loan_number="8008")"},
      {R"({"loan_number":" +8008 "})", R"(loan_number="8008")"},
      {R"({"loan_number":"-7"})", R"(loan_number="-7")"},
      {R"({"loan_id":" A&B ","loan_number":8008})", R"(loan_id="A&amp;B")"},
  };
  // No reply is scripted here and the results are ignored; only what was sent counts.
  for (const auto& [args, criterion] : requests) {
    get(args);
    // The whole body is compared, so an added, missing or reordered attribute fails the test.
    EXPECT_EQ(fake.seen().back().body,
              fmt::format(R"(<INPUT version="2.1"><LOGIN api_user_id="a&quot;b" )"
                          R"(api_password="p&amp;w"/><REQUEST><LOAN {} )"
                          R"(include_underwriting_info="Y"/></REQUEST></INPUT>)",
                          criterion))
        << args;
  }
  // The extra slashes of the base address must not change the request's path.
  EXPECT_EQ(fake.seen().back().request, testing::kGetLoansRequest);

  // A chat pinned to another loan: the note, and nothing is sent.
  const size_t sent = fake.seen().size();
  save_pins(R"({"version":1,"pinnedAt":"x","label":"App #1234 · Sync1","source":{"kind":"manual"},)"
            R"("applications":[{"provider":"sync1","id":"1234"}]})");
  // The last argument is empty because the call gave no loan_id; compare the L-9 call in the last
  // test.
  EXPECT_EQ(get(R"({"loan_number":8008})").text,
            los_tools::pinned_set_note(context, "meridianlink", "8008", std::nullopt));
  // A pin that cannot be parsed must stop the call. Were it taken as no pin, the chat would be
  // open to any loan.
  save_pins("[");
  EXPECT_EQ(get(R"({"loan_number":8008})")
                .text.find("Error: this chat's pinned applications "
                           "could not be read"),
            0u);
  EXPECT_EQ(fake.seen().size(), sent);
}

TEST_F(GetLoanTest, AnswersThatAreNoLoanOrAFailure) {
  // A redirect is reported as a failure, just like a server error.
  const std::pair<int, const char*> statuses[] = {{302, "302"}, {500, "500"}};
  for (const auto& [status, text] : statuses) {
    // The body holds a complete loan, so the test fails if the tool reads the body before it looks
    // at the status.
    fake.reply(std::string(testing::kGetLoansRequest), status, std::string(kLoan8008));
    EXPECT_EQ(get(R"({"loan_number":8008})").text,
              fmt::format("Loan retrieval failed: MeridianLink returned HTTP {}", text));
  }
  answer(R"(<OUTPUT><ERROR type="AUTH">Invalid login</ERROR></OUTPUT>)");
  EXPECT_EQ(get(R"({"loan_number":8008})").text, "Loan retrieval failed: AUTH: Invalid login");
  const std::string not_found = "No matching loan was found in MeridianLink for that identifier.";
  // The number matches the one asked for, yet the ERROR status alone makes it no loan.
  answer(R"(<OUTPUT><RESPONSE><LOAN_DATA status_code="ERROR" loan_number="8008"/></RESPONSE>)"
         R"(</OUTPUT>)");
  EXPECT_EQ(get(R"({"loan_number":8008})").text, not_found);
  answer("<OUTPUT/>");
  EXPECT_EQ(get(R"({"loan_number":8008})").text, not_found);
  // A pin left by a failed call would limit the chat's later calls to a loan it never got.
  EXPECT_TRUE(artifacts("loan-detail").empty());
  EXPECT_TRUE(artifacts("los-pin").empty());
}

TEST_F(GetLoanTest, TheLoanItsCardAndItsPin) {
  answer(kLoan8008);
  const chat::ToolOutput out = get(R"({"loan_number":"8008"})");
  // Of the four tasks, "Pay stub" (completed false) and "Insurance" (no completed attribute) are
  // open, "Title" is done and DOC is no stipulation, which gives 2. The category and the completed
  // value are matched in any letter case.
  EXPECT_EQ(out.text,
            "Loan #8008 \u2014 JANE DOE, 2021 Honda Civic. 2 open stipulations. See the loan "
            "detail card.");
  const std::string record = data(out);
  // Position 0 means the record must begin with this text; what follows the first task's category
  // is left open.
  EXPECT_EQ(record.find(R"({"loanNumber":"8008","loanId":"L-8008","loanType":"VL",)"
                        R"("status":"APP","vehicle":{"year":"2021","make":"Honda",)"
                        R"("model":"Civic"},"applicants":[{"name":"JANE DOE",)"
                        R"("ssn":"***-**-6789"}],"tasks":[{"category":"Stipulation",)"),
            0u)
      << record;
  // 45 is the middle group of the SSN, so a partly masked number would be caught as well.
  EXPECT_EQ(record.find("45"), std::string::npos);

  const std::vector<chat::ArtifactEntry> cards = artifacts("loan-detail");
  ASSERT_EQ(cards.size(), 1u);
  // The card's refs keep the raw status APP, while the pin below holds the state "Approved" for
  // the same loan.
  EXPECT_EQ(
      context.read_artifact_refs(cards[0].id),
      (chat::ArtifactRefs{
          {"provider", "meridianlink"}, {"loanNum", "8008"}, {"status", "APP"}, {"turn", "1"}}));
  const std::string card = text_of(cards[0]);
  EXPECT_NE(card.find("<title>Loan #8008</title>"), std::string::npos);
  // The angle brackets show that the masked number is the whole text of its element.
  EXPECT_NE(card.find(">***-**-6789<"), std::string::npos);

  // The pin holds the number and the loan's own id, so a call by that id alone goes through.
  const std::vector<chat::ArtifactEntry> pins = artifacts("los-pin");
  ASSERT_EQ(pins.size(), 1u);
  // The loan number is saved as the id and the loan's own id as the guid.
  EXPECT_NE(text_of(pins[0]).find(R"("source":{"kind":"drill-down"},"applications":[{)"
                                  R"("provider":"meridianlink","id":"8008","guid":"L-8008",)"
                                  R"("name":"JANE DOE","state":"Approved"}])"),
            std::string::npos)
      << text_of(pins[0]);
  // The id matches the pin's guid, not its id 8008, so a pin without the guid would refuse this
  // call.
  EXPECT_EQ(get(R"({"loan_id":"L-8008"})").text.find("Loan #8008 \u2014 JANE DOE"), 0u);
  // Another loan gets the note without a request.
  const size_t sent = fake.seen().size();
  EXPECT_EQ(get(R"({"loan_number":4021})").text,
            los_tools::pinned_set_note(context, "meridianlink", "4021", std::nullopt));
  EXPECT_EQ(fake.seen().size(), sent);
  // For a call by loan_id, the note takes that id both as the identifier and as the last argument.
  EXPECT_EQ(get(R"({"loan_id":"L-9"})").text,
            los_tools::pinned_set_note(context, "meridianlink", "L-9", "L-9"));
  EXPECT_EQ(fake.seen().size(), sent);
  // Neither the repeated call for the pinned loan nor the two refused ones added a pin.
  EXPECT_EQ(artifacts("los-pin").size(), 1u);

  // The same loan without applicants, vehicle or tasks; an open STIPULATION without completed.
  answer(R"(<OUTPUT><LOAN_DATA loan_number="8008"><TASKS><TASK category="STIPULATION"/>)"
         R"(</TASKS></LOAN_DATA></OUTPUT>)");
  // LOAN_DATA is found here directly under OUTPUT, without a RESPONSE around it. The word
  // "applicant" stands in for the missing name, and a count of 1 takes the singular.
  EXPECT_EQ(get(R"({"loan_number":8008})").text,
            "Loan #8008 \u2014 applicant. 1 open stipulation. See the loan detail card.");
  answer(R"(<OUTPUT><LOAN_DATA loan_number="8008"></LOAN_DATA></OUTPUT>)");
  // With no open stipulations the sentence about them is dropped, not written with a 0.
  EXPECT_EQ(get(R"({"loan_number":8008})").text,
            "Loan #8008 \u2014 applicant. See the loan detail card.");
  EXPECT_EQ(artifacts("loan-detail").size(), 1u);  // one card per loan, rewritten
}

}  // namespace
}  // namespace norva::loan_tools
