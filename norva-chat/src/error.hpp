// The error of the chat engine's own failures.
//
// A tool call that the engine cannot run, or that failed and carries a notice of the
// repeated-call check, reaches the model as "Error: " and the error's full message (its text and
// each cause after ": "), never as a failed turn. Errors are immutable once thrown; any thread may
// read them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::chat {

enum class ChatErrorKind : uint8_t {
  ToolFailed,         // a tool's failure with the repeated-call notice appended
  FormReaderMissing,  // quick-tool forms cannot be read: no form-schema reader was given
};

class ChatError : public norva::KindedError<ChatErrorKind> {
 public:
  ChatError(ChatErrorKind kind, const std::string& message, std::exception_ptr cause = nullptr)
      : KindedError(kind, message, std::move(cause)) {}

  std::string_view domain() const noexcept override { return "chat"; }
};

}  // namespace norva::chat
