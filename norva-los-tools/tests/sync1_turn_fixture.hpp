// Whole chat turns on a real workspace with the Sync1 tools: the chat service's turn runner over
// the kit's own host, its model the fake provider scripted to call the tools, and the fake Sync1
// on 127.0.0.1. The Sync1 address and login come from their environment variables, the stand-ins
// for Connected Systems values that a machine without a keychain service reads (set for the
// test's life; the tests of one program run one after another).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat-service/tests/tool_turn.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-connectors/testing/fake_sync1.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/tools.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::los_tools::testing {

// One tool call of a scripted model answer: the tool's name and its input as JSON text.
using chat_service::testing::ScriptedCall;

class Sync1TurnTest : public chat_service::testing::AgentsTest {
 protected:
  Sync1TurnTest() {
    use_fake_anthropic(model.base_url());
    add_agent("general-assistant", "You help with loan files.");
    static const std::array<chat::ToolList, 1> kTables = {los_tools()};
    chat_service::set_kit_tool_maker(*kit, chat::table_tool_maker(kTables));
    auto session = create_chat_session(session_id, "2026-03-01T00:00:00.000Z");
    ::setenv("SYNC1_BASE_URL", fake.base_url().c_str(), 1);
    ::setenv("SYNC1_USERNAME", "ann", 1);
    ::setenv("SYNC1_PASSWORD", "pw", 1);
    chat.notebook_id = session_id;
    chat.host = host.get();
    // The preview gate is the process's: no earlier test's preview of this session stays.
    chat::drop_pending_preview(chat, "sync1");
  }
  ~Sync1TurnTest() override {
    for (const char* name : {"SYNC1_BASE_URL", "SYNC1_USERNAME", "SYNC1_PASSWORD"}) {
      ::unsetenv(name);
    }
  }

  // Runs one typed turn whose model makes `calls` one after another and then answers "Done.";
  // gives each call's result as the model received it (the tool result's content as JSON text).
  std::vector<std::string> turn(std::string_view user_text,
                                const std::vector<ScriptedCall>& calls) {
    std::vector<std::string> results;
    for (const chat_service::testing::ScriptedCallResult& call :
         chat_service::testing::run_scripted_tool_turn(model, *kit, session_id, "general-assistant",
                                                       user_text, calls)) {
      results.push_back(json::to_string(call.content));
    }
    return results;
  }

  // The text of the first block of a tool result (or the result itself when it is a text).
  static std::string first_text(const std::string& result) {
    const json::Value content = json::parse(result);
    if (const json::String* text = content.as_string()) return std::string(text->view());
    return std::string((*content.as_array())[0].find("text")->as_string()->view());
  }

  std::vector<chat::ArtifactEntry> artifacts_of(std::string_view type) {
    std::vector<chat::ArtifactEntry> out;
    for (chat::ArtifactEntry& e : chat.find_artifacts()) {
      if (e.artifact_type == type) out.push_back(std::move(e));
    }
    return out;
  }

  inference::testing::FakeProviderServer model;
  connectors::testing::FakeSync1 fake;
  std::string session_id = "5d2c9e4a-7b1f-4c3d-9e8a-1f2b3c4d5e6f";
  // The session's artifacts, read through the kit's own host.
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatContext chat;
};

}  // namespace norva::los_tools::testing
