// The errors of the credentials component. what() is the display text exactly as the system
// words it; none of them ever carries a secret (values, keys, opened text).
//
// VaultError: the vault store and its key wrappers. Kinds and texts ({} the carried value):
//   Unsupported      "Connected Systems is not supported on this platform (Windows and macOS only)"
//   TpmUnavailable   "no usable wrapping-key store: {}"
//   Tpm              "the wrapping-key store refused the request: {}"
//   Locked           "the wrapping-key store is in lockout: {}"
//   KeyLost          "the vault's key is gone: {}"
//   AlreadyExists    "a vault already exists in {}"           (the path)
//   NotFound         "no vault in {}"                         (the path)
//   WrapperMismatch  "vault was created with the `{found}` wrapper but this build uses
//   `{expected}`" Corrupt          "vault tables are not readable: {}" Unsealable       "stored
//   value for `{}` failed authentication"  (the account) Sqlite           "vault database error:
//   {}"               (SQLite's text; the SqliteError is the cause) Io               "vault file
//   error: {}" Poisoned         "vault lock poisoned"
//
// CredentialStoreError: the keychain credential store.
//   Keychain  "OS keychain error: {}"                   (the keychain's text; its error is the
//   cause) Json      "credential store is not valid JSON: {}"
//
// SealedSecretsError: opening the secrets that HQ seals for the workstation.
//   TooShort       "sealed secrets are too short"
//   UnknownFormat  "unknown sealed secrets format {}"     (the version byte in decimal)
//   DidNotOpen     "sealed secrets did not open (wrong token, wrong token id, or tampered)"
//   NotStringMap   "sealed secrets are not a string map: {}"  (Io, Syntax, Data or Eof only)
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::sqlite {
class SqliteError;
}

namespace norva::credentials {

enum class VaultErrorKind : uint8_t {
  Unsupported,
  TpmUnavailable,
  Tpm,
  Locked,
  KeyLost,
  AlreadyExists,
  NotFound,
  WrapperMismatch,
  Corrupt,
  Unsealable,
  Sqlite,
  Io,
  Poisoned,
};

class VaultError : public norva::KindedError<VaultErrorKind> {
 public:
  static VaultError unsupported();
  static VaultError tpm_unavailable(const std::string& text);
  static VaultError tpm(const std::string& text);
  static VaultError locked(const std::string& text);
  static VaultError key_lost(const std::string& text);
  static VaultError already_exists(const std::filesystem::path& path);
  static VaultError not_found(const std::filesystem::path& path);
  static VaultError wrapper_mismatch(const std::string& expected, const std::string& found);
  static VaultError corrupt(const std::string& text);
  static VaultError unsealable(const std::string& account);
  static VaultError sqlite(const sqlite::SqliteError& error, std::exception_ptr cause);
  static VaultError io(const std::string& text, std::exception_ptr cause = nullptr);
  static VaultError poisoned();

  // The carried text: the inner text, the path, the account or SQLite's text; empty for the
  // kinds without one. For WrapperMismatch, the stored wrapper (found) is found(), this build's
  // is expected().
  const std::string& detail() const noexcept { return detail_; }
  const std::string& expected() const noexcept { return expected_; }
  const std::string& found() const noexcept { return found_; }
  std::string_view domain() const noexcept override { return "vault"; }

 private:
  VaultError(VaultErrorKind kind, const std::string& display, std::string detail,
             std::exception_ptr cause = nullptr);
  std::string detail_;
  std::string expected_;
  std::string found_;
};

enum class CredentialStoreErrorKind : uint8_t { Keychain, Json };

class CredentialStoreError : public norva::KindedError<CredentialStoreErrorKind> {
 public:
  // `text` is the keychain's description of the failure; `cause` the failure itself.
  static CredentialStoreError keychain(const std::string& text, std::exception_ptr cause);
  static CredentialStoreError json(const std::string& text, std::exception_ptr cause = nullptr);
  std::string_view domain() const noexcept override { return "credential-store"; }

 private:
  using KindedError::KindedError;
};

enum class SealedSecretsErrorKind : uint8_t { TooShort, UnknownFormat, DidNotOpen, NotStringMap };

// Which way the opened text failed to read as a JSON object of strings.
enum class JsonFailureCategory : uint8_t {
  Io,      // the reader itself failed
  Syntax,  // malformed JSON
  Data,    // well-formed JSON of another shape
  Eof,     // the text ends early
};
std::string_view json_failure_category_name(JsonFailureCategory category);

class SealedSecretsError : public norva::KindedError<SealedSecretsErrorKind> {
 public:
  static SealedSecretsError too_short();
  static SealedSecretsError unknown_format(uint8_t version);
  static SealedSecretsError did_not_open();
  static SealedSecretsError not_string_map(JsonFailureCategory category);
  std::string_view domain() const noexcept override { return "sealed-secrets"; }

 private:
  using KindedError::KindedError;
};

}  // namespace norva::credentials
