/*
 * Builds a voice error's display text from its context and its cause.
 */
#include "norva-voice/src/error.hpp"

namespace norva::voice {

namespace {

std::string display(std::string_view context, const std::exception_ptr& cause) {
  std::string text(context);
  if (cause == nullptr) return text;
  try {
    // A cause's text can be read only by rethrowing it; one not derived from std::exception has no
    // text to show.
    std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    text += ": ";
    text += exception_text(e);
  } catch (...) {
    text += ": unknown error";
  }
  return text;
}

}  // namespace

VoiceError::VoiceError(VoiceErrorKind kind, std::string_view context, std::exception_ptr cause)
    : KindedError(kind, display(context, cause), cause) {}

}  // namespace norva::voice
