// The model messages that come before a new turn, rebuilt from the session's stored transcript:
// the user and assistant rows of the current episode (after its last typed boundary), the tool
// exchanges of earlier turns replayed where their input stood, the tool ledger of turns that kept
// no exchange, and every attached file in a form the model reads (the file itself, its page
// images, a converted image, the text of a Word document, or a sentence naming it).
//
// Nothing is cached between turns: each call reloads the rows and re-reads and re-encodes every
// attached file of the episode. Threads: the caller's; no lock of its own. Page images that are
// missing may be rendered (and a file marked) during the call; nothing else is written.
//
// Errors: the transcript loader's errors unchanged; sdk::SdkError WorkflowRun "attachment read
// failed: {}" when an attached file cannot be read; the page-image errors (page_images.hpp); the
// notebook file's own error when a converted image cannot be read (the `chat` family maps it to
// Store, chat_errors.hpp). A failure returns nothing partial.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-quarn/src/context.hpp"

namespace norva::chat_service {

// The largest file that goes to the model whole; a PDF above it goes as page images.
inline constexpr uint64_t kWholeFileMaxBytes = 20'971'520;
// The longest Word text that goes unshortened, in characters.
inline constexpr size_t kWordTextMaxChars = 60'000;
inline constexpr std::string_view kWordMime =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The sentences that follow the texts naming a file the model does not get.
inline constexpr std::string_view kNoPagesSentence =
    " was attached, but none of its pages could be turned into images, so its content is not "
    "available here. Tell the user, and suggest adding it to a notebook instead.";
inline constexpr std::string_view kTooLargeSentence =
    " was attached but is too large to send to you whole, so its content is not available here. "
    "Tell the user, and suggest adding it to a notebook instead.";
inline constexpr std::string_view kEmptyWordSentence =
    " but no text could be read from it. Tell the user, and ask for a PDF or a copy of the text.";

struct TurnMessages {
  std::vector<inference::InferenceMessage> messages;
  uint64_t next_turn = 0;
  TurnNumbering numbering;  // the transcript's, as it was read
  std::optional<std::string> carry_note_text;
  std::optional<std::string> boundary_id;
};

// The messages of the session's current episode, the turn the next user row carries, and the
// carry note and id of the episode's opening boundary (the last boundary row of the chat).
// `pdf_page_images`: PDF attachments go as page images (the turn's decision). `ctx` is the PDF
// engine's context for page renders.
TurnMessages build_turn_messages(notebook_file::NotebookDb& session, std::string_view session_id,
                                 bool pdf_page_images, const quarn::Context& ctx);

// "text/csv" or the XLSX media type exactly, or a name ending (ASCII-lowercased) in ".xlsx",
// ".csv" or ".tsv".
bool is_spreadsheet_mime(std::string_view mime_type, std::string_view file_name);

// "{file id}:sent", the converted image of older rows that record only its size.
std::string sent_image_key(std::string_view file_id);

struct SentImage {
  std::vector<uint8_t> bytes;
  std::string mime_type;
};
// The converted image stored under `key` for the file: none when absent, not an
// "attachment-image", not the file's child, or not of an "image/" type.
std::optional<SentImage> load_sent_image(notebook_file::NotebookDb& session,
                                         std::string_view file_id, std::string_view key);

}  // namespace norva::chat_service
