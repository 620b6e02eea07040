// Staging picked files (the import zones' files) into a notebook. Unlike stagedFiles.create it
// refuses a workbook that the reader cannot read as a whole, answers an already staged file
// (same name, same SHA-256) instead of storing it twice, puts such a file whose processing
// failed back to "pending", and removes what a failed creation left behind.
//
// stage_files blocks (listing, creation and status updates run one after the other); call it
// from a worker thread. Two stagings of the same file at the same moment may both create it.
//
// Errors: StagingError, whose text is the whole message (the caller logs it and goes on with
// its other files):
//   Unreadable     "{name} cannot be read as a whole ({reader's text}); split it into smaller
//                  sheets and upload again"
//   ListFailed     "staged file list failed: {kit error}"
//   RequeueFailed  "re-queueing {name} failed: {kit error}"
//   StagingFailed  "staging {name} failed: {kit error}"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-notebooks/src/handles.hpp"

namespace norva::notebooks {

struct StagingItem {
  std::string file_name;
  std::string mime_type;
  std::vector<uint8_t> content;
  std::optional<uint32_t> page_count = std::nullopt;
};

struct StagingOutcome {
  std::string file_id;
  std::string file_name;
  std::string mime_type;
  std::optional<uint32_t> page_count;
  uint64_t size_bytes = 0;
  bool already_staged = false;  // an existing staged file was used
};

enum class StagingErrorKind : uint8_t { Unreadable, ListFailed, RequeueFailed, StagingFailed };

class StagingError : public norva::KindedError<StagingErrorKind> {
 public:
  StagingError(StagingErrorKind kind, const std::string& text, std::exception_ptr cause = nullptr)
      : KindedError(kind, text, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "staging"; }
};

StagingOutcome stage_files(const NotebookHandle& notebook, const StagingItem& item);

}  // namespace norva::notebooks
