// lookup_customer in a whole chat turn on a real workspace whose Connected Systems hold the DCI
// key (a vault made with an in-memory keychain, so no Secret Service is needed): the tool is
// offered, the fake provider calls it, the turn's host reaches a fake DCI on 127.0.0.1, and the
// chat's notebook then holds the "customer" card. Without the key the tool is not offered.
#include <gtest/gtest.h>

#include <filesystem>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-loan-tools/src/tools.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"

namespace norva::loan_tools {
namespace {

using inference::testing::anthropic_text_stream;
using inference::testing::anthropic_tool_stream;
using inference::testing::FakeProviderServer;
using inference::testing::sse_reply;

constexpr std::string_view kKeychainService = "norva-loan-tools-customer-turn";

class CustomerTurn : public chat_service::testing::AgentsTest {
 protected:
  CustomerTurn() : connected(std::make_shared<connectors::testing::TestConnectorHost>()) {
    // The kit again, with a keychain service, so Connected Systems have a vault to read.
    kit.reset();
    sdk::NorvaKitOptions options;
    options.config_dir = (dir.path() / "app").string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    options.keychain_service = std::string(kKeychainService);
    kit = sdk::open_norva_kit(options,
                              {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
    set_agent_directory(*kit, directory);
    use_fake_anthropic(server.base_url());
    add_agent("general-assistant", "You help member services.");
    static const std::array<chat::ToolList, 1> kTables = {loan_tools()};
    chat_service::set_kit_tool_maker(*kit, chat::table_tool_maker(kTables));
    create_chat_session(chat, "2026-03-01T00:00:00.000Z");

    vault_context = credentials_service::vault_context(kKeychainService, options.config_dir);
    operations().convert_keychain_to_vault(vault_context);

    connected->use_real_http(chat_host::ExtraCaBundle{});
    connected->settings = {{"dci_api_key", "k-1"}, {"dci_base_url", dci.url()}};
  }

  credentials_service::VaultOperations operations() {
    return credentials_service::VaultOperations(credentials_service::CredentialPlaces{
        store, credentials::process_vault_store(), &wrapper, platform::default_env()});
  }

  // A turn whose model calls lookup_customer with `input` and then answers; gives the tool's
  // result as the model received it.
  std::string tool_result(std::string_view input) {
    server.push(sse_reply({anthropic_tool_stream("lookup_customer", input)}));
    server.push(sse_reply({anthropic_text_stream("Done.")}));
    chat_service::TurnSeams seams;
    seams.wrap_host = [this](std::shared_ptr<chat::ChatHost> host) {
      host->provide<connectors::ConnectorHost>(
          std::make_shared<testing::LockedConnectorHost>(connected));
      return host;
    };
    chat_service::run_chat_turn_with(
        seams, chat_service::TurnInput::typed("Find Ann."), *kit, chat, "general-assistant",
        [](chat::ChatEvent) {}, nullptr);
    const std::vector<inference::testing::RecordedRequest> requests = server.requests();
    if (requests.size() < 2) return "no request";
    // The turn's first request: whether the tool is named in it (the model's tool list, as the
    // first turn of a chat has no history).
    offered =
        requests[requests.size() - 2].body.find(R"("name":"lookup_customer")") != std::string::npos;
    const json::Value body = json::parse(requests.back().body);
    // The last message: the tool's result when the tool ran, else what the model was sent.
    return json::to_string(*body.find("messages")->as_array()->back().find("content"));
  }

  FakeProviderServer server;
  connectors::testing::RoutedFake dci;
  std::shared_ptr<connectors::testing::TestConnectorHost> connected;
  platform::MemoryKeychain keychain;
  credentials::KeychainCredentialStore store{keychain, dir.path() / "lock", platform::default_env(),
                                             [](std::string_view) {}};
  credentials::LoginKeychainWrapper wrapper{keychain, platform::default_env()};
  credentials_service::VaultContext vault_context;
  bool offered = false;
  std::string chat = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
};

TEST_F(CustomerTurn, OfferedWithTheKeyAndItsCardSaved) {
  dci.reply("POST /CustAcct/Customer/List", 200,
            R"({"data":{"customers":[{"custNum":"C1","name":"Ann Lee","identification":)"
            R"({"taxId":{"type":"S","num":"123-45-6789"},"mothersMaidenName":"Smith"}}]}})");
  dci.reply("POST /CustAcct/Account/List", 200,
            R"({"data":{"accounts":[{"acctNum":"0001","balance":{"current":5}}]}})");
  // No key in Connected Systems: the model is not offered the tool, and DCI is not asked.
  const std::string hidden = tool_result(R"({"name":"Lee"})");
  EXPECT_EQ(hidden.find("Found"), std::string::npos) << hidden;
  EXPECT_FALSE(offered);
  EXPECT_TRUE(dci.seen().empty());

  operations().write_secret(vault_context, "dci_api_key", "k-1");
  const std::string found = tool_result(R"({"name":"Lee"})");
  EXPECT_NE(found.find("Found Ann Lee. See the customer card."), std::string::npos) << found;
  EXPECT_NE(found.find(R"(\"num\":\"***-**-6789\")"), std::string::npos) << found;
  EXPECT_EQ(found.find("123-45"), std::string::npos) << found;
  EXPECT_EQ(found.find("Smith"), std::string::npos) << found;

  chat::ChatContext context;
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  context.host = host.get();
  context.notebook_id = chat;
  size_t cards = 0;
  for (const chat::ArtifactEntry& e : context.find_artifacts()) {
    cards += e.artifact_type == "customer" ? 1 : 0;
  }
  EXPECT_EQ(cards, 1u);
}

}  // namespace
}  // namespace norva::loan_tools
