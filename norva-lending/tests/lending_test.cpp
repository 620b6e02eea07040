// The lending service below its family: the guide-session checks on a real workspace, the
// lending gateway through the connector gate, and the error table.
#include <gtest/gtest.h>

#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-lending/src/error.hpp"
#include "norva-lending/src/gateway.hpp"
#include "norva-lending/src/service.hpp"
#include "norva-lending/src/sessions.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"

namespace norva::lending {
namespace {

std::string failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A failure with a cause.
class Failure : public norva::Error {
 public:
  Failure(const std::string& message, std::exception_ptr cause)
      : Error(message, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "test"; }
  int kind_code() const noexcept override { return 0; }
};

class GuideSessionTest : public notebooks::testing::KitTest {
 protected:
  std::string session_id = chat_sessions::create_chat_session(*kit, "Loan", kit->env()).id;
};

TEST_F(GuideSessionTest, OnlyAnExistingSessionOfAGuide) {
  struct Case {
    std::string session;
    std::string agent;
    bool lending_passes;
    bool member_passes;
  };
  std::string upper = session_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {session_id, "lending-guide", true, false},
      {session_id, "member-guide", true, true},
      {session_id, "norva-guide", false, false},
      {session_id, "no-such-agent", false, false},
      {"no-such-session", "lending-guide", false, false},
      {upper, "member-guide", false, false},
  };
  for (const Case& c : cases) {
    const std::string lending =
        failure_of([&] { open_lending_guide_session(*kit, c.session, c.agent); });
    const std::string member =
        failure_of([&] { open_member_guide_session(*kit, c.session, c.agent); });
    EXPECT_EQ(lending, c.lending_passes
                           ? "no error"
                           : c.session + " is not a lending guide session for " + c.agent)
        << c.session << " " << c.agent;
    EXPECT_EQ(member, c.member_passes ? "no error"
                                      : c.session + " is not a member guide session for " + c.agent)
        << c.session << " " << c.agent;
  }
}

struct GatewayFixture {
  std::shared_ptr<chat::testing::ScriptedChatHost> host =
      std::make_shared<chat::testing::ScriptedChatHost>();
  std::shared_ptr<connectors::testing::TestConnectorHost> connectors =
      std::make_shared<connectors::testing::TestConnectorHost>();
  GatewayFixture() { host->provide<connectors::ConnectorHost>(connectors); }
};

TEST(LendingGateway, PassesOnlyWhatTheGateAdmits) {
  GatewayFixture f;
  LendingLosGateway staff = lending_connector_context(f.host, "staff");
  EXPECT_TRUE(staff.context().by_host());
  EXPECT_FALSE(staff.submission_enabled({}));
  EXPECT_EQ(failure_of([&] { staff.call_operation("get_loan_products", json::Value(), {}); }),
            "connect: unsupported provider `staff`");
  LendingLosGateway sync1 = lending_connector_context(f.host, "sync1");
  EXPECT_FALSE(sync1.submission_enabled({}));
  EXPECT_EQ(failure_of([&] { sync1.call_operation("create_application", json::Value(), {}); }),
            "connect: mutating operation `sync1`/`create_application` is disabled: this install's "
            "Norva token does not grant `mutate-sync1`.");

  // Granted, staff passes the gate (the kit's gateway needs no grant for it).
  f.connectors->granted = {"staff", "sync1"};
  EXPECT_TRUE(lending_connector_context(f.host, "staff").submission_enabled({}));
  EXPECT_TRUE(lending_connector_context(f.host, "sync1").submission_enabled({}));
}

TEST(LendingErrors, KitErrorsPassAndTheRestCarryTheirCauses) {
  const auto translated = [](std::exception_ptr error) {
    const std::optional<sdk::SdkError> kit_error = translate_lending_error(error);
    return kit_error ? std::string(kit_error->what()) : std::string("unchanged");
  };
  const std::exception_ptr chained = std::make_exception_ptr(Failure(
      "outer", std::make_exception_ptr(Failure(
                   "first", std::make_exception_ptr(loan_application::LendingError("second"))))));
  EXPECT_EQ(translated(chained), "outer: first: second");
  EXPECT_EQ(translated(std::make_exception_ptr(loan_application::LendingError("refused"))),
            "refused");
  EXPECT_EQ(translated(std::make_exception_ptr(lending_error("kept"))), "unchanged");
  EXPECT_EQ(actor_value(std::nullopt).as_string()->view(), "member");
  EXPECT_EQ(actor_value("pat").find("staff")->as_string()->view(), "pat");
  EXPECT_EQ(collateral_refusal_text().size(), 110u);
}

}  // namespace
}  // namespace norva::lending
