// Opening the secrets that Norva HQ provisions sealed to one workstation (format "sealed-v1").
//
// A sealed-v1 blob: one version byte (1), a 12-byte AES-GCM nonce, then the AES-256-GCM
// ciphertext of the plaintext with its 16-byte tag (29 bytes at least). The key is HKDF-SHA256
// of the workstation's Norva token (no salt, info kSealedV1KeyInfo, 32 bytes); the associated
// data is kSealedV1AadPrefix followed by the token id, so a blob sealed for one token id does
// not open under another. The plaintext is a JSON object of strings: secret name -> value.
//
// The sealing side (HQ) uses the same two labels. Nothing opened here is written anywhere; the
// derived key and the plaintext are wiped before returning. A pure function: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "norva-credentials/src/error.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::credentials {

// The HKDF info label: the key's role and its version (12 bytes).
inline constexpr std::string_view kSealedV1KeyInfo = "hq-secrets/1";
// The associated-data prefix: the token-secrets format and its version, ending with a colon
// (23 bytes).
inline constexpr std::string_view kSealedV1AadPrefix = "norva-token-secrets/v1:";
inline constexpr uint8_t kSealedV1Version = 1;

// The secrets of `blob` (raw bytes; callers decode Base64 first), opened with the Norva token
// and its id. Throws SealedSecretsError; the checks run in this order: length, version byte,
// authentication, the JSON shape.
json::StringMap open_sealed_v1_blob(std::string_view token, std::string_view token_id,
                                    std::span<const uint8_t> blob);

}  // namespace norva::credentials
