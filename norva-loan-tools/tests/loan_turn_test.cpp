// search_loans and get_loan in whole chat turns on a real workspace: the fake provider calls the
// tools, the turn's host reaches a fake LoansPQ on 127.0.0.1, and the tool results go back to
// the model. The pinned set carries from one turn to the next.
#include <gtest/gtest.h>

#include <cstdlib>

#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-loan-tools/tests/turn_fixture.hpp"

namespace norva::loan_tools {
namespace {

class LoanTurn : public testing::ToolTurnTest {
 protected:
  LoanTurn() {
    // The tools are offered when the login is there; the calls read it from the test's host.
    setenv("LOANSPQ_API_USER_ID", "api", 1);
    setenv("LOANSPQ_API_PASSWORD", "secret", 1);
    connected->use_real_http(chat_host::ExtraCaBundle{});
    connected->settings = {{"loanspq_api_user_id", "api"},
                           {"loanspq_api_password", "secret"},
                           {"loanspq_base_url", loanspq.url()}};
  }
  ~LoanTurn() override {
    unsetenv("LOANSPQ_API_USER_ID");
    unsetenv("LOANSPQ_API_PASSWORD");
  }

  // A turn of chat `session` whose model calls `tool` with `input` and then answers; gives the
  // tool's result as the model received it.
  std::string tool_result(const std::string& session, std::string_view tool,
                          std::string_view input) {
    return turn_result(session, "general-assistant", tool, input, "Find the loan.");
  }

  size_t sent(std::string_view request) {
    size_t n = 0;
    for (const std::string& r : loanspq.requests()) n += r == request ? 1 : 0;
    return n;
  }

  connectors::testing::RoutedFake loanspq;
};

constexpr std::string_view kLoan4021 =
    R"(<OUTPUT><RESPONSE><LOAN_DATA loan_number="4021" loan_id="G-4021" status_code="OK">)"
    R"(<LOAN_STATUS loan_status="APP"/><APPLICANTS><APPLICANT first_name="ANN" last_name="LEE" )"
    R"(ssn="123-45-6789"/></APPLICANTS></LOAN_DATA></RESPONSE></OUTPUT>)";

TEST_F(LoanTurn, ASearchPinsItsOneLoanAndTheChatStaysOnIt) {
  const std::string chat = "3b1f8e2a-6c4d-4f5e-8a7b-9c0d1e2f3a4b";
  new_chat(chat);
  loanspq.reply(std::string(testing::kSearchRequest), 200,
                R"(<OUTPUT><LOAN loan_num="4021" loan_id="G-4021" loan_status="APP" )"
                R"(borrower_fname="Ann" borrower_lname="Lee" borrower_ssn4="6789"/></OUTPUT>)");
  const std::string found = tool_result(chat, "search_loans", R"({"borrower_last_name":"Lee"})");
  EXPECT_NE(found.find("Found 1 loan application. See the loan search card."), std::string::npos)
      << found;

  chat::ChatContext context;
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  context.host = host.get();
  context.notebook_id = chat;
  const std::optional<std::string> pins = context.latest_artifact_text("los-pin");
  ASSERT_TRUE(pins);
  EXPECT_NE(pins->find(R"("applications":[{"provider":"meridianlink","id":"4021",)"
                       R"("guid":"G-4021","name":"Ann Lee","state":"Approved"}])"),
            std::string::npos)
      << *pins;
  bool card = false;
  for (const chat::ArtifactEntry& e : context.find_artifacts()) {
    if (e.artifact_type != "loan-search") continue;
    const chat::ArtifactRefs refs = context.read_artifact_refs(e.id);
    card = std::find(refs.begin(), refs.end(),
                     std::pair<std::string, std::string>{"pinAppGuid", "G-4021"}) != refs.end();
  }
  EXPECT_TRUE(card);

  // The pinned loan by number goes through, and the model sees four SSN digits at most.
  loanspq.reply(std::string(testing::kGetLoansRequest), 200, std::string(kLoan4021));
  const std::string loan = tool_result(chat, "get_loan", R"({"loan_number":4021})");
  EXPECT_NE(loan.find("Loan #4021 \u2014 ANN LEE. See the loan detail card."), std::string::npos)
      << loan;
  EXPECT_NE(loan.find(R"(\"ssn\":\"***-**-6789\")"), std::string::npos) << loan;
  EXPECT_EQ(loan.find("123-45"), std::string::npos);
  EXPECT_EQ(sent(testing::kGetLoansRequest), 1u);
  // Another loan: the pinned-set note, and LoansPQ is not asked.
  const std::string other = tool_result(chat, "get_loan", R"({"loan_number":8008})");
  EXPECT_NE(other.find("8008"), std::string::npos) << other;
  EXPECT_NE(other.find("MeridianLink"), std::string::npos) << other;
  EXPECT_EQ(other.find("Loan #"), std::string::npos) << other;
  EXPECT_EQ(sent(testing::kGetLoansRequest), 1u);
}

TEST_F(LoanTurn, ADrillDownPinMatchesTheLoansOwnId) {
  const std::string chat = "5c2e9a1b-7d3f-4a6b-9c8d-0e1f2a3b4c5d";
  new_chat(chat);
  loanspq.reply(std::string(testing::kGetLoansRequest), 200, std::string(kLoan4021));
  EXPECT_NE(tool_result(chat, "get_loan", R"({"loan_number":"4021"})").find("Loan #4021"),
            std::string::npos);
  const std::string by_id = tool_result(chat, "get_loan", R"({"loan_id":"G-4021"})");
  EXPECT_NE(by_id.find("Loan #4021 \u2014 ANN LEE."), std::string::npos) << by_id;
  EXPECT_EQ(sent(testing::kGetLoansRequest), 2u);
}

TEST_F(LoanTurn, ASearchInAChatPinnedToSync1ApplicationsKeepsNoRow) {
  const std::string chat = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  new_chat(chat);
  chat::ChatContext context;
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  context.host = host.get();
  context.notebook_id = chat;
  const std::string pin =
      R"({"version":1,"pinnedAt":"x","label":"2 apps · Ann","source":{"kind":"manual"},)"
      R"("applications":[{"provider":"sync1","id":"1"},{"provider":"sync1","id":"2"}]})";
  context.save_artifact({"los-pin", "application/json", chat::Bytes(pin.begin(), pin.end()), {}});
  loanspq.reply(std::string(testing::kSearchRequest), 200,
                R"(<OUTPUT><LOAN loan_num="1"/></OUTPUT>)");
  const std::string result = tool_result(chat, "search_loans", R"({"loan_type":"auto"})");
  EXPECT_NE(result.find("No matching loan applications found in MeridianLink. Search was limited "
                        "to the pinned set (2 apps \u00b7 Ann)"),
            std::string::npos)
      << result;
  EXPECT_EQ(sent(testing::kSearchRequest), 1u);
}

}  // namespace
}  // namespace norva::loan_tools
