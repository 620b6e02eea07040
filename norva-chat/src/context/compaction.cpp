/*
 * Shrinks a turn's exchange and then decides whether what is left may be stored or replayed. The
 * three public entry points for a whole exchange all end in compact_exchange, which rewrites the
 * messages first, then measures them, then checks their order, and gives nothing if a check fails.
 * One ToolNameMap runs through the messages in order, so a tool call seen earlier decides how its
 * later result is cut. Compacting an already compacted exchange changes nothing more, which lets
 * the same path serve both writing and reading.
 */
#include "norva-chat/src/context/compaction.hpp"

#include <variant>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"

namespace norva::chat {

namespace {

using inference::DocumentBlock;
using inference::InferenceContentBlock;
using inference::InferenceMessage;
using inference::InferenceRole;
using inference::InferenceToolResultBlockContent;
using inference::TextBlock;
using inference::ThinkingBlock;
using inference::ToolResultBlock;
using inference::ToolUseBlock;

using Blocks = std::vector<InferenceContentBlock>;

constexpr std::string_view kRecallMemoryTool = "recall_memory";

// The bytes of the strings of `v` (keys too): its JSON text is at least that long.
size_t string_bytes(const json::Value& v) {
  if (const json::String* text = v.as_string()) return text->size();
  size_t bytes = 0;
  if (const json::Value::Array* items = v.as_array()) {
    for (const json::Value& item : *items) bytes += string_bytes(item);
  } else if (const json::Value::Object* members = v.as_object()) {
    for (const auto& [key, item] : *members) bytes += key.size() + string_bytes(item);
  }
  return bytes;
}

// Bytes the exchange's JSON text holds at the least: those of its texts, ids and inputs.
size_t exchange_text_bytes(const TurnExchange& exchange) {
  size_t bytes = exchange.input.size();
  for (const std::string& row : exchange.rows) bytes += row.size();
  const auto document_bytes = [](const DocumentBlock& d) {
    return d.source.data.size() + (d.title ? d.title->size() : 0);
  };
  for (const InferenceMessage& message : exchange.messages) {
    if (const auto* text = std::get_if<std::string>(&message.content)) {
      bytes += text->size();
      continue;
    }
    for (const InferenceContentBlock& block : std::get<Blocks>(message.content)) {
      if (const auto* text = std::get_if<TextBlock>(&block)) {
        bytes += text->text.size();
      } else if (const auto* thought = std::get_if<ThinkingBlock>(&block)) {
        bytes += thought->thinking.size();
      } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        bytes += use->id.size() + use->name.size() + string_bytes(use->input);
      } else if (const auto* document = std::get_if<DocumentBlock>(&block)) {
        bytes += document_bytes(*document);
      } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        bytes += result->tool_use_id.size();
        if (const auto* text = std::get_if<std::string>(&result->content)) {
          bytes += text->size();
        } else {
          for (const InferenceToolResultBlockContent& part :
               std::get<std::vector<InferenceToolResultBlockContent>>(result->content)) {
            if (const auto* t = std::get_if<TextBlock>(&part)) bytes += t->text.size();
            if (const auto* d = std::get_if<DocumentBlock>(&part)) bytes += document_bytes(*d);
          }
        }
      }
    }
  }
  return bytes;
}

// The messages compacted: a one-text message kept when its text is not empty, a message of
// blocks kept when a block remains.
std::vector<InferenceMessage> compact_messages(std::vector<InferenceMessage> messages,
                                               ToolNameMap& tool_names) {
  std::vector<InferenceMessage> kept;
  kept.reserve(messages.size());
  for (InferenceMessage& message : messages) {
    if (auto* text = std::get_if<std::string>(&message.content)) {
      if (text->empty()) continue;
    } else {
      Blocks blocks =
          shrink_stored_exchange(std::move(std::get<Blocks>(message.content)), tool_names);
      if (blocks.empty()) continue;
      message.content = std::move(blocks);
    }
    kept.push_back(std::move(message));
  }
  return kept;
}

// Null for a message that is one plain text; the callers take that as holding neither tool calls
// nor tool results.
const Blocks* blocks_of(const InferenceMessage& message) {
  return std::get_if<Blocks>(&message.content);
}

bool has_tool_use(const InferenceMessage& message) {
  const Blocks* blocks = blocks_of(message);
  if (!blocks) return false;
  for (const InferenceContentBlock& block : *blocks) {
    if (std::holds_alternative<ToolUseBlock>(block)) return true;
  }
  return false;
}

bool answers(const InferenceMessage& message, std::string_view tool_use_id) {
  const Blocks* blocks = blocks_of(message);
  if (!blocks) return false;
  for (const InferenceContentBlock& block : *blocks) {
    const auto* result = std::get_if<ToolResultBlock>(&block);
    if (result && result->tool_use_id == tool_use_id) return true;
  }
  return false;
}

// Roles alternate from the assistant, and every tool call of an assistant message is answered
// by a tool result in the message after it (so the last message holds no tool call).
bool well_formed(const std::vector<InferenceMessage>& messages) {
  if (messages.empty()) return false;
  if (messages.back().role == InferenceRole::Assistant && has_tool_use(messages.back()))
    return false;
  for (size_t i = 0; i < messages.size(); ++i) {
    // Even positions must be the assistant's and odd ones the user's, so assistant, user,
    // assistant passes while an exchange opening with the user fails.
    const InferenceRole expected = i % 2 == 0 ? InferenceRole::Assistant : InferenceRole::User;
    if (messages[i].role != expected) return false;
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role != InferenceRole::Assistant) continue;
    const Blocks* blocks = blocks_of(messages[i]);
    if (!blocks) continue;
    for (const InferenceContentBlock& block : *blocks) {
      const auto* use = std::get_if<ToolUseBlock>(&block);
      if (!use) continue;
      // Each call needs its own answer: a message with calls a and b fails if the next one answers
      // only a. The size test comes first and keeps messages[i + 1] within the vector.
      if (i + 1 == messages.size() || !answers(messages[i + 1], use->id)) return false;
    }
  }
  return true;
}

}  // namespace

std::string shrink_tool_output(std::string_view text) {
  // The limit counts characters, not bytes, so non-ASCII output may keep more than 16000 bytes. A
  // text of 16001 characters becomes 15923 plus the 77 of the trailer; at exactly 16000 it then
  // passes this test untouched the next time.
  if (json::char_count(text) <= kToolOutputLimit) return std::string(text);
  // Subtracting the trailer's size in bytes from a character limit works because the trailer is
  // plain ASCII; a trailer with wider characters would need char_count here.
  std::string out(json::first_chars(text, kToolOutputLimit - kToolOutputCutTrailer.size()));
  out.append(kToolOutputCutTrailer);
  return out;
}

std::string document_note(const std::optional<std::string>& title) {
  std::string note = "[document \"";
  // Only a missing title becomes "untitled"; a title that is present but empty leaves empty
  // quotes.
  note.append(title ? *title : std::string("untitled"));
  note.append("\" was shown here and is not kept; read it again to see it]");
  return note;
}

std::vector<InferenceToolResultBlockContent> forget_document_read(
    std::vector<InferenceToolResultBlockContent> parts) {
  for (InferenceToolResultBlockContent& part : parts) {
    if (auto* text = std::get_if<TextBlock>(&part)) {
      text->text = shrink_tool_output(text->text);
    } else {
      // The note is a complete new string before the assignment destroys the document it was read
      // from, so the title is still alive when it is used.
      part = TextBlock{document_note(std::get<DocumentBlock>(part).title)};
    }
  }
  return parts;
}

std::vector<InferenceContentBlock> shrink_stored_exchange(std::vector<InferenceContentBlock> blocks,
                                                          ToolNameMap& tool_names) {
  Blocks kept;
  kept.reserve(blocks.size());
  for (InferenceContentBlock& block : blocks) {
    if (auto* text = std::get_if<TextBlock>(&block)) {
      if (text->text.empty()) continue;
    } else if (auto* document = std::get_if<DocumentBlock>(&block)) {
      block = TextBlock{document_note(document->title)};
    } else if (std::holds_alternative<ThinkingBlock>(block)) {
      continue;
    } else if (auto* use = std::get_if<ToolUseBlock>(&block)) {
      // Recorded before any result that refers to it is reached; if an id is used twice, results
      // after the second call go by the second name.
      tool_names.insert_or_assign(use->id, use->name);
    } else {
      auto& result = std::get<ToolResultBlock>(block);
      auto name = tool_names.find(result.tool_use_id);
      // A result whose call is not in the map is treated as ordinary tool output. A recalled one
      // loses its whole content, whether that was a text or a list of parts.
      if (name != tool_names.end() && name->second == kRecallMemoryTool) {
        result.content = std::string(kRecalledMemoryNote);
      } else if (auto* text = std::get_if<std::string>(&result.content)) {
        *text = shrink_tool_output(*text);
      } else {
        result.content = forget_document_read(
            std::move(std::get<std::vector<InferenceToolResultBlockContent>>(result.content)));
      }
    }
    kept.push_back(std::move(block));
  }
  return kept;
}

namespace {

// The exchange compacted in place, and its JSON text when it is within the limit and well formed.
std::optional<std::string> compact_exchange(TurnExchange& exchange, ToolNameMap& tool_names) {
  // Compaction has to precede the measuring, so that dropped documents and thinking do not count
  // against the limit. Names entered in the map stay there even when the exchange is then refused.
  exchange.messages = compact_messages(std::move(exchange.messages), tool_names);
  // An exchange whose texts alone pass the limit is not written out to be measured.
  if (exchange_text_bytes(exchange) > kExchangeSizeLimit) return std::nullopt;
  std::string text = json::to_json(exchange);
  // The bound above leaves out field names, punctuation and escapes, so the real text is still
  // measured. Exactly 524288 bytes is accepted.
  if (text.size() > kExchangeSizeLimit) return std::nullopt;
  if (!well_formed(exchange.messages)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<TurnExchange> parse_stored_transcript(TurnExchange exchange,
                                                    ToolNameMap& tool_names) {
  // The JSON text is built only for the checks and discarded; the caller gets the exchange that
  // compact_exchange rewrote in place.
  if (!compact_exchange(exchange, tool_names)) return std::nullopt;
  return exchange;
}

std::optional<std::string> stored_transcript_json(TurnExchange exchange, ToolNameMap& tool_names) {
  return compact_exchange(exchange, tool_names);
}

std::optional<TurnExchange> read_stored_transcript(std::string_view text) {
  TurnExchange exchange;
  try {
    exchange = read_turn_exchange(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  // The map starts empty, so a recall result is recognised only through a call inside this same
  // text.
  ToolNameMap tool_names;
  return parse_stored_transcript(std::move(exchange), tool_names);
}

}  // namespace norva::chat
