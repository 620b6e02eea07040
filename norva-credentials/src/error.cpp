/*
 * Builds the exceptions of the credentials component, tying each failure kind to a fixed message
 * wording. VaultError has a private constructor, so callers go through its static factories: a
 * factory formats the message, chooses the bare text that detail() returns later, and passes kind,
 * message and cause on to the KindedError base. A failure from a lower layer can travel along as
 * an exception_ptr beside its text.
 */
#include "norva-credentials/src/error.hpp"

#include <fmt/format.h>

#include "norva-json/src/text.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::credentials {

namespace {

// A path as messages show it: its bytes, with what is not UTF-8 shown as U+FFFD.
std::string display(const std::filesystem::path& path) { return json::utf8_lossy(path.native()); }

}  // namespace

// The detail is kept apart from the message so that callers can read the bare text without parsing
// what().
VaultError::VaultError(VaultErrorKind kind, const std::string& display, std::string detail,
                       std::exception_ptr cause)
    : KindedError(kind, display, std::move(cause)), detail_(std::move(detail)) {}

VaultError VaultError::unsupported() {
  return VaultError(VaultErrorKind::Unsupported,
                    "Connected Systems is not supported on this platform (Windows and macOS only)",
                    {});
}

// The text is used twice, inside the message and bare as the detail: "no device" gives what() "no
// usable wrapping-key store: no device" and detail() "no device".
VaultError VaultError::tpm_unavailable(const std::string& text) {
  return VaultError(VaultErrorKind::TpmUnavailable,
                    fmt::format("no usable wrapping-key store: {}", text), text);
}

VaultError VaultError::tpm(const std::string& text) {
  return VaultError(VaultErrorKind::Tpm,
                    fmt::format("the wrapping-key store refused the request: {}", text), text);
}

VaultError VaultError::locked(const std::string& text) {
  return VaultError(VaultErrorKind::Locked,
                    fmt::format("the wrapping-key store is in lockout: {}", text), text);
}

VaultError VaultError::key_lost(const std::string& text) {
  return VaultError(VaultErrorKind::KeyLost, fmt::format("the vault's key is gone: {}", text),
                    text);
}

// Message and detail both hold the lossy display form, so detail() need not name the same file
// again when the path has bytes that are not UTF-8.
VaultError VaultError::already_exists(const std::filesystem::path& path) {
  return VaultError(VaultErrorKind::AlreadyExists,
                    fmt::format("a vault already exists in {}", display(path)), display(path));
}

VaultError VaultError::not_found(const std::filesystem::path& path) {
  return VaultError(VaultErrorKind::NotFound, fmt::format("no vault in {}", display(path)),
                    display(path));
}

// Both parameters are strings, so swapped arguments would still compile: this build's wrapper
// comes first and the stored one second, while the message names them in the opposite order.
VaultError VaultError::wrapper_mismatch(const std::string& expected, const std::string& found) {
  VaultError error(VaultErrorKind::WrapperMismatch,
                   fmt::format("vault was created with the `{}` wrapper but this build uses `{}`",
                               found, expected),
                   {});
  // The constructor takes no wrapper names, so they are set on the finished object; the detail
  // stays empty for this kind.
  error.expected_ = expected;
  error.found_ = found;
  return error;
}

VaultError VaultError::corrupt(const std::string& text) {
  return VaultError(VaultErrorKind::Corrupt, fmt::format("vault tables are not readable: {}", text),
                    text);
}

VaultError VaultError::unsealable(const std::string& account) {
  return VaultError(VaultErrorKind::Unsealable,
                    fmt::format("stored value for `{}` failed authentication", account), account);
}

// `error` supplies only the text; `cause` keeps the exception itself alive for callers that need
// more than the words.
VaultError VaultError::sqlite(const sqlite::SqliteError& error, std::exception_ptr cause) {
  return VaultError(VaultErrorKind::Sqlite, fmt::format("vault database error: {}", error.what()),
                    error.what(), std::move(cause));
}

VaultError VaultError::io(const std::string& text, std::exception_ptr cause) {
  return VaultError(VaultErrorKind::Io, fmt::format("vault file error: {}", text), text,
                    std::move(cause));
}

VaultError VaultError::poisoned() {
  return VaultError(VaultErrorKind::Poisoned, "vault lock poisoned", {});
}

CredentialStoreError CredentialStoreError::keychain(const std::string& text,
                                                    std::exception_ptr cause) {
  return CredentialStoreError(CredentialStoreErrorKind::Keychain,
                              fmt::format("OS keychain error: {}", text), std::move(cause));
}

CredentialStoreError CredentialStoreError::json(const std::string& text, std::exception_ptr cause) {
  return CredentialStoreError(CredentialStoreErrorKind::Json,
                              fmt::format("credential store is not valid JSON: {}", text),
                              std::move(cause));
}

std::string_view json_failure_category_name(JsonFailureCategory category) {
  switch (category) {
    case JsonFailureCategory::Io: return "Io";
    case JsonFailureCategory::Syntax: return "Syntax";
    case JsonFailureCategory::Data: return "Data";
    case JsonFailureCategory::Eof: return "Eof";
  }
  // Reached only by a value outside the enumerators, which a cast can produce; without it the
  // function would run off its end.
  return "Data";
}

SealedSecretsError SealedSecretsError::too_short() {
  return SealedSecretsError(SealedSecretsErrorKind::TooShort, "sealed secrets are too short");
}

// fmt prints a uint8_t as a number, not as a character, so version 2 gives "unknown sealed secrets
// format 2".
SealedSecretsError SealedSecretsError::unknown_format(uint8_t version) {
  return SealedSecretsError(SealedSecretsErrorKind::UnknownFormat,
                            fmt::format("unknown sealed secrets format {}", version));
}

SealedSecretsError SealedSecretsError::did_not_open() {
  return SealedSecretsError(
      SealedSecretsErrorKind::DidNotOpen,
      "sealed secrets did not open (wrong token, wrong token id, or tampered)");
}

SealedSecretsError SealedSecretsError::not_string_map(JsonFailureCategory category) {
  return SealedSecretsError(
      SealedSecretsErrorKind::NotStringMap,
      fmt::format("sealed secrets are not a string map: {}", json_failure_category_name(category)));
}

}  // namespace norva::credentials
