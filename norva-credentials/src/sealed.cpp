#include "norva-credentials/src/sealed.hpp"

#include <string>

#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/value.hpp"

namespace norva::credentials {

namespace {

static_assert(kSealedV1KeyInfo.size() == 12);
static_assert(kSealedV1AadPrefix.size() == 23);

constexpr std::size_t kHeader = 1 + crypto::kGcmNonceSize;
constexpr std::size_t kShortest = kHeader + crypto::kGcmTagSize;

// Why `text` is not a JSON object of strings, by category only: the reader's message and
// position could quote the opened text.
JsonFailureCategory categorise(std::string_view text) {
  {
    // First as any JSON value, its strings decoded (bytes that are not UTF-8 and lone surrogate
    // escapes are malformed text): a failure is malformed text, or text that ended early when
    // the reader stopped at its end.
    json::Reader reader(text, json::Input::Bytes);
    try {
      (void)reader.read_value();
      reader.finish();
    } catch (const json::Error&) {
      return reader.offset() >= text.size() ? JsonFailureCategory::Eof
                                            : JsonFailureCategory::Syntax;
    }
  }
  return JsonFailureCategory::Data;
}

}  // namespace

json::StringMap open_sealed_v1_blob(std::string_view token, std::string_view token_id,
                                    std::span<const uint8_t> blob) {
  if (blob.size() < kShortest) throw SealedSecretsError::too_short();
  if (blob[0] != kSealedV1Version) throw SealedSecretsError::unknown_format(blob[0]);

  const crypto::SecretBytes key =
      crypto::hkdf_sha256(crypto::as_bytes(token), {}, crypto::as_bytes(kSealedV1KeyInfo), 32);
  std::string aad(kSealedV1AadPrefix);
  aad += token_id;
  std::optional<crypto::SecretBytes> plaintext =
      crypto::aes256_gcm_open(key.span(), blob.subspan(1, crypto::kGcmNonceSize),
                              crypto::as_bytes(aad), blob.subspan(kHeader));
  if (!plaintext) throw SealedSecretsError::did_not_open();

  const std::string_view text = crypto::as_text(plaintext->span());
  try {
    return json::read_document(text, json::Input::Bytes, json::deserialize_string_map);
  } catch (const json::Error&) {
    throw SealedSecretsError::not_string_map(categorise(text));
  }
}

}  // namespace norva::credentials
