/*
 * Signs a plugin's canonical body and judges such signatures against a map of trusted keys.
 * Signing and verifying both take their bytes from plugin_signed_message, so a change to that
 * layout invalidates signatures already made. builtin_publisher_keys supplies the map, from the
 * constants below or from the override of a live ScopedPublisherKeys, and the caller hands it to
 * verify_plugin_seal. The override is the one piece of shared state and is reached under its
 * mutex.
 */
#include "norva-plugins/src/signature.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"

namespace norva::plugins {

namespace {

// The publisher key this build trusts. Only its public half exists in the repository.
constexpr std::string_view kBuiltinKeyId = "norvapub-1";
constexpr std::string_view kBuiltinPublicKey = "/DT7C8SSePTTwKV7JhCjcCCplZ9KAAEN/cd5Ky7AIjE=";

// `keys` is read and written under `mutex`. No value means no override, so the constants apply; an
// empty map is an override too, one that trusts no key.
struct KeysOverride {
  std::mutex mutex;
  std::optional<TrustedPublisherKeys> keys;
};
KeysOverride& keys_override() {
  static NoDestructor<KeysOverride> state;
  return *state;
}

}  // namespace

std::string_view trust_word(TrustState state) noexcept {
  switch (state) {
    case TrustState::Signed: return "signed";
    case TrustState::Unverified: return "unverified";
    case TrustState::Unsigned: break;
  }
  return "unsigned";
}

// A returned message means refusal, so callers test for a value to detect a bad id. Line breaks
// are refused because LF is what separates the key id from its neighbours in the signed message.
std::optional<std::string> check_signer_key_id(std::string_view key_id) {
  if (key_id.empty() || key_id.find_first_of("\r\n") != std::string_view::npos)
    return std::string("a signer key id must be a non-empty single line");
  return std::nullopt;
}

PublisherKeyParse parse_publisher_key(std::string_view label, std::string_view text) {
  PublisherKeyParse out;
  std::vector<uint8_t> bytes;
  try {
    bytes = crypto::base64_decode(json::trim_unicode(text));
  } catch (const crypto::Base64Error& e) {
    out.error = std::string(label) + " is not base64: " + e.message();
    return out;
  }
  if (bytes.size() != crypto::kEd25519KeySize) {
    out.error = std::string(label) + " must be 32 bytes";
    return out;
  }
  crypto::Ed25519PublicKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  out.key = key;
  return out;
}

TrustedPublisherKeys publisher_keys_from_entry(std::string_view key_id, std::string_view key_text) {
  // A malformed entry is left out; its message goes nowhere.
  if (check_signer_key_id(key_id)) return {};
  const PublisherKeyParse parsed = parse_publisher_key("public key", key_text);
  if (!parsed.key) return {};
  // Length alone is not enough: not every 32-byte string encodes a point on the curve.
  if (crypto::ed25519_point_error(*parsed.key)) return {};
  TrustedPublisherKeys keys;
  keys.emplace(std::string(key_id), *parsed.key);
  return keys;
}

TrustedPublisherKeys builtin_publisher_keys() {
  {
    KeysOverride& o = keys_override();
    std::lock_guard lock(o.mutex);
    // Copied while the lock is held, so the caller's map stays unchanged when the scope ends.
    if (o.keys) return *o.keys;
  }
  return publisher_keys_from_entry(kBuiltinKeyId, kBuiltinPublicKey);
}

std::string plugin_signed_message(std::string_view canonical_body, std::string_view key_id,
                                  std::string_view sealed_at) {
  std::string message;
  message.reserve(canonical_body.size() + key_id.size() + sealed_at.size() + 2);
  message.append(canonical_body);
  message.push_back('\n');
  message.append(key_id);
  message.push_back('\n');
  message.append(sealed_at);
  return message;
}

PluginTrust verify_plugin_seal(const TrustedPublisherKeys& keys, const PluginSeal& seal,
                               std::string_view canonical_body) {
  if (!seal.signer_key_id || !seal.signature) return PluginTrust::not_signed();
  const std::string& key_id = *seal.signer_key_id;
  const auto key = keys.find(key_id);
  if (key == keys.end()) return PluginTrust::unverified(key_id);
  std::vector<uint8_t> bytes;
  try {
    bytes = crypto::base64_decode(*seal.signature);
  } catch (const crypto::Base64Error&) {
    throw PluginError::bad_signature(key_id);
  }
  if (bytes.size() != crypto::kEd25519SignatureSize) throw PluginError::bad_signature(key_id);
  const std::span<const uint8_t, crypto::kEd25519SignatureSize> signature(
      bytes.data(), crypto::kEd25519SignatureSize);
  // S and S plus the group order would satisfy the same equation, so the larger form is refused
  // before verifying.
  if (!crypto::ed25519_scalar_is_canonical(signature)) throw PluginError::bad_signature(key_id);
  const std::string message = plugin_signed_message(canonical_body, key_id, seal.sealed_at);
  if (!crypto::ed25519_verify(key->second, crypto::as_bytes(message), signature))
    throw PluginError::bad_signature(key_id);
  return PluginTrust::signed_by(key_id);
}

// `sealed_at` must be the very text stored in the seal, since verify_plugin_seal rebuilds the
// message from it. Ed25519 is deterministic: the same seed, body, key id and time give the same
// text.
std::string sign_plugin_seal(const PublisherSigner& signer, std::string_view canonical_body,
                             std::string_view sealed_at) {
  if (signer.seed.size() != crypto::kEd25519KeySize)
    throw PluginError::invalid("a signing key must be 32 bytes");
  const std::string message = plugin_signed_message(canonical_body, signer.key_id, sealed_at);
  const std::span<const uint8_t, crypto::kEd25519KeySize> seed(signer.seed.data(),
                                                               crypto::kEd25519KeySize);
  return crypto::base64_encode(crypto::ed25519_sign(seed, crypto::as_bytes(message)));
}

ScopedPublisherKeys::ScopedPublisherKeys(TrustedPublisherKeys keys) {
  KeysOverride& o = keys_override();
  std::lock_guard lock(o.mutex);
  // The old value, possibly none, is kept for the destructor, so nested scopes must end in reverse
  // order of creation.
  previous_ = std::exchange(o.keys, std::move(keys));
}

ScopedPublisherKeys::~ScopedPublisherKeys() {
  KeysOverride& o = keys_override();
  std::lock_guard lock(o.mutex);
  o.keys = std::move(previous_);
}

}  // namespace norva::plugins
