/*
 * Builds each plugin error from its parts: a named factory picks the kind, formats the display
 * text and passes both to the private constructor, so a kind and its wording stay together. The
 * factories return the error by value and leave the throwing, and the decision that something is
 * wrong, to the caller. Paths go through display_path first, so a file name with broken bytes
 * cannot put invalid UTF-8 into a message.
 */
#include "norva-plugins/src/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-json/src/text.hpp"

namespace norva::plugins {

// The replacement loses information: two different invalid names can give the same text. Use the
// result for display, not to open or compare files.
std::string display_path(const std::filesystem::path& path) {
  return json::utf8_lossy(path.native());
}

PluginError::PluginError(PluginErrorKind kind, const std::string& display, std::string subject,
                         std::exception_ptr cause)
    : KindedError(kind, display, std::move(cause)), subject_(std::move(subject)) {}

// The temporary string from message() lives until the other overload returns, and that overload
// has formatted it into its own text by then.
PluginError PluginError::io(const std::filesystem::path& path, const std::error_code& error) {
  return io(path, error.message());
}

PluginError PluginError::io(const std::filesystem::path& path, std::string_view error) {
  return PluginError(PluginErrorKind::Io, fmt::format("{}: {}", display_path(path), error));
}

// The caller passes std::current_exception() from inside its handler as the cause; the empty
// braces are the subject, which this kind does not have.
PluginError PluginError::sqlite(const std::exception& error, std::exception_ptr cause) {
  return PluginError(PluginErrorKind::Sqlite,
                     fmt::format("sqlite: {}", norva::exception_text(error)), {}, std::move(cause));
}

PluginError PluginError::not_plugin_file(const std::filesystem::path& path) {
  return PluginError(PluginErrorKind::NotPluginFile,
                     fmt::format("{} is not a Norva plugin file", display_path(path)));
}

PluginError PluginError::no_file(const std::filesystem::path& path) {
  return PluginError(PluginErrorKind::NoFile,
                     fmt::format("no plugin file at {}", display_path(path)));
}

// Makes no comparison itself. With found 2 and supported 1 the text ends "version 2 is newer than
// this app understands (1)".
PluginError PluginError::schema_too_new(int64_t found, int64_t supported) {
  return PluginError(PluginErrorKind::SchemaTooNew,
                     fmt::format("plugin schema version {} is newer than this app understands ({})",
                                 found, supported));
}

// Both arguments have the same type, so swapping them compiles and misreports which hash came from
// the file.
PluginError PluginError::seal_mismatch(std::string_view stamped, std::string_view computed) {
  return PluginError(PluginErrorKind::SealMismatch,
                     fmt::format("plugin body does not match its seal: stamped {}, computed {}",
                                 stamped, computed));
}

// The key id goes into the text and also into subject(), so a caller can get it without parsing
// the message.
PluginError PluginError::bad_signature(std::string_view key_id) {
  return PluginError(PluginErrorKind::BadSignature,
                     fmt::format("plugin signature by key '{}' does not verify", key_id),
                     std::string(key_id));
}

PluginError PluginError::invalid(std::string message) {
  return PluginError(PluginErrorKind::Invalid, message);
}

PluginError PluginError::already_exists(const std::filesystem::path& path) {
  return PluginError(PluginErrorKind::AlreadyExists,
                     fmt::format("{} already exists — plugin files are immutable; write a new one",
                                 display_path(path)));
}

PluginError PluginError::json(const std::exception& error, std::exception_ptr cause) {
  return PluginError(PluginErrorKind::Json, fmt::format("json: {}", norva::exception_text(error)),
                     {}, std::move(cause));
}

PluginError PluginError::skill(std::string_view name, std::string_view message) {
  return PluginError(PluginErrorKind::Skill, fmt::format("skill '{}': {}", name, message),
                     std::string(name));
}

}  // namespace norva::plugins
