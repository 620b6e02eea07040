// Hashes, message authentication and key derivation over OpenSSL 3: SHA-256, HMAC-SHA256,
// HKDF-SHA256 (RFC 5869) and SipHash-1-3.
//
// Pure functions of their inputs; any thread may call them at any time. They throw CryptoError
// only when the library itself fails (no memory), never for an input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "norva-crypto/src/secret.hpp"

// OpenSSL's digest context, kept opaque here.
struct evp_md_ctx_st;

namespace norva::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

Sha256Digest sha256(std::span<const uint8_t> bytes);
// The digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// SHA-256 over bytes that arrive in pieces: update() with each piece in order, then
// finish() once. Not copyable; one thread at a time.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  evp_md_ctx_st* ctx_;
};

Sha256Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> message);

// HKDF-SHA256, extract then expand. An empty `salt` is the absent salt, which the standard
// treats as 32 zero bytes. `length` is at most 255 * 32 bytes (std::invalid_argument beyond).
SecretBytes hkdf_sha256(std::span<const uint8_t> input_key, std::span<const uint8_t> salt,
                        std::span<const uint8_t> info, std::size_t length);

// SipHash-1-3 with a 128-bit key, as the 64-bit number SipHash defines (the 8 output
// bytes read little-endian).
uint64_t siphash13(std::span<const uint8_t, 16> key, std::span<const uint8_t> message);

}  // namespace norva::crypto
