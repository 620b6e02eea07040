#include "norva-crypto/src/ed25519.hpp"

#include "norva-crypto/src/error.hpp"

namespace norva::crypto {
std::optional<std::string> ed25519_point_error(std::span<const uint8_t, kEd25519KeySize>) {
  throw CryptoError::library("not built");
}
bool ed25519_scalar_is_canonical(std::span<const uint8_t, kEd25519SignatureSize>) {
  throw CryptoError::library("not built");
}
Ed25519Signature ed25519_sign(std::span<const uint8_t, kEd25519KeySize>, std::span<const uint8_t>) {
  throw CryptoError::library("not built");
}
bool ed25519_verify(const Ed25519PublicKey&, std::span<const uint8_t>,
                    std::span<const uint8_t, kEd25519SignatureSize>) {
  throw CryptoError::library("not built");
}
Ed25519PublicKey ed25519_public_key(std::span<const uint8_t, kEd25519KeySize>) {
  throw CryptoError::library("not built");
}
SecretBytes ed25519_generate_seed() { throw CryptoError::library("not built"); }
}  // namespace norva::crypto
