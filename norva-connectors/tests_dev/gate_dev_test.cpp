// The connector gate of a development build (this program compiles the gate with the switch on):
// NORVA_CONNECTOR_ALLOW_MUTATE lets the gated operations of "sync1" through for any caller, with
// the operator's line and a warning log line; it never helps another provider, and the "sync1"
// refusal points at the variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/value.hpp"
#include "norva-sdk/tests/log_capture.hpp"

namespace norva::connectors {
namespace {

TEST(DevelopmentConnectorGate, TheVariableLetsSync1GatedOperationsThrough) {
  const long log_start = sdk::testing::log_offset();

  testing::TestConnectorHost host;
  std::vector<std::string> lines;
  const sdk::OperatorLineWriter write = [&](std::string_view line) { lines.emplace_back(line); };
  const ConnectorContext chat = chat_connector_caller("nb-1");
  auto outcome = [&](std::string_view provider, std::string_view operation) {
    try {
      call_connector(host, chat, provider, operation, json::Value::object(), {}, write);
      return std::string("ran");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };

  const std::string refused =
      "connect: mutating operation `sync1`/`update_application` is disabled: this install's "
      "Norva token does not grant `mutate-sync1` (or set NORVA_CONNECTOR_ALLOW_MUTATE=sync1).";
  EXPECT_EQ(outcome("sync1", "update_application"), refused);
  for (const char* value : {"SYNC1", "sync10,core", "sync1x"}) {
    host.environment.set("NORVA_CONNECTOR_ALLOW_MUTATE", value);
    EXPECT_EQ(outcome("sync1", "update_application"), refused) << value;
  }
  EXPECT_TRUE(lines.empty());

  host.environment.set("NORVA_CONNECTOR_ALLOW_MUTATE", "fineract , \tsync1 ,cloudflare");
  // Let through, the call reaches the connector's body.
  EXPECT_EQ(outcome("sync1", "update_application"),
            "connect(update_application): provide a numeric `application_id`.");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[connect] running gated MUTATE op sync1/update_application\n"});
  const std::string logged = sdk::testing::log_since(log_start);
  EXPECT_NE(logged.find("connect: sync1/update_application runs without the institution's grant "
                        "because NORVA_CONNECTOR_ALLOW_MUTATE lists sync1 (development build "
                        "only)"),
            std::string::npos)
      << logged;

  // Other providers never honour it, and their refusal points at nothing.
  EXPECT_EQ(outcome("fineract", "create_loan"),
            "connect: mutating operation `fineract`/`create_loan` is disabled: this install's "
            "Norva token does not grant `mutate-fineract`.");
  EXPECT_EQ(outcome("cloudflare", "ensure_route"),
            "connect: mutating operation `cloudflare`/`ensure_route` is disabled: this install's "
            "Norva token does not grant `mutate-cloudflare`.");
  // A read-only run is still refused first.
  ConnectorContext read_only = chat;
  read_only.read_only = true;
  try {
    call_connector(host, read_only, "sync1", "update_application", json::Value(nullptr), {}, write);
    ADD_FAILURE() << "ran";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.code(), "read-only");
  }
  EXPECT_TRUE(host.requests.empty());
}

}  // namespace
}  // namespace norva::connectors
