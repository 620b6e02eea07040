// Sealing secrets the way Norva HQ seals them (sealed-v1), for tests and benchmarks of the code
// that opens them. Test code only (header only); the shipped libraries never seal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-credentials/src/sealed.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-crypto/src/secret.hpp"

namespace norva::credentials::testing {

// The sealed-v1 blob of `plaintext` for the Norva token and its id, with a fixed nonce.
inline std::vector<uint8_t> seal_v1(std::string_view token, std::string_view token_id,
                                    std::string_view plaintext,
                                    uint8_t version = kSealedV1Version) {
  using crypto::as_bytes;
  const auto key = crypto::hkdf_sha256(as_bytes(token), {}, as_bytes(kSealedV1KeyInfo), 32);
  const std::vector<uint8_t> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string aad = std::string(kSealedV1AadPrefix) + std::string(token_id);
  const auto sealed =
      crypto::aes256_gcm_seal(key.span(), nonce, as_bytes(aad), as_bytes(plaintext));
  std::vector<uint8_t> blob{version};
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

}  // namespace norva::credentials::testing
