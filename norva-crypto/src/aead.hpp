// AES-256-GCM with associated data, over OpenSSL 3 EVP.
//
// The sealed form is the ciphertext followed by the 16-byte tag. Nonces are 12 bytes and come
// from the caller (fresh random bytes from platform::Env::random_bytes for every seal: a nonce
// used twice under one key gives the key away).
//
// Pure functions; any thread may call them. Wrong sizes of key or nonce are programming errors
// (std::invalid_argument); a library failure throws CryptoError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "norva-crypto/src/secret.hpp"

namespace norva::crypto {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Ciphertext || tag, kGcmTagSize bytes longer than the plaintext.
std::vector<uint8_t> aes256_gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> associated_data,
                                     std::span<const uint8_t> plaintext);

// The plaintext, or none when the sealed bytes do not authenticate under this key, nonce and
// associated data (a changed byte anywhere, another key or nonce or associated data, or fewer
// bytes than a tag). Nothing of a plaintext that fails authentication is returned.
std::optional<SecretBytes> aes256_gcm_open(std::span<const uint8_t> key,
                                           std::span<const uint8_t> nonce,
                                           std::span<const uint8_t> associated_data,
                                           std::span<const uint8_t> sealed);

}  // namespace norva::crypto
