// The error of reading, writing and checking plugins.
//
// Each variant has its display text (what()); the kinds callers tell apart:
//   Io             "{path}: {file-system error}"
//   Sqlite         "sqlite: {SQLite's message}"            (the SqliteError kept as cause)
//   NotPluginFile  "{path} is not a Norva plugin file"
//   NoFile         "no plugin file at {path}"
//   SchemaTooNew   "plugin schema version {found} is newer than this app understands ({supported})"
//   SealMismatch   "plugin body does not match its seal: stamped {}, computed {}"
//   BadSignature   "plugin signature by key '{}' does not verify"
//   Invalid        the message alone
//   AlreadyExists  "{path} already exists — plugin files are immutable; write a new one"
//   Json           "json: {the JSON reader's message}"      (the json::Error kept as cause)
//   Skill          "skill '{name}': {message}"
// Paths are display text (invalid UTF-8 replaced by U+FFFD). Immutable; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "norva-error/src/error.hpp"

namespace norva::plugins {

enum class PluginErrorKind : uint8_t {
  Io,
  Sqlite,
  NotPluginFile,
  NoFile,
  SchemaTooNew,
  SealMismatch,
  BadSignature,
  Invalid,
  AlreadyExists,
  Json,
  Skill,
};

// The schema version this build reads and writes.
inline constexpr int64_t kSupportedPluginSchema = 1;

class PluginError : public norva::KindedError<PluginErrorKind> {
 public:
  static PluginError io(const std::filesystem::path& path, const std::error_code& error);
  static PluginError io(const std::filesystem::path& path, std::string_view error);
  // From a SqliteError (or any exception) being handled: "sqlite: {what}", kept as the cause.
  static PluginError sqlite(const std::exception& error, std::exception_ptr cause);
  static PluginError not_plugin_file(const std::filesystem::path& path);
  static PluginError no_file(const std::filesystem::path& path);
  static PluginError schema_too_new(int64_t found, int64_t supported = kSupportedPluginSchema);
  static PluginError seal_mismatch(std::string_view stamped, std::string_view computed);
  static PluginError bad_signature(std::string_view key_id);
  static PluginError invalid(std::string message);
  static PluginError already_exists(const std::filesystem::path& path);
  // From a json::Error (or any exception) being handled: "json: {what}", kept as the cause.
  static PluginError json(const std::exception& error, std::exception_ptr cause);
  static PluginError skill(std::string_view name, std::string_view message);

  std::string_view domain() const noexcept override { return "plugin"; }

  // The skill name of a Skill error, the key id of a BadSignature error; empty otherwise.
  const std::string& subject() const noexcept { return subject_; }

 private:
  PluginError(PluginErrorKind kind, const std::string& display, std::string subject = {},
              std::exception_ptr cause = nullptr);
  std::string subject_;
};

// The display text of a plugin error (what the plugins service and readiness pass on).
inline std::string plugin_error_text(const PluginError& error) { return error.message(); }

// A path as display text: its bytes with invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace norva::plugins
