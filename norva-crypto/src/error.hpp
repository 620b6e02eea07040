// The errors of the crypto module.
//
// CryptoError: the library itself failed (it could not allocate, or refused a call that is
// correct by construction). Text: "crypto library failure: {}" with OpenSSL's description.
// Authentication failures are not errors: aes256_gcm_open answers none for them.
//
// Base64Error: a text that strict Base64 decoding refuses. Texts, exactly:
//   InvalidSymbol      "Invalid symbol {}, offset {}."   (the byte in decimal, its offset from 0)
//   InvalidLength      "Invalid input length: {}"        (the number of symbols read)
//   InvalidLastSymbol  "Invalid last symbol {}, offset {}." (a last symbol with unused bits set)
//   InvalidPadding     "Invalid padding"                  (missing or non-canonical "=")
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::crypto {

enum class CryptoErrorKind : uint8_t { Library };

class CryptoError : public norva::KindedError<CryptoErrorKind> {
 public:
  static CryptoError library(const std::string& what);
  std::string_view domain() const noexcept override { return "crypto"; }

 private:
  using KindedError::KindedError;
};

enum class Base64ErrorKind : uint8_t {
  InvalidSymbol,
  InvalidLength,
  InvalidLastSymbol,
  InvalidPadding
};

class Base64Error : public norva::KindedError<Base64ErrorKind> {
 public:
  static Base64Error invalid_symbol(std::size_t offset, uint8_t byte);
  static Base64Error invalid_length(std::size_t length);
  static Base64Error invalid_last_symbol(std::size_t offset, uint8_t byte);
  static Base64Error invalid_padding();
  std::string_view domain() const noexcept override { return "base64"; }

 private:
  using KindedError::KindedError;
};

}  // namespace norva::crypto
