/*
 * Builds the module's exceptions: each factory fixes the kind, formats the message and returns the
 * object for the caller to throw.
 */
#include "norva-crypto/src/error.hpp"

#include <fmt/format.h>

namespace norva::crypto {

CryptoError CryptoError::library(const std::string& what) {
  return CryptoError(CryptoErrorKind::Library, fmt::format("crypto library failure: {}", what));
}

// The byte prints as a number, so a line feed at offset 4 reads "Invalid symbol 10, offset 4."
Base64Error Base64Error::invalid_symbol(std::size_t offset, uint8_t byte) {
  return Base64Error(Base64ErrorKind::InvalidSymbol,
                     fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

Base64Error Base64Error::invalid_length(std::size_t length) {
  return Base64Error(Base64ErrorKind::InvalidLength,
                     fmt::format("Invalid input length: {}", length));
}

// For "QR==" the decoder passes 82 ('R') and offset 1, as R's low four bits are not zero.
Base64Error Base64Error::invalid_last_symbol(std::size_t offset, uint8_t byte) {
  return Base64Error(Base64ErrorKind::InvalidLastSymbol,
                     fmt::format("Invalid last symbol {}, offset {}.", byte, offset));
}

Base64Error Base64Error::invalid_padding() {
  return Base64Error(Base64ErrorKind::InvalidPadding, "Invalid padding");
}

}  // namespace norva::crypto
