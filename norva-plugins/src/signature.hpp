// Publisher signatures of plugin files.
//
// A plugin's seal may carry a publisher's key id and an Ed25519 signature (standard base64 with
// padding) over the signed message: the canonical body, LF, the key id, LF, `sealed_at` (no
// final LF). A missing signature, or one by an untrusted key, is not by itself a reason to
// refuse: the check says how far the file is trusted and leaves the decision to the caller.
//
// The trusted keys are the one built-in publisher key; nothing configures more. Tests replace
// the map for a scope with ScopedPublisherKeys (a C++ hook only: no environment variable or
// JavaScript call reaches it).
//
// Pure functions apart from that hook; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "norva-crypto/src/ed25519.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-plugins/src/error.hpp"

namespace norva::plugins {

// Key id to Ed25519 public key, looked up by exact key id.
using TrustedPublisherKeys = std::map<std::string, crypto::Ed25519PublicKey, std::less<>>;

enum class TrustState : uint8_t { Signed, Unverified, Unsigned };

struct PluginTrust {
  TrustState state = TrustState::Unsigned;
  std::string key_id;  // the signer's key id when signed or unverified; empty when unsigned
  bool operator==(const PluginTrust&) const = default;
  static PluginTrust signed_by(std::string key_id) {
    return {TrustState::Signed, std::move(key_id)};
  }
  static PluginTrust unverified(std::string key_id) {
    return {TrustState::Unverified, std::move(key_id)};
  }
  static PluginTrust not_signed() { return {}; }
};

// "signed", "unverified" or "unsigned": the words the plugins service shows and stores.
std::string_view trust_word(TrustState state) noexcept;

// A publisher's signing identity for the plugin writer: key id and the 32-byte Ed25519 seed.
struct PublisherSigner {
  std::string key_id;
  crypto::SecretBytes seed;
};

// The seal fields the signature check reads (a plugin file's seal row).
struct PluginSeal {
  std::string sha256;
  std::optional<std::string> signer_key_id;
  std::optional<std::string> signature;
  std::string sealed_at;
  bool operator==(const PluginSeal&) const = default;
};

// The trusted map: the built-in key, or the map a ScopedPublisherKeys put in place. A
// malformed built-in entry is left out (every signed file then opens as unverified). Built
// fresh on every call; owned by the caller.
TrustedPublisherKeys builtin_publisher_keys();

// The map built from one entry as builtin_publisher_keys builds it: the key id rule, the key
// text through parse_publisher_key ("public key"), then the point check; empty when any fails.
TrustedPublisherKeys publisher_keys_from_entry(std::string_view key_id, std::string_view key_text);

// Signed, unverified or unsigned; PluginError BadSignature when a trusted key's signature does
// not verify (undecodable base64, not 64 bytes, S not below the group order, or the equation).
PluginTrust verify_plugin_seal(const TrustedPublisherKeys& keys, const PluginSeal& seal,
                               std::string_view canonical_body);

// The signature text (standard base64 of 64 bytes) over body, key id and sealed_at.
std::string sign_plugin_seal(const PublisherSigner& signer, std::string_view canonical_body,
                             std::string_view sealed_at);

// The bytes that are signed: body, LF, key id, LF, sealed_at.
std::string plugin_signed_message(std::string_view canonical_body, std::string_view key_id,
                                  std::string_view sealed_at);

// The 32 key bytes of a base64 key text (trimmed first), or the message saying why not:
// "{label} is not base64: {decoder's error}" or "{label} must be 32 bytes".
struct PublisherKeyParse {
  std::optional<crypto::Ed25519PublicKey> key;
  std::string error;
};
PublisherKeyParse parse_publisher_key(std::string_view label, std::string_view text);

// None for a non-empty single-line key id, else "a signer key id must be a non-empty single line".
std::optional<std::string> check_signer_key_id(std::string_view key_id);

// Test hook: while alive, builtin_publisher_keys() answers `keys` (process-wide; scopes nest,
// the innermost wins and the previous map returns when it ends).
class ScopedPublisherKeys {
 public:
  explicit ScopedPublisherKeys(TrustedPublisherKeys keys);
  ~ScopedPublisherKeys();
  ScopedPublisherKeys(const ScopedPublisherKeys&) = delete;
  ScopedPublisherKeys& operator=(const ScopedPublisherKeys&) = delete;

 private:
  std::optional<TrustedPublisherKeys> previous_;
};

}  // namespace norva::plugins
