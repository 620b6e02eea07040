/*
 * Builds the two error types of document processing. Each factory pairs a kind with its display
 * text. The ones that wrap a lower error, such as store and json, read their text from the cause
 * through text_of and keep the cause too, so the original exception can still be reached.
 * Factories that build their text around a message also store the bare message, which a caller can
 * then show without the prefix.
 */
#include "norva-processing/src/error.hpp"

#include <fmt/format.h>

namespace norva::processing {

namespace {

// An exception_ptr can only be looked into by rethrowing it, hence the throw and catch here. A
// null cause, or one that is not a std::exception, gives "unknown error", so the factories need no
// check of their own.
std::string text_of(const std::exception_ptr& cause) {
  try {
    if (cause) std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace

ProcessingStoreError ProcessingStoreError::norva_db(std::exception_ptr cause) {
  return {ProcessingStoreErrorKind::NorvaDb, text_of(cause), cause};
}

ProcessingStoreError ProcessingStoreError::json(std::exception_ptr cause) {
  return {ProcessingStoreErrorKind::Json, fmt::format("processing JSON error: {}", text_of(cause)),
          cause};
}

ProcessingStoreError ProcessingStoreError::missing_staged_file(std::string_view id) {
  return {ProcessingStoreErrorKind::MissingStagedFile, fmt::format("staged file {} not found", id)};
}

ProcessingError ProcessingError::store(std::exception_ptr cause) {
  return {ProcessingErrorKind::Store, text_of(cause), cause};
}

ProcessingError ProcessingError::no_staged_files() {
  return {ProcessingErrorKind::NoStagedFiles, "No files staged for analysis", nullptr};
}

ProcessingError ProcessingError::missing_file_content(std::string_view file_id) {
  return {ProcessingErrorKind::MissingFileContent,
          fmt::format("file content not found for staged file \"{}\"", file_id), nullptr};
}

ProcessingError ProcessingError::invalid_chunk_config(std::string_view message) {
  return {ProcessingErrorKind::InvalidChunkConfig,
          fmt::format("invalid chunk config: {}", message),
          nullptr,
          {},
          std::string(message)};
}

ProcessingError ProcessingError::pdf_adapter(std::string_view action, std::string_view message,
                                             std::exception_ptr cause) {
  // The text uses only `action` and `message`; the cause is carried along without its what() being
  // read, so a caller that wants it shown has to put it in `message`.
  return {ProcessingErrorKind::PdfAdapter, fmt::format("PDF {} failed: {}", action, message),
          std::move(cause), std::string(action), std::string(message)};
}

ProcessingError ProcessingError::split(std::string_view message) {
  return {ProcessingErrorKind::Split,
          fmt::format("PDF split failed: {}", message),
          nullptr,
          {},
          std::string(message)};
}

}  // namespace norva::processing
