// Document text and transcription: the pieces of the host's two document-text reads
// (host_read_document_text, host_read_document_markdown in host_documents.cpp).
//
// Transcription turns a document's stored PDF or image into Markdown with a model: the Markdown
// OCR of the processing library, on the host's registry (metered) and transcription model,
// unless the process sets another transcriber (set_transcriber). A failure is treated like any
// other transcription failure (printed, recorded, no text).
//
// A failed transcription of document d in notebook n (the notebook as the caller named it) is
// not tried again through either read for 300 whole seconds, measured on a monotonic clock; a
// later failure restarts the window. The map of recent failures is shared by the whole process
// and guarded by its own mutex, held only for one lookup or update.
//
// Diagnostics are single lines with the tag "[read_document_text]" or "[read_document_markdown]",
// diagnostic lines of the target "norva_chat_host::documents" (document_line).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-notebooks/src/artifacts/records.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-processing/src/model_document.hpp"

namespace norva::chat_host {

class KitChatHost;

// One diagnostic line of the host's document reads (norva-platform/src/log_line.hpp), formatted
// only when the filter lets it through.
template <class... Args>
void document_line(platform::LineLevel level, fmt::format_string<Args...> format, Args&&... args) {
  platform::log_line(level, "norva_chat_host::documents", format, std::forward<Args>(args)...);
}

// What a transcription runs with: the registry's configuration built for the call, observed by
// the host's usage meter (none when the host has none), the transcription model, and the Env the
// calls run on (the host's kit's).
struct TranscriptionSetup {
  inference::InferenceRegistryOptions registry;
  std::string model;
  platform::Env& env;
};

// One transcribed page: its index within the document's PDF and its Markdown.
struct PageTranscription {
  uint32_t index = 0;
  std::string text;
};

// The transcriber: the whole document (its bytes and media type) to Markdown, and chosen pages
// (indexes within the PDF) of a PDF to their Markdown. Either throws on failure. Called on the
// thread of the read that needs it.
struct Transcriber {
  std::function<std::string(std::span<const uint8_t> bytes, std::string_view media_type,
                            const TranscriptionSetup& setup)>
      ocr_document;
  std::function<std::vector<PageTranscription>(std::span<const uint8_t> pdf,
                                               std::span<const uint32_t> indexes,
                                               const TranscriptionSetup& setup)>
      transcribe_pages;
};
// Replaces the process's transcriber (an empty one, or an empty function: the Markdown OCR).
void set_transcriber(Transcriber transcriber);
// The process's transcriber, the Markdown OCR where it sets no function.
Transcriber current_transcriber();

// The window of recent transcription failures.
inline constexpr std::chrono::seconds kTranscriptionRetryWindow{300};
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
// Replaces the clock of the failure window (null: the monotonic clock of the Env each call is
// given).
void set_transcription_clock(MonotonicClock clock);
bool transcription_failed_recently(platform::Env& env, std::string_view notebook_id,
                                   std::string_view document_id);
void record_transcription_failure(platform::Env& env, std::string_view notebook_id,
                                  std::string_view document_id);

// The registry for the host's transcriptions, with its meter, and the transcription model.
// Throws SdkError (a poisoned kit state lock, a registry that cannot be built).
TranscriptionSetup transcription_setup(const KitChatHost& host);

// The file in a form a model of `provider` (none: the registry's own choice) may take under the
// workspace's inference policy (processing::model_document), with the kit's current registry;
// none when that model may take neither the file nor pictures of its pages. Throws SdkError (the
// registry cannot be built) and the PDF job's ProcessingError.
std::optional<processing::ModelDocument> document_for_model(
    const KitChatHost& host, std::span<const uint8_t> bytes, std::string_view media_type,
    std::optional<inference::InferenceProviderId> provider, uint32_t max_pages);

// Stores `text` as the content of artifact d, creating its row first when missing (derived,
// "ocr-document", "text/markdown", parent "d:pdf", inputs "[]", created now). Failures are
// printed ("[read_document_text] {d}: transcription not cached ({error})"), never thrown.
void cache_transcription(const KitChatHost& host, std::string_view notebook_id,
                         std::string_view document_id, std::string_view text);

// The page numbers of `pages`, in order, with start <= p <= end, whose kind is "scanned" and
// whose composed text is missing or has fewer than 30 characters that are not white space.
std::vector<uint32_t> scanned_pages_in_range(std::span<const processing::PageProfile> pages,
                                             uint32_t start, uint32_t end);

// The document's text from page start to end: each page's transcription when it has one that
// is not blank, else its composed profile text when not blank, else nothing; pieces trimmed and
// joined with a blank line. Empty when start > end.
std::string assemble_document_text(std::span<const processing::PageProfile> pages, uint32_t start,
                                   uint32_t end, const std::map<uint32_t, std::string>& by_page);

// The transcription of a document's scanned pages (page numbers between start and end) filled
// into its profile's page texts and stored as the document's text: none when a failure of this
// document is recent, the document has no PDF, or nothing came of it. A transcription failure is
// printed ("[read_document_text] {d}: scanned pages not transcribed ({error})") and recorded
// (a refusal for a model that cannot read scanned pages is not), and gives none; other failures
// (the set-up, the notebook) are thrown.
std::optional<std::string> transcribe_scanned_pages(const KitChatHost& host,
                                                    std::string_view notebook_id,
                                                    std::string_view document_id,
                                                    std::span<const processing::PageProfile> pages,
                                                    std::span<const uint32_t> scanned,
                                                    uint32_t start, uint32_t end);

// The failure of a read that found no text because the model cannot read scanned pages (its
// provider takes neither the PDF nor pictures of its pages: processing::scanned_pages_refusal):
// HostError "{subject} has no text to read: {refusal}" (the subject a document's name in double
// quotes, or "The PDF" or "The image"), the refusal as its cause. Such a refusal makes no model
// call, so it is not recorded as a failed transcription.
chat::HostError scanned_pages_error(std::string_view subject, const std::exception_ptr& refusal);

// HostError "this artifact is a file of {} bytes, not text".
chat::HostError artifact_not_text_error(std::span<const uint8_t> bytes);

}  // namespace norva::chat_host
