// The error of the notebook tools: a call they refuse. Its text is what the model reads after
// "Error: " (no match for a selection, an ambiguous name, a pinned source, SQL the guard refuses,
// a query without a selected notebook). Host failures pass through as the host's own errors.
#pragma once

#include <cstdint>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::notebook_tools {

enum class NotebookToolErrorKind : uint8_t {
  BadInput,     // a required argument is missing or of the wrong type
  NoMatch,      // no selectable notebook matches
  Ambiguous,    // several notebooks match the name
  Pinned,       // the conversation's source notebook is pinned
  SqlRefused,   // the read-only guard refused the SQL
  NoSelection,  // a source notebook must be selected first
};

class NotebookToolError : public norva::KindedError<NotebookToolErrorKind> {
 public:
  NotebookToolError(NotebookToolErrorKind kind, const std::string& text)
      : KindedError(kind, text) {}
  std::string_view domain() const noexcept override { return "notebook-tools"; }
};

}  // namespace norva::notebook_tools
