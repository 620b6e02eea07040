// The gate over the registered connectors: each effect crossed with the contexts that matter,
// the connectors' own checks, the loan-origination step, and a stop during a retry wait.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {
namespace {

ConnectorContext recipe(bool read_only, ProviderSet granted = {}) {
  ConnectorContext context = with_granted_providers(chat_connector_caller("nb-run"), granted);
  context.read_only = read_only;
  return context;
}

class GateTest : public ::testing::Test {
 protected:
  // The call's JSON value, or its failure's text.
  std::string outcome(const ConnectorContext& context, std::string_view provider,
                      std::string_view operation) {
    try {
      return json::to_string(
          call_connector(host, context, provider, operation, json::Value::object(), {}, write));
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  testing::TestConnectorHost host;
  std::vector<std::string> lines;
  sdk::OperatorLineWriter write = [this](std::string_view line) { lines.emplace_back(line); };
};

TEST_F(GateTest, EachEffectForEachCaller) {
  const ConnectorContext as_host = new_connector_context();
  const ConnectorContext host_granted =
      with_granted_providers(as_host, {"cloudflare", "podman", "sendgrid", "sync1"});
  const ConnectorContext chat = chat_connector_caller("nb-chat");
  const ConnectorContext chat_granted =
      with_granted_providers(chat_connector_caller("nb-chat"), {"podman", "sendgrid"});
  const std::string mutate_sync1 =
      "connect: mutating operation `sync1`/`update_application` is disabled: this install's "
      "Norva token does not grant `mutate-sync1`.";
  struct Case {
    ConnectorContext context;
    std::string_view provider, operation;
    std::string outcome;
    std::string line;  // the operator's line, when one is written
  };
  const Case cases[] = {
      // Read: for everyone, in a read-only run too.
      {as_host, "meridianlink", "search_loans",
       "MeridianLink credentials are not configured (loanspq_api_user_id / "
       "loanspq_api_password). Provision them in the app's Connected systems settings.",
       ""},
      {recipe(true), "fineract", "get_loan", "connect(get_loan): provide a numeric `loan_id`.", ""},
      {chat, "cuanswers", "test_connection",
       "CU*Answers credentials are not configured. Set the AppKey and credit union ID in the "
       "app's Connected systems settings.",
       ""},
      // Write: without a grant, but never in a read-only run.
      {chat, "memberclose", "create_order", "create_order: provide a numeric `product_id`.", ""},
      {recipe(true), "memberclose", "create_order",
       "connect: `memberclose`/`create_order` changes the system, and this run may only read", ""},
      // Mutate: a grant, the read-only test first.
      {chat, "sync1", "update_application", mutate_sync1, ""},
      {as_host, "sync1", "update_application", mutate_sync1, ""},
      {recipe(false, {"sync1"}), "sync1", "update_application",
       "connect(update_application): provide a numeric `application_id`.",
       "[connect] running gated MUTATE op sync1/update_application\n"},
      {recipe(true, {"sync1"}), "sync1", "create_application",
       "connect: `sync1`/`create_application` changes the system, and this run may only read", ""},
      {recipe(false, {"sync2", "sync1x"}), "sync1", "submit_decision",
       "connect: mutating operation `sync1`/`submit_decision` is disabled: this install's Norva "
       "token does not grant `mutate-sync1`.",
       ""},
      {as_host, "cloudflare", "ensure_route",
       "connect: mutating operation `cloudflare`/`ensure_route` is disabled: this install's "
       "Norva token does not grant `mutate-cloudflare`.",
       ""},
      {host_granted, "cloudflare", "ensure_route",
       "Cloudflare is not set up: `cloudflare_host_suffix` is missing in Connected Systems.",
       "[connect] running gated MUTATE op cloudflare/ensure_route\n"},
      // Send: a grant, and the mail connectors then take the host alone.
      {as_host, "sendgrid", "send",
       "connect: sending through `sendgrid` is disabled: this install's Norva token does not "
       "grant `mutate-sendgrid`.",
       ""},
      {host_granted, "sendgrid", "send",
       "SendGrid (Twilio) is not set up: `sendgrid_sending_domain` is missing in Connected "
       "Systems.",
       "[connect] running gated SEND op sendgrid/send\n"},
      {chat_granted, "sendgrid", "send",
       "connect: `sendgrid` is called by its host only, not from a recipe or a chat",
       "[connect] running gated SEND op sendgrid/send\n"},
      {recipe(true, {"sendgrid"}), "sendgrid", "send",
       "connect: `sendgrid`/`send` changes the system, and this run may only read", ""},
      // The host-only operation of podman.
      {chat_granted, "podman", "put_secret", "put_secret is for the host to call, not a recipe",
       "[connect] running gated MUTATE op podman/put_secret\n"},
      {recipe(false, {"podman"}), "podman", "put_secret",
       "put_secret is for the host to call, not a recipe",
       "[connect] running gated MUTATE op podman/put_secret\n"},
      {host_granted, "podman", "put_secret",
       "Podman is not set up: `podman_name_prefix` is missing in Connected Systems.",
       "[connect] running gated MUTATE op podman/put_secret\n"},
      // Host-only connectors, whose bodies run for the host.
      {chat, "norva-inbox", "test_connection",
       "connect: `norva-inbox` is for its host only, not a recipe or a chat", ""},
      {as_host, "norva-inbox", "test_connection",
       R"({"error":"not set: norva_inbox_key","ok":false})", ""},
      {chat, "oidc-signin", "redeem_code",
       "connect: `oidc-signin` is called by its host only, not from a recipe or a chat", ""},
      {as_host, "oidc-signin", "test_connection",
       R"({"error":"`oidc_signin_issuer` is not set","ok":false})", ""},
      // Unknown providers and operations.
      {as_host, "nope", "ping", "connect: unsupported provider `nope`", ""},
      {host_granted, "Sync1", "ping", "connect: unsupported provider `Sync1`", ""},
      {as_host, "sync1", "Get_application", "connect: `sync1` has no operation `Get_application`",
       ""},
      {host_granted, "cuanswers", "send", "connect: `cuanswers` has no operation `send`", ""},
  };
  for (const Case& c : cases) {
    lines.clear();
    EXPECT_EQ(outcome(c.context, c.provider, c.operation), c.outcome)
        << c.provider << "/" << c.operation;
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.provider << "/" << c.operation;
  }
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(GateTest, RefusalsCarryTheirGrantErrorAndTheShippedGateIgnoresTheVariable) {
  host.environment.set("NORVA_CONNECTOR_ALLOW_MUTATE", "sync1");
  EXPECT_FALSE(honours_allow_mutate("sync1"));
  EXPECT_FALSE(
      connector_op_allowed(chat_connector_caller("nb"), "sync1", Effect::Mutate, host.environment));
  EXPECT_TRUE(connector_op_allowed(recipe(true), "sync1", Effect::Write, host.environment));
  EXPECT_TRUE(
      connector_op_allowed(recipe(false, {"sync1"}), "sync1", Effect::Send, host.environment));
  EXPECT_FALSE(
      connector_op_allowed(recipe(false, {"sync1"}), "sync1", Effect::Unknown, host.environment));
  try {
    call_connector(host, chat_connector_caller("nb"), "sync1", "update_application",
                   json::Value(nullptr), {}, write);
    ADD_FAILURE() << "ran";
  } catch (const ConnectorError& e) {
    ASSERT_TRUE(e.grant().has_value());
    EXPECT_EQ(e.grant()->kind(), GrantErrorKind::MutateNotGranted);
    EXPECT_FALSE(e.grant()->legacy_env());
    EXPECT_EQ(e.code(), "not-granted");
    EXPECT_EQ(e.message(),
              "connect: mutating operation `sync1`/`update_application` is disabled: this "
              "install's Norva token does not grant `mutate-sync1`.");
    EXPECT_EQ(e.debug_text(),
              R"(Refused(MutateNotGranted { provider: "sync1", operation: "update_application", )"
              R"(legacy_env: false }))");
  }
  EXPECT_TRUE(lines.empty());
}

// The diagnostic form of every refusal: its variant with its members in their order, texts
// quoted, legacy_env always there.
TEST(GrantErrorDiagnostics, EachVariantWithItsMembers) {
  const std::pair<GrantError, std::string_view> cases[] = {
      {GrantError::unknown_provider("acme"), R"(UnknownProvider { provider: "acme" })"},
      {GrantError::unknown_operation("sync1", "x"),
       R"(UnknownOperation { provider: "sync1", operation: "x" })"},
      {GrantError::read_only("sync1", "upload"),
       R"(ReadOnly { provider: "sync1", operation: "upload" })"},
      {GrantError::send_not_granted("postmark"), R"(SendNotGranted { provider: "postmark" })"},
      {GrantError::mutate_not_granted("sync1", "update", false),
       R"(MutateNotGranted { provider: "sync1", operation: "update", legacy_env: false })"},
      {GrantError::mutate_not_granted("sync1", "update", true),
       R"(MutateNotGranted { provider: "sync1", operation: "update", legacy_env: true })"},
      {GrantError::host_only("say \"hi\""), R"(HostOnly { message: "say \"hi\"" })"},
  };
  for (const auto& [grant, text] : cases) EXPECT_EQ(grant.debug_text(), text);
  EXPECT_EQ(GrantError::send_not_granted("postmark").debug_text(true),
            "SendNotGranted {\n    provider: \"postmark\",\n}");
  // The other variants of a connector error keep the common form.
  EXPECT_EQ(ConnectorError::invalid("bad").debug_text(),
            R"(connector { kind: 1, message: "bad" })");
}

// A connector's call reached directly makes its own checks: the host-only rule, then the name.
TEST_F(GateTest, TheConnectorsOwnTextsForANameTheyDoNotRun) {
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"meridianlink", "meridianlink: unsupported operation `zap`"},
      {"sync1", "sync1: unsupported operation `zap`"},
      {"fineract", "fineract: unsupported operation `zap`"},
      {"memberclose", "memberclose: unsupported operation `zap`"},
      {"cloudflare", "cloudflare has no operation `zap`"},
      {"podman", "podman has no operation `zap`"},
      {"oidc-signin", "connect: `oidc-signin` has no operation `zap`"},
      {"norva-inbox", "`norva-inbox` has no operation `zap`: only the host's inbox poll uses it"},
      {"sendgrid", "connect: `sendgrid` has no operation `zap`"},
      {"postmark", "connect: `postmark` has no operation `zap`"},
      {"cloudflare-email", "connect: `cloudflare-email` has no operation `zap`"},
      {"cuanswers", "cuanswers: unsupported operation `zap`"},
  };
  for (const auto& [id, text] : texts) {
    try {
      find_connector(id)->call(host, new_connector_context(), "zap", json::Value(nullptr), {});
      ADD_FAILURE() << id;
    } catch (const MessageError& e) {
      EXPECT_EQ(e.message(), text);
      EXPECT_EQ(find_connector_error(e), nullptr);  // a plain message, no connector error
    }
  }
  // The host-only rule comes before the name.
  try {
    find_connector("norva-inbox")
        ->call(host, chat_connector_caller("nb"), "zap", json::Value(nullptr), {});
    ADD_FAILURE() << "ran";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.code(), "host-only");
    EXPECT_EQ(e.message(), "connect: `norva-inbox` is for its host only, not a recipe or a chat");
  }
}

TEST_F(GateTest, TheLoanOriginationStep) {
  auto step = [&](std::string_view system, std::string_view operation) {
    try {
      return json::to_string(
          run_los_connector_op(host, "nb-step", system, operation, json::Value::object(), {}));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(step("staff", "test_connection"), "The staff queue has no system to call");
  EXPECT_EQ(step("sync1", "update_application"),
            "connect: mutating operation `sync1`/`update_application` is disabled: this "
            "install's Norva token does not grant `mutate-sync1`.");
  host.granted = {"podman", "sync1"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(step("sync1", "update_application"),
            "connect(update_application): provide a numeric `application_id`.");
  // The step's notebook is in the context: the host-only operation stays the host's.
  EXPECT_EQ(step("podman", "put_secret"), "put_secret is for the host to call, not a recipe");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[connect] running gated MUTATE op sync1/update_application\n"
            "[connect] running gated MUTATE op podman/put_secret\n");
}

TEST_F(GateTest, AStopDuringARetryWaitEndsTheCallAndSendsNothingMore) {
  host.settings = {{"oidc_signin_issuer", "https://id.example.org"},
                   {"oidc_signin_client_secret", "secret"}};
  host.script = {testing::transport_failure("connection refused"),
                 testing::transport_failure("connection refused"), testing::answer(200, "{}")};
  std::stop_source stop;
  host.env.on_sleep = [&](std::chrono::nanoseconds) { stop.request_stop(); };
  EXPECT_THROW(call_connector(host, new_connector_context(), "oidc-signin", "test_connection",
                              json::Value::object(), stop.get_token(), write),
               inference::InferenceCancelled);
  EXPECT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.script.size(), 2u);
}

}  // namespace
}  // namespace norva::connectors
