// The error of every SQLite call the system makes. It keeps SQLite's extended result code, so
// that the primary code (busy, locked, corrupt, ...) can be asked of it however deeply another
// error wraps it: is_busy_or_locked(e) walks the whole cause chain.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "norva-error/src/error.hpp"

namespace norva::sqlite {

class SqliteError : public norva::Error {
 public:
  // `extended_code` is SQLite's (extended) result code; `message` SQLite's message or ours.
  SqliteError(int extended_code, const std::string& message, std::exception_ptr cause = nullptr);

  int extended_code() const noexcept { return extended_code_; }
  // The primary result code: the low eight bits of the extended code.
  int primary_code() const noexcept { return extended_code_ & 0xff; }
  // SQLITE_BUSY or SQLITE_LOCKED, whatever the extended variant.
  bool busy_or_locked() const noexcept;

  // The kind is the primary result code.
  int kind() const noexcept { return primary_code(); }
  std::string_view domain() const noexcept override { return "sqlite"; }
  int kind_code() const noexcept override { return primary_code(); }
  // `SqliteError { code: 5, extended_code: 517, message: "database is locked" }`.
  std::string debug_text(bool pretty = false) const override;

 private:
  int extended_code_;
};

// True when `e` or any error of its cause chain is a SQLite busy or locked error.
bool is_busy_or_locked(const std::exception& e) noexcept;

// Runs `body`; a SqliteError it throws is rethrown as the error that `make(error, cause)`
// builds, with the SqliteError kept as the cause. Stores use it to turn storage failures into
// their own error type. Other exceptions pass unchanged.
template <class Make, class Body>
decltype(auto) rethrow_sqlite_as(Make&& make, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const SqliteError& error) {
    throw make(error, std::current_exception());
  }
}

}  // namespace norva::sqlite
