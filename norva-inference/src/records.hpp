// The provider-neutral records of a model call: the request (`CompleteRequest`) with its messages,
// content blocks, tools and options; the reply (`InferenceResponse`) with its usage; the events
// of a streamed reply; and the records of the inference options that callers pass in.
//
// Reading follows the JSON rules of the record engine (norva-json/src/record.hpp). Tagged
// choices (content blocks, tool-result blocks, the thinking configuration) are read by their
// "type" member wherever it stands, or from the array form (the tag, then the fields); the
// text-or-list contents are read by trying the text form and then the list form, and fail with
// "data did not match any variant of untagged enum {name}" without saying which element was at
// fault. Writing is compact JSON: tagged choices with "type" first, then the fields in declared
// order, absent optional fields left out. Free-form values (tool inputs, schemas) keep their
// object members sorted by key and their numbers' source text.
//
// All records are plain values; any thread may read or write them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-inference/src/provider_id.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::inference {

// ---- enumerations ----------------------------------------------------------------------------

enum class EffortLevel : uint8_t { Low, Medium, High, Xhigh, Max };
enum class ToolChoice : uint8_t { Auto, None };
enum class InferenceRole : uint8_t { User, Assistant };
// How an OpenAI-compatible provider is sent its key: an "api-key" header, or "authorization"
// with "Bearer ". Also the wire enumeration `ApiKeyHeader` of the provider options.
enum class AuthMode : uint8_t { ApiKey, Authorization };
using ApiKeyHeader = AuthMode;
enum class DocumentTransport : uint8_t { InlineOnly, ProviderFilesAllowed };
enum class ThinkingDisplay : uint8_t { Summarized, Omitted };
// The prompt-cache marker; its only value is "ephemeral".
enum class InferenceCacheControl : uint8_t { Ephemeral };
// One-valued tags of plain records: the "type" of a system text block and of a document source.
enum class TextTag : uint8_t { Text };
enum class Base64Tag : uint8_t { Base64 };

const json::EnumDesc& enum_desc(const InferenceProviderId*);
const json::EnumDesc& enum_desc(const EffortLevel*);
const json::EnumDesc& enum_desc(const ToolChoice*);
const json::EnumDesc& enum_desc(const InferenceRole*);
const json::EnumDesc& enum_desc(const AuthMode*);
const json::EnumDesc& enum_desc(const DocumentTransport*);
const json::EnumDesc& enum_desc(const ThinkingDisplay*);
const json::EnumDesc& enum_desc(const InferenceCacheControl*);
const json::EnumDesc& enum_desc(const TextTag*);
const json::EnumDesc& enum_desc(const Base64Tag*);

// ---- content ---------------------------------------------------------------------------------

struct InferenceDocumentSource {
  Base64Tag type = Base64Tag::Base64;
  std::string media_type;
  std::string data;  // base64 text, kept as given
};

struct TextBlock {
  std::string text;
};
struct DocumentBlock {
  InferenceDocumentSource source;
  std::optional<std::string> title;
};
struct ThinkingBlock {
  std::string thinking;
  std::optional<std::string> signature;
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  json::Value input;
};

// A block of a tool result's content: text or document.
using InferenceToolResultBlockContent = std::variant<TextBlock, DocumentBlock>;
// A tool result's content: one text, or a list of blocks (untagged in JSON).
using InferenceToolResultContent =
    std::variant<std::string, std::vector<InferenceToolResultBlockContent>>;

struct ToolResultBlock {
  std::string tool_use_id;
  InferenceToolResultContent content;
};

// One block of a message, in declared order: text, document, thinking, tool_use, tool_result.
using InferenceContentBlock =
    std::variant<TextBlock, DocumentBlock, ThinkingBlock, ToolUseBlock, ToolResultBlock>;
// A message's content: one text, or a list of blocks (untagged in JSON).
using InferenceMessageContent = std::variant<std::string, std::vector<InferenceContentBlock>>;

struct InferenceMessage {
  InferenceRole role = InferenceRole::User;
  InferenceMessageContent content;
};

struct InferenceTextBlock {
  TextTag type = TextTag::Text;
  std::string text;
  std::optional<InferenceCacheControl> cache_control;
};
// A system prompt: one text, or a list of text blocks (untagged in JSON).
using InferenceSystem = std::variant<std::string, std::vector<InferenceTextBlock>>;

struct InferenceToolDefinition {
  std::string name;
  std::string description;
  json::Value input_schema;
};

struct ThinkingAdaptive {
  std::optional<ThinkingDisplay> display;
};
struct ThinkingEnabled {
  int64_t budget_tokens = 0;
};
struct ThinkingDisabled {};
using InferenceThinkingConfig = std::variant<ThinkingAdaptive, ThinkingEnabled, ThinkingDisabled>;

// ---- the request -----------------------------------------------------------------------------

struct CompleteRequest {
  std::optional<InferenceProviderId> provider;
  std::string model;
  std::optional<InferenceSystem> system;
  std::vector<InferenceMessage> messages;
  std::optional<std::vector<InferenceToolDefinition>> tools;
  std::optional<ToolChoice> tool_choice;
  int64_t max_tokens = 0;
  std::optional<InferenceThinkingConfig> thinking;
  std::optional<EffortLevel> effort;
  std::optional<InferenceCacheControl> cache_control;
  std::optional<json::Value> json_schema;
  std::optional<std::string> log_label;
  std::optional<std::string> cache_key;
};

// The system prompt as one text: a text prompt unchanged, text blocks joined with "\n".
std::string system_prompt_text(const InferenceSystem& system);

// ---- the reply -------------------------------------------------------------------------------

struct InferenceUsage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_read_tokens = 0;
  uint64_t cache_create_tokens = 0;
  bool operator==(const InferenceUsage&) const = default;
};

struct InferenceResponse {
  InferenceProviderId provider_id = InferenceProviderId::Anthropic;
  std::string model;
  std::vector<InferenceContentBlock> content;
  InferenceUsage usage;
  std::optional<std::string> stop_reason;
};

// A token count read from a provider's reply: a non-negative integer that fits 64 bits; a
// missing member, a negative number, a fraction or any other value counts 0.
uint64_t token_count(const json::Value* v) noexcept;
// The same for counts read as signed 64-bit integers (negative ones kept), for the clamps of the
// chat-completions and Responses usage; a missing member or one that is not such an integer is 0.
int64_t signed_token_count(const json::Value* v) noexcept;

// The usage of a reply that counts its prompt with the cached part inside it (chat completions,
// Responses): the prompt and output counts read as signed integers, below 0 counting 0; the
// cached count clamped into 0 to the prompt; input = prompt minus cached; no cache creation.
InferenceUsage usage_with_cached_prompt(const json::Value* prompt, const json::Value* cached,
                                        const json::Value* output);

// ---- stream events ---------------------------------------------------------------------------

struct TextDelta {
  std::string text;
};
struct ThinkingDelta {
  std::string thinking;
};
struct ToolInputJsonDelta {
  std::string partial_json;
};
using InferenceStreamDelta = std::variant<TextDelta, ThinkingDelta, ToolInputJsonDelta>;

struct MessageStartEvent {
  InferenceProviderId provider_id = InferenceProviderId::Anthropic;
  std::string model;
};
struct ContentBlockStartEvent {
  uint64_t index = 0;
  InferenceContentBlock block;
};
struct ContentBlockDeltaEvent {
  uint64_t index = 0;
  InferenceStreamDelta delta;
};
struct ContentBlockStopEvent {
  uint64_t index = 0;
  std::optional<InferenceContentBlock> block;
};
struct MessageDeltaEvent {
  std::optional<InferenceUsage> usage;
  std::optional<std::string> stop_reason;
};
struct MessageStopEvent {};
using InferenceStreamEvent =
    std::variant<MessageStartEvent, ContentBlockStartEvent, ContentBlockDeltaEvent,
                 ContentBlockStopEvent, MessageDeltaEvent, MessageStopEvent>;

// A whole streamed call: its events in arrival order and the final reply.
struct InferenceStreamResult {
  std::vector<InferenceStreamEvent> events;
  InferenceResponse final_result;
};

// ---- record tables and writers ---------------------------------------------------------------

const json::RecordDesc& record_desc(const InferenceDocumentSource*);
const json::RecordDesc& record_desc(const InferenceMessage*);
const json::RecordDesc& record_desc(const InferenceTextBlock*);
const json::RecordDesc& record_desc(const InferenceToolDefinition*);
const json::RecordDesc& record_desc(const CompleteRequest*);
const json::RecordDesc& record_desc(const InferenceUsage*);
const json::RecordDesc& record_desc(const InferenceResponse*);
const json::RecordDesc& record_desc(const InferenceStreamResult*);

// Readers of the choices, at the reader's position (used by the records above; exposed for the
// callers that hold such a value on its own, as stored transcripts do).
InferenceMessageContent read_message_content(json::Reader& r);
InferenceSystem read_system(json::Reader& r);
std::optional<InferenceThinkingConfig> read_thinking(json::Reader& r);

void write(json::Writer& w, const InferenceContentBlock& block);
void write(json::Writer& w, const InferenceToolResultBlockContent& block);
void write(json::Writer& w, const InferenceMessageContent& content);
void write(json::Writer& w, const InferenceToolResultContent& content);
void write(json::Writer& w, const InferenceSystem& system);
void write(json::Writer& w, const InferenceThinkingConfig& thinking);
void write(json::Writer& w, const InferenceStreamDelta& delta);
void write(json::Writer& w, const InferenceStreamEvent& event);

// Compact JSON texts of single values.
std::string to_json(const InferenceContentBlock& block);
std::string to_json(const InferenceStreamEvent& event);

// The record engine's kinds of the choices, for records of other components that hold them.
const json::Kind& message_content_kind();
const json::Kind& content_block_kind();
const json::Kind& stream_event_kind();

// ---- inference options ------------------------------------------------------------------------

// What requests may carry to their provider; an absent allowance counts as allowed.
struct InferenceCapabilityPolicy {
  std::optional<DocumentTransport> transport;
  std::optional<bool> allow_tools;
  std::optional<bool> allow_images;
  std::optional<bool> allow_pdf;
  std::optional<bool> allow_local;  // carried, not read by the registry
};

// The active provider and the capability policy.
struct InferenceProviderPolicy {
  std::optional<InferenceProviderId> active_provider;
  std::optional<InferenceCapabilityPolicy> policy;
};

const json::RecordDesc& record_desc(const InferenceCapabilityPolicy*);
const json::RecordDesc& record_desc(const InferenceProviderPolicy*);

// inference.getSetting (a record of its own, apart from the catalog's of the same shape)
struct SettingKeyParams {
  std::string key;
};

// Options of an OpenAI-compatible provider. The key is spelled `baseURL`.
struct OpenAiCompatibleOptionsJson {
  std::string api_key;
  std::optional<bool> enabled;
  std::string base_url;
  std::optional<ApiKeyHeader> api_key_header;
};

struct AzureFoundryOptionsJson {
  std::string api_key;
  std::optional<bool> enabled;
  std::string base_url;
  std::string api_version;
  std::optional<ApiKeyHeader> api_key_header;
};

struct AnthropicOptionsJson {
  std::string api_key;
  std::optional<bool> enabled;
  std::optional<std::string> base_url;  // the key is spelled `baseUrl`
  std::optional<std::string> anthropic_version;
};

// The registry options that callers of the direct inference calls pass with each call.
struct InferenceRegistryOptionsJson {
  std::optional<InferenceProviderId> default_provider;
  std::optional<AnthropicOptionsJson> anthropic;
  std::optional<AzureFoundryOptionsJson> azure_foundry;
  std::optional<OpenAiCompatibleOptionsJson> cerebras;
  std::optional<OpenAiCompatibleOptionsJson> xai;
  std::optional<OpenAiCompatibleOptionsJson> crusoe;
  std::optional<OpenAiCompatibleOptionsJson> nebius;
  std::optional<OpenAiCompatibleOptionsJson> baseten;
  std::optional<InferenceProviderPolicy> policy;
};

// The stored settings of one provider (values kept as given; written without the unset ones).
struct InferenceProviderConfig {
  std::optional<bool> enabled;
  std::optional<std::string> auth_mode;
  std::optional<std::string> endpoint;
  std::optional<std::string> base_url;  // the key is spelled `baseURL`
  std::optional<std::string> api_version;
  std::optional<std::string> engine;
};

const json::RecordDesc& record_desc(const SettingKeyParams*);
const json::RecordDesc& record_desc(const OpenAiCompatibleOptionsJson*);
const json::RecordDesc& record_desc(const AzureFoundryOptionsJson*);
const json::RecordDesc& record_desc(const AnthropicOptionsJson*);
const json::RecordDesc& record_desc(const InferenceRegistryOptionsJson*);
const json::RecordDesc& record_desc(const InferenceProviderConfig*);

}  // namespace norva::inference

// The record engine's kinds of the choices, so that records of any component can hold them.
namespace norva::json::detail {
template <>
struct KindOf<inference::InferenceContentBlock> {
  static Kind make();
};
template <>
struct KindOf<inference::InferenceToolResultBlockContent> {
  static Kind make();
};
template <>
struct KindOf<inference::InferenceToolResultContent> {
  static Kind make();
};
template <>
struct KindOf<inference::InferenceMessageContent> {
  static Kind make();
};
template <>
struct KindOf<inference::InferenceSystem> {
  static Kind make();
};
template <>
struct KindOf<inference::InferenceThinkingConfig> {
  static Kind make();
};
template <>
struct KindOf<inference::InferenceStreamEvent> {
  static Kind make();
};
}  // namespace norva::json::detail
