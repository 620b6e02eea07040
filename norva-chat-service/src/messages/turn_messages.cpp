/*
 * Rebuilds the conversation before a new turn from the stored rows. build_turn_messages cuts the
 * transcript after its last boundary, leaves out undelivered rows and feeds the rest in order to
 * one Assembly, whose message list becomes the result. User text stays marked by row id, because a
 * stored exchange brings its own input and must take the place of the rows it consumed.
 * Attachments pass through a chain of forms, ending in a sentence that only names the file.
 */
#include "norva-chat-service/src/messages/turn_messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "norva-chat-service/src/ledger_entries.hpp"
#include "norva-chat-service/src/messages/docx_text.hpp"
#include "norva-chat-service/src/messages/page_images.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat/src/context/compaction.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

namespace {

using inference::InferenceContentBlock;
using inference::InferenceMessage;
using inference::InferenceRole;
using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kPdfMime = "application/pdf";
constexpr std::array<std::string_view, 5> kDocumentBlockTypes = {
    "image/png", "image/gif", "image/jpeg", "image/webp", "application/pdf"};

bool is_document_block_type(std::string_view mime) {
  return std::find(kDocumentBlockTypes.begin(), kDocumentBlockTypes.end(), mime) !=
         kDocumentBlockTypes.end();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

InferenceContentBlock text_block(std::string text) { return inference::TextBlock{std::move(text)}; }

InferenceContentBlock document_block(std::string mime, std::span<const uint8_t> bytes,
                                     std::string_view title) {
  inference::DocumentBlock block;
  block.source.media_type = std::move(mime);
  block.source.data = crypto::base64_encode(bytes);
  block.title = std::string(title);
  return block;
}

// The session's notebook file lent out as a processing handle for the length of one assembly
// (the page-image store works on handles); given back however the assembly ends.
class LentHandle {
 public:
  // Moves the notebook file out of the owner, which holds a moved-from object until the destructor
  // runs; work in between must go through get().
  LentHandle(notebook_file::NotebookDb& owner, std::string_view session_id)
      : owner_(owner), handle_{std::string(session_id), std::move(owner)} {}
  ~LentHandle() { owner_ = std::move(handle_.notebook); }
  LentHandle(const LentHandle&) = delete;
  LentHandle& operator=(const LentHandle&) = delete;
  notebooks::ProcessingHandle& get() { return handle_; }

 private:
  notebook_file::NotebookDb& owner_;
  notebooks::ProcessingHandle handle_;
};

// Ties a user row to its place in messages_; the index must be corrected whenever an earlier
// message is added or removed.
struct InputMark {
  size_t message_index = 0;
  std::string row_id;
};

// The working state of one assembly.
class Assembly {
 public:
  Assembly(notebooks::ProcessingHandle& session, bool pdf_page_images, const quarn::Context& ctx)
      : session_(session), pdf_page_images_(pdf_page_images), ctx_(ctx) {}

  // Moves the text out of the row, so a row can be added only once. An attachment wins over the
  // role and gets no mark, so replay never removes it as consumed input. An assistant row that
  // yields no exchange falls back to its plain text.
  void add_row(ChatMessage& row) {
    if (row.attachment) {
      add_attachment(*row.attachment);
    } else if (row.role != "assistant") {
      messages_.push_back(InferenceMessage{InferenceRole::User, std::move(row.text)});
      pending_.push_back(InputMark{messages_.size() - 1, row.id});
    } else {
      std::optional<chat::TurnExchange> exchange;
      if (row.exchange) exchange = chat::read_stored_transcript(*row.exchange);
      if (exchange) {
        replay(std::move(*exchange));
      } else {
        add_reply(row);
      }
    }
  }

  std::vector<InferenceMessage> take() { return std::move(messages_); }

 private:
  // A plain reply names no rows, so it is taken to answer everything pending. The marks are kept
  // in answered_ because a later exchange may still list those rows.
  void add_reply(ChatMessage& row) {
    answered_.insert(answered_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    messages_.push_back(InferenceMessage{InferenceRole::Assistant, std::move(row.text)});
    if (!row.tool_calls.empty()) {
      messages_.push_back(InferenceMessage{InferenceRole::User, ledger_text(row.tool_calls)});
    }
  }

  // Removes the message at `index`; every mark above it moves down one.
  void remove_message(size_t index, std::vector<InputMark*> marks) {
    // A mark at the index itself is left for the caller to drop. Removing message 2 turns marks 1,
    // 2 and 5 into 1, 2 and 4.
    messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index));
    for (InputMark* mark : marks) {
      if (mark->message_index > index) --mark->message_index;
    }
  }

  std::vector<InputMark*> all_marks() {
    std::vector<InputMark*> marks;
    for (InputMark& mark : pending_) marks.push_back(&mark);
    for (InputMark& mark : answered_) marks.push_back(&mark);
    return marks;
  }

  // Inserts the turn's input and its messages at `at`; answers how many were inserted.
  size_t insert_exchange(size_t at, chat::TurnExchange& exchange) {
    std::vector<InferenceMessage> inserted;
    inserted.reserve(exchange.messages.size() + 1);
    inserted.push_back(InferenceMessage{InferenceRole::User, std::move(exchange.input)});
    for (InferenceMessage& message : exchange.messages) inserted.push_back(std::move(message));
    messages_.insert(messages_.begin() + static_cast<std::ptrdiff_t>(at),
                     std::make_move_iterator(inserted.begin()),
                     std::make_move_iterator(inserted.end()));
    return inserted.size();
  }

  // Puts a stored turn where its input stood. Rows it consumed are removed, since exchange.input
  // stands in for them; other pending rows before its last input stay in front and count as
  // answered, and later ones stay pending behind it. With pending rows A, B, C, D as messages 0 to
  // 3 and a turn listing A and C, the result is B, the turn's input and messages, then D, with
  // only D still pending.
  void replay(chat::TurnExchange exchange) {
    const auto in_turn = [&](const InputMark& mark) {
      return std::find(exchange.rows.begin(), exchange.rows.end(), mark.row_id) !=
             exchange.rows.end();
    };
    // Answered rows the turn consumed give way to its input.
    std::vector<size_t> consumed;
    for (const InputMark& mark : answered_) {
      if (in_turn(mark)) consumed.push_back(mark.message_index);
    }
    std::sort(consumed.begin(), consumed.end());
    // Goes from the highest index down so that the lower indices copied into consumed stay valid.
    for (auto it = consumed.rbegin(); it != consumed.rend(); ++it) remove_message(*it, all_marks());
    std::erase_if(answered_, in_turn);

    if (pending_.empty()) {
      insert_exchange(messages_.size(), exchange);
      return;
    }
    const auto last_in = std::find_if(pending_.rbegin(), pending_.rend(), in_turn);
    if (last_in == pending_.rend()) {
      // No waiting row belongs to this turn, so it goes before the first of them. With marks at 4
      // and 5 and 3 inserted messages, the marks become 7 and 8. Marks in answered_ lie lower and
      // need no shift.
      const size_t added = insert_exchange(pending_.front().message_index, exchange);
      for (InputMark& mark : pending_) mark.message_index += added;
      return;
    }
    // Turns the reverse iterator into a forward index: with 4 marks and the match one step past
    // rbegin, the distance is 3 and p is 2.
    const size_t p = static_cast<size_t>(pending_.rend() - last_in) - 1;
    // The messages that arrived after the turn's last input are set aside and put back after it.
    std::vector<std::pair<InferenceMessage, std::string>> detached;
    // Runs from the last mark down to p + 1, so each erase leaves the lower indices valid; the
    // reverse below restores arrival order.
    for (size_t i = pending_.size(); i-- > p + 1;) {
      const size_t index = pending_[i].message_index;
      detached.emplace_back(std::move(messages_[index]), std::move(pending_[i].row_id));
      messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    std::reverse(detached.begin(), detached.end());
    std::vector<InputMark> in;
    std::vector<InputMark> out;
    for (size_t i = 0; i <= p; ++i) (in_turn(pending_[i]) ? in : out).push_back(pending_[i]);
    pending_.clear();
    // The place of the last input once the inputs before it are gone: inputs at 2 and 5 give 5 - 1
    // = 4.
    const size_t at = in.back().message_index - (in.size() - 1);
    std::vector<InputMark*> out_marks;
    for (InputMark& mark : out) out_marks.push_back(&mark);
    for (auto it = in.rbegin(); it != in.rend(); ++it) remove_message(it->message_index, out_marks);
    insert_exchange(at, exchange);
    // These rows now stand before a reply, but keep their marks for a later exchange that lists
    // them.
    answered_.insert(answered_.end(), out.begin(), out.end());
    for (auto& [message, row_id] : detached) {
      messages_.push_back(std::move(message));
      pending_.push_back(InputMark{messages_.size() - 1, std::move(row_id)});
    }
  }

  void push_blocks(std::vector<InferenceContentBlock> blocks) {
    messages_.push_back(InferenceMessage{InferenceRole::User, std::move(blocks)});
  }

  std::vector<InferenceContentBlock> page_blocks(const SentFile& file) {
    const PageImageSet pages = attach_page_images(session_, file.file_id, ctx_);
    return pdf_as_page_images(file.file_name, file.file_id, pages);
  }

  void add_attachment(const SentFile& file) {
    const std::string& name = file.file_name;
    const std::string& id = file.file_id;
    const std::string& mime = file.mime_type;
    const bool pdf = mime == kPdfMime;
    // When no image comes back, a turn set to page images ends with a sentence, while a merely
    // large PDF goes on, since the bytes loaded below may fit the limit.
    if (pdf && (file.size_bytes > kWholeFileMaxBytes || pdf_page_images_)) {
      std::vector<InferenceContentBlock> blocks = page_blocks(file);
      if (!blocks.empty()) return push_blocks(std::move(blocks));
    }
    if (pdf && pdf_page_images_) {
      return push_blocks(
          {text_block(fmt::format("A PDF \"{}\" (fileId: {}){}", name, id, kNoPagesSentence))});
    }
    std::optional<std::string> key = file.sent_id;
    // Without a recorded id, a recorded size alone points to the derived key, f1:sent for file f1.
    // If no fitting image is stored there, the original file goes through the steps below.
    if (!key && file.sent_bytes) key = sent_image_key(id);
    if (key && mime.starts_with("image/")) {
      if (std::optional<SentImage> sent = load_sent_image(session_.notebook, id, *key)) {
        return push_blocks({text_block(header(file)),
                            document_block(std::move(sent->mime_type), sent->bytes, name)});
      }
    }
    std::optional<std::vector<uint8_t>> content;
    try {
      content = notebooks::load_preferring_optimized(session_, id);
    } catch (const std::exception& error) {
      throw SdkError::with_text(SdkErrorKind::WorkflowRun,
                                fmt::format("attachment read failed: {}", error.what()));
    }
    // A file with no content to load leaves no message at all.
    if (!content) return;
    // The limit is tested on the bytes in hand, which can differ from the recorded size. Exactly
    // 20,971,520 bytes still go whole; one more does not.
    if (content->size() > kWholeFileMaxBytes) {
      if (pdf) {
        std::vector<InferenceContentBlock> blocks = page_blocks(file);
        if (!blocks.empty()) return push_blocks(std::move(blocks));
      }
      return push_blocks({text_block(fmt::format("A file \"{}\" (fileId: {}, type {}){}", name, id,
                                                 mime, kTooLargeSentence))});
    }
    std::vector<InferenceContentBlock> blocks;
    // The media type is tried before the name, so an image/png called notes.docx goes as an image.
    // Spreadsheets and unknown types are only named, without their content.
    const bool document_type = is_document_block_type(mime);
    if (document_type) blocks.push_back(text_block(header(file)));
    if (mime == kWordMime) {
      blocks.push_back(word_text(file, *content));
    } else if (document_type) {
      blocks.push_back(document_block(mime, *content, name));
    } else if (ends_with(ascii_lower(name), ".docx")) {
      blocks.push_back(word_text(file, *content));
    } else if (is_spreadsheet_mime(mime, name)) {
      blocks.push_back(
          text_block(fmt::format("A spreadsheet \"{}\" was uploaded (fileId: {}).", name, id)));
    } else {
      blocks.push_back(text_block(
          fmt::format("A file \"{}\" was uploaded (fileId: {}, type {}).", name, id, mime)));
    }
    push_blocks(std::move(blocks));
  }

  static std::string header(const SentFile& file) {
    return fmt::format("\"{}\" (fileId: {}):", file.file_name, file.file_id);
  }

  static InferenceContentBlock word_text(const SentFile& file, std::span<const uint8_t> content) {
    std::string text;
    try {
      text = docx_text(content);
    } catch (const DocxTextError&) {
      // A document that cannot be parsed ends up like an empty one, as a sentence to the model
      // instead of a failed turn.
      text.clear();
    }
    const std::string_view trimmed = json::trim_unicode(text);
    if (trimmed.empty()) {
      return text_block(fmt::format("A Word document \"{}\" was uploaded (fileId: {}),{}",
                                    file.file_name, file.file_id, kEmptyWordSentence));
    }
    // Counts characters of the trimmed text, not bytes. A text of 60,000 goes unchanged; one of
    // 60,001 is cut to the first 60,000, and the note gives both numbers.
    const size_t length = json::char_count(trimmed);
    std::string body =
        length <= kWordTextMaxChars
            ? std::string(trimmed)
            : fmt::format("{}\n\n[truncated — document is {} characters; first {} shown]",
                          json::first_chars(trimmed, kWordTextMaxChars), length, kWordTextMaxChars);
    return text_block(fmt::format("Word document \"{}\" (fileId: {}):\n\n{}", file.file_name,
                                  file.file_id, body));
  }

  notebooks::ProcessingHandle& session_;
  bool pdf_page_images_ = false;
  const quarn::Context& ctx_;
  std::vector<InferenceMessage> messages_;
  // User rows with no reply yet, in ascending message order; replay relies on that order when it
  // erases from the back.
  std::vector<InputMark> pending_;
  std::vector<InputMark> answered_;
};

}  // namespace

bool is_spreadsheet_mime(std::string_view mime_type, std::string_view file_name) {
  // Exact types decide first; the name helps when the type is generic, as with REPORT.XLSX sent as
  // application/octet-stream.
  if (mime_type == "text/csv" ||
      mime_type == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") {
    return true;
  }
  const std::string name = ascii_lower(file_name);
  return ends_with(name, ".xlsx") || ends_with(name, ".csv") || ends_with(name, ".tsv");
}

std::string sent_image_key(std::string_view file_id) { return std::string(file_id) + ":sent"; }

std::optional<SentImage> load_sent_image(notebook_file::NotebookDb& session,
                                         std::string_view file_id, std::string_view key) {
  const std::optional<notebook_file::ArtifactRow> row = session.select_artifact(key);
  // The key can come straight from a chat row, so the artifact has to match this file and be an
  // image before it is used.
  if (!row || row->artifact_type != "attachment-image" || !row->parent_id ||
      *row->parent_id != file_id || !row->mime_type.starts_with("image/")) {
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> content = session.read_artifact_content(key);
  return SentImage{content ? std::move(*content) : std::vector<uint8_t>{}, row->mime_type};
}

TurnMessages build_turn_messages(notebook_file::NotebookDb& session, std::string_view session_id,
                                 bool pdf_page_images, const quarn::Context& ctx) {
  // Declared first so that it is destroyed last: the Assembly refers to its handle, and the file
  // goes back to the caller even when an error is thrown.
  LentHandle lent(session, session_id);
  notebooks::ProcessingHandle& handle = lent.get();
  TranscriptPage page =
      filter_voice_rows(load_transcript(handle.notebook, session_id), /*voice_only=*/false);
  TurnMessages result;
  result.next_turn = page.next_turn;
  result.numbering = page.numbering;
  auto first = page.messages.begin();
  // Searches backwards for the latest boundary. base() of the reverse iterator is the element
  // after it: with a boundary at index 3, first is row 4. Without a boundary, first stays at the
  // start and the whole transcript counts.
  for (auto it = page.messages.rbegin(); it != page.messages.rend(); ++it) {
    if (!it->is_boundary()) continue;
    result.boundary_id = it->id;
    if (it->summary && !it->summary->empty())
      result.carry_note_text = carry_note_text(*it->summary);
    first = it.base();
    break;
  }
  Assembly assembly(handle, pdf_page_images, ctx);
  for (auto it = first; it != page.messages.end(); ++it) {
    if (it->is_boundary()) continue;
    // A queued message has not been taken by a turn and a failed one lost its turn, so neither is
    // history yet; rows with another state or none pass.
    if (it->delivery && (*it->delivery == "queued" || *it->delivery == "failed")) continue;
    assembly.add_row(*it);
  }
  result.messages = assembly.take();
  return result;
}

}  // namespace norva::chat_service
