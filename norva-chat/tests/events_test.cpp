// The JSON texts of the chat events.
#include <gtest/gtest.h>

#include "norva-chat/src/event.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat {
namespace {

// Compares whole strings, so member order, spacing and number text are all pinned. Members come
// out sorted by name: `input` was parsed as {"z":1,"a":...} and is written with `a` before `z`,
// while 1.50 keeps its trailing zero. An absent value has two forms: a tool result without a
// widget has no `widget` member, but a usage event without a context window writes `contextWindow`
// as null.
TEST(ChatEvents, EachVariantHasItsSortedCompactText) {
  // Its data names `title` before `fields` on purpose: the expected text has them the other way
  // round, which shows that sorting reaches objects nested inside an event.
  const ChatWidget widget{"record-card", json::parse(R"({"title":"VIN","fields":[]})")};
  const std::pair<ChatEvent, std::string> cases[] = {
      {TextDeltaEvent{"Hel\"lo\n"}, R"({"text":"Hel\"lo\n","type":"chat:text-delta"})"},
      {ThinkingDeltaEvent{"hm"}, R"({"text":"hm","type":"chat:thinking-delta"})"},
      {ThinkingRetryEvent{}, R"({"type":"chat:thinking-retry"})"},
      {ToolUseEvent{"t1", "lookup", json::parse(R"({"z":1,"a":[1.50,"x"]})")},
       R"({"id":"t1","input":{"a":[1.50,"x"],"z":1},"name":"lookup","type":"chat:tool-use"})"},
      {ToolUseEvent{"t2", "echo", json::parse(R"("just text")")},
       R"({"id":"t2","input":"just text","name":"echo","type":"chat:tool-use"})"},
      {ToolResultEvent{"t1", "done", std::nullopt},
       R"({"summary":"done","toolUseId":"t1","type":"chat:tool-result"})"},
      {ToolResultEvent{"t1", "card", widget},
       R"({"summary":"card","toolUseId":"t1","type":"chat:tool-result","widget":{"data":{"fields":[],"title":"VIN"},"primitive":"record-card"}})"},
      {UsageEvent{{10, 5, 2, 1}, std::nullopt, 4096},
       R"({"contextWindow":null,"maxTokens":4096,"type":"chat:usage","usage":{"cacheCreateTokens":1,"cacheReadTokens":2,"inputTokens":10,"outputTokens":5}})"},
      {UsageEvent{{-3, 0, 0, 0}, 200000, 1},
       R"({"contextWindow":200000,"maxTokens":1,"type":"chat:usage","usage":{"cacheCreateTokens":0,"cacheReadTokens":0,"inputTokens":-3,"outputTokens":0}})"},
      {DoneEvent{"ok"}, R"({"reply":"ok","type":"chat:done"})"},
      {CancelledEvent{""}, R"({"reply":"","type":"chat:cancelled"})"},
      {ErrorEvent{"boom"}, R"({"error":"boom","type":"chat:error"})"},
      {ReadEvent{{}}, R"({"ids":[],"type":"chat:read"})"},
      {FailedEvent{{"m1", "m2"}, "offline"},
       R"({"error":"offline","ids":["m1","m2"],"type":"chat:failed"})"},
  };
  // Matches exact text, so a renamed, added or dropped member fails here.
  for (const auto& [event, text] : cases) EXPECT_EQ(chat_event_to_string(event), text);
}

}  // namespace
}  // namespace norva::chat
