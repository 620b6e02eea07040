// The error of every operation of the runtime-state store (`state.norvadb`), its jobs, work
// items and events. The SQLite or migration error it wraps stays its cause.
#pragma once

#include <string>

#include "norva-error/src/error.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::runtime_state {

// Kinds in the order the kit's diagnostics number them; RandomSource follows the three.
enum class RuntimeStateErrorKind {
  Sqlite,            // "storage error: {}"
  Migration,         // "migration error: {}"
  InvalidInstallId,  // "stored install ID is malformed"
  RandomSource,      // "operating system random source failed: {}"
};

class RuntimeStateError : public norva::Error {
 public:
  static RuntimeStateError sqlite(const sqlite::SqliteError& error, std::exception_ptr cause);
  static RuntimeStateError migration(const sqlite::MigrationError& error, std::exception_ptr cause);
  static RuntimeStateError invalid_install_id();
  static RuntimeStateError random_source(const std::string& reason);

  RuntimeStateErrorKind kind() const noexcept { return kind_; }
  std::string_view domain() const noexcept override { return "runtime-state"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }
  // `InvalidInstallId`, `RandomSource("..")`; the wrapping kinds around their cause's own form.
  std::string debug_text(bool pretty = false) const override;

 private:
  RuntimeStateError(RuntimeStateErrorKind kind, const std::string& text,
                    std::exception_ptr cause = nullptr);
  RuntimeStateErrorKind kind_;
  std::string reason_;  // RandomSource
};

namespace detail {
// Runs a store operation, turning a SqliteError into the store's storage error.
template <class Body>
decltype(auto) state_storage(Body&& body) {
  return sqlite::rethrow_sqlite_as(
      [](const sqlite::SqliteError& error, std::exception_ptr cause) {
        return RuntimeStateError::sqlite(error, std::move(cause));
      },
      std::forward<Body>(body));
}
}  // namespace detail

}  // namespace norva::runtime_state
