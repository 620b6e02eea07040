// A real kit with one notebook and the tool context of the lending guide in it, over the kit's
// own chat host, for the loan-origination adapters' tests through `KitLosGateway`. The
// connectors read their addresses and sign-ins from environment variables the test sets (a test
// machine has no keychain service for Connected Systems values); each is put back afterwards.
//
// Test code only, header only.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"

namespace norva::loan_application::testing {

class KitGatewayTest : public chat_service::testing::AgentsTest {
 protected:
  ~KitGatewayTest() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  // Sets the environment variable `name` for this test.
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The installation's recipe grants, as the JSON list `grants`.
  void grant(std::string_view grants) {
    kit->runtime_state().upsert_runtime_state_value("recipeGrants", std::string(grants),
                                                    "2026-03-01T00:00:00.000Z");
  }

  std::string notebook_id = notebook("Loan", {});
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatContext context = [this] {
    chat::ChatContext chat;
    chat.host = host.get();
    chat.shared_host = host;
    chat.notebook_id = notebook_id;
    chat.agent_key = "lending-guide";
    return chat;
  }();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace norva::loan_application::testing
