// The document model the host's document operations share, and how their failures reach the
// caller.
//
// A document d of a notebook is stored as artifacts: "d:pdf" (type "staged-pdf": the PDF of the
// document's pages, its parent the stored file they were split from, its references the name,
// page count, page range and classification), "d" (the document's text: extracted, or a stored
// transcription) and "d:ocr-text" (the document's OCR text).
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-processing/src/file_profile.hpp"

namespace norva::chat_host {

// The stored PDF of a document with its description.
struct StoredDocument {
  std::string name;        // the first "name" reference; empty when there is none
  std::string media_type;  // the media type of "d:pdf"
  std::vector<uint8_t> bytes;
  std::optional<uint32_t> page_count;  // the "pageCount" reference, read by ref_value_u32
};

// The PDF artifact "d:pdf" of the document with its content; none when the artifact or its
// content is missing. Throws the store's NotebookDbError.
std::optional<StoredDocument> read_document_info(notebook_file::NotebookDb& db,
                                                 std::string_view document_id);

// The first value of `key` as a decimal unsigned 32-bit number (one leading "+" allowed, no
// other sign or character); none when the key has no value, the value is empty or unreadable,
// or it exceeds 4294967295.
std::optional<uint32_t> ref_value_u32(const notebooks::ArtifactRefMap& refs,
                                      const std::string& key);

// The composed text of one page: its text and its OCR supplement, each trimmed, joined under
// the line "--- OCR supplement (page {index + 1}) ---" when both have text; none when neither has.
std::optional<std::string> composed_page_text(const processing::PageProfile& page);

// One entry per page profile (n entries for n profiles): the composed text of the profile whose
// page index is i at entry i, empty for a page without text. Indexes of n or more are skipped.
std::vector<std::string> page_texts_of_profile(const processing::FileProfile& profile);

// The host error for the failure being handled (call inside a catch block), as
// translate_document_host_errors gives it (host_errors.hpp); rethrows a failure that is no
// std::exception. The failure is kept as the cause.
chat::HostError current_host_error();

}  // namespace norva::chat_host
