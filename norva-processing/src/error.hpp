// The errors of document processing.
//
// ProcessingError covers processing of staged files and the PDF jobs. Display texts:
//   Store               the wrapped ProcessingStoreError's own text
//   NoStagedFiles       "No files staged for analysis"
//   MissingFileContent  "file content not found for staged file \"{file_id}\""
//   InvalidChunkConfig  "invalid chunk config: {message}"
//   PdfAdapter          "PDF {action} failed: {message}"
//   Split               "PDF split failed: {message}"
// ProcessingStoreError is the error of the steps that only read and write notebook artifacts:
//   NorvaDb             the wrapped notebook store error's own text
//   Json                "processing JSON error: {error}"
//   MissingStagedFile   "staged file {id} not found"
// Both reach the desktop application as their display text.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::processing {

enum class ProcessingStoreErrorKind { NorvaDb, Json, MissingStagedFile };

class ProcessingStoreError : public norva::KindedError<ProcessingStoreErrorKind> {
 public:
  // Wraps the notebook store's error (its text is this error's text).
  static ProcessingStoreError norva_db(std::exception_ptr cause);
  // Wraps a JSON reading or writing error.
  static ProcessingStoreError json(std::exception_ptr cause);
  static ProcessingStoreError missing_staged_file(std::string_view id);

  std::string_view domain() const noexcept override { return "processing-store"; }

 private:
  using KindedError::KindedError;
};

enum class ProcessingErrorKind {
  Store,
  NoStagedFiles,
  MissingFileContent,
  InvalidChunkConfig,
  PdfAdapter,
  Split
};

class ProcessingError : public norva::KindedError<ProcessingErrorKind> {
 public:
  // Wraps a ProcessingStoreError.
  static ProcessingError store(std::exception_ptr cause);
  static ProcessingError no_staged_files();
  static ProcessingError missing_file_content(std::string_view file_id);
  static ProcessingError invalid_chunk_config(std::string_view message);
  // `action` names the PDF operation ("count pages", "profile PDF", ...).
  static ProcessingError pdf_adapter(std::string_view action, std::string_view message,
                                     std::exception_ptr cause = nullptr);
  static ProcessingError split(std::string_view message);

  // The PdfAdapter action and the carried message (empty for other kinds).
  const std::string& action() const noexcept { return action_; }
  const std::string& message() const noexcept { return message_; }
  std::string_view domain() const noexcept override { return "processing"; }

 private:
  ProcessingError(ProcessingErrorKind kind, const std::string& display, std::exception_ptr cause,
                  std::string action = {}, std::string message = {})
      : KindedError(kind, display, std::move(cause)),
        action_(std::move(action)),
        message_(std::move(message)) {}

  std::string action_;
  std::string message_;
};

}  // namespace norva::processing
