/*
 * Defines how the inference types map to and from JSON. Enumerations are lists of names and plain
 * records are tables of fields, each built once on first use and found by overload on a typed
 * pointer that is never read. Types that hold one of several forms have hand-written readers and
 * writers instead, and the KindOf specialisations at the end wrap those so that the record tables
 * can hold such types as fields. Tag names and keys occur both in the tables, which reading uses,
 * and in the writers, so the two must be changed together. A few helpers flatten system prompts
 * and normalise token counts.
 */
#include "norva-inference/src/records.hpp"

#include <algorithm>
#include <limits>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::inference {

using json::EnumDesc;
using json::FieldOptions;
using json::Kind;
using json::Presence;
using json::Reader;
using json::RecordDesc;
using json::Value;
using json::Writer;

namespace {

// Optional on reading (absent or null is none) and left out when writing.
constexpr FieldOptions kOptionalOmitted{.presence = Presence::Optional, .omit_empty = true};
constexpr FieldOptions kDefaultedOmitted{.presence = Presence::DefaultNone, .omit_empty = true};

}  // namespace

// ---- enumerations ----------------------------------------------------------------------------

const EnumDesc& enum_desc(const InferenceProviderId*) {
  // provider_name uses the enumerator's value as an index into this list, so the names must stand
  // in the order of the enumerators. A provider added in the middle of one but not the other would
  // shift the names after it.
  static const NoDestructor<EnumDesc> d(json::enumeration(
      "InferenceProvider",
      {"anthropic", "azure-foundry", "cerebras", "xai", "crusoe", "nebius", "baseten", "local"}));
  return *d;
}
const EnumDesc& enum_desc(const EffortLevel*) {
  // Runs from the weakest level to the strongest. A provider without the top level has to map it
  // itself, as the xAI request builder does by sending "xhigh" for "max".
  static const NoDestructor<EnumDesc> d(
      json::enumeration("EffortLevel", {"low", "medium", "high", "xhigh", "max"}));
  return *d;
}
const EnumDesc& enum_desc(const ToolChoice*) {
  // There is no name for an unset choice; the request holds that as an empty optional, which the
  // xAI request builder reads as "auto".
  static const NoDestructor<EnumDesc> d(json::enumeration("ToolChoice", {"auto", "none"}));
  return *d;
}
const EnumDesc& enum_desc(const InferenceRole*) {
  static const NoDestructor<EnumDesc> d(json::enumeration("InferenceRole", {"user", "assistant"}));
  return *d;
}
const EnumDesc& enum_desc(const AuthMode*) {
  // The descriptor is called ApiKeyHeader although the C++ type is AuthMode; the two names tell
  // which header carries the key.
  static const NoDestructor<EnumDesc> d(
      json::enumeration("ApiKeyHeader", {"api-key", "authorization"}));
  return *d;
}
const EnumDesc& enum_desc(const DocumentTransport*) {
  static const NoDestructor<EnumDesc> d(
      json::enumeration("DocumentTransport", {"inline-only", "provider-files-allowed"}));
  return *d;
}
const EnumDesc& enum_desc(const ThinkingDisplay*) {
  static const NoDestructor<EnumDesc> d(
      json::enumeration("InferenceThinkingDisplay", {"summarized", "omitted"}));
  return *d;
}
const EnumDesc& enum_desc(const InferenceCacheControl*) {
  static const NoDestructor<EnumDesc> d(json::enumeration("InferenceCacheControl", {"ephemeral"}));
  return *d;
}
const EnumDesc& enum_desc(const TextTag*) {
  // An enumeration with one name serves as a fixed tag: it lets a record have a "type" field whose
  // one listed value is "text".
  static const NoDestructor<EnumDesc> d(json::enumeration("InferenceTextBlockType", {"text"}));
  return *d;
}
const EnumDesc& enum_desc(const Base64Tag*) {
  // Another one-name tag, here for the "type" of a document source.
  static const NoDestructor<EnumDesc> d(
      json::enumeration("InferenceDocumentSourceType", {"base64"}));
  return *d;
}

// Indexes the list without a bounds check, so the id must be a declared enumerator and not a
// number cast from outside.
std::string_view provider_name(InferenceProviderId id) noexcept {
  return enum_desc(static_cast<const InferenceProviderId*>(nullptr)).names[static_cast<size_t>(id)];
}

// Uses the same index as provider_name but reads the descriptor's list of debug names.
std::string_view provider_debug_name(InferenceProviderId id) noexcept {
  return enum_desc(static_cast<const InferenceProviderId*>(nullptr))
      .debug_names[static_cast<size_t>(id)];
}

// Compares with each provider's JSON name in turn. The match is exact and case-sensitive, so "xai"
// is found and "XAI" gives none.
std::optional<InferenceProviderId> provider_from_name(std::string_view name) noexcept {
  for (InferenceProviderId id : kAllProviders) {
    if (provider_name(id) == name) return id;
  }
  return std::nullopt;
}

// True for Anthropic alone. For another provider the documents in a tool result need different
// handling; the xAI builder, for one, sends each result as a single text.
bool tool_results_carry_documents(InferenceProviderId id) noexcept {
  return id == InferenceProviderId::Anthropic;
}

// ---- plain records -----------------------------------------------------------------------------

const RecordDesc& record_desc(const InferenceDocumentSource*) {
  using S = InferenceDocumentSource;
  // The JSON keys are camel case while the members are snake case, so media_type is read from
  // "mediaType". write_source repeats these keys by hand.
  static const NoDestructor<RecordDesc> d(
      json::record<S>("InferenceDocumentSource", {
                                                     json::field<&S::type>("type"),
                                                     json::field<&S::media_type>("mediaType"),
                                                     json::field<&S::data>("data"),
                                                 }));
  return *d;
}

const RecordDesc& record_desc(const TextBlock*) {
  // This table has no "type" entry, and neither do those of the other content blocks. The tag
  // belongs to the choice around the block: content_block_desc reads it and write_tag writes it.
  static const NoDestructor<RecordDesc> d(
      json::record<TextBlock>("Text", {json::field<&TextBlock::text>("text")}));
  return *d;
}
const RecordDesc& record_desc(const DocumentBlock*) {
  // The title may be absent or null on reading. write_document follows the same rule and leaves
  // the key out when there is no title.
  static const NoDestructor<RecordDesc> d(json::record<DocumentBlock>(
      "Document", {
                      json::field<&DocumentBlock::source>("source"),
                      json::field<&DocumentBlock::title>("title", kOptionalOmitted),
                  }));
  return *d;
}
const RecordDesc& record_desc(const ThinkingBlock*) {
  // The signature is optional, so a thinking block that came without one can still be read and
  // written.
  static const NoDestructor<RecordDesc> d(json::record<ThinkingBlock>(
      "Thinking", {
                      json::field<&ThinkingBlock::thinking>("thinking"),
                      json::field<&ThinkingBlock::signature>("signature", kOptionalOmitted),
                  }));
  return *d;
}
const RecordDesc& record_desc(const ToolUseBlock*) {
  // The input is kept as a JSON value of its own and not as text, so arguments that arrive as a
  // string have to be parsed before they are stored here.
  static const NoDestructor<RecordDesc> d(
      json::record<ToolUseBlock>("ToolUse", {
                                                json::field<&ToolUseBlock::id>("id"),
                                                json::field<&ToolUseBlock::name>("name"),
                                                json::field<&ToolUseBlock::input>("input"),
                                            }));
  return *d;
}
const RecordDesc& record_desc(const ToolResultBlock*) {
  // The content is itself a choice between a string and a list of blocks, so this field is read
  // through the kind made for InferenceToolResultContent at the end.
  static const NoDestructor<RecordDesc> d(json::record<ToolResultBlock>(
      "ToolResult", {
                        json::field<&ToolResultBlock::tool_use_id>("toolUseId"),
                        json::field<&ToolResultBlock::content>("content"),
                    }));
  return *d;
}

const RecordDesc& record_desc(const InferenceMessage*) {
  // The content may be a plain string or a list of blocks; read_message_content decides which when
  // the message is read.
  static const NoDestructor<RecordDesc> d(json::record<InferenceMessage>(
      "InferenceMessage", {
                              json::field<&InferenceMessage::role>("role"),
                              json::field<&InferenceMessage::content>("content"),
                          }));
  return *d;
}

const RecordDesc& record_desc(const InferenceTextBlock*) {
  using B = InferenceTextBlock;
  // Unlike TextBlock, this record lists "type" as an ordinary field, because it stands on its own
  // in a system prompt and not inside a tagged choice. That is why the system prompt writer can
  // hand it to json::write without writing a tag first.
  static const NoDestructor<RecordDesc> d(json::record<B>(
      "InferenceTextBlock", {
                                json::field<&B::type>("type"),
                                json::field<&B::text>("text"),
                                json::field<&B::cache_control>("cacheControl", kDefaultedOmitted),
                            }));
  return *d;
}

const RecordDesc& record_desc(const InferenceToolDefinition*) {
  using T = InferenceToolDefinition;
  // The schema travels as "inputSchema" in this JSON; a provider's request builder puts it under
  // the name its own API uses.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("InferenceToolDefinition", {
                                                     json::field<&T::name>("name"),
                                                     json::field<&T::description>("description"),
                                                     json::field<&T::input_schema>("inputSchema"),
                                                 }));
  return *d;
}

const RecordDesc& record_desc(const ThinkingAdaptive*) {
  // Holds only what may follow the "adaptive" tag. The tag itself is handled by thinking_desc and
  // the thinking writer.
  static const NoDestructor<RecordDesc> d(json::record<ThinkingAdaptive>(
      "Adaptive", {
                      json::field<&ThinkingAdaptive::display>("display", kDefaultedOmitted),
                  }));
  return *d;
}
const RecordDesc& record_desc(const ThinkingEnabled*) {
  // The token budget is the only member of the "enabled" form, and it is written as a signed
  // 64-bit number.
  static const NoDestructor<RecordDesc> d(json::record<ThinkingEnabled>(
      "Enabled", {
                     json::field<&ThinkingEnabled::budget_tokens>("budgetTokens"),
                 }));
  return *d;
}

const RecordDesc& record_desc(const CompleteRequest*) {
  using R = CompleteRequest;
  // Only model, messages and maxTokens are listed without options. The other fields are left out
  // when they are empty, so a small request gives small JSON and an unset option does not turn up
  // as null.
  static const NoDestructor<RecordDesc> d(json::record<R>(
      "CompleteRequest", {
                             json::field<&R::provider>("provider", kOptionalOmitted),
                             json::field<&R::model>("model"),
                             json::field<&R::system>("system", kOptionalOmitted),
                             json::field<&R::messages>("messages"),
                             json::field<&R::tools>("tools", kOptionalOmitted),
                             json::field<&R::tool_choice>("toolChoice", kDefaultedOmitted),
                             json::field<&R::max_tokens>("maxTokens"),
                             json::field<&R::thinking>("thinking", kOptionalOmitted),
                             json::field<&R::effort>("effort", kDefaultedOmitted),
                             json::field<&R::cache_control>("cacheControl", kOptionalOmitted),
                             json::field<&R::json_schema>("jsonSchema", kOptionalOmitted),
                             json::field<&R::log_label>("logLabel", kOptionalOmitted),
                             json::field<&R::cache_key>("cacheKey", kDefaultedOmitted),
                         }));
  return *d;
}

const RecordDesc& record_desc(const InferenceUsage*) {
  using U = InferenceUsage;
  // When usage_with_cached_prompt has filled the record, inputTokens no longer contains the cached
  // part, so the size of the whole prompt is inputTokens plus cacheReadTokens.
  static const NoDestructor<RecordDesc> d(json::record<U>(
      "InferenceUsage", {
                            json::field<&U::input_tokens>("inputTokens"),
                            json::field<&U::output_tokens>("outputTokens"),
                            json::field<&U::cache_read_tokens>("cacheReadTokens"),
                            json::field<&U::cache_create_tokens>("cacheCreateTokens"),
                        }));
  return *d;
}

const RecordDesc& record_desc(const InferenceResponse*) {
  using R = InferenceResponse;
  // The content goes through the same block kind as message content, so the blocks of a reply can
  // be put into a later request unchanged.
  static const NoDestructor<RecordDesc> d(json::record<R>(
      "InferenceResponse", {
                               json::field<&R::provider_id>("providerId"),
                               json::field<&R::model>("model"),
                               json::field<&R::content>("content"),
                               json::field<&R::usage>("usage"),
                               json::field<&R::stop_reason>("stopReason", json::optional),
                           }));
  return *d;
}

const RecordDesc& record_desc(const InferenceStreamResult*) {
  using R = InferenceStreamResult;
  // Stream events refuse to be read, so a result that contains events can be written with this
  // table but not read back.
  static const NoDestructor<RecordDesc> d(
      json::record<R>("InferenceStreamResult", {
                                                   json::field<&R::events>("events"),
                                                   json::field<&R::final_result>("finalResult"),
                                               }));
  return *d;
}

// Joins the blocks with newlines and drops their cache settings, for providers that take the
// system prompt as one string. An empty list gives an empty string.
std::string system_prompt_text(const InferenceSystem& system) {
  if (const auto* text = std::get_if<std::string>(&system)) return *text;
  std::string out;
  // A flag is used and not a test for empty output, so that an empty first block still gets its
  // separator: "" and "b" give "\nb".
  bool first = true;
  for (const InferenceTextBlock& b : std::get<std::vector<InferenceTextBlock>>(system)) {
    if (!first) out += '\n';
    first = false;
    out += b.text;
  }
  return out;
}

// Reads as 0 when the value is missing or is not an unsigned 64-bit count, so odd usage data never
// fails a reply.
uint64_t token_count(const Value* v) noexcept {
  if (v == nullptr) return 0;
  return v->as_u64().value_or(0);
}

// Leaves negative numbers as they are, so a caller that needs a count must clamp the result
// itself, as usage_with_cached_prompt does.
int64_t signed_token_count(const Value* v) noexcept {
  if (v == nullptr) return 0;
  if (auto i = v->as_i64()) return *i;
  return 0;
}

// Splits a prompt count that includes cached tokens into two parts that do not overlap. A prompt
// of 100 with 30 cached gives 70 input tokens and 30 cache reads; cache_create_tokens keeps its
// default.
InferenceUsage usage_with_cached_prompt(const Value* prompt, const Value* cached,
                                        const Value* output) {
  const int64_t prompt_count = std::max<int64_t>(0, signed_token_count(prompt));
  // The prompt count must already be at least 0, since clamp is undefined when its upper bound is
  // below its lower one. The upper bound also keeps the subtraction below from going negative: 150
  // cached of 100 is cut to 100, which leaves an input of 0.
  const int64_t cached_count = std::clamp<int64_t>(signed_token_count(cached), 0, prompt_count);
  InferenceUsage u;
  u.input_tokens = static_cast<uint64_t>(prompt_count - cached_count);
  u.output_tokens = static_cast<uint64_t>(std::max<int64_t>(0, signed_token_count(output)));
  u.cache_read_tokens = static_cast<uint64_t>(cached_count);
  return u;
}

// ---- tagged choices --------------------------------------------------------------------------

namespace {

// The tag names and the record tables are parallel lists, and the type arguments in
// read_content_block follow the same order. A new block type needs the same position in all three;
// otherwise a tag would be read with another block's fields.
const json::TaggedDesc& content_block_desc() {
  // A block's type may also be given as its position in the list (0 for text).
  static const NoDestructor<json::TaggedDesc> d(json::TaggedDesc{
      "InferenceContentBlock",
      "type",
      json::enumeration("InferenceContentBlock",
                        {"text", "document", "thinking", "tool_use", "tool_result"}),
      {&record_desc(static_cast<const TextBlock*>(nullptr)),
       &record_desc(static_cast<const DocumentBlock*>(nullptr)),
       &record_desc(static_cast<const ThinkingBlock*>(nullptr)),
       &record_desc(static_cast<const ToolUseBlock*>(nullptr)),
       &record_desc(static_cast<const ToolResultBlock*>(nullptr))},
      /*tag_by_position=*/true});
  return *d;
}

// The smaller choice allowed inside a tool result. Text and document hold positions 0 and 1 here
// as they do in the full list, so a tag given by position means the same in both.
const json::TaggedDesc& tool_result_block_desc() {
  static const NoDestructor<json::TaggedDesc> d(
      json::TaggedDesc{"InferenceToolResultBlockContent",
                       "type",
                       json::enumeration("InferenceToolResultBlockContent", {"text", "document"}),
                       {&record_desc(static_cast<const TextBlock*>(nullptr)),
                        &record_desc(static_cast<const DocumentBlock*>(nullptr))},
                       /*tag_by_position=*/true});
  return *d;
}

// The null entry belongs to "disabled", which has no fields and so no record table. Tags by
// position are not asked for here, unlike in the two choices above.
const json::TaggedDesc& thinking_desc() {
  static const NoDestructor<json::TaggedDesc> d(json::TaggedDesc{
      "InferenceThinkingConfig",
      "type",
      json::enumeration("InferenceThinkingConfig", {"adaptive", "enabled", "disabled"}),
      {&record_desc(static_cast<const ThinkingAdaptive*>(nullptr)),
       &record_desc(static_cast<const ThinkingEnabled*>(nullptr)), nullptr}});
  return *d;
}

// The type arguments must keep the order of the names in content_block_desc.
InferenceContentBlock read_content_block(Reader& r) {
  return json::read_tagged_variant<TextBlock, DocumentBlock, ThinkingBlock, ToolUseBlock,
                                   ToolResultBlock>(r, content_block_desc());
}

InferenceToolResultBlockContent read_tool_result_block(Reader& r) {
  return json::read_tagged_variant<TextBlock, DocumentBlock>(r, tool_result_block_desc());
}

// A text-or-list choice: the whole value is read ahead, then each form is tried on its text in
// order, the text form only on a string (on anything else it cannot read). The forms read the
// value's own text (not a re-written copy), so a member repeated in the input is still seen, and
// refused, by the block readers.
template <class T, class TextForm, class ListForm>
T read_untagged_text(Reader& r, std::string_view name, TextForm text_form, ListForm list_form) {
  // Looks at the first character only, which is enough, because a JSON value that starts with a
  // quote is a string.
  const bool string = r.peek_ws() == '"';
  const size_t start = r.offset();
  // Moves the outer reader past the whole value before a form is tried, so a failed attempt cannot
  // leave it in the middle. The parsed result is not needed, only where the value ends.
  r.read_value();
  const std::string_view raw = r.source_text().substr(start, r.offset() - start);
  std::optional<T> out;
  auto attempt = [&](auto form) {
    // The first form that succeeds wins, and the later ones are not run.
    if (out) return;
    try {
      // Each attempt gets a fresh reader over the same text, so what one form consumed before it
      // failed does not affect the next.
      Reader inner(raw, r.form(), json::Source::ParsedValue);
      // Only JSON errors count as a form that does not fit; an exception of another type leaves
      // the function.
      out.emplace(form(inner));
    } catch (const json::Error&) {
    }
  };
  // With this rule "hi" is read as text, [{"type":"text","text":"hi"}] goes straight to the list
  // form, and 7 fits neither.
  if (string) attempt(text_form);
  attempt(list_form);
  // The error names the choice as a whole. The reason an inner form failed is lost, so a mistake
  // deep inside a list is reported only as a value that fits no form.
  if (!out) json::detail::fail_untagged(name);
  return std::move(*out);
}

// Keeps the form that was sent: a string stays a string and is not turned into a list with one
// text block, so writing it again gives the same shape.
InferenceToolResultContent read_tool_result_content(Reader& r) {
  return read_untagged_text<InferenceToolResultContent>(
      r, "InferenceToolResultContent",
      [](Reader& inner) { return InferenceToolResultContent(inner.read_string()); },
      [](Reader& inner) {
        return InferenceToolResultContent(
            json::read<std::vector<InferenceToolResultBlockContent>>(inner));
      });
}

// Numbers are caught before the tagged reader sees them, to give them error messages of their own;
// values of other kinds go on to the tagged reader.
InferenceThinkingConfig read_thinking_value(Reader& r) {
  const int c = r.peek_ws();
  // A JSON number can begin only with a minus sign or a digit, so one character of lookahead is
  // enough.
  if (c == '-' || (c >= '0' && c <= '9')) {
    // An integer is a value of the wrong type; any other number reads as a record without its tag.
    Reader probe = r;
    // Read through a copy, so that r still stands at the number when the wrong-type error is
    // raised. Here 5 and -3 are integers and fail as a wrong type, while 1.5 goes on to the
    // missing-tag error.
    const Value v = probe.read_value();
    if (v.as_u64() || v.as_i64())
      r.fail_invalid_type("internally tagged enum InferenceThinkingConfig");
    // Steps over the number first, so the missing-tag error is placed after the value and not at
    // its start.
    r.read_value();
    r.fail_here("missing field `type`");
  }
  return json::read_tagged_variant<ThinkingAdaptive, ThinkingEnabled, ThinkingDisabled>(
      r, thinking_desc());
}

// ---- writers ---------------------------------------------------------------------------------

void write_tag(Writer& w, std::string_view tag) {
  // Leaves the object open. The caller adds its members and must close it with end_object, even
  // when the form has no members.
  w.begin_object();
  w.key("type");
  w.string_value(tag);
}

// The tag is written as a constant and s.type is not consulted, since base64 is the only source
// type in the enumeration.
void write_source(Writer& w, const InferenceDocumentSource& s) {
  w.begin_object();
  w.key("type");
  w.string_value("base64");
  w.key("mediaType");
  w.string_value(s.media_type);
  w.key("data");
  w.string_value(s.data);
  w.end_object();
}

// Written by hand because the table for TextBlock has no tag. Message content and tool results
// both use it, so a text block looks the same in either place.
void write_text(Writer& w, const TextBlock& b) {
  write_tag(w, "text");
  w.key("text");
  w.string_value(b.text);
  w.end_object();
}

// An unset title leaves the key out, while a title set to an empty string is still written.
void write_document(Writer& w, const DocumentBlock& b) {
  write_tag(w, "document");
  w.key("source");
  write_source(w, b.source);
  if (b.title) {
    w.key("title");
    w.string_value(*b.title);
  }
  w.end_object();
}

// The qualified name picks the writer that works from a record table, as usage has no tag and
// needs no writer of its own here.
void write_usage(Writer& w, const InferenceUsage& u) { json::write(w, u); }

}  // namespace

// On a value that is not a string only the list form is tried, so a single block object without
// its surrounding array is refused.
InferenceMessageContent read_message_content(Reader& r) {
  return read_untagged_text<InferenceMessageContent>(
      r, "InferenceMessageContent",
      [](Reader& inner) { return InferenceMessageContent(inner.read_string()); },
      [](Reader& inner) {
        return InferenceMessageContent(json::read<std::vector<InferenceContentBlock>>(inner));
      });
}

// The list form holds InferenceTextBlock records, which carry their own type and cache settings;
// the other content blocks are not allowed in a system prompt.
InferenceSystem read_system(Reader& r) {
  return read_untagged_text<InferenceSystem>(
      r, "InferenceSystem", [](Reader& inner) { return InferenceSystem(inner.read_string()); },
      [](Reader& inner) {
        return InferenceSystem(json::read<std::vector<InferenceTextBlock>>(inner));
      });
}

// Null means that no thinking setting was given, which is different from the "disabled" form that
// turns thinking off explicitly.
std::optional<InferenceThinkingConfig> read_thinking(Reader& r) {
  if (r.read_null_if_present()) return std::nullopt;
  return read_thinking_value(r);
}

// Text and document are the only two forms, so whatever is not text can be fetched as a document
// without a test.
void write(Writer& w, const InferenceToolResultBlockContent& block) {
  if (const auto* t = std::get_if<TextBlock>(&block)) return write_text(w, *t);
  write_document(w, std::get<DocumentBlock>(block));
}

// A string is written as a bare JSON string and a list as an array, matching the two forms that
// read_tool_result_content accepts.
void write(Writer& w, const InferenceToolResultContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return w.string_value(*text);
  w.begin_array();
  for (const auto& b : std::get<std::vector<InferenceToolResultBlockContent>>(content)) write(w, b);
  w.end_array();
}

// Writes each block with its tag first, by hand. The tags and keys must equal those in
// content_block_desc and the record tables, or a block written here could not be read back.
void write(Writer& w, const InferenceContentBlock& block) {
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        // The branches are chosen at compile time. The last one takes whatever type remains, now
        // ToolResultBlock, so a new alternative needs its own branch before it.
        if constexpr (std::is_same_v<B, TextBlock>) {
          write_text(w, b);
        } else if constexpr (std::is_same_v<B, DocumentBlock>) {
          write_document(w, b);
        } else if constexpr (std::is_same_v<B, ThinkingBlock>) {
          write_tag(w, "thinking");
          w.key("thinking");
          w.string_value(b.thinking);
          // A missing signature leaves the key out and writes no null, as the record table does
          // through kOptionalOmitted.
          if (b.signature) {
            w.key("signature");
            w.string_value(*b.signature);
          }
          w.end_object();
        } else if constexpr (std::is_same_v<B, ToolUseBlock>) {
          write_tag(w, "tool_use");
          w.key("id");
          w.string_value(b.id);
          w.key("name");
          w.string_value(b.name);
          w.key("input");
          // Written as nested JSON and not as a string, unlike the argument text in a provider
          // request.
          w.value(b.input);
          w.end_object();
        } else {
          write_tag(w, "tool_result");
          w.key("toolUseId");
          w.string_value(b.tool_use_id);
          w.key("content");
          // Calls the overload for tool result content, which picks between a bare string and an
          // array.
          write(w, b.content);
          w.end_object();
        }
      },
      block);
}

// Mirrors read_message_content: the string form is not wrapped in a text block, so content keeps
// its shape when it is read and written again.
void write(Writer& w, const InferenceMessageContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return w.string_value(*text);
  w.begin_array();
  for (const auto& b : std::get<std::vector<InferenceContentBlock>>(content)) write(w, b);
  w.end_array();
}

void write(Writer& w, const InferenceSystem& system) {
  if (const auto* text = std::get_if<std::string>(&system)) return w.string_value(*text);
  w.begin_array();
  // Uses the record writer because InferenceTextBlock lists its own "type" field; write_tag would
  // write the tag twice.
  for (const auto& b : std::get<std::vector<InferenceTextBlock>>(system)) json::write(w, b);
  w.end_array();
}

// Each branch opens the object through write_tag and leaves it open for the shared end_object at
// the bottom.
void write(Writer& w, const InferenceThinkingConfig& thinking) {
  if (const auto* a = std::get_if<ThinkingAdaptive>(&thinking)) {
    write_tag(w, "adaptive");
    if (a->display) {
      w.key("display");
      w.string_value(json::wire_name(*a->display));
    }
  } else if (const auto* e = std::get_if<ThinkingEnabled>(&thinking)) {
    write_tag(w, "enabled");
    w.key("budgetTokens");
    w.i64_value(e->budget_tokens);
  } else {
    // Neither of the forms with settings matched, so this is the disabled form, which consists of
    // its tag alone.
    write_tag(w, "disabled");
  }
  w.end_object();
}

// The three delta forms share the opening tag and the closing end_object and differ only in the
// member between them.
void write(Writer& w, const InferenceStreamDelta& delta) {
  if (const auto* t = std::get_if<TextDelta>(&delta)) {
    write_tag(w, "text_delta");
    w.key("text");
    w.string_value(t->text);
  } else if (const auto* th = std::get_if<ThinkingDelta>(&delta)) {
    write_tag(w, "thinking_delta");
    w.key("thinking");
    w.string_value(th->thinking);
  } else {
    write_tag(w, "tool_input_json_delta");
    w.key("partialJson");
    // The piece is written as a string because a fragment such as :1} is not JSON on its own. A
    // reader has to join the pieces of a block before parsing them.
    w.string_value(std::get<ToolInputJsonDelta>(delta).partial_json);
  }
  w.end_object();
}

// The shape of the events sent to clients. Each branch must open exactly one object through
// write_tag, because the end_object after the branches closes one.
void write(Writer& w, const InferenceStreamEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MessageStartEvent>) {
          write_tag(w, "message_start");
          w.key("providerId");
          // Writes the provider's JSON name and not its enumerator number, so the output does not
          // depend on the order of the enumeration.
          w.string_value(provider_name(e.provider_id));
          w.key("model");
          w.string_value(e.model);
        } else if constexpr (std::is_same_v<E, ContentBlockStartEvent>) {
          write_tag(w, "content_block_start");
          w.key("index");
          w.u64_value(e.index);
          w.key("block");
          write(w, e.block);
        } else if constexpr (std::is_same_v<E, ContentBlockDeltaEvent>) {
          write_tag(w, "content_block_delta");
          w.key("index");
          w.u64_value(e.index);
          w.key("delta");
          write(w, e.delta);
        } else if constexpr (std::is_same_v<E, ContentBlockStopEvent>) {
          write_tag(w, "content_block_stop");
          w.key("index");
          w.u64_value(e.index);
          // The finished block is optional: a client cannot count on it, and without it must rely
          // on the deltas it collected for the same index.
          if (e.block) {
            w.key("block");
            write(w, *e.block);
          }
        } else if constexpr (std::is_same_v<E, MessageDeltaEvent>) {
          write_tag(w, "message_delta");
          // Usage and stop reason are independent of each other, so an event may carry one, both
          // or neither.
          if (e.usage) {
            w.key("usage");
            write_usage(w, *e.usage);
          }
          if (e.stop_reason) {
            w.key("stopReason");
            w.string_value(*e.stop_reason);
          }
        } else {
          // Last of the alternatives; the end of a message has nothing to report beyond its tag.
          write_tag(w, "message_stop");
        }
        w.end_object();
      },
      event);
}

// The writer is given the string to fill, so out is declared before it and returned only after the
// block has been written in full.
std::string to_json(const InferenceContentBlock& block) {
  std::string out;
  Writer w(out);
  write(w, block);
  return out;
}

// Gives the text of one event, with no framing around it.
std::string to_json(const InferenceStreamEvent& event) {
  std::string out;
  Writer w(out);
  write(w, event);
  return out;
}

// ---- kinds -------------------------------------------------------------------------------------

namespace {

// A kind whose reader and writer are the functions above; its debug text is the JSON text.
template <class T, T (*Read)(Reader&)>
Kind choice_kind() {
  // The lambdas capture nothing: the type and its reader are template arguments, so one set of
  // functions is made for each choice. The void pointers must point to a live object of type T,
  // because reading assigns to it and does not construct it. The last function answers false for
  // each value.
  return Kind{
      [](Reader& r, void* out) { *static_cast<T*>(out) = Read(r); },
      [](Writer& w, const void* in) { write(w, *static_cast<const T*>(in)); },
      [](std::string& out, const void* in) {
        Writer w(out);
        write(w, *static_cast<const T*>(in));
      },
      [](const void*) { return false; },
  };
}

// choice_kind needs a reader for each type, and events have none, so this one fails at once. It
// has no return statement and depends on fail_here not returning.
InferenceStreamEvent refuse_event_read(Reader& r) {
  r.fail_here("stream events are written, never read");
}

}  // namespace

const Kind& message_content_kind() { return json::kind_of<InferenceMessageContent>(); }
const Kind& content_block_kind() { return json::kind_of<InferenceContentBlock>(); }
const Kind& stream_event_kind() { return json::kind_of<InferenceStreamEvent>(); }

// ---- inference options ------------------------------------------------------------------------

const RecordDesc& record_desc(const InferenceCapabilityPolicy*) {
  using P = InferenceCapabilityPolicy;
  // The fields may all be absent, so a policy can say nothing about a right, which stays distinct
  // from an explicit false.
  static const NoDestructor<RecordDesc> d(
      json::record<P>("InferenceCapabilityPolicy",
                      {
                          json::field<&P::transport>("transport", kOptionalOmitted),
                          json::field<&P::allow_tools>("allowTools", kOptionalOmitted),
                          json::field<&P::allow_images>("allowImages", kOptionalOmitted),
                          json::field<&P::allow_pdf>("allowPdf", kOptionalOmitted),
                          json::field<&P::allow_local>("allowLocal", kOptionalOmitted),
                      }));
  return *d;
}

const RecordDesc& record_desc(const InferenceProviderPolicy*) {
  using P = InferenceProviderPolicy;
  // Nests the capability policy under "policy", so a provider can be selected without setting
  // limits and limits can be set without selecting a provider.
  static const NoDestructor<RecordDesc> d(
      json::record<P>("InferenceProviderPolicy",
                      {
                          json::field<&P::active_provider>("activeProvider", kOptionalOmitted),
                          json::field<&P::policy>("policy", kOptionalOmitted),
                      }));
  return *d;
}

const RecordDesc& record_desc(const SettingKeyParams*) {
  static const NoDestructor<RecordDesc> d(json::record<SettingKeyParams>(
      "SettingKeyParams", {json::field<&SettingKeyParams::key>("key")}));
  return *d;
}

const RecordDesc& record_desc(const OpenAiCompatibleOptionsJson*) {
  using O = OpenAiCompatibleOptionsJson;
  // The key is marked as a secret field and must keep that mark if the table is edited. The
  // address key is spelled "baseURL", with capitals.
  static const NoDestructor<RecordDesc> d(
      json::record<O>("OpenAiCompatibleOptionsJson",
                      {
                          json::field<&O::api_key>("apiKey", json::secret),
                          json::field<&O::enabled>("enabled", json::optional),
                          json::field<&O::base_url>("baseURL"),
                          json::field<&O::api_key_header>("apiKeyHeader", json::optional),
                      }));
  return *d;
}

const RecordDesc& record_desc(const AzureFoundryOptionsJson*) {
  using O = AzureFoundryOptionsJson;
  // Has the same fields as the OpenAI-compatible options plus "apiVersion", which is listed
  // without the optional mark that "enabled" has.
  static const NoDestructor<RecordDesc> d(
      json::record<O>("AzureFoundryOptionsJson",
                      {
                          json::field<&O::api_key>("apiKey", json::secret),
                          json::field<&O::enabled>("enabled", json::optional),
                          json::field<&O::base_url>("baseURL"),
                          json::field<&O::api_version>("apiVersion"),
                          json::field<&O::api_key_header>("apiKeyHeader", json::optional),
                      }));
  return *d;
}

const RecordDesc& record_desc(const AnthropicOptionsJson*) {
  using O = AnthropicOptionsJson;
  // The address is optional here, and its key is "baseUrl", not the "baseURL" of the two tables
  // above. The spelling is part of the format, so the keys cannot be unified without breaking
  // existing settings.
  static const NoDestructor<RecordDesc> d(
      json::record<O>("AnthropicOptionsJson",
                      {
                          json::field<&O::api_key>("apiKey", json::secret),
                          json::field<&O::enabled>("enabled", json::optional),
                          json::field<&O::base_url>("baseUrl", json::optional),
                          json::field<&O::anthropic_version>("anthropicVersion", json::optional),
                      }));
  return *d;
}

const RecordDesc& record_desc(const InferenceRegistryOptionsJson*) {
  using O = InferenceRegistryOptionsJson;
  // Each hosted provider has its own optional entry, so only those that are configured need to be
  // present. The "local" provider from the enumeration has no entry here.
  static const NoDestructor<RecordDesc> d(
      json::record<O>("InferenceRegistryOptionsJson",
                      {
                          json::field<&O::default_provider>("defaultProvider", json::optional),
                          json::field<&O::anthropic>("anthropic", json::optional),
                          json::field<&O::azure_foundry>("azureFoundry", json::optional),
                          json::field<&O::cerebras>("cerebras", json::optional),
                          json::field<&O::xai>("xai", json::optional),
                          json::field<&O::crusoe>("crusoe", json::optional),
                          json::field<&O::nebius>("nebius", json::optional),
                          json::field<&O::baseten>("baseten", json::optional),
                          json::field<&O::policy>("policy", json::optional),
                      }));
  return *d;
}

const RecordDesc& record_desc(const InferenceProviderConfig*) {
  using C = InferenceProviderConfig;
  // Describes how to reach a provider but has no field for a key, unlike the options records
  // above. Empty fields are left out when it is written.
  static const NoDestructor<RecordDesc> d(json::record<C>(
      "InferenceProviderConfig", {
                                     json::field<&C::enabled>("enabled", kOptionalOmitted),
                                     json::field<&C::auth_mode>("authMode", kOptionalOmitted),
                                     json::field<&C::endpoint>("endpoint", kOptionalOmitted),
                                     json::field<&C::base_url>("baseURL", kOptionalOmitted),
                                     json::field<&C::api_version>("apiVersion", kOptionalOmitted),
                                     json::field<&C::engine>("engine", kOptionalOmitted),
                                 }));
  return *d;
}

}  // namespace norva::inference

// The record engine's kinds of the choices, found by kind_of<T>() wherever a record holds one.
namespace norva::json::detail {

using namespace norva::inference;

// Ties the tagged reader to the write overload for the same type. A list of blocks is read and
// written through this kind, one element at a time.
Kind KindOf<InferenceContentBlock>::make() {
  return choice_kind<InferenceContentBlock, read_content_block>();
}
// The narrower kind for blocks inside a tool result; its reader knows only text and document, so a
// nested tool use is refused.
Kind KindOf<InferenceToolResultBlockContent>::make() {
  return choice_kind<InferenceToolResultBlockContent, read_tool_result_block>();
}
Kind KindOf<InferenceToolResultContent>::make() {
  return choice_kind<InferenceToolResultContent, read_tool_result_content>();
}
// Lets the field table of InferenceMessage hold content in either form without knowing that there
// are two.
Kind KindOf<InferenceMessageContent>::make() {
  return choice_kind<InferenceMessageContent, read_message_content>();
}
Kind KindOf<InferenceSystem>::make() { return choice_kind<InferenceSystem, read_system>(); }
// Uses the inner reader and not read_thinking, because the "thinking" field is optional and its
// table entry already turns null into none.
Kind KindOf<InferenceThinkingConfig>::make() {
  return choice_kind<InferenceThinkingConfig, read_thinking_value>();
}
// Supplies the refusing reader, so events can be part of a written record while an attempt to read
// one fails with a clear message.
Kind KindOf<InferenceStreamEvent>::make() {
  return choice_kind<InferenceStreamEvent, refuse_event_read>();
}

}  // namespace norva::json::detail
