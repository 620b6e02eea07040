// A tool's credential: the stored Connected Systems value, else the environment variable.
#include <gtest/gtest.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-connectors/src/credentials.hpp"
#include "norva-connectors/testing/unscripted_connector_host.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::connectors {
namespace {

// Answers the stored value of one connected-system key, or fails.
class ValueHost final : public chat::testing::UnscriptedChatHost,
                        public testing::UnscriptedConnectorHost {
 public:
  // One object plays both the chat host and the connector host, so the context needs only its
  // `host` pointer set.
  ValueHost() { chat::testing::provide_unowned<ConnectorHost>(*this, *this); }

  std::optional<std::string> value;
  bool fail = false;
  std::optional<std::string> host_connected_value(std::string_view, std::stop_token) override {
    // Failure is checked first, so a stored value stays hidden while `fail` is set.
    if (fail) throw chat::HostError("vault locked");
    return value;
  }
};

TEST(Credentials, CredentialOrEnvironment) {
  ValueHost host;
  chat::ChatContext context;
  context.host = &host;
  platform::MapEnvironment environment{{"LOANSPQ_API_USER_ID", " env-user"}};
  auto lookup = [&] {
    return credential_or_env(context, "loanspq_api_user_id", "LOANSPQ_API_USER_ID", environment);
  };
  host.value = "  stored  ";
  EXPECT_EQ(lookup(), "stored");
  // A stored value of spaces counts as none; the variable then answers, trimmed from " env-user".
  host.value = "   ";
  EXPECT_EQ(lookup(), "env-user");
  // The host now throws a HostError, which the lookup swallows before it turns to the environment.
  host.fail = true;
  EXPECT_EQ(lookup(), "env-user");
  host.fail = false;
  host.value.reset();
  // Whitespace alone in the variable gives nullopt, the same as no variable.
  environment.set("LOANSPQ_API_USER_ID", " \t ");
  EXPECT_EQ(lookup(), std::nullopt);
  environment = platform::MapEnvironment{};
  EXPECT_EQ(lookup(), std::nullopt);
}

}  // namespace
}  // namespace norva::connectors
