// The compaction of a turn's exchange before it is filed and again when a stored one is read back
// to be replayed to the model: bulky tool output is cut, documents that were shown give way to a
// short note, thinking is dropped, and the result must be an exchange a model accepts (roles
// alternating from the assistant, every tool call answered in the next message, at most 512 KiB
// of JSON). An exchange that fails is given as nothing and is left out by the caller.
//
// Pure functions; any thread may call them. Nothing here throws but allocation failures.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-inference/src/records.hpp"

namespace norva::chat {

inline constexpr size_t kToolOutputLimit = 16000;     // characters
inline constexpr size_t kExchangeSizeLimit = 524288;  // bytes of the exchange's JSON text
inline constexpr std::string_view kToolOutputCutTrailer =
    "\n\n[cut here to keep the conversation small; call the tool again for the rest]";
inline constexpr std::string_view kRecalledMemoryNote =
    "returned the remembered detail for this title (shown then, not kept in the transcript)";

// Tool-use id → tool name, filled while compacting; a later entry for an id replaces the earlier.
using ToolNameMap = std::map<std::string, std::string, std::less<>>;

// The text itself when it has at most 16000 characters; otherwise its first 15923 characters and
// the cut trailer, exactly 16000 characters in all.
std::string shrink_tool_output(std::string_view text);

// The bracketed note left where a document's content was dropped: it names the document by its
// title ("untitled" when it has none) and tells the model to read it again if it needs it.
std::string document_note(const std::optional<std::string>& title);

// A tool result's parts: each text through shrink_tool_output, each document as its note.
std::vector<inference::InferenceToolResultBlockContent> forget_document_read(
    std::vector<inference::InferenceToolResultBlockContent> parts);

// The blocks of one message, compacted: empty texts and thinking dropped, documents as their
// note, tool calls kept (and entered in `tool_names`), tool results cut (a "recall_memory"
// result replaced by its note).
std::vector<inference::InferenceContentBlock> shrink_stored_exchange(
    std::vector<inference::InferenceContentBlock> blocks, ToolNameMap& tool_names);

// The exchange with every message compacted (messages left empty are dropped), or nothing when
// the result is too large or is not a well-formed exchange.
std::optional<TurnExchange> parse_stored_transcript(TurnExchange exchange, ToolNameMap& tool_names);
// The same exchange as the JSON text it is stored as (its size is measured on that text).
std::optional<std::string> stored_transcript_json(TurnExchange exchange, ToolNameMap& tool_names);

// A stored exchange's JSON text read and compacted with a new map; nothing when it does not read.
std::optional<TurnExchange> read_stored_transcript(std::string_view text);

}  // namespace norva::chat
