// The error of JSON reading and writing.
//
// A read error carries the reading rules' message ("missing field `id`", "trailing comma", ...)
// and, when the input was text, the line (from 1) and column (bytes read on that line) where
// reading stopped; what() is then "{message} at line {line} column {column}". An error raised
// while reading a record out of an already parsed value has no position and what() is the
// message alone. Writer errors (a record that cannot be written) have no position either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::json {

enum class ErrorKind {
  Read,   // malformed input, or input of the wrong shape for the record being read
  Write,  // a value that cannot be written as JSON
};

struct Position {
  uint64_t line = 1;    // from 1
  uint64_t column = 0;  // bytes of that line read when the error arose
  bool operator==(const Position&) const = default;
};

class Error : public norva::Error {
 public:
  Error(ErrorKind kind, std::string message, std::optional<Position> position);

  ErrorKind kind() const noexcept { return kind_; }
  // The reading rule's message without the position (message() is the whole display text).
  const std::string& reason() const noexcept { return reason_; }
  const std::optional<Position>& position() const noexcept { return position_; }

  std::string_view domain() const noexcept override { return "json"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 private:
  ErrorKind kind_;
  std::string reason_;
  std::optional<Position> position_;
};

}  // namespace norva::json
