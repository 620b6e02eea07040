/*
 * Checks the translation between the common request and reply types and the xAI responses format,
 * in both directions. Requests become a JSON body with input items; whole replies and event
 * streams become the same kind of response, or an error compared by its debug text. A stream
 * passes through one state object: events are decoded into it in order, and it may be finished
 * once one of them has set a stop reason. Results are compared as text, so the key order in the
 * expected strings counts.
 */
#include <gtest/gtest.h>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/providers/xai_responses.hpp"
#include "norva-inference/testing/error_text.hpp"
#include "norva-inference/testing/requests.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference {
namespace {

using json::Value;
using testing::assistant_message;
using testing::document_block;
using testing::user_message;

using testing::parse;
using testing::str;

using testing::error_text;

TEST(XaiBody, KeysAndReasoningEffort) {
  CompleteRequest r = testing::text_request("grok", "hi");
  // A limit of 0 means no limit is sent: the expected body has no `max_output_tokens`. The other
  // unset options leave no keys behind either.
  r.max_tokens = 0;
  EXPECT_EQ(
      str(build_xai_request(r)),
      R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user"}],"model":"grok","store":false,"stream":false})");
  // The two highest levels share one value, so `Max` is sent as "xhigh".
  const std::pair<EffortLevel, const char*> efforts[] = {{EffortLevel::Low, "low"},
                                                         {EffortLevel::Medium, "medium"},
                                                         {EffortLevel::High, "high"},
                                                         {EffortLevel::Xhigh, "xhigh"},
                                                         {EffortLevel::Max, "xhigh"}};
  for (const auto& [effort, sent] : efforts) {
    r.effort = effort;
    EXPECT_EQ(str(*build_xai_request(r).find("reasoning")),
              std::string(R"({"effort":")") + sent + "\"}");
  }
  r.max_tokens = 64;
  // Set but empty. Unlike a token limit of 0, it is still sent, as the check on `prompt_cache_key`
  // shows.
  r.cache_key = "";
  // The system blocks are joined with a line feed into a single string, and the cache mark on the
  // first leaves no trace in it.
  r.system = InferenceSystem(std::vector<InferenceTextBlock>{
      {TextTag::Text, "A", InferenceCacheControl::Ephemeral}, {TextTag::Text, "B", std::nullopt}});
  r.tools = std::vector<InferenceToolDefinition>{{"s", "", parse(R"({"type":"object"})")}};
  r.json_schema = parse(R"({"type":"object"})");
  const Value body = build_xai_request(r);
  EXPECT_EQ(str(*body.find("instructions")), R"("A\nB")");
  EXPECT_EQ(str(*body.find("max_output_tokens")), "64");
  EXPECT_EQ(str(*body.find("prompt_cache_key")), R"("")");
  EXPECT_EQ(str(*body.find("tools")),
            R"([{"description":"","name":"s","parameters":{"type":"object"},"type":"function"}])");
  // The request names no tool choice; "auto" is filled in because there are tools.
  EXPECT_EQ(str(*body.find("tool_choice")), R"("auto")");
  EXPECT_EQ(
      str(*body.find("text")),
      R"({"format":{"name":"norva_response","schema":{"type":"object"},"strict":false,"type":"json_schema"}})");
  // Forbidding tools is expressed by leaving the list out, even though the request still has one.
  r.tool_choice = ToolChoice::None;
  EXPECT_FALSE(build_xai_request(r).find("tools"));
}

TEST(XaiBody, InputItems) {
  // Puts one item on each line, so the expected strings show both the number of items and their
  // order.
  auto items = [](const InferenceMessage& m) {
    std::string out;
    for (const Value& v : xai_message_items(m)) out += str(v) + "\n";
    return out;
  };
  // Plain string content becomes a single text part. Its type follows the role: `output_text` for
  // the assistant, `input_text` for the user.
  EXPECT_EQ(items(InferenceMessage{InferenceRole::Assistant, std::string("ok")}),
            R"({"content":[{"text":"ok","type":"output_text"}],"role":"assistant"})"
            "\n");
  // All text is gathered into one message ahead of the calls, so "B" ends up before the call it
  // followed. The empty text and the thinking block are dropped and add no line feed. Call
  // arguments are sent as a string holding JSON, hence the escaped quotes.
  EXPECT_EQ(items(assistant_message({TextBlock{"A"}, ToolUseBlock{"c1", "s", parse(R"({"q":1})")},
                                     TextBlock{""}, ThinkingBlock{"t", {}}, TextBlock{"B"},
                                     ToolUseBlock{"c2", "t", Value::object()}})),
            R"({"content":[{"text":"A\nB","type":"output_text"}],"role":"assistant"})"
            "\n"
            R"({"arguments":"{\"q\":1}","call_id":"c1","name":"s","type":"function_call"})"
            "\n"
            R"({"arguments":"{}","call_id":"c2","name":"t","type":"function_call"})"
            "\n");
  // Without text there is no message item, only the call.
  EXPECT_EQ(items(assistant_message({ToolUseBlock{"c1", "s", Value::object()}})),
            R"({"arguments":"{}","call_id":"c1","name":"s","type":"function_call"})"
            "\n");
  // Tool results first, whatever their place; then the user message of the other blocks.
  EXPECT_EQ(
      items(user_message({TextBlock{"see"}, ToolResultBlock{"c1", std::string("42")},
                          document_block("image/png"), ThinkingBlock{"th", std::string("sig")},
                          ToolUseBlock{"c0", "lookup", Value::object()}})),
      R"({"call_id":"c1","output":"42","type":"function_call_output"})"
      "\n"
      R"({"content":[{"text":"see","type":"input_text"},{"image_url":"data:image/png;base64,QUJD","type":"input_image"},)"
      R"({"text":"th","type":"input_text"},{"text":"[tool_use:lookup]","type":"input_text"}],"role":"user"})"
      "\n");
  // A tool result alone is not followed by an empty user message. In the case above, thinking and
  // tool use did stay in the user message as plain text, without the signature.
  EXPECT_EQ(items(user_message({ToolResultBlock{"c1", std::string("42")}})),
            R"({"call_id":"c1","output":"42","type":"function_call_output"})"
            "\n");
  // "image" without a subtype is refused just like a PDF; it is not enough that the name begins
  // like an image type.
  for (const char* media : {"application/pdf", "image"}) {
    CompleteRequest r = testing::text_request();
    r.messages = {user_message({document_block(media)})};
    EXPECT_EQ(error_text([&] { build_xai_request(r); }),
              std::string(R"(InvalidRequest("xai does not take inline \")") + media +
                  R"(\" attachments; send pages as images"))");
  }
}

TEST(XaiReplies, WholeReply) {
  const CompleteRequest request = testing::text_request("asked");
  // Returns either the response as JSON or the error's debug text, so good and failing replies can
  // be checked in the same way.
  auto reply = [&](std::string_view text) {
    try {
      const InferenceResponse r = parse_xai_response(parse(text), request);
      return json::to_json(r);
    } catch (const InferenceError& e) {
      return e.debug_text();
    }
  };
  // An empty object is a valid reply: the model falls back to the requested one, the counts are 0,
  // and one empty text block keeps the content from being empty.
  EXPECT_EQ(
      reply("{}"),
      R"({"providerId":"xai","model":"asked","content":[{"type":"text","text":""}],)"
      R"("usage":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"stop"})");
  // The reasoning item and the empty text part vanish. A call without a name is called "tool",
  // while an empty name is kept. Arguments that break off are replaced by a marker object, so the
  // input remains valid JSON. Of the 100 input tokens 30 were cached, so 70 count as input.
  EXPECT_EQ(
      reply(
          R"({"model":"grok","output":[{"type":"reasoning"},{"type":"message","content":[{"type":"output_text","text":"A"},)"
          R"({"type":"output_text","text":""},{"type":"output_text","text":"B"}]},)"
          R"({"type":"function_call","call_id":"c1","arguments":"{\"a\":"},{"type":"function_call","name":"","arguments":"{}"}],)"
          R"("usage":{"input_tokens":100,"output_tokens":20,"input_tokens_details":{"cached_tokens":30}}})"),
      R"({"providerId":"xai","model":"grok","content":[{"type":"text","text":"A"},{"type":"text","text":"B"},)"
      R"({"type":"tool_use","id":"c1","name":"tool","input":{"__norva_tool_input_truncated":true}},)"
      R"({"type":"tool_use","id":"","name":"","input":{}}],)"
      R"("usage":{"inputTokens":70,"outputTokens":20,"cacheReadTokens":30,"cacheCreateTokens":0},"stopReason":"tool_calls"})");
  // A function call outranks a refusal. For incomplete replies only `max_output_tokens` is
  // renamed; other reasons pass through unchanged, even an empty one, and "incomplete" is used
  // when no reason is given.
  const std::pair<std::string, std::string> stops[] = {
      {R"({"output":[{"type":"message","content":[{"type":"refusal","refusal":"no"}]}]})",
       "refusal"},
      {R"({"output":[{"type":"message","content":[{"type":"refusal","refusal":"no"}]},{"type":"function_call","name":"f"}]})",
       "tool_calls"},
      {R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}})",
       "max_tokens"},
      {R"({"status":"incomplete","incomplete_details":{"reason":"content_filter"}})",
       "content_filter"},
      {R"({"status":"incomplete","incomplete_details":{"reason":""}})", ""},
      {R"({"status":"incomplete"})", "incomplete"},
  };
  for (const auto& [text, stop] : stops) {
    EXPECT_EQ(parse_xai_response(parse(text), request).stop_reason, stop) << text;
  }
  // The raw string has its own delimiter `x` because the expected text contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(reply(R"({"error":{"code":"rate_limited"}})"),
            R"x(InvalidRequest("the model provider returned an error (rate_limited)"))x");
  // An error object decides the outcome even if the reply also has an output list.
  EXPECT_EQ(reply(R"({"error":{"message":"bad"},"output":[]})"), R"(InvalidRequest("bad"))");
  // An error that is not an object still fails the reply, but its text is not passed on.
  EXPECT_EQ(reply(R"({"error":"text"})"),
            R"(InvalidRequest("the model provider returned an error"))");
  // A null error does not count as one; here it is the status that fails the reply.
  EXPECT_EQ(reply(R"({"error":null,"status":"failed"})"),
            R"(InvalidRequest("the xAI response failed without a reply"))");
  // Usage: the cached count is clamped to the input; a negative input counts 0.
  const Value usage = parse(
      R"({"input_tokens":100,"input_tokens_details":{"cached_tokens":150},"output_tokens":-1})");
  // The 150 cached tokens are cut to the 100 of the input, which leaves 100 - 100 = 0 uncached.
  EXPECT_EQ(json::to_json(parse_xai_usage(&usage)),
            R"({"inputTokens":0,"outputTokens":0,"cacheReadTokens":100,"cacheCreateTokens":0})");
  const Value negative =
      parse(R"({"input_tokens":-100,"input_tokens_details":{"cached_tokens":5}})");
  // The input is raised to 0 first, so the 5 cached tokens are then clamped to 0 as well.
  EXPECT_EQ(json::to_json(parse_xai_usage(&negative)),
            R"({"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0})");
}

// The events of a stream of event objects, one per line, and the response (or the error).
std::string xai_stream(const std::vector<std::string>& events) {
  // The model "asked" shows up wherever the events have not yet named another.
  XaiStreamState state = new_xai_stream_state(testing::text_request("asked"));
  try {
    for (const std::string& e : events) decode_xai_stream_event(state, parse(e));
    // Finishing needs a stop reason. A stream that ended without one is turned into an error here,
    // which is returned and not thrown.
    if (!state.stop_reason) return xai_stream_unfinished_error(state).debug_text();
    // The state is moved from and must not be used after this.
    const InferenceStreamResult result = finish_xai_stream(std::move(state));
    std::string out;
    for (const InferenceStreamEvent& e : result.events) out += to_json(e) + "\n";
    return out + "=> " + json::to_json(result.final_result);
  } catch (const InferenceError& e) {
    return e.debug_text();
  }
}

// The usual ending: it sets a stop reason and brings the usage and the model. `message_start`
// still says "asked" in the expected output, since the name "grok" reaches only the final result.
constexpr const char* kCompleted =
    R"({"type":"response.completed","response":{"status":"completed","model":"grok","usage":{"input_tokens":5,"output_tokens":2}}})";

// Block index 0 belongs to the text, so a call at output index n gets block n + 1; here 3 becomes
// 4. Refusal text continues the same text block, and the empty delta produces no delta event.
TEST(XaiStream, TextAndToolCallsWithTheirSlots) {
  // The argument deltas add up to everything but the closing brace. The done event has the full
  // text, so only the missing "}" is sent as a last delta. The stop reason comes before the block
  // stops, and those come in index order.
  EXPECT_EQ(
      xai_stream({
          R"({"type":"response.created"})",
          R"({"type":"response.output_text.delta","delta":""})",
          R"({"type":"response.output_text.delta","delta":"Hel"})",
          R"({"type":"response.refusal.delta","delta":"lo"})",
          R"({"type":"response.output_item.added","output_index":3,"item":{"type":"function_call","id":"fc_1","call_id":"c1","name":"search"}})",
          R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"q\""})",
          R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":":1"})",
          R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{\"q\":1}"})",
          kCompleted,
      }),
      R"({"type":"message_start","providerId":"xai","model":"asked"})"
      "\n"
      R"({"type":"content_block_start","index":0,"block":{"type":"text","text":""}})"
      "\n"
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})"
      "\n"
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"
      "\n"
      R"({"type":"content_block_start","index":4,"block":{"type":"tool_use","id":"c1","name":"search","input":{}}})"
      "\n"
      R"({"type":"content_block_delta","index":4,"delta":{"type":"tool_input_json_delta","partialJson":"{\"q\""}})"
      "\n"
      R"({"type":"content_block_delta","index":4,"delta":{"type":"tool_input_json_delta","partialJson":":1"}})"
      "\n"
      R"({"type":"content_block_delta","index":4,"delta":{"type":"tool_input_json_delta","partialJson":"}"}})"
      "\n"
      R"({"type":"message_delta","usage":{"inputTokens":5,"outputTokens":2,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"tool_calls"})"
      "\n"
      R"({"type":"content_block_stop","index":0,"block":{"type":"text","text":"Hello"}})"
      "\n"
      R"({"type":"content_block_stop","index":4,"block":{"type":"tool_use","id":"c1","name":"search","input":{"q":1}}})"
      "\n"
      R"({"type":"message_stop"})"
      "\n"
      R"(=> {"providerId":"xai","model":"grok","content":[{"type":"text","text":"Hello"},)"
      R"({"type":"tool_use","id":"c1","name":"search","input":{"q":1}}],)"
      R"("usage":{"inputTokens":5,"outputTokens":2,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"tool_calls"})");
}

TEST(XaiStream, SlotsAndArgumentReconciliation) {
  XaiStreamState s = new_xai_stream_state(testing::text_request());
  // The item id and the call id differ on purpose: later events refer to the item id, while the
  // finished block has to show the call id.
  auto fc = [](const char* id, const char* name) {
    return parse(
        std::string(
            R"({"type":"response.output_item.added","item":{"type":"function_call","id":")") +
        id + R"(","call_id":"c-)" + id + R"(","name":")" + name + R"("}})");
  };
  // Two calls without output index and with different ids: slots 0 and 1.
  decode_xai_stream_event(s, fc("a", "x"));
  // The empty name is deliberate; the last check of this test shows what the finish makes of it.
  decode_xai_stream_event(s, fc("b", ""));
  EXPECT_EQ(s.tool_calls.size(), 2u);
  EXPECT_EQ(s.item_slots.at("b"), 1u);
  // An arguments delta without index or known id goes to the latest slot.
  decode_xai_stream_event(
      s, parse(R"({"type":"response.function_call_arguments.delta","delta":"{}"})"));
  // Slot 1 was the latest one created, so it received the text.
  EXPECT_EQ(s.tool_calls.at(1).arguments, "{}");
  // A done text that differs replaces the arguments without an event; one equal adds nothing.
  const size_t events = s.events.size();
  // The slot already holds this text, so nothing is added. The next call finds slot 0 empty and
  // sends the whole text as one delta. The third text does not continue what was sent, and a delta
  // cannot take anything back, so it only replaces the stored arguments. That makes one new event
  // in all.
  settle_xai_arguments(s, 1, "{}");
  settle_xai_arguments(s, 0, "{\"z\":0}");
  settle_xai_arguments(s, 0, "[1]");
  EXPECT_EQ(s.tool_calls.at(0).arguments, "[1]");
  EXPECT_EQ(s.events.size(), events + 1);
  // An arguments delta for a slot no item announced creates it without a start; the finish
  // still stops it. A negative or huge output index is read as no index.
  decode_xai_stream_event(
      s,
      parse(R"({"type":"response.function_call_arguments.delta","output_index":7,"delta":"{"})"));
  // The index -1 is ignored and the item id "a" leads to slot 0, where the brace is appended to
  // "[1]".
  decode_xai_stream_event(
      s,
      parse(
          R"({"type":"response.function_call_arguments.delta","output_index":-1,"item_id":"a","delta":"}"})"));
  // With neither a usable index nor an id the text goes to slot 7. The latest slot is therefore
  // not the one written last, which was slot 0.
  decode_xai_stream_event(
      s,
      parse(
          R"({"type":"response.function_call_arguments.delta","output_index":9223372036854775807,"delta":"}"})"));
  EXPECT_EQ(s.tool_calls.at(7).arguments, "{}");
  EXPECT_EQ(s.tool_calls.at(0).arguments, "[1]}");
  decode_xai_stream_event(s, parse(kCompleted));
  const InferenceStreamResult result = finish_xai_stream(std::move(s));
  std::string stops;
  for (const auto& e : result.events) {
    if (const auto* stop = std::get_if<ContentBlockStopEvent>(&e))
      stops += std::to_string(stop->index) + " ";
  }
  // Slots 0, 1 and 7 shifted by one. There is no stop for index 0, because no text block was ever
  // opened.
  EXPECT_EQ(stops, "1 2 8 ");
  // The empty name of the second call has become "tool". A whole reply keeps an empty name, as the
  // test of whole replies shows.
  EXPECT_EQ(to_json(result.final_result.content.at(1)),
            R"({"type":"tool_use","id":"c-b","name":"tool","input":{}})");
}

TEST(XaiStream, EndingsAndErrors) {
  // Ended before its completion: output or not.
  EXPECT_EQ(
      xai_stream({R"({"type":"response.created"})", R"({"type":"response.in_progress"})"}),
      R"(TruncatedResponse { message: "the xAI response stream ended before it finished", output_generated: false })");
  // Announcing a message item already counts as output, although no text has arrived, and that
  // rules out a retry.
  EXPECT_EQ(
      xai_stream({R"({"type":"response.created"})",
                  R"({"type":"response.output_item.added","item":{"type":"message"}})"}),
      R"(TruncatedResponse { message: "the xAI response stream ended before it finished", output_generated: true })");
  // Incomplete at the output limit: a normal finish; further events and a second completion.
  const std::string incomplete = xai_stream({
      R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}})",
      R"({"type":"response.output_text.delta","delta":"late"})",
      kCompleted,
  });
  EXPECT_NE(incomplete.find(R"("stopReason":"max_tokens"})"), std::string::npos) << incomplete;
  // The text came after the incomplete event and is still taken into the result.
  EXPECT_NE(incomplete.find(R"("content":[{"type":"text","text":"late"}],)"), std::string::npos)
      << incomplete;
  // Both reasons occur in the output: the completion that follows is processed as well and brings
  // its own.
  EXPECT_NE(incomplete.find(R"("stopReason":"stop"})"), std::string::npos) << incomplete;
  // No text and no call: one empty text block and three events.
  EXPECT_EQ(
      xai_stream({kCompleted}),
      R"({"type":"message_start","providerId":"xai","model":"asked"})"
      "\n"
      R"({"type":"message_delta","usage":{"inputTokens":5,"outputTokens":2,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"stop"})"
      "\n"
      R"({"type":"message_stop"})"
      "\n"
      R"(=> {"providerId":"xai","model":"grok","content":[{"type":"text","text":""}],)"
      R"("usage":{"inputTokens":5,"outputTokens":2,"cacheReadTokens":0,"cacheCreateTokens":0},"stopReason":"stop"})");
  // The status inside the response decides, not the event's type: a completion that reports
  // failure is an error.
  EXPECT_EQ(xai_stream({R"({"type":"response.completed","response":{"status":"failed"}})"}),
            R"(InvalidRequest("the xAI response failed without a reply"))");
  // The error inside the response takes precedence over the one beside it.
  EXPECT_EQ(
      xai_stream(
          {R"({"type":"response.failed","response":{"error":{"message":"boom"}},"error":{"message":"ignored"}})"}),
      R"(InvalidRequest("boom"))");
  EXPECT_EQ(xai_stream({R"({"type":"response.failed"})"}),
            R"(InvalidRequest("the model provider ended the response early"))");
  // In an `error` event the code stands on the event itself instead of in a nested object.
  EXPECT_EQ(xai_stream({R"({"type":"error","code":"overloaded"})"}),
            R"x(InvalidRequest("the model provider returned an error (overloaded)"))x");
  // An error member ends the stream even in an ordinary text event, and the delta next to it is
  // not delivered.
  EXPECT_EQ(xai_stream(
                {R"({"type":"response.output_text.delta","delta":"x","error":{"message":"mid"}})"}),
            R"(InvalidRequest("mid"))");
  // A refusal without a call ends with "refusal".
  EXPECT_NE(xai_stream({R"({"type":"response.refusal.delta","delta":""})", kCompleted})
                .find(R"("stopReason":"refusal"})"),
            std::string::npos);
}

}  // namespace
}  // namespace norva::inference
