/*
 * Turns plain text into one self-contained string and back. Both directions first fetch the key
 * through sealing_key, which also checks its length; seal then joins a new nonce with the cipher's
 * output, and open takes the same layout apart. open needs byte for byte the context that seal was
 * given.
 */
#include "norva-credentials-service/src/value_sealer.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "norva-credentials-service/src/error.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::credentials_service {

namespace {

constexpr std::string_view kVersionPrefix = "v1:";

// Wipes a byte buffer when it goes.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  // As a destructor it also runs when an exception leaves the function early.
  ~WipedBytes() { crypto::wipe(bytes); }
};

}  // namespace

KeyedValueSealer::KeyedValueSealer(SealingKeySource key_source, platform::Env& env)
    : key_source_(std::move(key_source)), env_(env) {}

crypto::SecretBytes KeyedValueSealer::sealing_key(bool create) {
  std::optional<crypto::SecretBytes> key;
  try {
    key = key_source_(create);
  } catch (const std::exception& e) {
    throw SealerError::key_unavailable(e.what(), std::current_exception());
  }
  if (!key) throw SealerError(SealerErrorKind::NoKey);
  // A key of the wrong length is reported as damaged here, before the cipher sees it.
  if (key->size() != crypto::kAes256KeySize) throw SealerError(SealerErrorKind::KeyDamaged);
  return std::move(*key);
}

std::string KeyedValueSealer::seal(std::string_view context, std::string_view plain) {
  const crypto::SecretBytes key = sealing_key(true);
  std::array<uint8_t, crypto::kGcmNonceSize> nonce{};
  try {
    // Each seal needs its own nonce: using one twice under the same key breaks GCM's protection.
    // Without randomness nothing is sealed.
    env_.random_bytes(nonce);
  } catch (const std::exception&) {
    throw SealerError(SealerErrorKind::NoRandomness, std::current_exception());
  }
  WipedBytes sealed;
  try {
    sealed.bytes = crypto::aes256_gcm_seal(key.span(), nonce, crypto::as_bytes(context),
                                           crypto::as_bytes(plain));
  } catch (const crypto::CryptoError&) {
    throw SealerError(SealerErrorKind::SealingFailed, std::current_exception());
  }
  std::vector<uint8_t> whole(nonce.begin(), nonce.end());
  // A plain text of 5 bytes gives 12 + 5 + 16 = 33 bytes, which is 44 Base64 characters, or 47
  // with the prefix.
  whole.insert(whole.end(), sealed.bytes.begin(), sealed.bytes.end());
  return std::string(kVersionPrefix) + crypto::base64_encode(whole);
}

std::string KeyedValueSealer::open(std::string_view context, std::string_view sealed) {
  const crypto::SecretBytes key = sealing_key(false);
  if (sealed.size() <= 2 || !sealed.starts_with(kVersionPrefix)) {
    throw SealerError(SealerErrorKind::UnreadableForm);
  }
  WipedBytes decoded;
  try {
    decoded.bytes = crypto::base64_decode(sealed.substr(kVersionPrefix.size()));
  } catch (const crypto::Base64Error&) {
    throw SealerError(SealerErrorKind::UnreadableForm, std::current_exception());
  }
  if (decoded.bytes.size() <= crypto::kGcmNonceSize)
    throw SealerError(SealerErrorKind::UnreadableForm);
  // By decoded length: up to 12 bytes is UnreadableForm, 13 to 27 is OtherKey since no whole tag
  // fits, and 28 is the least that can open, to an empty text.
  if (decoded.bytes.size() < crypto::kGcmNonceSize + crypto::kGcmTagSize) {
    throw SealerError(SealerErrorKind::OtherKey);
  }
  const std::span<const uint8_t> all(decoded.bytes);
  std::optional<crypto::SecretBytes> plain =
      crypto::aes256_gcm_open(key.span(), all.first(crypto::kGcmNonceSize),
                              crypto::as_bytes(context), all.subspan(crypto::kGcmNonceSize));
  // A failed tag check does not tell a different key from a different context or altered bytes, so
  // they share one kind.
  if (!plain) throw SealerError(SealerErrorKind::OtherKey);
  const std::string_view text = crypto::as_text(plain->span());
  // The tag has matched, so these are the bytes that were sealed; what remains to check is that
  // they are UTF-8.
  if (!json::is_valid_utf8(text)) throw SealerError(SealerErrorKind::Damaged);
  return std::string(text);
}

}  // namespace norva::credentials_service
