// Ed25519 signatures (RFC 8032) over OpenSSL 3.
//
// Keys are raw bytes: a public key is the 32-byte compressed Edwards point, a signing key the
// 32-byte secret seed. Verification is OpenSSL's: the cofactorless equation with the encoding
// of R compared, S below the group order.
//
// Pure functions of their inputs; any thread. They throw CryptoError only when the library
// itself fails, never for an input (a bad signature is `false`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "norva-crypto/src/secret.hpp"

namespace norva::crypto {

inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<uint8_t, kEd25519KeySize>;
using Ed25519Signature = std::array<uint8_t, kEd25519SignatureSize>;

// None when the 32 bytes are a point on the curve (decompression succeeds), else why not.
std::optional<std::string> ed25519_point_error(std::span<const uint8_t, kEd25519KeySize> key);

// True when the last 32 bytes of the signature (the scalar S, little-endian) are below the
// group order.
bool ed25519_scalar_is_canonical(std::span<const uint8_t, kEd25519SignatureSize> signature);

// Deterministic signature of `message` under the 32-byte seed.
Ed25519Signature ed25519_sign(std::span<const uint8_t, kEd25519KeySize> seed,
                              std::span<const uint8_t> message);

// True when `signature` is a valid signature of `message` by `key`.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    std::span<const uint8_t, kEd25519SignatureSize> signature);

// The public key of a seed.
Ed25519PublicKey ed25519_public_key(std::span<const uint8_t, kEd25519KeySize> seed);

// A fresh seed from the system's random source.
SecretBytes ed25519_generate_seed();

}  // namespace norva::crypto
