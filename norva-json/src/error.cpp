/*
 * Composes an error's display text, adding the position when there is one.
 */
#include "norva-json/src/error.hpp"

#include <fmt/format.h>

namespace norva::json {

namespace {
std::string display(const std::string& message, const std::optional<Position>& position) {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}
}  // namespace

// The base is initialised first, so display() reads the message before it is moved into reason_.
Error::Error(ErrorKind kind, std::string message, std::optional<Position> position)
    : norva::Error(display(message, position)),
      kind_(kind),
      reason_(std::move(message)),
      position_(position) {}

}  // namespace norva::json
