#include "norva-sdk/src/util.hpp"

#include <openssl/evp.h>

#include <new>

namespace norva::sdk {

std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // EVP_Digest fails only when it cannot allocate its context.
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string utc_timestamp_millis(const Clock& clock) { return now_rfc3339_millis(clock); }

NotebookStepError sdk_error_from_display(SdkError&& error) {
  std::string text = error.what();
  return NotebookStepError::message(text, std::make_exception_ptr(std::move(error)));
}

}  // namespace norva::sdk
