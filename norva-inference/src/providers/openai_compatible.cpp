/*
 * Talks to model providers through the chat-completions interface: a CompleteRequest becomes a
 * JSON body, and the reply, whole or streamed, becomes an InferenceResponse.
 * ChatCompletionsProvider ties the free functions together: it picks the URL, builds the body,
 * sends it, and hands the reply to parse_openai_response or to the stream functions. A stream runs
 * through one OpenAiStreamState: it is created once, fed each chunk in order after an error check,
 * and consumed by finish_openai_stream. Events and final content are gathered in that state, so
 * the order of the calls matters. Separate helpers decode generated images and find their type
 * from the leading bytes.
 */
#include "norva-inference/src/providers/openai_compatible.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/exchange.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/src/sse.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference {

using json::Value;

namespace {

// The URL functions append paths that begin with "/", so a base that kept its slash would give
// "//chat/completions".
std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Value text_part(std::string text) {
  Value part = Value::object();
  part["type"] = "text";
  part["text"] = std::move(text);
  return part;
}

// The members of an initializer list are const, so each value is copied, nested objects included.
// That is cheap for small parts, but image data and schemas are copied in full.
Value object_of(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  for (const auto& [key, value] : members) v[key] = value;
  return v;
}

// How many of the latest images a provider takes, and the note that stands for each older one.
struct ImageLimit {
  size_t keep;
  std::string note;
};

// A provider without a case here has no limit, and its messages are left as they are. The number
// in the note must match `keep`, which is why both come from the same literal.
std::optional<ImageLimit> image_omission_limit(InferenceProviderId id) {
  auto note = [](size_t limit) {
    return fmt::format(
        "[An earlier image was left out here: this model takes at most {} images per request.]",
        limit);
  };
  switch (id) {
    case InferenceProviderId::Crusoe:
      return ImageLimit{
          1, "[An earlier image was left out here: this model takes only the most recent image.]"};
    case InferenceProviderId::Nebius: return ImageLimit{8, note(8)};
    case InferenceProviderId::Baseten: return ImageLimit{96, note(96)};
    default: return std::nullopt;
  }
}

// Keeps the latest `limit.keep` image parts (walking from the last message and the last part
// back) and replaces each older one by the note.
void omit_older_images(std::vector<Value>& messages, const ImageLimit& limit) {
  // Counts the images met so far, across all messages and not per message.
  size_t seen = 0;
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    Value* content = m->as_object() != nullptr ? &(*m)["content"] : nullptr;
    // Plain-text contents, such as those of system and tool messages, hold no image parts and are
    // passed over.
    if (content == nullptr || !content->is_array()) continue;
    auto& parts = *content->as_array();
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
      const Value* type = p->find("type");
      if (type == nullptr || type->as_string() == nullptr || *type->as_string() != "image_url")
        continue;
      // With keep = 8 and ten images, the eight latest see counts 0 to 7 and stay; the two oldest
      // see 8 and 9 and become notes. A note takes the place of its image, so the number and order
      // of the parts do not change.
      if (seen++ < limit.keep) continue;
      *p = text_part(limit.note);
    }
  }
}

// Accepts null and returns null, so lookups can be nested, as in member(member(usage,
// "prompt_tokens_details"), "cached_tokens"), without a test at each level.
const Value* member(const Value* v, std::string_view key) {
  return v == nullptr ? nullptr : v->find(key);
}

const Value::String* string_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m == nullptr ? nullptr : m->as_string();
}

// Stands for tool input whose JSON could not be parsed, so that a tool can tell a cut-off call
// from one with no arguments, which gets {}.
Value truncated_input() {
  Value v = Value::object();
  v["__norva_tool_input_truncated"] = true;
  return v;
}

// Makes bytes readable in an error text: "GIF8" gives "[47, 49, 46, 38]". The cast to unsigned
// keeps bytes above 7F from being formatted as negative numbers.
std::string hex_list(std::string_view bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:02X}", static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

}  // namespace

// ---- the provider record, URLs and headers ----------------------------------------------------

OpenAiCompatibleProvider new_openai_compatible_provider(InferenceProviderId id, std::string api_key,
                                                        std::string base_url, AuthMode auth_mode,
                                                        const InferenceServices& services) {
  OpenAiCompatibleProvider p;
  p.api_key = std::move(api_key);
  p.base_url = trim_trailing_slashes(std::move(base_url));
  // Both `environment` and `env` are dereferenced here, so the services must have them set; there
  // is no fall-back to the process environment as in the probe.
  p.client = build_inference_client(services.user_agent, *services.environment, *services.env,
                                    services.read_timeout);
  p.auth_mode = auth_mode;
  p.id = id;
  return p;
}

// Exactly one credential header is sent: a bearer token, or the bare key under "api-key" for the
// other mode. The final `true` marks the header as secret and must stay on both.
std::vector<HttpHeader> openai_auth_headers(const OpenAiCompatibleProvider& provider) {
  std::vector<HttpHeader> headers{{"content-type", "application/json"}};
  if (provider.auth_mode == AuthMode::Authorization) {
    headers.push_back({"authorization", "Bearer " + provider.api_key, true});
  } else {
    headers.push_back({"api-key", provider.api_key, true});
  }
  return headers;
}

std::string chat_completions_url(const OpenAiCompatibleProvider& provider) {
  return provider.base_url + "/chat/completions";
}

std::string responses_url(const OpenAiCompatibleProvider& provider) {
  return provider.base_url + "/responses";
}

// Works byte by byte on the text's encoding: letters, digits and "-._~" stay, and the rest becomes
// "%" and two hex digits. "a/b c" gives "a%2Fb%20c", so a deployment name cannot add path segments
// or query parameters.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // std::isalnum is defined only for values that fit an unsigned char, so a plain char with a
    // negative value must be converted first.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string azure_chat_completions_url(const OpenAiCompatibleProvider& provider,
                                       std::string_view api_version,
                                       const CompleteRequest& request) {
  // The version "v1" selects the plain URL shape, where the model travels in the body alone. Other
  // versions name the deployment in the path, so an empty model would leave a hole in the URL and
  // is refused.
  if (api_version == "v1") return chat_completions_url(provider);
  if (request.model.empty()) {
    throw InferenceError::invalid_request(
        "azure-foundry classic URL shape requires a deployment name in request.model");
  }
  return provider.base_url + "/openai/deployments/" + percent_encode(request.model) +
         "/chat/completions?api-version=" + percent_encode(api_version);
}

// ---- the request body ------------------------------------------------------------------------

std::string tool_result_text(const InferenceToolResultContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return *text;
  std::string out;
  // A flag is used rather than a test for empty output, so an empty first block still gets its
  // separator: the texts "" and "x" give a line break and then "x".
  bool first = true;
  for (const InferenceToolResultBlockContent& block :
       std::get<std::vector<InferenceToolResultBlockContent>>(content)) {
    if (!first) out += '\n';
    first = false;
    if (const auto* t = std::get_if<TextBlock>(&block)) {
      out += t->text;
    } else {
      const auto& d = std::get<DocumentBlock>(block);
      // Only the media type and the title reach the model, not the data: a PDF titled "terms"
      // becomes "[document:application/pdf:terms]", and one without a title
      // "[document:application/pdf]".
      out += "[document:" + d.source.media_type + (d.title ? ":" + *d.title : std::string()) + "]";
    }
  }
  return out;
}

// Turns one block into one content part. Unsupported documents throw rather than being dropped, so
// the caller learns that the model would not have seen them; thinking, tool uses and tool results
// are reduced to text.
json::Value build_openai_content_part(const InferenceContentBlock& block) {
  return std::visit(
      [](const auto& b) -> Value {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, TextBlock>) {
          return text_part(b.text);
        } else if constexpr (std::is_same_v<B, DocumentBlock>) {
          const std::string& type = b.source.media_type;
          if (type == "application/pdf") {
            throw InferenceError::invalid_request(
                "openai-compatible does not support inline PDF attachments in chat completions");
          }
          if (!type.starts_with("image/")) {
            throw InferenceError::invalid_request(fmt::format(
                "openai-compatible does not support inline document media type \"{}\"", type));
          }
          // The image travels inside the body as a data URL, so `source.data` must already be
          // base64 text; it is not encoded here.
          return object_of(
              {{"type", "image_url"},
               {"image_url", object_of({{"url", "data:" + type + ";base64," + b.source.data}})}});
        } else if constexpr (std::is_same_v<B, ThinkingBlock>) {
          return text_part(b.thinking);
        } else if constexpr (std::is_same_v<B, ToolUseBlock>) {
          return text_part("[tool_use:" + b.name + "]");
        } else {
          return text_part(tool_result_text(b.content));
        }
      },
      block);
}

// One input message can give several output messages, because this interface wants each tool
// result as a message of its own with the role "tool". The result may therefore be longer than
// request.messages, and positions in the two lists do not correspond.
std::vector<json::Value> build_openai_messages(const CompleteRequest& request) {
  std::vector<Value> out;
  if (request.system)
    out.push_back(
        object_of({{"role", "system"}, {"content", system_prompt_text(*request.system)}}));
  for (const InferenceMessage& message : request.messages) {
    const char* role = message.role == InferenceRole::User ? "user" : "assistant";
    if (const auto* text = std::get_if<std::string>(&message.content)) {
      out.push_back(object_of({{"role", role}, {"content", *text}}));
      continue;
    }
    const auto& blocks = std::get<std::vector<InferenceContentBlock>>(message.content);
    if (message.role == InferenceRole::User) {
      Value::Array parts;
      for (const InferenceContentBlock& block : blocks) {
        if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
          // Pushed at once, while the other parts wait until the loop ends. Tool messages thus
          // directly follow the assistant message that made the calls, as the interface requires:
          // the blocks [text, result] come out as the tool message, then the user message.
          out.push_back(object_of({{"role", "tool"},
                                   {"tool_call_id", result->tool_use_id},
                                   {"content", tool_result_text(result->content)}}));
        } else {
          parts.push_back(build_openai_content_part(block));
        }
      }
      // A user message that held only tool results leaves no parts, and no empty user message is
      // sent for it.
      if (!parts.empty())
        out.push_back(object_of({{"role", "user"}, {"content", Value(std::move(parts))}}));
      continue;
    }
    // An assistant message carries its text as one string, so text blocks are joined by line
    // breaks. Only text and tool uses are taken over; other blocks, such as thinking, are not sent
    // back.
    std::optional<std::string> text;
    Value::Array calls;
    for (const InferenceContentBlock& block : blocks) {
      if (const auto* t = std::get_if<TextBlock>(&block)) {
        text = text ? *text + "\n" + t->text : t->text;
      } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        // The arguments go out as JSON text inside a string, not as an object;
        // parse_tool_arguments undoes this for replies.
        calls.push_back(object_of(
            {{"id", use->id},
             {"type", "function"},
             {"function",
              object_of({{"name", use->name}, {"arguments", json::to_string(use->input)}})}}));
      }
    }
    // With no text block the content is an explicit null, not an empty string, which is how a turn
    // made only of tool calls is written.
    Value m = object_of({{"role", "assistant"}, {"content", text ? Value(*text) : Value()}});
    if (!calls.empty()) m["tool_calls"] = Value(std::move(calls));
    out.push_back(std::move(m));
  }
  return out;
}

json::Value openai_tool_definition(const InferenceToolDefinition& tool) {
  return object_of({{"type", "function"},
                    {"function", object_of({{"name", tool.name},
                                            {"description", tool.description},
                                            {"parameters", tool.input_schema}})}});
}

json::Value build_openai_request(const OpenAiCompatibleProvider& provider,
                                 const CompleteRequest& request) {
  std::vector<Value> messages = build_openai_messages(request);
  // Runs on the finished messages, so it sees images from the whole conversation. Documents inside
  // tool results are already text notes by then and do not use up the limit.
  if (auto limit = image_omission_limit(provider.id); limit && !messages.empty())
    omit_older_images(messages, *limit);
  Value body = Value::object();
  body["model"] = request.model;
  body["messages"] = Value(Value::Array(std::make_move_iterator(messages.begin()),
                                        std::make_move_iterator(messages.end())));
  body["stream"] = false;
  // A zero limit is left out, which leaves the maximum to the provider.
  if (request.max_tokens > 0) body["max_tokens"] = static_cast<long long>(request.max_tokens);
  if (provider.id == InferenceProviderId::Baseten) {
    body["chat_template_kwargs"] = object_of({{"enable_thinking", true}});
  }
  // Tools are offered only when the choice is Auto, which is also the default when none is given.
  // With another choice the body has neither "tools" nor "tool_choice".
  if (request.tools && !request.tools->empty() &&
      request.tool_choice.value_or(ToolChoice::Auto) == ToolChoice::Auto) {
    Value::Array tools;
    for (const InferenceToolDefinition& t : *request.tools)
      tools.push_back(openai_tool_definition(t));
    body["tools"] = Value(std::move(tools));
    body["tool_choice"] = "auto";
  }
  if (request.json_schema) {
    body["response_format"] =
        object_of({{"type", "json_schema"},
                   {"json_schema", object_of({{"name", "norva_response"},
                                              {"strict", false},
                                              {"schema", *request.json_schema}})}});
  }
  return body;
}

// Changes a body that build_openai_request has made with stream=false. Without include_usage, the
// interface sends no token counts in a stream, and the usage of the final result would stay at its
// initial value.
void make_streamed(json::Value& body) {
  body["stream"] = true;
  body["stream_options"] = object_of({{"include_usage", true}});
}

// ---- replies -----------------------------------------------------------------------------------

InferenceUsage parse_openai_usage(const json::Value* usage) {
  // Each count may be missing, and so may `usage` itself; the helper is then given null pointers.
  return usage_with_cached_prompt(member(usage, "prompt_tokens"),
                                  member(member(usage, "prompt_tokens_details"), "cached_tokens"),
                                  member(usage, "completion_tokens"));
}

// Never fails on bad JSON. Absent, blank or non-text arguments give {}, and so does valid JSON
// that is not an object, such as "[1]". Text that does not parse, such as an object without its
// closing brace, gives the truncation marker.
json::Value parse_tool_arguments(const json::Value* arguments) {
  const auto* text = arguments == nullptr ? nullptr : arguments->as_string();
  if (text == nullptr) return Value::object();
  // Blank by Unicode's white space: a no-break or ideographic space is no cut-off input either.
  if (json::is_blank(*text)) return Value::object();
  try {
    Value parsed = json::parse(*text, json::Input::Text);
    if (parsed.is_object()) return parsed;
    return Value::object();
  } catch (const json::Error&) {
    return truncated_input();
  }
}

std::optional<std::string> error_message_text(const json::Value* error) {
  return provider_error_message(error);
}

InferenceResponse parse_openai_response(InferenceProviderId provider, const json::Value& reply,
                                        const CompleteRequest& request) {
  const Value* choices = reply.find("choices");
  const Value* choice = nullptr;
  // Only the first choice is read. If there is none, `choice` stays null, and the lookups through
  // it below simply find nothing.
  if (choices != nullptr && choices->is_array() && !choices->as_array()->empty())
    choice = &choices->as_array()->front();
  const Value* message = member(choice, "message");
  InferenceResponse r;
  r.provider_id = provider;
  const auto* model = reply.find("model") != nullptr ? reply.find("model")->as_string() : nullptr;
  // The reply's model name wins, since a provider may answer with a more exact name than the one
  // asked for.
  r.model = model != nullptr ? std::string(*model) : request.model;
  if (const Value* content = member(message, "content")) {
    // The content may be one string or a list of parts. An empty string adds no block, and parts
    // of a type other than "text" are skipped.
    if (const auto* text = content->as_string(); text != nullptr && !text->empty()) {
      r.content.push_back(TextBlock{*text});
    } else if (const auto* parts = content->as_array()) {
      for (const Value& part : *parts) {
        const Value::String* type = string_member(&part, "type");
        const Value::String* text_of = string_member(&part, "text");
        if (type != nullptr && *type == "text" && text_of != nullptr)
          r.content.push_back(TextBlock{*text_of});
      }
    }
  }
  if (const Value* calls = member(message, "tool_calls"); calls != nullptr && calls->is_array()) {
    for (const Value& call : *calls->as_array()) {
      const Value::String* id = string_member(&call, "id");
      const Value::String* name = string_member(member(&call, "function"), "name");
      // A call is kept even when incomplete: a missing id becomes an empty text and a missing name
      // becomes "tool".
      r.content.push_back(
          ToolUseBlock{id != nullptr ? std::string(*id) : std::string(),
                       name != nullptr ? std::string(*name) : std::string("tool"),
                       parse_tool_arguments(member(member(&call, "function"), "arguments"))});
    }
  }
  // Callers can rely on at least one content block, even for an empty reply.
  if (r.content.empty()) r.content.push_back(TextBlock{""});
  r.usage = parse_openai_usage(reply.find("usage"));
  if (const Value::String* finish = string_member(choice, "finish_reason")) r.stop_reason = *finish;
  return r;
}

std::optional<json::Value> parse_openai_sse_data(std::string_view data) {
  // This marker closes the stream and is not JSON, so it must be recognised before parsing. None
  // tells the caller to stop; other text that does not parse throws a decode error.
  if (data == "[DONE]") return std::nullopt;
  try {
    return json::parse(data, json::Input::Text);
  } catch (const json::Error& e) {
    throw InferenceError::decode(e.what());
  }
}

// A provider can report a failure inside a stream whose HTTP status was fine. Both stream readers
// call this before the chunk reaches the state; an "error" of null counts as no error.
void check_stream_chunk_error(const json::Value& chunk) {
  const Value* error = chunk.find("error");
  if (error != nullptr && !error->is_null())
    throw InferenceError::invalid_request(*error_message_text(error));
}

OpenAiStreamState new_openai_stream_state(InferenceProviderId provider,
                                          const CompleteRequest& request) {
  OpenAiStreamState s;
  s.provider_id = provider;
  s.model = request.model;
  // The start event is queued before the first chunk and so carries the requested model; a name
  // found in a chunk later changes only the final result.
  s.events.push_back(MessageStartEvent{provider, request.model});
  return s;
}

// Adds one chunk to the state and queues the events it causes. Chunks must come in the order
// received, because text, reasoning and tool arguments are built by appending.
void parse_openai_stream_chunk(OpenAiStreamState& s, const json::Value& chunk) {
  if (const Value::String* model = string_member(&chunk, "model")) s.model = *model;
  // Read before the choices, because the chunk with the token counts usually has an empty
  // "choices" list and would be lost at the return below. A null usage is skipped so that it
  // cannot wipe counts already read.
  if (const Value* usage = chunk.find("usage"); usage != nullptr && !usage->is_null()) {
    s.usage = parse_openai_usage(usage);
    s.events.push_back(MessageDeltaEvent{s.usage, s.finish_reason});
  }
  const Value* choices = chunk.find("choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array()->empty()) return;
  const Value& choice = choices->as_array()->front();
  if (const Value::String* finish = string_member(&choice, "finish_reason")) {
    s.finish_reason = *finish;
    s.events.push_back(MessageDeltaEvent{std::nullopt, *finish});
  }
  const Value* delta = choice.find("delta");
  const Value::String* reasoning = string_member(delta, "reasoning_content");
  // Providers use one of two names for the reasoning text. The second is tried only when the first
  // is absent, so a chunk carrying both is not counted twice.
  if (reasoning == nullptr) reasoning = string_member(delta, "reasoning");
  if (reasoning != nullptr) s.reasoning += *reasoning;
  if (const Value::String* piece = string_member(delta, "content")) {
    // The first piece opens block 0, even if the piece is empty; later pieces only add deltas.
    if (!s.text_started) {
      s.text_started = true;
      s.events.push_back(ContentBlockStartEvent{0, TextBlock{""}});
    }
    s.text += *piece;
    s.events.push_back(ContentBlockDeltaEvent{0, TextDelta{*piece}});
  }
  const Value* calls = member(delta, "tool_calls");
  if (calls == nullptr || !calls->is_array()) return;
  for (const Value& call : *calls->as_array()) {
    // An index outside 0 to kMaxToolCallIndex is read as no index, so it never wraps around.
    std::optional<int64_t> index =
        call.find("index") != nullptr ? call.find("index")->as_i64() : std::nullopt;
    if (index && (*index < 0 || *index > kMaxToolCallIndex)) index.reset();
    // Without a usable index, the call gets the number of calls known so far: 0 for the first, 1
    // when only call 0 exists.
    const int64_t n = index.value_or(static_cast<int64_t>(s.tool_calls.size()));
    OpenAiToolCallState& entry = s.tool_calls[n];
    // Block 0 belongs to the answer text, so tool call 0 is block 1 and call 2 is block 3.
    // finish_openai_stream uses the same shift for its stop events, and the two must agree.
    const uint64_t block = static_cast<uint64_t>(n) + 1;
    if (const Value::String* id = string_member(&call, "id")) entry.id = *id;
    const Value* function = call.find("function");
    if (const Value::String* name = string_member(function, "name")) entry.name = *name;
    // The block opens once, as soon as an id or a name is known. The start event holds what is
    // known at that moment, with an empty input; the complete call comes with the stop event.
    if (!entry.started && (!entry.id.empty() || !entry.name.empty())) {
      entry.started = true;
      s.events.push_back(ContentBlockStartEvent{
          block,
          ToolUseBlock{entry.id, entry.name.empty() ? "tool" : entry.name, Value::object()}});
    }
    if (const Value::String* args = string_member(function, "arguments")) {
      // Pieces are joined unparsed, since a single one is seldom valid JSON; parsing waits until
      // the stream ends.
      entry.arguments += *args;
      s.events.push_back(ContentBlockDeltaEvent{block, ToolInputJsonDelta{*args}});
    }
  }
}

// Closes the open blocks, parses the joined tool arguments and moves the events out. It consumes
// the state, so call it once and last. The content order is reasoning, then text, then tool calls,
// whatever order the chunks had.
InferenceStreamResult finish_openai_stream(OpenAiStreamState&& s) {
  InferenceStreamResult out;
  InferenceResponse& r = out.final_result;
  // Reasoning enters the final content only; no event is queued for it. Live readers get it
  // through stream_with_deltas instead.
  if (!s.reasoning.empty()) r.content.push_back(ThinkingBlock{s.reasoning, std::nullopt});
  if (s.text_started) {
    TextBlock text{s.text};
    s.events.push_back(ContentBlockStopEvent{0, text});
    r.content.push_back(std::move(text));
  }
  for (auto& [n, entry] : s.tool_calls) {
    // Wrapped in a Value so that the parser for whole replies can be used: the pieces "{" and "}"
    // join to {}, while a stream cut after "{" gives the truncation marker.
    const Value arguments(entry.arguments);
    ToolUseBlock use{entry.id, entry.name.empty() ? "tool" : entry.name,
                     parse_tool_arguments(&arguments)};
    s.events.push_back(ContentBlockStopEvent{static_cast<uint64_t>(n) + 1, use});
    r.content.push_back(std::move(use));
  }
  if (r.content.empty()) r.content.push_back(TextBlock{""});
  s.events.push_back(MessageStopEvent{});
  r.provider_id = s.provider_id;
  r.model = std::move(s.model);
  r.usage = s.usage;
  r.stop_reason = std::move(s.finish_reason);
  out.events = std::move(s.events);
  return out;
}

InferenceStreamResult collect_openai_stream_events(InferenceProviderId provider,
                                                   const std::vector<SseEvent>& events,
                                                   const CompleteRequest& request) {
  OpenAiStreamState state = new_openai_stream_state(provider, request);
  for (const SseEvent& event : events) {
    std::optional<Value> chunk = parse_openai_sse_data(event.data);
    // The end marker stops the loop, and events after it are ignored. If the events run out
    // without it, the state is finished all the same.
    if (!chunk) break;
    check_stream_chunk_error(*chunk);
    parse_openai_stream_chunk(state, *chunk);
  }
  return finish_openai_stream(std::move(state));
}

// ---- images ------------------------------------------------------------------------------------

std::string sniff_image_media_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
    return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  // Bytes 4 to 7 of a RIFF file hold its size, so they are skipped between the two tags.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  // The ISO media container is shared by many formats, video among them, so "ftyp" alone proves
  // nothing; the brand in bytes 8 to 11 decides, and an unlisted brand is an error.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    const std::string_view brand = b.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
    if (brand == "avif" || brand == "avis") return "image/avif";
    throw InferenceError::decode("image payload was an unrecognized ISO media brand");
  }
  throw InferenceError::decode(
      fmt::format("image payload was not a recognized image format (first bytes: {})",
                  hex_list(b.substr(0, 12))));
}

// A missing or non-text "b64_json" gives none, so the caller can look for the image elsewhere;
// data that is present but bad throws a decode error.
std::optional<GeneratedImage> image_from_b64_json(const json::Value& item) {
  const Value::String* text = string_member(&item, "b64_json");
  if (text == nullptr) return std::nullopt;
  GeneratedImage image;
  try {
    const std::vector<uint8_t> bytes = crypto::base64_decode(*text);
    image.bytes.assign(bytes.begin(), bytes.end());
  } catch (const crypto::Base64Error& e) {
    throw InferenceError::decode(std::string("image bytes were not base64: ") + e.what());
  }
  // The type comes from the decoded bytes, not from anything the reply says about the format.
  image.media_type = sniff_image_media_type(image.bytes);
  return image;
}

// ---- the provider ------------------------------------------------------------------------------

namespace {

class ChatCompletionsProvider final : public Provider {
 public:
  ChatCompletionsProvider(OpenAiCompatibleProvider record,
                          std::optional<std::string> azure_api_version)
      : record_(std::move(record)), azure_api_version_(std::move(azure_api_version)) {}

  InferenceProviderId id() const noexcept override { return record_.id; }

  InferenceResponse complete(const CompleteRequest& request,
                             const CallContext& call) const override {
    // Made before the body, so an Azure request without a deployment name fails before the
    // transcript is turned into JSON.
    const std::string url = url_for(request);
    // The body's value goes once its text is made: a long transcript is not held twice.
    std::string body = json::to_string(build_openai_request(record_, request));
    return post_and_read(
        *record_.client, http_request(url, std::move(body), call), record_.id,
        [&](const Value& reply) { return parse_openai_response(record_.id, reply, request); });
  }

  InferenceStreamResult stream(const CompleteRequest& request,
                               const CallContext& call) const override {
    HttpResponse response = open(request, call);
    // Both draining and parsing run inside the wrapper, so errors from either pass through it.
    return redacting_errors(response, [&] {
      return collect_openai_stream_events(record_.id, drain_sse_events(response), request);
    });
  }

  InferenceResponse stream_with_deltas(const CompleteRequest& request, const DeltaSink& on_delta,
                                       const CallContext& call) const override {
    HttpResponse response = open(request, call);
    OpenAiStreamState state = new_openai_stream_state(record_.id, request);
    bool done = false;
    read_provider_stream(
        response,
        [&](SseEvent&& event) {
          // The callback cannot end the reading loop itself, so this flag makes it ignore events
          // that follow the end marker.
          if (done) return;
          std::optional<Value> chunk = parse_openai_sse_data(event.data);
          if (!chunk) {
            done = true;
            return;
          }
          check_stream_chunk_error(*chunk);
          // The sizes before the chunk mark where new text begins: if the text grows from 5 to 11
          // characters, the sink gets the last 6. An unchanged size means no call.
          const size_t text_before = state.text.size();
          const size_t reasoning_before = state.reasoning.size();
          parse_openai_stream_chunk(state, *chunk);
          // Reasoning before the answer text of the same chunk.
          if (state.reasoning.size() > reasoning_before) {
            // The view points into the state's string, which the next chunk may reallocate, so the
            // sink must copy what it wants to keep.
            on_delta(ReplyDelta{ReplyDelta::Kind::Thinking,
                                std::string_view(state.reasoning).substr(reasoning_before)});
          }
          if (state.text.size() > text_before) {
            on_delta(ReplyDelta{ReplyDelta::Kind::Text,
                                std::string_view(state.text).substr(text_before)});
          }
        },
        [&] { return state.has_output(); });
    return finish_openai_stream(std::move(state)).final_result;
  }

 private:
  std::string url_for(const CompleteRequest& request) const {
    // A set Azure version, and not the provider id, selects the Azure URL rules.
    if (azure_api_version_)
      return azure_chat_completions_url(record_, *azure_api_version_, request);
    return chat_completions_url(record_);
  }

  HttpRequest http_request(std::string url, std::string body, const CallContext& call) const {
    return provider_http_request(std::move(url), openai_auth_headers(record_), std::move(body),
                                 call);
  }

  HttpResponse open(const CompleteRequest& request, const CallContext& call) const {
    const std::string url = url_for(request);
    std::string text;
    {
      // The inner block releases the JSON value before the exchange begins, so only the text is
      // held while the stream is opened.
      Value body = build_openai_request(record_, request);
      make_streamed(body);
      text = json::to_string(body);
    }
    return open_event_stream(*record_.client, http_request(url, std::move(text), call), record_.id);
  }

  OpenAiCompatibleProvider record_;
  std::optional<std::string> azure_api_version_;
};

}  // namespace

std::shared_ptr<const Provider> make_openai_compatible_provider(
    OpenAiCompatibleProvider record, std::optional<std::string> azure_api_version) {
  return std::make_shared<ChatCompletionsProvider>(std::move(record), std::move(azure_api_version));
}

}  // namespace norva::inference
