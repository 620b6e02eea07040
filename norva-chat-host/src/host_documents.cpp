// The host's documents (notebooks::DocumentHost): a notebook's documents, their PDFs and page
// texts, the ingest profile, document text with transcription, the text of a file that is no
// document, the staged files and the automatic processing of a new one.
//
// Each operation checks the conversation scope first, then opens the notebook for the call
// only; the notebook is closed again when the operation returns, on every path.
#include <fmt/format.h>

#include <map>

#include "norva-chat-host/src/artifacts_notebook.hpp"
#include "norva-chat-host/src/document_text.hpp"
#include "norva-chat-host/src/documents.hpp"
#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-chat-host/src/ingest.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-notebooks/src/processing/staged_listing.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/markdown_ocr.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

using dispatch::with_translated_errors;

namespace {

// Keeps no fields of its own: the kit, scope, host and meter it uses come from HostPart, and each
// call opens the notebook afresh. The two operations that are given bytes instead of a notebook
// id, host_file_text and host_model_document, have no scope to check.
class KitDocumentHost final : public notebooks::DocumentHost, HostPart {
 public:
  using HostPart::HostPart;

  std::vector<notebooks::DocumentSummary> host_list_documents(std::string_view notebook_id,
                                                              std::stop_token stop) override;
  std::optional<notebooks::DocumentInfo> host_document_info(std::string_view notebook_id,
                                                            std::string_view document_id,
                                                            std::stop_token stop) override;
  std::optional<std::string> host_read_document_text(std::string_view notebook_id,
                                                     std::string_view document_id,
                                                     std::stop_token stop) override;
  std::optional<std::string> host_read_document_markdown(std::string_view notebook_id,
                                                         std::string_view document_id,
                                                         std::stop_token stop) override;
  std::optional<std::vector<std::string>> host_page_texts(std::string_view notebook_id,
                                                          std::string_view file_id,
                                                          std::stop_token stop) override;
  bool host_ingest_profile(std::string_view notebook_id, std::stop_token stop) override;
  std::optional<notebooks::FileText> host_file_text(std::span<const uint8_t> bytes,
                                                    std::string_view media_type,
                                                    std::stop_token stop) override;
  std::optional<processing::ModelDocument> host_model_document(
      std::span<const uint8_t> bytes, std::string_view media_type,
      std::optional<inference::InferenceProviderId> provider, uint32_t max_pages,
      std::stop_token stop) override;
  std::vector<notebooks::StagedFileEntry> host_list_staged_files(std::string_view notebook_id,
                                                                 std::stop_token stop) override;
  std::optional<notebooks::StagedFileData> host_read_staged_file(std::string_view notebook_id,
                                                                 std::string_view file_id,
                                                                 std::stop_token stop) override;
  std::optional<std::vector<uint8_t>> host_read_staged_file_bytes(std::string_view notebook_id,
                                                                  std::string_view file_id,
                                                                  std::stop_token stop) override;
  notebooks::AutoProcessResult host_auto_process(std::string_view notebook_id,
                                                 notebooks::AutoProcessRequest request,
                                                 std::stop_token stop) override;

 private:
  // host_read_document_markdown; a transcription refused because the model cannot read scanned
  // pages leaves its error in `refused` (when given) and gives none.
  std::optional<std::string> read_markdown(std::string_view notebook_id,
                                           std::string_view document_id,
                                           std::optional<chat::HostError>* refused);
};

// The staged file `file_id` of the open notebook with its stored bytes (the optimised variant's
// when there is one); none when it is no staged file of the notebook or has no bytes.
std::optional<std::pair<notebooks::StagedFile, std::vector<uint8_t>>> read_staged(
    sdk::NorvaKit& kit, const chat::ConversationScope* scope, std::string_view notebook_id,
    std::string_view file_id) {
  // Stands outside the translation, so what a failed scope check throws reaches the caller as it
  // is, before the notebook is opened.
  chat::check_notebook_scope(scope, notebook_id);
  return with_translated_errors(
      translate_notebook_host_errors,
      [&]() -> std::optional<std::pair<notebooks::StagedFile, std::vector<uint8_t>>> {
        // The handle lives inside the lambda, so it is destroyed before the found file is handed
        // back; the result must own its data and may not point into the notebook.
        notebooks::ProcessingHandle handle{std::string(notebook_id),
                                           notebooks::resolve_notebook_ref(kit, notebook_id)};
        // The list is a temporary made for this search, which is why the match can be moved out of
        // it below.
        for (notebooks::StagedFile& staged : notebooks::list_staged_files(handle)) {
          if (staged.id != file_id) continue;
          // The bytes are loaded while `staged` is still whole; moving it first would leave its id
          // unusable for this call.
          std::optional<std::vector<uint8_t>> bytes =
              notebooks::load_preferring_optimized(handle, staged.id);
          // A listed file without bytes ends the search with the same answer as an unknown id, so
          // callers cannot tell the two apart.
          if (!bytes) return std::nullopt;
          return std::pair(std::move(staged), std::move(*bytes));
        }
        return std::nullopt;
      });
}

}  // namespace

std::vector<notebooks::DocumentSummary> KitDocumentHost::host_list_documents(
    std::string_view notebook_id, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  return with_translated_errors(translate_document_host_errors, [&] {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit_, notebook_id);
    std::vector<notebooks::DocumentSummary> documents;
    // The staged PDFs in the store's artifact order: creation time, then insertion order.
    for (const notebook_file::ArtifactRow& row :
         notebooks::query_artifacts_by_type(db, notebook_id, "staged-pdf")) {
      // Built afresh for each row and then emptied field by field into the summary, so nothing may
      // read `document` after the push.
      notebooks::NotebookDocument document = notebooks::build_notebook_document(db, row);
      documents.push_back(notebooks::DocumentSummary{
          .additional_types = std::move(document.additional_types),
          .id = std::move(document.id),
          .name = std::move(document.file_name),
          .doc_type = std::move(document.document_type),
          .source_file_id = std::move(document.file_id),
          .start_page = document.start_page,
          .end_page = document.end_page,
      });
    }
    return documents;
  });
}

std::optional<notebooks::DocumentInfo> KitDocumentHost::host_document_info(
    std::string_view notebook_id, std::string_view document_id, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  return with_translated_errors(
      translate_document_host_errors, [&]() -> std::optional<notebooks::DocumentInfo> {
        notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit_, notebook_id);
        // Takes the open database, so the bytes are read while the notebook is open; a document
        // that is not found gives none, not an error.
        std::optional<StoredDocument> document = read_document_info(db, document_id);
        if (!document) return std::nullopt;
        return notebooks::DocumentInfo{
            .name = std::move(document->name),
            .media_type = std::move(document->media_type),
            .data = crypto::base64_encode(document->bytes),
            .page_count = document->page_count,
        };
      });
}

namespace {

// The view borrows the vector's memory and checks nothing: it must not outlive the vector, and the
// bytes may still be invalid UTF-8. Callers that return the text copy it into a string first.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes as text, each sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_text(const std::vector<uint8_t>& bytes) {
  std::string_view rest = as_text(bytes);
  std::string out;
  while (!rest.empty()) {
    // The search restarts on what is left, so the offset counts from the start of `rest`, not of
    // the whole input. With three bytes and a fault at offset 1 of length 1, the first round
    // writes the first byte and U+FFFD and drops two bytes; the second round finds no fault and
    // appends the third byte.
    const std::optional<json::Utf8Fault> fault = json::first_utf8_fault(rest);
    if (!fault) {
      out += rest;
      break;
    }
    out += rest.substr(0, fault->offset);
    out += "\xEF\xBF\xBD";
    // Without this break the same unfinished sequence would be found again at offset 0 with length
    // 0, nothing would be dropped, and the loop would not end.
    if (fault->length == 0) break;  // the text ends inside a sequence
    rest.remove_prefix(fault->offset + fault->length);
  }
  return out;
}

// The scanned pages of a document and the profile they come from.
struct ScannedPages {
  // Kept beside the page list because the new transcription needs the profiles of the document's
  // other pages as well, to put the whole text together.
  processing::FileProfile profile;
  std::vector<uint32_t> pages;
};

// Finds which pages of the document's own range are scanned. None means there is nothing to read
// again, and host_read_document_text then answers with the OCR text it already holds.
std::optional<ScannedPages> scanned_pages_of_document(
    const std::optional<notebooks::NotebookDocument>& document,
    notebooks::ProcessingHandle& notebook) {
  // These tests ask whether the values are present, not whether they are zero, so a document that
  // starts at page 0 passes. The caller relies on this: pages returned here mean that both page
  // bounds can be dereferenced.
  if (!document || !document->file_id || !document->start_page || !document->end_page) {
    return std::nullopt;
  }
  std::optional<processing::FileProfile> profile;
  // An unreadable profile is only logged, because the caller already has a stored text to fall
  // back on; letting the error out would lose that text.
  try {
    profile = notebooks::read_file_profile(notebook, *document->file_id);
  } catch (const std::exception&) {
    document_line(platform::LineLevel::Warn, "[read_document_text] {}: profile unreadable ({})",
                  document->id, current_host_error().what());
    return std::nullopt;
  }
  if (!profile) return std::nullopt;
  std::vector<uint32_t> pages =
      scanned_pages_in_range(profile->page_profiles, *document->start_page, *document->end_page);
  if (pages.empty()) return std::nullopt;
  return ScannedPages{std::move(*profile), std::move(pages)};
}

}  // namespace

std::optional<std::vector<std::string>> KitDocumentHost::host_page_texts(
    std::string_view notebook_id, std::string_view file_id, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  // Only the profile is fetched with the notebook open; the page texts are taken from the copy in
  // memory after it has closed.
  std::optional<processing::FileProfile> profile =
      with_translated_errors(translate_document_host_errors, [&] {
        notebooks::ProcessingHandle notebook{std::string(notebook_id),
                                             notebooks::resolve_notebook_ref(*kit_, notebook_id)};
        return notebooks::read_file_profile(notebook, file_id);
      });
  if (!profile) return std::nullopt;
  return page_texts_of_profile(*profile);
}

bool KitDocumentHost::host_ingest_profile(std::string_view notebook_id, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  return with_translated_errors(translate_document_host_errors, [&] {
    // Runs before the ingest profile is resolved and inside the translation, so a failure of
    // either step leaves as a host error.
    sdk::probe_sdk_state_lock(kit_->state);
    return resolve_ingest_profile_product(*kit_, notebook_id);
  });
}

std::optional<processing::ModelDocument> KitDocumentHost::host_model_document(
    std::span<const uint8_t> bytes, std::string_view media_type,
    std::optional<inference::InferenceProviderId> provider, uint32_t max_pages, std::stop_token) {
  return with_translated_errors(translate_document_host_errors, [&] {
    // The provider and the page limit are passed on untouched; the choice of what the model gets
    // is made in document_for_model.
    return document_for_model(host_, bytes, media_type, provider, max_pages);
  });
}

// An image is transcribed whole. A PDF is profiled first, and only its scanned pages are
// transcribed, then merged with the text the profile already has. Other media types give none, and
// so does a file that cannot be read, but a refused transcription that leaves no text is thrown so
// the caller can give the reason.
std::optional<notebooks::FileText> KitDocumentHost::host_file_text(std::span<const uint8_t> bytes,
                                                                   std::string_view media_type,
                                                                   std::stop_token) {
  // The comparison is exact: a type with parameters after it, such as "application/pdf;
  // version=1", counts neither as a PDF nor as an image and gives none.
  const bool pdf = media_type == "application/pdf";
  if (!pdf && !media_type.starts_with("image/")) return std::nullopt;
  if (!pdf) {
    // Prepared outside the try below, so a setup that fails is reported as a host error instead of
    // being logged as a file without text.
    const TranscriptionSetup setup = with_translated_errors(
        translate_document_host_errors, [&] { return transcription_setup(host_); });
    std::string markdown;
    try {
      markdown = current_transcriber().ocr_document(bytes, media_type, setup);
    } catch (const std::exception&) {
      // A refusal is told apart before the logging: it becomes an error for the caller, while any
      // other failure ends as none.
      if (const std::exception_ptr refusal =
              processing::scanned_pages_refusal(std::current_exception())) {
        throw scanned_pages_error("The image", refusal);
      }
      document_line(platform::LineLevel::Warn,
                    "[read_file_text] transcription failed: {} — reporting none",
                    norva::chain_text(std::current_exception()));
      return std::nullopt;
    }
    // The trimmed view points into `markdown`, so it is copied into the result before that string
    // goes away.
    const std::string_view text = json::trim_unicode(markdown);
    if (text.empty()) return std::nullopt;
    // The second field is the page count, which an image does not have.
    return notebooks::FileText{std::string(text), std::nullopt};
  }
  processing::FileProfile profile;
  try {
    // Profiles the bytes directly, without a notebook. A PDF that fails here has no pages to work
    // with, so the answer is none and no transcription is tried.
    profile = processing::run_pdf_profile(bytes, quarn::Context{.env = kit_->env()});
  } catch (const std::exception&) {
    document_line(platform::LineLevel::Warn,
                  "[read_file_text] the PDF cannot be read: {} — reporting none",
                  norva::chain_text(std::current_exception()));
    return std::nullopt;
  }
  const auto pages = static_cast<uint32_t>(profile.page_profiles.size());
  // Also guards the `pages - 1` below: with an unsigned 0 it would wrap to 4294967295 and ask for
  // a huge page range.
  if (pages == 0) return std::nullopt;
  // Page indexes count from 0; the scanned pages are transcribed as a document's are.
  const std::vector<uint32_t> scanned = scanned_pages_in_range(profile.page_profiles, 0, pages - 1);
  // Transcribed text by page index. It stays empty when no page is scanned, and the text is then
  // assembled from the profile alone.
  std::map<uint32_t, std::string> by_page;
  std::exception_ptr refusal;
  if (!scanned.empty()) {
    // The setup is made only when a scanned page needs it, so a PDF without scanned pages can be
    // read even where a transcription could not be set up.
    const TranscriptionSetup setup = with_translated_errors(
        translate_document_host_errors, [&] { return transcription_setup(host_); });
    try {
      for (PageTranscription& page :
           current_transcriber().transcribe_pages(bytes, scanned, setup)) {
        by_page.insert_or_assign(page.index, std::move(page.text));
      }
    } catch (const std::exception&) {
      // Not final: the other pages may still hold text, so the failure is logged and the assembly
      // goes on with what there is.
      document_line(platform::LineLevel::Warn,
                    "[read_file_text] scanned pages not transcribed ({})",
                    norva::chain_text(std::current_exception()));
      // The pointer keeps the exception alive beyond this handler, so it can still serve as the
      // cause of the error thrown after the assembly. It is null for a failure that is no refusal.
      refusal = processing::scanned_pages_refusal(std::current_exception());
    }
  }
  std::string text = assemble_document_text(profile.page_profiles, 0, pages - 1, by_page);
  // A refusal counts only when nothing else could be read. If four pages of a five-page PDF give
  // text and the scanned fifth is refused, the caller gets the text of the four and no error.
  if (text.empty() && refusal) throw scanned_pages_error("The PDF", refusal);
  if (text.empty()) return std::nullopt;
  return notebooks::FileText{std::move(text), pages};
}

std::optional<std::string> KitDocumentHost::host_read_document_markdown(
    std::string_view notebook_id, std::string_view document_id, std::stop_token) {
  // With no place for the refusal, a document the model cannot read gives none here, unlike in
  // host_read_document_text, which throws.
  return read_markdown(notebook_id, document_id, nullptr);
}

// Tries the stored content first, then the retry window, and only then a new transcription, which
// is the costly step. The notebook is opened for each read and is not held open while the
// transcriber works.
std::optional<std::string> KitDocumentHost::read_markdown(std::string_view notebook_id,
                                                          std::string_view document_id,
                                                          std::optional<chat::HostError>* refused) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  {
    const std::optional<std::vector<uint8_t>> content =
        with_translated_errors(translate_document_host_errors, [&] {
          return notebooks::resolve_notebook_ref(*kit_, notebook_id)
              .load_artifact_content(document_id);
        });
    // Stored content is final even when blank: it gives none here and does not go on to a
    // transcription.
    if (content) {
      // Strict where host_read_document_text is lenient: stored bytes that are not UTF-8 raise an
      // error instead of being patched with U+FFFD.
      if (json::first_utf8_fault(as_text(*content))) throw artifact_not_text_error(*content);
      if (json::is_blank(as_text(*content))) return std::nullopt;
      return std::string(as_text(*content));
    }
  }
  // Checked before the document's bytes are loaded, so a document held back costs neither that
  // read nor a call to the transcriber. The window is counted in seconds and logged in whole
  // minutes: 600 would show as 10.
  if (transcription_failed_recently(kit_->env(), notebook_id, document_id)) {
    document_line(platform::LineLevel::Info,
                  "[read_document_markdown] {}: transcription failed in the last {} "
                  "min — not retrying yet",
                  document_id, kTranscriptionRetryWindow.count() / 60);
    return std::nullopt;
  }
  const std::optional<StoredDocument> document =
      with_translated_errors(translate_document_host_errors, [&] {
        notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit_, notebook_id);
        return read_document_info(db, document_id);
      });
  if (!document) return std::nullopt;
  // Outside the try, so a failed setup reaches the caller as an error and does not start the retry
  // window for this document.
  const TranscriptionSetup setup = with_translated_errors(
      translate_document_host_errors, [&] { return transcription_setup(host_); });
  std::string markdown;
  try {
    markdown = current_transcriber().ocr_document(document->bytes, document->media_type, setup);
  } catch (const std::exception&) {
    document_line(platform::LineLevel::Warn,
                  "[read_document_markdown] transcription failed for {}: {} — reporting none",
                  document->name, current_host_error().what());
    // A refusal sent nothing: there is no failing call to hold back.
    if (const std::exception_ptr refusal =
            processing::scanned_pages_refusal(std::current_exception())) {
      // The error is stored, not thrown, so the caller decides whether to raise it; without a
      // place for it the refusal shows only in the log.
      if (refused != nullptr)
        refused->emplace(scanned_pages_error(fmt::format("\"{}\"", document->name), refusal));
    } else {
      // Starts the window that transcription_failed_recently tests at the next call for this
      // document.
      record_transcription_failure(kit_->env(), notebook_id, document_id);
    }
    return std::nullopt;
  }
  // Comes before the blank test, so a transcription that found no text is handed to the cache too.
  cache_transcription(host_, notebook_id, document_id, markdown);
  if (json::is_blank(markdown)) return std::nullopt;
  return markdown;
}

// Looks for text in order of preference: the document's own text, then the stored OCR text with
// its scanned pages read anew if possible, then the markdown with its transcription. Once there is
// a stored text, no later failure takes it away; refusals are thrown only when there is none.
std::optional<std::string> KitDocumentHost::host_read_document_text(std::string_view notebook_id,
                                                                    std::string_view document_id,
                                                                    std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  std::optional<std::string> ocr_text;
  // Filled inside the lambda but needed after the notebook has closed, for the stored text and for
  // the page bounds.
  std::optional<notebooks::NotebookDocument> record;
  std::optional<ScannedPages> scanned;
  // True when the document has a stored text of its own; else the OCR text, when there is one,
  // with the scanned pages it may be read again from.
  const bool has_text = with_translated_errors(translate_document_host_errors, [&] {
    notebooks::ProcessingHandle notebook{std::string(notebook_id),
                                         notebooks::resolve_notebook_ref(*kit_, notebook_id)};
    record = notebooks::get_document(notebook.notebook, document_id);
    if (record && record->document_text && !json::is_blank(*record->document_text)) return true;
    // The OCR text is an artifact of its own, named after the document: for "d1" the key is
    // "d1:ocr-text".
    const std::optional<std::vector<uint8_t>> ocr =
        notebook.notebook.load_artifact_content(fmt::format("{}:ocr-text", document_id));
    if (ocr) {
      // Damaged bytes are replaced, not refused, so a few bad ones do not cost the reader the
      // whole text.
      std::string text = lossy_text(*ocr);
      if (!json::is_blank(text)) ocr_text = std::move(text);
    }
    // The profile is read only when there is an OCR text to improve; without one, the markdown
    // path below does the work.
    if (ocr_text) scanned = scanned_pages_of_document(record, notebook);
    return false;
  });
  if (has_text) return record->document_text;
  if (ocr_text) {
    if (!scanned) return ocr_text;
    try {
      // Dereferencing the record and its page bounds holds because `scanned` is set only for a
      // document that has both.
      std::optional<std::string> text =
          transcribe_scanned_pages(host_, notebook_id, document_id, scanned->profile.page_profiles,
                                   scanned->pages, *record->start_page, *record->end_page);
      // No text from the new reading is no error; the stored OCR text below is returned instead.
      if (text) return text;
    } catch (const std::exception&) {
      document_line(platform::LineLevel::Warn, "[read_document_text] {}: keeping stored text ({})",
                    document_id, norva::chain_text(std::current_exception()));
    }
    return ocr_text;
  }
  // None as well when the document's stored text is blank.
  const std::optional<StoredDocument> document = with_translated_errors(
      translate_document_host_errors, [&]() -> std::optional<StoredDocument> {
        notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*kit_, notebook_id);
        const std::optional<std::vector<uint8_t>> content = db.load_artifact_content(document_id);
        // A blank content ends the search before its media type is looked at. The lossy copy
        // serves only this test; the content itself is read again by read_markdown.
        if (content && json::is_blank(lossy_text(*content))) return std::nullopt;
        return read_document_info(db, document_id);
      });
  if (!document) return std::nullopt;
  // Tested before read_markdown, so the transcriber is not called for other media types. Their
  // stored content is not returned here either; host_read_document_markdown gives it.
  if (document->media_type != "application/pdf" && !document->media_type.starts_with("image/")) {
    return std::nullopt;
  }
  // With no text of its own, a document the model cannot read is refused, never answered
  // with none: the caller says why.
  std::optional<chat::HostError> refused;
  std::optional<std::string> markdown;
  // Errors that host_read_document_markdown would pass on, such as stored content that is not
  // text, are logged here and become none.
  try {
    markdown = read_markdown(notebook_id, document_id, &refused);
  } catch (const std::exception&) {
    document_line(platform::LineLevel::Warn, "[read_document_text] {}: no text ({})", document_id,
                  norva::chain_text(std::current_exception()));
    return std::nullopt;
  }
  // Thrown after the try block on purpose: inside it, the handler above would catch the refusal
  // and turn it into none.
  if (refused) throw std::move(*refused);
  return markdown;
}

std::vector<notebooks::StagedFileEntry> KitDocumentHost::host_list_staged_files(
    std::string_view notebook_id, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  return with_translated_errors(translate_notebook_host_errors, [&] {
    notebooks::ProcessingHandle handle{std::string(notebook_id),
                                       notebooks::resolve_notebook_ref(*kit_, notebook_id)};
    std::vector<notebooks::StagedFileEntry> entries;
    // Only the listing is used, no file's bytes are loaded, so a file without bytes can be listed
    // here and still give none when it is read.
    for (notebooks::StagedFile& staged : notebooks::list_staged_files(handle)) {
      entries.push_back(
          {std::move(staged.id), std::move(staged.file_name), std::move(staged.mime_type)});
    }
    return entries;
  });
}

std::optional<notebooks::StagedFileData> KitDocumentHost::host_read_staged_file(
    std::string_view notebook_id, std::string_view file_id, std::stop_token) {
  auto found = read_staged(*kit_, scope_.get(), notebook_id, file_id);
  if (!found) return std::nullopt;
  // The names refer into `found`, so the moves below empty it. The last field is the size of the
  // raw bytes, not of their base64 text: three bytes give four characters and a size of 3.
  auto& [staged, bytes] = *found;
  return notebooks::StagedFileData{std::move(staged.file_name), std::move(staged.mime_type),
                                   crypto::base64_encode(bytes), bytes.size()};
}

std::optional<std::vector<uint8_t>> KitDocumentHost::host_read_staged_file_bytes(
    std::string_view notebook_id, std::string_view file_id, std::stop_token) {
  auto found = read_staged(*kit_, scope_.get(), notebook_id, file_id);
  if (!found) return std::nullopt;
  // The move is needed because a member of a local is not moved on return by itself; without it
  // the whole file would be copied.
  return std::move(found->second);
}

notebooks::AutoProcessResult KitDocumentHost::host_auto_process(
    std::string_view notebook_id, notebooks::AutoProcessRequest request, std::stop_token) {
  chat::check_notebook_scope(scope_.get(), notebook_id);
  // A missing key and a value that is not a string both give an empty text, so a request with a
  // number as "fileName" is not rejected here.
  auto text = [&](std::string_view key) {
    const json::Value* value = request.find(key);
    const json::String* string = value != nullptr ? value->as_string() : nullptr;
    return string != nullptr ? std::string(string->view()) : std::string();
  };
  return with_translated_errors(translate_notebook_host_errors, [&] {
    const std::vector<uint8_t> content = crypto::base64_decode(text("contentBase64"));
    // The texts are temporaries that live until the end of this statement, which covers the whole
    // import; import_staged_file takes them as views and must not keep them.
    const ImportedStagedFile imported = import_staged_file(
        *kit_, notebook_id, text("fileName"), text("mimeType"), content, text("sourceRef"), meter_);
    // Created as an array up front, so the answer has "documentIds" even when the import made no
    // document; it is then empty.
    json::Value ids = json::Value::array();
    for (const std::string& id : imported.document_ids) ids.as_array()->push_back(json::Value(id));
    json::Value::Object result;
    result.insert_or_assign("file", json::Value(imported.file_id));
    result.insert_or_assign("documentIds", std::move(ids));
    return json::Value(std::move(result));
  });
}

// Stores the file, runs the ingest and collects the documents that came from it, in that order.
// There is no rollback: if the ingest throws, the staged file created before it stays in the
// notebook.
ImportedStagedFile import_staged_file(sdk::NorvaKit& kit, std::string_view notebook_id,
                                      std::string_view file_name, std::string_view mime_type,
                                      std::span<const uint8_t> content, std::string_view source_ref,
                                      std::shared_ptr<inference::InferenceObserver> meter) {
  // Obtained before the file is created and given to run_ingest afterwards, so it is held across
  // both steps. If a step in between throws, the mark is destroyed with this scope.
  notebooks::IngestMark mark = wait_for_ingest_mark(notebook_id, kit.env());
  const notebooks::NotebookHandle notebook =
      notebooks::bind_notebook_handle(kit, std::string(notebook_id));
  ImportedStagedFile imported;
  imported.file_id = notebooks::create_staged_file(notebook, file_name, mime_type, content,
                                                   std::nullopt, kit.env());
  // Attached before the ingest starts, so the reference is already in place while the file is
  // processed.
  notebooks::resolve_notebook_ref(notebook).append_artifact_ref(imported.file_id, "source_ref",
                                                                source_ref, "string");
  run_ingest(kit, std::move(mark), std::move(meter));
  // Opened only after the ingest, so the listing includes the documents it has just made.
  notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(notebook);
  for (const notebooks::NotebookDocument& document : notebooks::list_staged_pdfs(db, notebook_id)) {
    // One file can yield several documents, so every match is collected, in listing order. A
    // document without a source file never equals the id and is passed over.
    if (document.file_id == imported.file_id) imported.document_ids.push_back(document.id);
  }
  return imported;
}

// The class is local to this source file, so this registration is how the rest of the host reaches
// it. One shared instance serves all calls, which works because it keeps no state between them.
void serve_documents(KitChatHost& host) {
  host.provide<notebooks::DocumentHost>(std::make_shared<KitDocumentHost>(host));
}

}  // namespace norva::chat_host
