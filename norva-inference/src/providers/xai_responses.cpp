/*
 * Translates a CompleteRequest into a Responses API body, and translates what comes back, either
 * one JSON reply or a stream of events, into an InferenceResponse. The blocking call goes through
 * build_xai_request and parse_xai_response. The two streaming calls set "stream" to true in the
 * same body and fold the events, in arrival order, into one XaiStreamState that is local to the
 * call. That state must come from new_xai_stream_state, and finish_xai_stream may consume it only
 * once a completion event has set stop_reason. Streamed text is block 0, and the tool call in slot
 * n is block n + 1.
 */
#include "norva-inference/src/providers/xai_responses.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/exchange.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/sse.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference {

using json::Value;

namespace {

// Accepts a null parent, so lookups can be chained: in member(member(usage,
// "input_tokens_details"), "cached_tokens") a missing outer object simply gives null at the end.
const Value* member(const Value* v, std::string_view key) {
  return v == nullptr ? nullptr : v->find(key);
}

// Null means either that the key is missing or that its value is not a string; callers treat both
// as absent.
const Value::String* string_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m == nullptr ? nullptr : m->as_string();
}

// Sets "type" first and the members after it, so a member called "type" would replace the tag. The
// elements of an initializer list are const, so each value is copied into the object even when the
// caller moved it into the list.
Value typed(std::string_view type, std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  v["type"] = type;
  for (const auto& [key, value] : members) v[key] = value;
  return v;
}

// A response without a string status matches neither name, so it is not taken for a failed one.
bool is_status(const Value* response, std::string_view a, std::string_view b) {
  const Value::String* status = string_member(response, "status");
  return status != nullptr && (*status == a || *status == b);
}

// Dereferences the status without a check, so call it only after is_status has returned true for
// the same response. A status of "failed" gives "the xAI response failed without a reply".
[[noreturn]] void fail_without_reply(const Value* response) {
  throw InferenceError::invalid_request(
      fmt::format("the xAI response {} without a reply", *string_member(response, "status")));
}

}  // namespace

// ---- the request body ------------------------------------------------------------------------

json::Value xai_text_message_item(InferenceRole role, std::string text) {
  // The role decides the part type as well as the role name: user text is sent as input_text and
  // assistant text as output_text.
  const bool user = role == InferenceRole::User;
  Value item = Value::object();
  item["role"] = user ? "user" : "assistant";
  item["content"] =
      Value(Value::Array{typed(user ? "input_text" : "output_text", {{"text", std::move(text)}})});
  return item;
}

// One message can become several input items, because tool calls and tool results are items of
// their own beside the messages, not parts inside them. The list can also be empty, for example
// for an assistant message that holds only thinking blocks.
std::vector<json::Value> xai_message_items(const InferenceMessage& message) {
  std::vector<Value> items;
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    items.push_back(xai_text_message_item(message.role, *text));
    return items;
  }
  const auto& blocks = std::get<std::vector<InferenceContentBlock>>(message.content);
  if (message.role == InferenceRole::Assistant) {
    // Stays unset until a non-empty text block turns up, so a message made only of tool calls
    // produces no empty assistant item.
    std::optional<std::string> text;
    std::vector<Value> calls;
    for (const InferenceContentBlock& block : blocks) {
      // Empty text is skipped so that it adds no blank line: "a", "" and "b" become "a\nb". Blocks
      // that are neither text nor tool use are dropped from assistant messages.
      if (const auto* t = std::get_if<TextBlock>(&block); t != nullptr && !t->text.empty()) {
        text = text ? *text + "\n" + t->text : t->text;
      } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        // The arguments are sent as a string holding JSON text, not as a nested object, which is
        // also the form the stream decoder collects them in.
        calls.push_back(typed("function_call", {{"call_id", use->id},
                                                {"name", use->name},
                                                {"arguments", json::to_string(use->input)}}));
      }
    }
    // The joined text goes ahead of all calls, whatever the order of the blocks was: call, text,
    // call is sent as text, call, call.
    if (text) items.push_back(xai_text_message_item(InferenceRole::Assistant, std::move(*text)));
    for (Value& c : calls) items.push_back(std::move(c));
    return items;
  }
  // Collects everything but tool results, which go straight into items. The outputs therefore come
  // before the user item built from these parts, even when a text block preceded them in the
  // message.
  Value::Array parts;
  for (const InferenceContentBlock& block : blocks) {
    if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      items.push_back(
          typed("function_call_output",
                {{"call_id", result->tool_use_id}, {"output", tool_result_text(result->content)}}));
    } else if (const auto* t = std::get_if<TextBlock>(&block)) {
      parts.push_back(typed("input_text", {{"text", t->text}}));
    } else if (const auto* th = std::get_if<ThinkingBlock>(&block)) {
      parts.push_back(typed("input_text", {{"text", th->thinking}}));
    } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
      // Only the name of a tool use survives in a user message; its id and input are left out. A
      // use of "search" becomes the text "[tool_use:search]".
      parts.push_back(typed("input_text", {{"text", "[tool_use:" + use->name + "]"}}));
    } else {
      // The other four alternatives have been tested above, so this get cannot throw.
      const auto& doc = std::get<DocumentBlock>(block);
      const std::string& type = doc.source.media_type;
      // Only images can travel inline: "image/png" passes and "application/pdf" throws. The body
      // is built before the request is posted, so such a message fails without a network call.
      if (!type.starts_with("image/")) {
        throw InferenceError::invalid_request(
            fmt::format("xai does not take inline \"{}\" attachments; send pages as images", type));
      }
      // The data is put into the URL unchanged, so it must already be base64 text, as in
      // "data:image/png;base64,...".
      parts.push_back(
          typed("input_image", {{"image_url", "data:" + type + ";base64," + doc.source.data}}));
    }
  }
  // A message holding only tool results ends here without an empty user item after them.
  if (!parts.empty()) {
    Value item = Value::object();
    item["role"] = "user";
    item["content"] = Value(std::move(parts));
    items.push_back(std::move(item));
  }
  return items;
}

// The input schema is passed on unchanged under the key "parameters".
json::Value xai_tool_definition(const InferenceToolDefinition& tool) {
  return typed(
      "function",
      {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.input_schema}});
}

// Settings the request leaves unset are left out of the body, so the provider's own defaults
// apply. The thinking configuration, cache_control and log_label are not read here; reasoning is
// steered by effort alone.
json::Value build_xai_request(const CompleteRequest& request) {
  Value::Array input;
  for (const InferenceMessage& m : request.messages) {
    for (Value& item : xai_message_items(m)) input.push_back(std::move(item));
  }
  Value body = Value::object();
  body["model"] = request.model;
  body["input"] = Value(std::move(input));
  // Asks the provider not to keep the response. Nothing in the body refers to an earlier response,
  // so "input" has to carry the whole conversation each time.
  body["store"] = false;
  body["stream"] = false;
  if (request.system) body["instructions"] = system_prompt_text(*request.system);
  // A max_tokens of 0 sends no cap at all rather than a cap of zero.
  if (request.max_tokens > 0)
    body["max_output_tokens"] = static_cast<long long>(request.max_tokens);
  if (request.cache_key) body["prompt_cache_key"] = *request.cache_key;
  if (request.effort) {
    // The provider's highest effort is "xhigh"; "max" asks for that.
    const EffortLevel e =
        *request.effort == EffortLevel::Max ? EffortLevel::Xhigh : *request.effort;
    Value reasoning = Value::object();
    reasoning["effort"] = json::wire_name(e);
    body["reasoning"] = std::move(reasoning);
  }
  // An unset tool_choice counts as Auto. With ToolChoice::None the tools are left out altogether
  // instead of being sent with a "none" choice, and an empty tool list is treated the same way.
  if (request.tools && !request.tools->empty() &&
      request.tool_choice.value_or(ToolChoice::Auto) == ToolChoice::Auto) {
    Value::Array tools;
    for (const auto& t : *request.tools) tools.push_back(xai_tool_definition(t));
    body["tools"] = Value(std::move(tools));
    body["tool_choice"] = "auto";
  }
  if (request.json_schema) {
    // In this API the body's "text" member holds output format settings, not prompt text. Because
    // "strict" is false, the schema need not keep to the subset that strict mode demands.
    Value text = Value::object();
    text["format"] =
        typed("json_schema",
              {{"name", "norva_response"}, {"strict", false}, {"schema", *request.json_schema}});
    body["text"] = std::move(text);
  }
  return body;
}

// ---- replies -----------------------------------------------------------------------------------

std::string xai_stop_reason(const json::Value& response, bool has_function_calls, bool refused) {
  // The order of the tests sets the priority. An incomplete status wins over tool calls, so a call
  // cut off by the token cap reports "max_tokens" and not "tool_calls"; tool calls in turn win
  // over a refusal. A missing status falls through to the later tests.
  const Value::String* status = string_member(&response, "status");
  if (status != nullptr && *status == "incomplete") {
    const Value::String* reason = string_member(member(&response, "incomplete_details"), "reason");
    if (reason == nullptr) return "incomplete";
    // Only the token cap is renamed; any other reason, such as "content_filter", is passed on as
    // the provider spelled it.
    return *reason == "max_output_tokens" ? "max_tokens" : *reason;
  }
  if (has_function_calls) return "tool_calls";
  return refused ? "refusal" : "stop";
}

// The provider's input_tokens includes the cached part, which the helper splits off. A null usage
// is accepted and gives zero for each of these counts.
InferenceUsage parse_xai_usage(const json::Value* usage) {
  return usage_with_cached_prompt(member(usage, "input_tokens"),
                                  member(member(usage, "input_tokens_details"), "cached_tokens"),
                                  member(usage, "output_tokens"));
}

// Prefers the message, then the code, then a fixed sentence. It is given either an "error" object
// or a whole stream event of type "error", which carries the same members at its top level.
std::string xai_error_message(const json::Value& error) {
  if (const Value::String* message = string_member(&error, "message")) return *message;
  if (const Value::String* code = string_member(&error, "code")) {
    return fmt::format("the model provider returned an error ({})", *code);
  }
  return "the model provider returned an error";
}

// The request is used only for its model name, as a fallback when the reply names none.
InferenceResponse parse_xai_response(const json::Value& reply, const CompleteRequest& request) {
  // Tested before the status, so a failed reply that explains itself is reported with its own
  // message and not the generic one. An "error" of null counts as no error.
  if (const Value* error = reply.find("error"); error != nullptr && !error->is_null()) {
    throw InferenceError::invalid_request(xai_error_message(*error));
  }
  if (is_status(&reply, "cancelled", "failed")) fail_without_reply(&reply);
  InferenceResponse r;
  r.provider_id = InferenceProviderId::Xai;
  bool refused = false;
  bool calls = false;
  if (const Value* output = reply.find("output"); output != nullptr && output->is_array()) {
    for (const Value& item : *output->as_array()) {
      const Value::String* type = string_member(&item, "type");
      // Items with no type are skipped here, and items of a type other than message or
      // function_call match neither branch below, so they do not stop the reply from being read.
      if (type == nullptr) continue;
      if (*type == "message") {
        const Value* content = item.find("content");
        if (content == nullptr || !content->is_array()) continue;
        for (const Value& part : *content->as_array()) {
          const Value::String* part_type = string_member(&part, "type");
          if (part_type == nullptr) continue;
          const bool refusal = *part_type == "refusal";
          // The text of a refusal part sits under "refusal", while that of an output_text part
          // sits under "text".
          const Value::String* text = string_member(&part, refusal                       ? "refusal"
                                                           : *part_type == "output_text" ? "text"
                                                                                         : "");
          if (text == nullptr || text->empty()) continue;
          r.content.push_back(TextBlock{*text});
          // Refusal text is kept as ordinary text content; this flag is what later turns the stop
          // reason into "refusal".
          refused = refused || refusal;
        }
      } else if (*type == "function_call") {
        const Value::String* id = string_member(&item, "call_id");
        const Value::String* name = string_member(&item, "name");
        // A call that lacks an id or a name is still passed on, with an empty id or the name
        // "tool".
        r.content.push_back(ToolUseBlock{id != nullptr ? std::string(*id) : std::string(),
                                         name != nullptr ? std::string(*name) : std::string("tool"),
                                         parse_tool_arguments(item.find("arguments"))});
        calls = true;
      }
    }
  }
  // The response holds at least one block, so readers of content need not handle an empty list.
  if (r.content.empty()) r.content.push_back(TextBlock{""});
  const Value::String* model = string_member(&reply, "model");
  r.model = model != nullptr ? std::string(*model) : request.model;
  r.usage = parse_xai_usage(reply.find("usage"));
  r.stop_reason = xai_stop_reason(reply, calls, refused);
  return r;
}

// ---- the event stream --------------------------------------------------------------------------

XaiStreamState new_xai_stream_state(const CompleteRequest& request) {
  // The start event carries the requested model. If the completion event names another one, only
  // the final response changes, because this event is already queued.
  XaiStreamState s;
  s.model = request.model;
  s.events.push_back(MessageStartEvent{InferenceProviderId::Xai, request.model});
  return s;
}

// The block's start event waits for the first non-empty delta, so a reply made only of tool calls
// has no block 0. Refusal text comes through here too and shares the block.
void append_xai_text(XaiStreamState& s, std::string_view delta) {
  if (delta.empty()) return;
  if (!s.text_started) {
    s.text_started = true;
    s.events.push_back(ContentBlockStartEvent{0, TextBlock{""}});
  }
  s.text += delta;
  s.events.push_back(ContentBlockDeltaEvent{0, TextDelta{std::string(delta)}});
}

// Finds a call's slot from the output index, then from the slot remembered for the item id, and
// last from the highest slot in use. With 2 as the highest slot, a bump of 1 opens slot 3 for a
// new item and a bump of 0 gives 2, the latest call, for an argument event. With no calls yet the
// answer is 0.
uint64_t resolve_xai_tool_slot(XaiStreamState& s, const json::Value& event,
                               const json::Value::String* item_id, uint64_t bump) {
  std::optional<uint64_t> slot;
  // An output index outside 0 to kMaxToolCallIndex is read as no index, so it never wraps around.
  if (const Value* index = event.find("output_index")) {
    if (auto n = index->as_i64(); n && *n >= 0 && *n <= kMaxToolCallIndex)
      slot = static_cast<uint64_t>(*n);
  }
  if (!slot && item_id != nullptr) {
    if (auto it = s.item_slots.find(*item_id); it != s.item_slots.end()) slot = it->second;
  }
  if (!slot) slot = s.tool_calls.empty() ? 0 : s.tool_calls.rbegin()->first + bump;
  // Remembered on each event with an id, so a later event that has the id but no index lands in
  // the same slot. A newer index replaces the older slot.
  if (item_id != nullptr) s.item_slots[*item_id] = *slot;
  return *slot;
}

// Indexing creates the call's entry when the slot is new. Slots may have gaps, since output_index
// counts other output items too: a call at index 1 after a message at 0 becomes block 2.
void append_xai_arguments(XaiStreamState& s, uint64_t slot, std::string_view delta) {
  s.tool_calls[slot].arguments += delta;
  s.events.push_back(ContentBlockDeltaEvent{slot + 1, ToolInputJsonDelta{std::string(delta)}});
}

// Reconciles the complete argument text with the deltas received so far. If {"a" is held and the
// full text is {"a":1}, only the missing :1} is sent as a delta; if both are equal, nothing is
// sent. It looks up with find so that an empty text for an unknown slot creates no call.
void settle_xai_arguments(XaiStreamState& s, uint64_t slot, std::string_view full) {
  auto it = s.tool_calls.find(slot);
  const std::string held = it == s.tool_calls.end() ? std::string() : it->second.arguments;
  if (full.starts_with(held)) {
    if (full.size() > held.size()) append_xai_arguments(s, slot, full.substr(held.size()));
    return;
  }
  // The held text is not a prefix of the full one, and deltas already queued cannot be taken back.
  // The full text replaces it without an event, and the block's stop event carries the corrected
  // input.
  s.tool_calls[slot].arguments = std::string(full);
}

// Runs for both the added and the done event of an item. The second run can fill in the id, name
// and arguments, but it queues no second start event.
void record_xai_function_call(XaiStreamState& s, uint64_t slot, const json::Value& item) {
  // Must be read before the indexing on the next line, which creates the entry.
  const bool is_new = s.tool_calls.count(slot) == 0;
  XaiToolCallState& entry = s.tool_calls[slot];
  if (const Value::String* id = string_member(&item, "call_id")) entry.call_id = *id;
  if (const Value::String* name = string_member(&item, "name")) entry.name = *name;
  if (is_new) {
    s.output_seen = true;
    s.events.push_back(ContentBlockStartEvent{
        slot + 1,
        ToolUseBlock{entry.call_id, entry.name.empty() ? "tool" : entry.name, Value::object()}});
  }
  // Comes after the start event, because settling may queue a delta for the same block.
  if (const Value::String* arguments = string_member(&item, "arguments"))
    settle_xai_arguments(s, slot, *arguments);
}

// Event types without a branch here change nothing but output_seen, so event kinds new to this
// decoder do not break a stream.
void decode_xai_stream_event(XaiStreamState& s, const json::Value& event) {
  const Value::String* type_text = string_member(&event, "type");
  const std::string_view type =
      type_text != nullptr ? std::string_view(*type_text) : std::string_view();
  // The three opening states only say that the request was taken in. Anything else, even an event
  // without a type, counts as output for the error of a broken-off stream.
  if (type != "response.created" && type != "response.in_progress" && type != "response.queued")
    s.output_seen = true;
  // Handled before the general error test because this event keeps its error inside "response",
  // where a top-level lookup would not find it.
  if (type == "response.failed") {
    const Value* error = member(member(&event, "response"), "error");
    if (error != nullptr && !error->is_null())
      throw InferenceError::invalid_request(xai_error_message(*error));
    throw InferenceError::invalid_request("the model provider ended the response early");
  }
  // A non-null "error" member ends the stream whatever the event's type is.
  if (const Value* error = event.find("error"); error != nullptr && !error->is_null()) {
    throw InferenceError::invalid_request(xai_error_message(*error));
  }
  if (type == "response.completed" || type == "response.incomplete") {
    const Value* response = event.find("response");
    // Gives the lookups below a value to read when the completion event has no "response" member.
    const Value null_response;
    const Value& r = response != nullptr ? *response : null_response;
    if (is_status(&r, "cancelled", "failed")) fail_without_reply(&r);
    if (const Value::String* model = string_member(&r, "model")) s.model = *model;
    s.usage = parse_xai_usage(r.find("usage"));
    // Setting the stop reason is what marks the stream as finished; both streaming methods test it
    // once the events run out.
    s.stop_reason = xai_stop_reason(r, !s.tool_calls.empty(), s.refusal_seen);
    s.events.push_back(MessageDeltaEvent{s.usage, s.stop_reason});
  } else if (type == "response.output_text.delta") {
    if (const Value::String* delta = string_member(&event, "delta")) append_xai_text(s, *delta);
  } else if (type == "response.refusal.delta") {
    if (const Value::String* delta = string_member(&event, "delta")) {
      // The text joins block 0 like any other, so this flag alone records that it was a refusal.
      s.refusal_seen = true;
      append_xai_text(s, *delta);
    }
  } else if (type == "response.output_item.added" || type == "response.output_item.done") {
    const Value* item = event.find("item");
    const Value::String* item_type = string_member(item, "type");
    if (item_type != nullptr && *item_type == "function_call") {
      // The item's own "id" is used and not its "call_id", because later argument events name the
      // item through "item_id". Reading it through item is fine here: a type was found, so item is
      // not null.
      const uint64_t slot = resolve_xai_tool_slot(s, event, string_member(item, "id"), 1);
      record_xai_function_call(s, slot, *item);
    }
  } else if (type == "response.function_call_arguments.delta") {
    const uint64_t slot = resolve_xai_tool_slot(s, event, string_member(&event, "item_id"), 0);
    if (const Value::String* delta = string_member(&event, "delta"))
      append_xai_arguments(s, slot, *delta);
  } else if (type == "response.function_call_arguments.done") {
    const uint64_t slot = resolve_xai_tool_slot(s, event, string_member(&event, "item_id"), 0);
    if (const Value::String* arguments = string_member(&event, "arguments"))
      settle_xai_arguments(s, slot, *arguments);
  } else if (type == "error") {
    // The event itself is the error object in this form, so its message or code is read from the
    // top level.
    throw InferenceError::invalid_request(xai_error_message(event));
  }
}

// The position is clamped because substr throws beyond the end, and a throw would end the program
// in a noexcept function. The view points into state.text and is good only until that text
// changes.
std::string_view stream_text_since(const XaiStreamState& state, size_t position) noexcept {
  return std::string_view(state.text).substr(std::min(position, state.text.size()));
}

// Closes the text block first and then the calls in rising slot order, which the map provides, so
// the stop events and the response's content list the blocks in the same order.
InferenceStreamResult finish_xai_stream(XaiStreamState&& s) {
  InferenceStreamResult out;
  InferenceResponse& r = out.final_result;
  if (s.text_started) {
    TextBlock text{s.text};
    s.events.push_back(ContentBlockStopEvent{0, text});
    r.content.push_back(std::move(text));
  }
  for (const auto& [slot, call] : s.tool_calls) {
    const Value arguments(call.arguments);
    ToolUseBlock use{call.call_id, call.name.empty() ? "tool" : call.name,
                     parse_tool_arguments(&arguments)};
    // The event takes its copy before the block is moved into the response; swapping the two lines
    // would queue an emptied block.
    s.events.push_back(ContentBlockStopEvent{slot + 1, use});
    r.content.push_back(std::move(use));
  }
  // This filler block goes only into the final response; no events are queued for it.
  if (r.content.empty()) r.content.push_back(TextBlock{""});
  s.events.push_back(MessageStopEvent{});
  r.provider_id = InferenceProviderId::Xai;
  r.model = std::move(s.model);
  r.usage = s.usage;
  r.stop_reason = std::move(s.stop_reason);
  out.events = std::move(s.events);
  return out;
}

InferenceError xai_stream_unfinished_error(const XaiStreamState& state) {
  return InferenceError::truncated("the xAI response stream ended before it finished",
                                   state.has_output());
}

// ---- the provider ------------------------------------------------------------------------------

namespace {

// Holds only the endpoint record. Each call keeps its stream state in local variables, so the
// const methods leave nothing behind for the next call.
class XaiResponses final : public Provider {
 public:
  explicit XaiResponses(OpenAiCompatibleProvider record) : record_(std::move(record)) {}

  InferenceProviderId id() const noexcept override { return InferenceProviderId::Xai; }
  // The pointer refers to this object's own record, so it must not outlive the provider.
  const OpenAiCompatibleProvider* image_endpoint() const noexcept override { return &record_; }

  InferenceResponse complete(const CompleteRequest& request,
                             const CallContext& call) const override {
    std::string body = json::to_string(build_xai_request(request));
    return post_and_read(*record_.client, http_request(std::move(body), call), record_.id,
                         [&](const Value& reply) { return parse_xai_response(reply, request); });
  }

  // Reads the whole stream before returning, so the caller gets all events together with the final
  // response. Use stream_with_deltas for text as it arrives.
  InferenceStreamResult stream(const CompleteRequest& request,
                               const CallContext& call) const override {
    HttpResponse response = open(request, call);
    return redacting_errors(response, [&] {
      XaiStreamState state = new_xai_stream_state(request);
      for (const SseEvent& event : drain_sse_events(response)) {
        if (auto data = parse_openai_sse_data(event.data)) decode_xai_stream_event(state, *data);
      }
      // A stream that ends without a completion event is an error, even if text had arrived, and
      // no partial reply is returned.
      if (!state.stop_reason) throw xai_stream_unfinished_error(state);
      return finish_xai_stream(std::move(state));
    });
  }

  // Passes on text alone while the stream runs; tool calls reach the caller only in the returned
  // response.
  InferenceResponse stream_with_deltas(const CompleteRequest& request, const DeltaSink& on_delta,
                                       const CallContext& call) const override {
    HttpResponse response = open(request, call);
    XaiStreamState state = new_xai_stream_state(request);
    read_provider_stream(
        response,
        [&](SseEvent&& event) {
          std::optional<Value> data = parse_openai_sse_data(event.data);
          if (!data) return;
          const size_t before = state.text.size();
          decode_xai_stream_event(state, *data);
          // New text is found by comparing lengths around the decode: from 5 to 8 bytes, the sink
          // gets the last 3. The view is valid only during the call, since the next append may
          // move the text.
          if (state.text.size() > before)
            on_delta(ReplyDelta{ReplyDelta::Kind::Text, stream_text_since(state, before)});
        },
        [&] { return state.has_output(); });
    if (!state.stop_reason) throw xai_stream_unfinished_error(state);
    return finish_xai_stream(std::move(state)).final_result;
  }

 private:
  HttpRequest http_request(std::string body, const CallContext& call) const {
    return provider_http_request(responses_url(record_), openai_auth_headers(record_),
                                 std::move(body), call);
  }

  // The body's value goes once its text is made: a long transcript is not held twice.
  HttpResponse open(const CompleteRequest& request, const CallContext& call) const {
    std::string text;
    {
      Value body = build_xai_request(request);
      // Replaces the false that build_xai_request put there; without it the provider would answer
      // with one JSON reply instead of events.
      body["stream"] = true;
      text = json::to_string(body);
    }
    return open_event_stream(*record_.client, http_request(std::move(text), call), record_.id);
  }

  OpenAiCompatibleProvider record_;
};

}  // namespace

std::shared_ptr<const Provider> make_xai_provider(OpenAiCompatibleProvider record) {
  return std::make_shared<XaiResponses>(std::move(record));
}

}  // namespace norva::inference
