// The chat tool `read_document`: one document of the chat's source notebook for the model to
// read. A PDF or image ("application/pdf", "image/jpeg", "image/png", "image/webp",
// "image/gif", exactly) of at most 20,000,000 bytes goes to the model itself as a document
// block; any other document, and a larger one, is read as text (stored, OCR or transcribed by
// the host), cut to its first 60,000 characters with a note saying so.
//
// A provider whose tool results carry text alone (notebook_tools::model_takes_documents, over
// the turn's provider) gets no document block: a PDF or image is read as text like any other
// document, with a lead saying that the text was taken from it (and its pages), or a message
// saying why there is none; never a claim of an attachment.
//
// The document block lives in the turn that read it: the stored exchange keeps a short note in
// its place (norva-chat/src/context/compaction.hpp).
//
// Errors: the selection's and the host's; refusals and missing input are replies.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/chat_context.hpp"

namespace norva::document_tools {

chat::ToolHandle make_read_document(chat::ToolVariant variant);

// The document's text from the host, cut to notebook_tools::kDocumentTextLimit characters with
// the note "\n\n[truncated — document is {n} characters; first 60000 shown]"
// (notebook_tools::cut_document_text); none without text.
std::optional<std::string> truncate_document_text(const chat::ChatContext& context,
                                                  std::string_view notebook_id,
                                                  std::string_view document_id,
                                                  std::stop_token stop);

}  // namespace norva::document_tools
