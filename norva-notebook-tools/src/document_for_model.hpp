// How a chat tool hands the model a PDF or an image it read (a notebook's document, a result a
// recipe run left, a file fetched from an outside system): as a document block inside the tool
// result where the turn's provider carries one there, and otherwise as the document's text, said
// to be taken from it. A chat-completions or xAI tool result is text alone, so a block in it
// never reaches the model; no tool claims an attachment that is not there.
//
// Pure functions except document_file_text, which blocks on the context's document host. Any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"

namespace norva::notebook_tools {

// The most bytes of a document that a tool result carries (exactly that many still go).
inline constexpr uint64_t kInlineDocumentLimit = 20'000'000;
// The most characters of a document's text that a tool result carries.
inline constexpr size_t kDocumentTextLimit = 60'000;

// Whether a tool result may carry a document of this media type: "application/pdf",
// "image/png", "image/gif", "image/jpeg" or "image/webp", exactly.
bool is_inline_document_type(std::string_view media_type) noexcept;

// Whether the turn's model receives a document block in a tool result: its provider's tool
// results carry documents (inference::tool_results_carry_documents), or the context names no
// provider (a tool run outside a turn), which keeps the block.
bool model_takes_documents(const chat::ChatContext& context) noexcept;

// "PDF" for "application/pdf", else "image".
std::string_view document_kind(std::string_view media_type) noexcept;

// `text` cut to kDocumentTextLimit characters with the note
// "\n\n[truncated — document is {n} characters; first 60000 shown]"; unchanged when shorter.
std::string cut_document_text(std::string text);

// What a model that reads tool results as text is handed in place of the document: "Text taken
// from the {kind} \"{name}\"{pages}. This model reads tool results as text, so the {kind} itself
// is not attached.\n\n{text}", the pages " (page 1)", " (pages 1–{n})", or nothing when the
// count is not known or 0.
std::string text_in_place_of(std::string_view media_type, std::string_view name,
                             std::optional<uint32_t> page_count, std::string_view text);

// The text of a PDF or an image that is no notebook document, read by the host as a document
// without stored text is (notebooks::DocumentHost::host_file_text), handed in place of it
// (text_in_place_of, the text cut with cut_document_text); none when it has no text. Errors:
// the host's.
std::optional<std::string> file_text_in_place_of(const chat::ChatContext& context,
                                                 std::span<const uint8_t> bytes,
                                                 std::string_view media_type, std::string_view name,
                                                 std::stop_token stop);

}  // namespace norva::notebook_tools
