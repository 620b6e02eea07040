// The split of a notebook's staged files into documents: one document per staged segment, cut
// out of its file, labelled with the segment's classification, with the pages' text beside it
// when the file's profile has it. Structured data (CSV, XML, JSON) is never split; such a file
// gets a "{id}:data-input" artifact in its place.
//
// Every run rebuilds all documents of the notebook. All pieces are cut first; then, in one
// write transaction, the earlier documents, their page texts and OCR output are deleted and the
// new ones stored. A failure anywhere leaves the notebook as it was.
//
// Runs on the caller's thread (page counts and splits on PDF worker threads it waits for).
// Throws the store's processing::ProcessingStoreError, and processing::ProcessingError with the
// PDF engine's error for a page split that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/file_profile.hpp"

namespace norva::notebooks {

// A document is stored as "{documentId}:pdf" ("staged-pdf"), its page text as
// "{documentId}:ocr-text".
struct DocumentPlanEntry {
  std::string document_id = {};
  std::string segment_id = {};
  std::string file_name = {};
  uint32_t page_count = 0;
  uint64_t pdf_size_bytes = 0;
  std::string content_profile = {};  // "mixed" when the segment names none
  bool needs_markdown = false;       // from 18 MiB up
};
const json::RecordDesc& record_desc(const DocumentPlanEntry*);

// Whether a document of this size is left to transcription rather than read whole.
bool needs_markdown(uint64_t size_bytes) noexcept;

// The text of the profile's pages in [start, end] (zero-based, inclusive): each page its text,
// its OCR supplement, or both as "{text}\n\n--- OCR supplement (page {n}) ---\n{supplement}";
// pages joined by a blank line. None when no page contributes.
std::optional<std::string> page_range_text(const std::vector<processing::PageProfile>& pages,
                                           uint32_t start, uint32_t end);

std::vector<DocumentPlanEntry> split_and_store_segments(ProcessingHandle& handle,
                                                        platform::Env& env);

}  // namespace norva::notebooks
