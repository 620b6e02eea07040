// Providers that speak OpenAI-style chat completions (azure-foundry, cerebras, crusoe, nebius,
// baseten): the provider record, its URLs and headers, the request body, the reply and the event
// stream. The xai provider shares the record, the headers, the tool-result text, the tool
// arguments reader and the event data reader (xai_responses.hpp).
//
// Everything here is a pure function of its inputs, except building the provider (which makes its
// HTTP client) and the stream state, which its one reader updates in place. Errors are
// InferenceError: InvalidRequest when the request holds something chat completions has no room for
// (an inline PDF or any document that is not an image), Decode for event data that is not JSON or
// an image that is not recognised, InvalidRequest for a stream chunk carrying an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::inference {

class HttpClient;
struct HttpHeader;
struct InferenceServices;
struct OpenAiCompatibleSettings;
struct AzureFoundrySettings;
struct SseEvent;

// ---- the provider record, URLs and headers ----------------------------------------------------

struct OpenAiCompatibleProvider {
  std::string api_key;
  std::string base_url;  // without trailing "/"
  std::shared_ptr<HttpClient> client;
  AuthMode auth_mode = AuthMode::Authorization;
  InferenceProviderId id = InferenceProviderId::Cerebras;
};

// The record: every trailing "/" removed from the base URL, the provider's HTTP client built.
OpenAiCompatibleProvider new_openai_compatible_provider(InferenceProviderId id, std::string api_key,
                                                        std::string base_url, AuthMode auth_mode,
                                                        const InferenceServices& services);

// "content-type" and either "authorization: Bearer {key}" or "api-key: {key}" (marked secret).
std::vector<HttpHeader> openai_auth_headers(const OpenAiCompatibleProvider& provider);
std::string chat_completions_url(const OpenAiCompatibleProvider& provider);
std::string responses_url(const OpenAiCompatibleProvider& provider);
// "v1": the base URL and "/chat/completions"; any other version: the classic deployment address
// named by the request's model (InvalidRequest when the model is empty).
std::string azure_chat_completions_url(const OpenAiCompatibleProvider& provider,
                                       std::string_view api_version,
                                       const CompleteRequest& request);
// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" as "%XX".
std::string percent_encode(std::string_view text);

// ---- the request body ------------------------------------------------------------------------

json::Value build_openai_content_part(const InferenceContentBlock& block);
std::vector<json::Value> build_openai_messages(const CompleteRequest& request);
std::string tool_result_text(const InferenceToolResultContent& content);
json::Value openai_tool_definition(const InferenceToolDefinition& tool);
// The body with "stream": false; the image limit of crusoe (1), nebius (8) and baseten (96).
json::Value build_openai_request(const OpenAiCompatibleProvider& provider,
                                 const CompleteRequest& request);
// Sets "stream" true and adds "stream_options": {"include_usage": true}.
void make_streamed(json::Value& body);

// ---- replies -----------------------------------------------------------------------------------

// Counts below 0 or beyond 64 bits count 0 (a negative prompt count included, before the cached
// tokens are clamped into the range 0 to the prompt count).
InferenceUsage parse_openai_usage(const json::Value* usage);
// A string of JSON object arguments as that object; no string, blank text or another value as
// {}; text that does not parse as {"__norva_tool_input_truncated": true}.
json::Value parse_tool_arguments(const json::Value* arguments);
// The provider message rule of error values (the same as provider_error_message).
std::optional<std::string> error_message_text(const json::Value* error);
InferenceResponse parse_openai_response(InferenceProviderId provider, const json::Value& reply,
                                        const CompleteRequest& request);

// None for "[DONE]"; the JSON of any other data; Decode when it is not JSON.
std::optional<json::Value> parse_openai_sse_data(std::string_view data);
// InvalidRequest when the chunk has a non-null "error" member.
void check_stream_chunk_error(const json::Value& chunk);

struct OpenAiToolCallState {
  std::string id;
  std::string name;
  std::string arguments;
  bool started = false;
};

struct OpenAiStreamState {
  InferenceProviderId provider_id = InferenceProviderId::Cerebras;
  std::string model;
  std::string text;
  std::string reasoning;
  std::vector<InferenceStreamEvent> events;
  std::optional<std::string> finish_reason;
  InferenceUsage usage;
  std::map<int64_t, OpenAiToolCallState> tool_calls;
  bool text_started = false;

  // Whether any output (text, reasoning, a tool call) has arrived.
  bool has_output() const noexcept {
    return text_started || !reasoning.empty() || !tool_calls.empty();
  }
};

// A tool call's "index" is kept only from 0 to this bound; beyond it, or below 0, the chunk is
// read as if it had no index.
inline constexpr int64_t kMaxToolCallIndex = 65535;

OpenAiStreamState new_openai_stream_state(InferenceProviderId provider,
                                          const CompleteRequest& request);
void parse_openai_stream_chunk(OpenAiStreamState& state, const json::Value& chunk);
InferenceStreamResult finish_openai_stream(OpenAiStreamState&& state);
InferenceStreamResult collect_openai_stream_events(InferenceProviderId provider,
                                                   const std::vector<SseEvent>& events,
                                                   const CompleteRequest& request);

// ---- images ------------------------------------------------------------------------------------

// "image/png", "image/jpeg", "image/webp", "image/heic" or "image/avif" by the leading bytes;
// Decode otherwise.
std::string sniff_image_media_type(std::string_view bytes);

struct GeneratedImage {
  std::string media_type;
  std::string bytes;
};
// None when the item has no "b64_json" string; Decode when it is not standard Base64 or not an
// image.
std::optional<GeneratedImage> image_from_b64_json(const json::Value& item);

// ---- the provider ------------------------------------------------------------------------------

// A chat-completions provider; `azure_api_version` makes it the azure-foundry kind.
std::shared_ptr<const Provider> make_openai_compatible_provider(
    OpenAiCompatibleProvider record, std::optional<std::string> azure_api_version);

}  // namespace norva::inference
