// Talking to xAI's Responses API: the request body (input items, instructions, reasoning effort,
// prompt cache key, JSON-schema text format), the reply, and the event stream with its tool-call
// slots and argument reconciliation.
//
// The provider record is an OpenAiCompatibleProvider with the id xai (its URL is
// responses_url, its headers openai_auth_headers). Body building and decoding are pure
// functions; the stream state is updated in place by its one reader. Errors: InferenceError
// (InvalidRequest for a document the provider cannot take, for an error in the reply or the
// stream and for a reply that ended without an answer; TruncatedResponse for a stream that ended
// before its completion event).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/providers/openai_compatible.hpp"
#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::inference {

// ---- the request body ------------------------------------------------------------------------

json::Value xai_text_message_item(InferenceRole role, std::string text);
std::vector<json::Value> xai_message_items(const InferenceMessage& message);
json::Value xai_tool_definition(const InferenceToolDefinition& tool);
// The body with "stream": false.
json::Value build_xai_request(const CompleteRequest& request);

// ---- replies -----------------------------------------------------------------------------------

std::string xai_stop_reason(const json::Value& response, bool has_function_calls, bool refused);
// Counts below 0 or beyond 64 bits count 0; the cached count is clamped into 0 to the input.
InferenceUsage parse_xai_usage(const json::Value* usage);
std::string xai_error_message(const json::Value& error);
InferenceResponse parse_xai_response(const json::Value& reply, const CompleteRequest& request);

struct XaiToolCallState {
  std::string call_id;
  std::string name;
  std::string arguments;
};

struct XaiStreamState {
  std::string model;
  std::string text;
  std::vector<InferenceStreamEvent> events;
  std::optional<std::string> stop_reason;
  std::map<std::string, uint64_t> item_slots;
  InferenceUsage usage;
  std::map<uint64_t, XaiToolCallState> tool_calls;
  bool text_started = false;
  bool output_seen = false;
  bool refusal_seen = false;

  // Whether anything had arrived: what a broken-off stream reports as output generated.
  bool has_output() const noexcept { return output_seen || !text.empty() || !tool_calls.empty(); }
};

XaiStreamState new_xai_stream_state(const CompleteRequest& request);
// Folds one event object; throws the stream's InvalidRequest errors.
void decode_xai_stream_event(XaiStreamState& state, const json::Value& event);
std::string_view stream_text_since(const XaiStreamState& state, size_t position) noexcept;
// The events and the response; call only when the state has its stop reason.
InferenceStreamResult finish_xai_stream(XaiStreamState&& state);
// TruncatedResponse "the xAI response stream ended before it finished".
InferenceError xai_stream_unfinished_error(const XaiStreamState& state);

// Inner steps of the decoder, exposed for their tests.
void append_xai_text(XaiStreamState& state, std::string_view delta);
uint64_t resolve_xai_tool_slot(XaiStreamState& state, const json::Value& event,
                               const json::Value::String* item_id, uint64_t bump);
void record_xai_function_call(XaiStreamState& state, uint64_t slot, const json::Value& item);
void append_xai_arguments(XaiStreamState& state, uint64_t slot, std::string_view delta);
void settle_xai_arguments(XaiStreamState& state, uint64_t slot, std::string_view arguments);

// ---- the provider ------------------------------------------------------------------------------

std::shared_ptr<const Provider> make_xai_provider(OpenAiCompatibleProvider record);

}  // namespace norva::inference
