// Whole chat turns for the tools of this component on a real workspace: the fake provider
// (Anthropic) scripted to call one tool and then answer, this component's tool table, the agent
// "general-assistant", and a turn host whose Connected Systems values and HTTP are those of a
// TestConnectorHost (a derived fixture may serve more on it).
//
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/tool_table.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/tools.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::loan_tools::testing {

class ToolTurnTest : public chat_service::testing::AgentsTest {
 protected:
  ToolTurnTest() : connected(std::make_shared<connectors::testing::TestConnectorHost>()) {
    use_fake_anthropic(server.base_url());
    static const std::array<chat::ToolList, 1> kTables = {loan_tools()};
    chat_service::set_kit_tool_maker(*kit, chat::table_tool_maker(kTables));
    add_agent("general-assistant", "You help loan officers.");
  }

  void new_chat(const std::string& id) { create_chat_session(id, "2026-03-01T00:00:00.000Z"); }

  // What the turn's host serves besides the kit's own: the test's connector host.
  virtual void serve(chat::ChatHost& host) {
    host.provide<connectors::ConnectorHost>(std::make_shared<LockedConnectorHost>(connected));
  }

  // A turn of `agent` in chat `session` whose model calls `tool` with `input` and then answers
  // "Done."; gives the content of the message that carried the tool's result back to the model,
  // as JSON text, and keeps the widgets the turn showed in `widgets`.
  std::string turn_result(const std::string& session, std::string_view agent, std::string_view tool,
                          std::string_view input, std::string_view user_text = "Go ahead.") {
    server.push(
        inference::testing::sse_reply({inference::testing::anthropic_tool_stream(tool, input)}));
    server.push(
        inference::testing::sse_reply({inference::testing::anthropic_text_stream("Done.")}));
    chat_service::TurnSeams seams;
    seams.wrap_host = [this](std::shared_ptr<chat::ChatHost> host) {
      serve(*host);
      return host;
    };
    widgets.clear();
    const chat::ChatLoopOutcome outcome = chat_service::run_chat_turn_with(
        seams, chat_service::TurnInput::typed(std::string(user_text)), *kit, session,
        std::string(agent),
        [this](chat::ChatEvent event) {
          const auto* result = std::get_if<chat::ToolResultEvent>(&event);
          if (result != nullptr && result->widget) widgets.push_back(*result->widget);
        },
        nullptr);
    EXPECT_EQ(outcome.reply, "Done.");
    const std::vector<inference::testing::RecordedRequest> requests = server.requests();
    if (requests.empty()) return "no request";
    const json::Value body = json::parse(requests.back().body);
    const json::Value& last = body.find("messages")->as_array()->back();
    return json::to_string(*last.find("content"));
  }

  inference::testing::FakeProviderServer server;
  std::shared_ptr<connectors::testing::TestConnectorHost> connected;
  std::vector<chat::ChatWidget> widgets;
};

}  // namespace norva::loan_tools::testing
