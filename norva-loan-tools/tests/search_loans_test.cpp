// search_loans against a fake LoansPQ on 127.0.0.1 with a real notebook: the checks before any
// request, the limit, the card's rows and chips, the pinned set (filtering, the automatic pin
// and the unreadable set) and the failures.
#include <fmt/format.h>

#include "norva-loan-tools/src/search_loans.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"

namespace norva::loan_tools {
namespace {

// Compared in full, so a change to the tool's wording must be made here too. The limit is not
// among the listed criteria, which is why a call with only a limit gets this text.
constexpr std::string_view kNoCriterion =
    "Error: provide at least one search criterion \u2014 borrower_last_name, "
    "borrower_first_name, borrower_ssn, borrower_email, member_number, loan_number, loan_type, "
    "or loan_status.";

// Each test scripts the fake with answer(), runs the tool with search(), then looks at the output,
// the saved artifacts and the requests the fake received. The notebook and its pins belong to one
// test, so cards and pins left by an earlier search in the same test affect the later ones.
class SearchLoansTest : public testing::ToolTest {
 protected:
  // The base URL is built with "//" at its end, yet the requests must arrive under kSearchRequest,
  // which has a single slash before "Services".
  SearchLoansTest() {
    connected->settings = {{"loanspq_api_user_id", "api"},
                           {"loanspq_api_password", "secret"},
                           {"loanspq_base_url", fake.url("//")}};
  }
  chat::ToolOutput search(std::string_view arguments) {
    return run(make_search_loans(chat::ToolVariant::Standard), arguments);
  }
  // A scripted reply stays in force until the next one: the limit test answers once and searches
  // five times.
  void answer(std::string xml) {
    fake.reply(std::string(testing::kSearchRequest), 200, std::move(xml));
  }

  // As a member it is built before the constructor body runs, which needs its URL for the
  // settings.
  connectors::testing::RoutedFake fake;
};

TEST_F(SearchLoansTest, CredentialsAndCriteriaAreCheckedBeforeAnyRequest) {
  // The call below lacks both a password and a criterion; the set-up message must win, so
  // credentials are checked first.
  connected->settings.erase("loanspq_api_password");
  EXPECT_EQ(search("{}").text.find("MeridianLink LoansPQ is not set up"), 0u);
  connected->settings["loanspq_api_password"] = "secret";
  // None of these counts as a criterion: a limit alone, a name of spaces, a loan number with a
  // letter, and a member number given as a JSON number instead of text.
  for (const char* args : {R"({})", R"({"limit":5})", R"({"borrower_last_name":"  "})",
                           R"({"loan_number":"12a"})", R"({"member_number":123})"}) {
    EXPECT_EQ(search(args).text, kNoCriterion) << args;
  }
  EXPECT_TRUE(fake.requests().empty());

  // The same number as a JSON number or as a text sends the same request.
  search(R"({"loan_number":4021})");
  // No reply is scripted here and both outputs are ignored; only the recorded requests matter. The
  // spaces around 4021 must be gone from the second one.
  search(R"({"loan_number":" 4021 "})");
  const std::vector<connectors::testing::SeenRequest> seen = fake.seen();
  // Stops the test here, since the lines below index both requests.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].request, testing::kSearchRequest);
  EXPECT_EQ(seen[0].body, R"(<REQUEST><LOGIN api_user_id="api" api_password="secret"/>)"
                          R"(<SEARCH_QUERY loan_number="4021"/></REQUEST>)");
  EXPECT_EQ(seen[1].body, seen[0].body);
}

TEST_F(SearchLoansTest, TheLimitKeepsTheTotal) {
  std::string xml = "<OUTPUT><LOANS>";
  // 120 loans are well above the largest number of rows shown, so every case has to cut the list.
  for (int i = 1; i <= 120; ++i) xml += fmt::format(R"(<LOAN loan_num="{}" loan_id="g{}"/>)", i, i);
  answer(xml + "</LOANS></OUTPUT>");
  // The limit is held between 1 and 50: 0 and -5 become 1, 500 becomes 50. A limit given as text
  // is not read as a number, so "10" gives 50 rows and not 10.
  const std::pair<const char*, size_t> cases[] = {
      {R"({"loan_type":"auto","limit":0})", 1},    {R"({"loan_type":"auto","limit":-5})", 1},
      {R"({"loan_type":"auto","limit":500})", 50}, {R"({"loan_type":"auto","limit":"10"})", 50},
      {R"({"loan_type":"auto","limit":7})", 7},
  };
  for (const auto& [args, shown] : cases) {
    const chat::ToolOutput out = search(args);
    EXPECT_EQ(out.text, fmt::format("Found 120 loan applications (showing {}). See the loan "
                                    "search card.",
                                    shown))
        << args;
    // The rows handed to the model are cut as well, while the text still reports all 120.
    EXPECT_EQ(json::parse(data(out)).as_array()->size(), shown) << args;
  }
  // The same result again reuses its card (limits 0 and -5, 500 and "10"); the pairs count the
  // rows shown.
  const std::vector<chat::ArtifactEntry> cards = artifacts("loan-search");
  // Five searches leave three different cards, for 1, 50 and 7 rows. The one with limit 7 was
  // saved last, so index 2 relies on the listing being in the order of saving.
  ASSERT_EQ(cards.size(), 3u);
  const chat::ArtifactRefs refs = context.read_artifact_refs(cards[2].id);
  ASSERT_GE(refs.size(), 7u);
  EXPECT_EQ(refs[0], (std::pair<std::string, std::string>{"count", "7"}));
  EXPECT_EQ(refs[1], (std::pair<std::string, std::string>{"total", "120"}));
  EXPECT_NE(text_of(cards[2]).find(">120 applications \u00b7 showing 7</div>"), std::string::npos);
  // The request carries no limit, so the cut happens on the rows received. The type "auto" goes
  // out as the code VL.
  EXPECT_EQ(fake.seen().back().body, R"(<REQUEST><LOGIN api_user_id="api" api_password="secret"/>)"
                                     R"(<SEARCH_QUERY loan_type="VL"/></REQUEST>)");
}

TEST_F(SearchLoansTest, RowsChipsAndTheSingleMatchPin) {
  // The four loans cover a known status with every field set, a status in lower case that is not a
  // known code, a loan without a status, and one with neither number nor borrower.
  answer(R"(<OUTPUT><LOANS>)"
         R"(<LOAN loan_num="1" loan_status="WTHDRN" borrower_fname="Ann" borrower_lname="Lee" )"
         R"(loan_type="VL" loan_source="LENDER" borrower_dob="1990-01-01" borrower_ssn4="6789" )"
         R"(create_date="2024-03-05T10:22:00"/>)"
         R"(<LOAN loan_num="2" loan_status="approved" borrower_fname="B &amp; C" loan_type="RE"/>)"
         R"(<LOAN loan_num="3" borrower_fname="Dee"/>)"
         R"(<LOAN loan_id="g4" loan_status="APP"/>)"
         R"(</LOANS></OUTPUT>)");
  const chat::ToolOutput out = search(R"({"borrower_first_name":" Ann ","member_number":"77"})");
  EXPECT_EQ(out.text, "Found 4 loan applications. See the loan search card.");
  // The data keeps the raw codes, such as WTHDRN, and leaves out attributes a loan lacks. XML
  // entities are already decoded: "B &amp; C" becomes "B & C".
  EXPECT_EQ(data(out),
            R"([{"loanNum":"1","loanType":"VL","loanStatus":"WTHDRN","loanSource":"LENDER",)"
            R"("borrowerName":"Ann Lee","borrowerDob":"1990-01-01","borrowerSsn4":"6789",)"
            R"("createDate":"2024-03-05T10:22:00"},{"loanNum":"2","loanType":"RE",)"
            R"("loanStatus":"approved","borrowerName":"B & C"},{"loanNum":"3",)"
            R"("borrowerName":"Dee"},{"loanId":"g4","loanStatus":"APP"}])");
  const std::vector<chat::ArtifactEntry> cards = artifacts("loan-search");
  ASSERT_EQ(cards.size(), 1u);
  // The pairs are compared in order. Each row adds an id, a guid and a label, with an empty string
  // where a value is missing, so the groups of three stay aligned. The search label joins the
  // trimmed name and the member number.
  EXPECT_EQ(context.read_artifact_refs(cards[0].id),
            (chat::ArtifactRefs{{"count", "4"},
                                {"total", "4"},
                                {"pinProvider", "meridianlink"},
                                {"pinSearchLabel", "Ann 77"},
                                {"pinAppId", "1"},
                                {"pinAppGuid", ""},
                                {"pinAppLabel", "Ann Lee \u00b7 Withdrawn"},
                                {"pinAppId", "2"},
                                {"pinAppGuid", ""},
                                {"pinAppLabel", "B & C \u00b7 approved"},
                                {"pinAppId", "3"},
                                {"pinAppGuid", ""},
                                {"pinAppLabel", "Dee"},
                                {"pinAppId", ""},
                                {"pinAppGuid", "g4"},
                                {"pinAppLabel", " \u00b7 Approved"},
                                {"turn", "1"}}));
  const std::string card = text_of(cards[0]);
  // The colours shared by the Withdrawn chip and the chip of an unknown status.
  const std::string neutral = "background:#f4f4f5;color:#52525b;margin-left:6px;\">";
  // The card shows readable forms of the same row: VL as Vehicle, only the last four digits of the
  // SSN behind a mask, and the creation time cut to its date.
  EXPECT_NE(card.find(">Ann Lee<span style=\"display:inline-block;font-size:10px;font-weight:600;"
                      "padding:2px 7px;border-radius:999px;" +
                      neutral +
                      "Withdrawn</span></div><div style=\"font-size:12px;color:#52525b;"
                      "margin-top:2px;\">Vehicle  \u00b7  Loan #1  \u00b7  LENDER</div>"
                      "<div style=\"font-size:12px;color:#8e8e93;margin-top:2px;\">DOB "
                      "1990-01-01   \u00b7   SSN ***-**-6789   \u00b7   Created "
                      "2024-03-05</div></div>"),
            std::string::npos)
      << card;
  // The name is escaped again for HTML, although the data above holds a plain ampersand.
  EXPECT_NE(card.find(">B &amp; C<span"), std::string::npos);
  // Status codes match by exact case, so "approved" is shown as it came and in neutral colours.
  // This loan has no birth date, SSN or creation date, so the third line of the row is left out.
  EXPECT_NE(card.find(neutral + "approved</span></div><div style=\"font-size:12px;color:#52525b;"
                                "margin-top:2px;\">RE  \u00b7  Loan #2</div></div>"),
            std::string::npos);
  EXPECT_NE(card.find(">Dee</div>"), std::string::npos);
  // The card puts a placeholder where the pin label above leaves the name blank.
  EXPECT_NE(card.find(">(no borrower)<span"), std::string::npos);
  EXPECT_NE(card.find("background:#f0fdf4;color:#15803d;margin-left:6px;\">Approved</span>"),
            std::string::npos);
  EXPECT_TRUE(artifacts("los-pin").empty());  // four matches: no pin
  // The identical search again keeps its card.
  search(R"({"borrower_first_name":" Ann ","member_number":"77"})");
  EXPECT_EQ(artifacts("loan-search").size(), 1u);

  // One match of a chat without a set pins it: the number as id, the loan id as guid.
  answer(R"(<OUTPUT><LOAN loan_num="4021" loan_id="abc" loan_status="APP" )"
         R"(borrower_fname="Ann" borrower_lname="Lee"/></OUTPUT>)");
  EXPECT_EQ(search(R"({"borrower_last_name":"Lee"})").text,
            "Found 1 loan application. See the loan search card.");
  const std::vector<chat::ArtifactEntry> pins = artifacts("los-pin");
  ASSERT_EQ(pins.size(), 1u);
  const std::string pin = text_of(pins[0]);
  // The pin stores the readable state, "Approved", and not the code APP.
  EXPECT_NE(pin.find(R"("source":{"kind":"search"},"applications":[{"provider":"meridianlink",)"
                     R"("id":"4021","guid":"abc","name":"Ann Lee","state":"Approved"}])"),
            std::string::npos)
      << pin;
}

TEST_F(SearchLoansTest, APinnedSetFiltersAndAnUnreadableOneStopsTheSearch) {
  // The pinned ids equal the loan numbers in the answer below but belong to another provider, so
  // neither loan may pass: a match needs the provider as well as the id.
  save_pins(R"({"version":1,"pinnedAt":"x","label":"2 apps · Ann","source":{"kind":"manual"},)"
            R"("applications":[{"provider":"sync1","id":"1"},{"provider":"sync1","id":"2"}]})");
  answer(R"(<OUTPUT><LOAN loan_num="1" loan_id="a"/><LOAN loan_num="2"/></OUTPUT>)");
  const chat::ToolOutput out = search(R"({"loan_status":"APP"})");
  EXPECT_EQ(out.text,
            "No matching loan applications found in MeridianLink. Search was limited to the "
            "pinned set (2 apps · Ann); anything outside it requires the user to clear the pin "
            "with the \u00d7 on the pin chip.");
  EXPECT_EQ(data(out), "[]");
  // The pinned set is not part of the request; it filters the rows after they arrive. The status
  // code is sent unchanged, with the pass-through flag beside it.
  EXPECT_EQ(fake.seen().back().body,
            R"(<REQUEST><LOGIN api_user_id="api" api_password="secret"/><SEARCH_QUERY )"
            R"(loan_status="APP" is_loan_status_pass_through="true"/></REQUEST>)");
  const std::string card = text_of(artifacts("loan-search").at(0));
  EXPECT_NE(card.find(">\U0001F4CC Limited to the pinned set: 2 apps \u00b7 Ann</div>"),
            std::string::npos);
  // A search without matches still saves a card.
  EXPECT_NE(card.find(">No matching loan applications.</div>"), std::string::npos);
  EXPECT_NE(card.find(">0 applications</div>"), std::string::npos);

  // A MeridianLink pin keeps its own loan, by number or by loan id.
  save_pins(R"({"version":1,"pinnedAt":"x","label":"App #9","source":{"kind":"manual"},)"
            R"("applications":[{"provider":"meridianlink","id":"9","guid":"a"}]})");
  // The newer pin replaces the earlier one. Its number 9 matches no loan, but its guid "a" matches
  // the loan id of loan 1; loan 2 has neither and is dropped.
  EXPECT_EQ(data(search(R"({"loan_status":"APP"})")), R"([{"loanNum":"1","loanId":"a"}])");

  const size_t sent = fake.seen().size();
  // This text is not complete JSON. The tool must stop instead of searching as if nothing were
  // pinned, which would show loans outside the set.
  save_pins("{");
  EXPECT_EQ(search(R"({"loan_status":"APP"})")
                .text.find("Error: this chat's pinned applications "
                           "could not be read"),
            0u);
  EXPECT_EQ(fake.seen().size(), sent);
}

TEST_F(SearchLoansTest, FailuresAnswerWithTheirCauses) {
  // The body holds a valid loan, so the status has to be judged before the body. A 302 counts as a
  // failure just like a 500.
  const std::pair<int, const char*> statuses[] = {{302, "302"}, {500, "500"}};
  for (const auto& [status, text] : statuses) {
    fake.reply(std::string(testing::kSearchRequest), status,
               "<OUTPUT><LOAN loan_num=\"1\"/></OUTPUT>");
    EXPECT_EQ(search(R"({"loan_type":"he"})").text,
              fmt::format("Loan search failed: MeridianLink returned HTTP {}", text));
  }
  // This reply comes with status 200, so the ERROR element alone makes it a failure. Its type and
  // decoded text form the message.
  answer(R"(<OUTPUT><ERROR type="AUTH">Invalid &amp; expired login</ERROR></OUTPUT>)");
  EXPECT_EQ(search(R"({"loan_type":"he"})").text,
            "Loan search failed: AUTH: Invalid & expired login");
  EXPECT_TRUE(artifacts("loan-search").empty());

  // Plain http to another computer: refused before anything is sent.
  const size_t sent = fake.seen().size();
  connected->settings["loanspq_base_url"] = "http://loans.example.org/";
  EXPECT_EQ(search(R"({"loan_type":"he"})").text,
            "Loan search failed: MeridianLink base URL must start with https:// (got "
            "http://loans.example.org/).");
  EXPECT_EQ(fake.seen().size(), sent);
}

}  // namespace
}  // namespace norva::loan_tools
