/*
 * Builds the debug form of a SQLite error and tests it for busy or locked, a test the cause-chain
 * walk repeats on wrapped errors until one matches.
 */
#include "norva-sqlite/src/error.hpp"

#include <sqlite3.h>

#include <string>

#include "norva-error/src/debug_form.hpp"

namespace norva::sqlite {

SqliteError::SqliteError(int extended_code, const std::string& message, std::exception_ptr cause)
    : Error(message, std::move(cause)), extended_code_(extended_code) {}

std::string SqliteError::debug_text(bool pretty) const {
  return debug::fields("SqliteError",
                       {{"code", std::to_string(primary_code())},
                        {"extended_code", std::to_string(extended_code_)},
                        {"message", debug::quoted(message())}},
                       pretty);
}

bool SqliteError::busy_or_locked() const noexcept {
  // Comparing the primary code covers extended variants too: 262 (SQLITE_LOCKED_SHAREDCACHE) &
  // 0xff gives 6, SQLITE_LOCKED.
  return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED;
}

bool is_busy_or_locked(const std::exception& e) noexcept {
  for (const std::exception* cur = &e; cur != nullptr; cur = norva::next_cause(*cur)) {
    // Other exception types, and a SqliteError with another code, don't end the walk: a busy one
    // may lie deeper.
    if (auto* err = dynamic_cast<const SqliteError*>(cur); err && err->busy_or_locked())
      return true;
  }
  return false;
}

}  // namespace norva::sqlite
