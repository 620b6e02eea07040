#include "norva-chat-host/src/documents.hpp"

#include <fmt/format.h>

#include <limits>

#include "norva-chat-host/src/host_errors.hpp"
#include "norva-json/src/text.hpp"

namespace norva::chat_host {

std::optional<StoredDocument> read_document_info(notebook_file::NotebookDb& db,
                                                 std::string_view document_id) {
  const std::string pdf_id = fmt::format("{}:pdf", document_id);
  std::optional<notebook_file::ArtifactRow> row = db.select_artifact(pdf_id);
  if (!row) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = db.load_artifact_content(pdf_id);
  if (!bytes) return std::nullopt;
  const std::vector<notebook_file::ArtifactRefRow> rows = db.select_artifact_refs(pdf_id);
  const notebooks::ArtifactRefMap refs = notebooks::group_refs_by_key(rows);
  StoredDocument document;
  if (const std::string* name = notebooks::first_ref_value(refs, "name")) document.name = *name;
  document.media_type = std::move(row->mime_type);
  document.bytes = std::move(*bytes);
  document.page_count = ref_value_u32(refs, "pageCount");
  return document;
}

std::optional<uint32_t> ref_value_u32(const notebooks::ArtifactRefMap& refs,
                                      const std::string& key) {
  const std::optional<uint64_t> value =
      notebooks::unsigned_ref(refs, key, std::numeric_limits<uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<std::string> composed_page_text(const processing::PageProfile& page) {
  const std::string_view text = json::trim_unicode(page.text);
  const std::string_view supplement =
      page.ocr_supplement ? json::trim_unicode(*page.ocr_supplement) : std::string_view();
  if (!text.empty() && !supplement.empty()) {
    return fmt::format("{}\n\n--- OCR supplement (page {}) ---\n{}", text,
                       static_cast<uint64_t>(page.page_index) + 1, supplement);
  }
  if (!text.empty()) return std::string(text);
  if (!supplement.empty()) return std::string(supplement);
  return std::nullopt;
}

std::vector<std::string> page_texts_of_profile(const processing::FileProfile& profile) {
  std::vector<std::string> texts(profile.page_profiles.size());
  for (const processing::PageProfile& page : profile.page_profiles) {
    if (page.page_index >= texts.size()) continue;
    if (std::optional<std::string> text = composed_page_text(page)) {
      texts[page.page_index] = std::move(*text);
    }
  }
  return texts;
}

chat::HostError current_host_error() {
  const std::exception_ptr failure = std::current_exception();
  if (std::optional<chat::HostError> error = translate_document_host_errors(failure)) {
    return std::move(*error);
  }
  std::rethrow_exception(failure);
}

}  // namespace norva::chat_host
