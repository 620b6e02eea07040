// One typed chat turn whose fake model makes the tool calls a test scripts, for the tool
// components' turn tests: what each call gave the model, and the widget the turn showed for it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_service::testing {

struct ScriptedCall {
  std::string tool;
  std::string input;
};

struct ScriptedCallResult {
  json::Value content;  // the tool result's content, as the model received it
  std::optional<chat::ChatWidget> widget;
};

// Runs one typed turn of `agent` whose model (the fake `model`) makes `calls` one after another
// and then answers "Done."; gives each call's result.
inline std::vector<ScriptedCallResult> run_scripted_tool_turn(
    inference::testing::FakeProviderServer& model, sdk::NorvaKit& kit,
    const std::string& session_id, std::string_view agent, std::string_view user_text,
    const std::vector<ScriptedCall>& calls) {
  const size_t before = model.request_count();
  for (const ScriptedCall& call : calls) {
    model.push(inference::testing::sse_reply(
        {inference::testing::anthropic_tool_stream(call.tool, call.input)}));
  }
  model.push(inference::testing::sse_reply({inference::testing::anthropic_text_stream("Done.")}));
  std::vector<std::optional<chat::ChatWidget>> widgets;
  const chat::ChatLoopOutcome outcome = run_chat_turn(
      TurnInput::typed(std::string(user_text)), kit, session_id, std::string(agent),
      [&](chat::ChatEvent event) {
        if (auto* result = std::get_if<chat::ToolResultEvent>(&event)) {
          widgets.push_back(std::move(result->widget));
        }
      },
      nullptr);
  EXPECT_EQ(outcome.reply, "Done.");
  std::vector<ScriptedCallResult> results;
  const std::vector<inference::testing::RecordedRequest> requests = model.requests();
  for (size_t i = before + 1; i < requests.size(); ++i) {
    const json::Value body = json::parse(requests[i].body);
    const json::Value& last = body.find("messages")->as_array()->back();
    const json::Value& result = (*last.find("content")->as_array())[0];
    results.push_back({*result.find("content"),
                       results.size() < widgets.size() ? widgets[results.size()] : std::nullopt});
  }
  EXPECT_EQ(results.size(), calls.size());
  return results;
}

}  // namespace norva::chat_service::testing
