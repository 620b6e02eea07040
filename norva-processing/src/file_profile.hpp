// The file profile of a PDF: what is known of it before any model reads it. Made from the
// engine's survey, returned by profilePdfJson, stored with staged files, and handed back (its
// page profiles) to the optimizer.
//
// Reading skips unknown keys; PageProfile needs pageIndex and contentType, FileProfile its two
// flags. Writing leaves out the optional page fields that are absent and `repair` when there
// was none; the document texts and dominantContentType are written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::processing {

struct PageProfile {
  uint32_t page_index = 0;
  std::string content_type;
  std::string text;
  uint32_t char_count = 0;
  std::optional<uint32_t> word_count;
  std::optional<uint32_t> paragraph_count;
  bool has_images = false;
  std::optional<uint32_t> image_count;
  std::optional<uint32_t> image_dpi;
  std::optional<std::string> color_mode;
  std::optional<std::string> ocr_supplement;
  std::optional<double> signature_conf;
  std::vector<json::Value> signature_regions;
};

struct FileProfile {
  std::optional<std::string> producer;
  std::optional<std::string> creator;
  std::optional<std::string> created_date;
  bool is_encrypted = false;
  bool has_forms = false;
  std::optional<std::string> dominant_content_type;
  std::vector<PageProfile> page_profiles;
  std::optional<std::string>
      repair;  // "trailing-bytes-trimmed", "rebuilt-by-pdfium" or "rebuilt-by-qpdf"
};

// The error of the file-profile steps (profiling, optimising and storing the profiles of
// pending staged files). Each case wraps the lower error, whose text follows its prefix:
//   Processing       "file profile processing error: {}"        (ProcessingError)
//   Store            "file profile store error: {}"             (the notebook store's error)
//   ProcessingStore  "file profile processing-store error: {}"  (ProcessingStoreError)
//   Json             "file profile JSON error: {}"              (a JSON reading or writing error)
enum class FileProfileErrorKind { Processing, Store, ProcessingStore, Json };

class FileProfileError : public norva::KindedError<FileProfileErrorKind> {
 public:
  FileProfileError(FileProfileErrorKind kind, std::exception_ptr cause);
  std::string_view domain() const noexcept override { return "file-profile"; }
};

const json::RecordDesc& record_desc(const PageProfile*);
const json::RecordDesc& record_desc(const FileProfile*);

// The engine's survey as a file profile: every page carries its word, paragraph and image
// counts; a resolution of 0 is left unset.
FileProfile file_profile_from_pdf(const quarn::PdfSurvey& survey);

// A page profile in the engine's page form, for the optimizer: absent counts become 0, the
// signature confidence is carried at single precision, the OCR supplement and the signature
// regions are not passed.
quarn::PageSurvey page_survey_from_profile(const PageProfile& profile);

// The profile's JSON text, as stored in a staged file's "{id}:profile" artifact: the page
// counts wordCount, paragraphCount, imageCount and imageDpi are written only when not 0.
std::string serialize_file_profile(const FileProfile& profile);

// A JSON array of page profiles (the whole text, then only whitespace); json::Error otherwise.
std::vector<PageProfile> parse_page_profiles(std::string_view text);

}  // namespace norva::processing
