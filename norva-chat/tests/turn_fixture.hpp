// A scripted chat turn: a registry of stub tools, a scripted host, a manual clock, a fresh
// repeated-call registry and an event log, ready to run one turn.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat::testing {

using Strings = std::vector<std::string>;

inline json::Value jv(std::string_view text) { return json::parse(text); }

// The id comes before the name, and both are strings, so swapped arguments still compile. `input`
// is JSON text that is parsed here, and leaving it out gives an empty object.
inline inference::ToolUseBlock use(std::string id, std::string name,
                                   std::string_view input = "{}") {
  return inference::ToolUseBlock{std::move(id), std::move(name), jv(input)};
}

// The compact JSON text of a message's content, for comparisons.
inline std::string content_json(const inference::InferenceMessage& m) {
  // The writer is built over `out` and puts its text there, so `out` has to exist first. Only the
  // content is written; the role is not part of the text.
  std::string out;
  json::Writer w(out);
  inference::write(w, m.content);
  return out;
}

// The loop and the context hold pointers to this object's own members. A copied or moved fixture
// would still point into the old one, so build it in place and change its fields before calling
// run().
struct TurnFixture {
  explicit TurnFixture(std::vector<std::shared_ptr<StubTool>> tools = {}) {
    ToolRegistry registry;
    for (auto& tool : tools) registry.insert(tool);
    // The registry is moved into the loop, so every tool has to be inserted before this line.
    loop = new_chat_loop(std::move(registry), env);
    loop.env = &env;
    loop.repeats = &repeats;
    // The plain pointer and the shared one refer to the same host, so a test that scripts `host`
    // affects both.
    context.host = host.get();
    context.shared_host = host;
    context.notebook_id = "nb-1";
    context.agent_key = "general-assistant";
    input.system_prompt = "sys";
    input.model = "m";
    input.user_message = "hello";
    input.max_tokens = 1000;
  }

  // Nothing is reset here: a second run gets the same log and the same thinking text as the first.
  ChatLoopOutcome run() { return run_chat_loop(loop, context, input, log.sink(), thinking); }

  // Members are destroyed in reverse order, so the loop and the context go before the host, clock
  // and repeat registry they point to. Keep those declared first.
  std::shared_ptr<ScriptedChatHost> host = std::make_shared<ScriptedChatHost>();
  platform::ManualEnv env;
  RepeatRegistry repeats;
  ChatLoop loop;
  ChatContext context;
  ChatTurnInput input;
  EventLog log;
  TimedText thinking;
};

// The usage event of one scripted reply (usage 10/5/2/1) in a turn of 1000 output tokens.
inline const std::string kUsage =
    R"({"contextWindow":null,"maxTokens":1000,"type":"chat:usage","usage":{"cacheCreateTokens":1,"cacheReadTokens":2,"inputTokens":10,"outputTokens":5}})";

// Events are compared as exact text, so keys stand in alphabetical order here. Going through
// json::Value escapes quotes and line breaks in the text.
inline std::string text_delta(std::string_view text) {
  return R"({"text":)" + json::to_string(json::Value(text)) + R"(,"type":"chat:text-delta"})";
}
inline std::string done(std::string_view reply) {
  return R"({"reply":)" + json::to_string(json::Value(reply)) + R"(,"type":"chat:done"})";
}
inline std::string error_event(std::string_view error) {
  return R"({"error":)" + json::to_string(json::Value(error)) + R"(,"type":"chat:error"})";
}
// The id, name and input are pasted in without escaping. The id and name must hold no quotes, and
// the input must be compact JSON written just as the event writes it.
inline std::string tool_use_event(std::string_view id, std::string_view name,
                                  std::string_view input = "{}") {
  return R"({"id":")" + std::string(id) + R"(","input":)" + std::string(input) + R"(,"name":")" +
         std::string(name) + R"(","type":"chat:tool-use"})";
}
// The summary is escaped because it may hold any text, but the id is pasted in as it is.
inline std::string tool_result_event(std::string_view id, std::string_view summary) {
  return R"({"summary":)" + json::to_string(json::Value(summary)) + R"(,"toolUseId":")" +
         std::string(id) + R"(","type":"chat:tool-result"})";
}

}  // namespace norva::chat::testing
