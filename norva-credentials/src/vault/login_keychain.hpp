// Wraps vault keys with the login keychain: keeps a random 256-bit wrapping key per vault container
// as an item of the user's keychain (service = the container, account "dek-wrapping-key", the key
// as 64 lowercase hexadecimal digits), and encrypts the DEK with it using AES-256-GCM, with the
// container name bound in as associated data. The wrapped DEK is 64 bytes: "SLK1", a 12-byte nonce,
// and the 32-byte ciphertext with its 16-byte tag.
//
// Every vault of one container shares the wrapping key, also across wipe and re-creation.
// After writing a new key the wrapper reads it back and seals with what the keychain holds, so
// of two concurrent writers the one whose key stayed wins. Key material is wiped after use.
//
// Keychain failures other than a missing item are Tpm "OS keychain error: {}". The wrapper has
// no state and no lock; any thread. Every call reaches the keychain and may block.
#pragma once

#include <optional>

#include "norva-credentials/src/vault/dek_wrapper.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"

namespace norva::credentials {

inline constexpr std::string_view kLoginKeychainWrapperName = "login-keychain";
inline constexpr std::string_view kWrappingKeyAccount = "dek-wrapping-key";
inline constexpr std::string_view kVaultProbeService = "Norva::vault-probe";
inline constexpr std::string_view kVaultProbeAccount = "norva-vault-probe";

class LoginKeychainWrapper final : public DekWrapper {
 public:
  explicit LoginKeychainWrapper(platform::Keychain& keychain, platform::Env& env)
      : keychain_(&keychain), env_(&env) {}

  std::string_view name() const override { return kLoginKeychainWrapperName; }
  // Writes and removes the probe item; the failure text is "OS keychain error: {}".
  ProbeOutcome probe() const override;
  std::vector<uint8_t> wrap(std::string_view container,
                            std::span<const uint8_t> dek) const override;
  crypto::SecretBytes unwrap(std::string_view container,
                             std::span<const uint8_t> wrapped) const override;
  void forget(std::string_view container) const override;

  // The container's wrapping key, or none when the keychain has no item for it.
  std::optional<crypto::SecretBytes> read_wrapping_key(std::string_view container) const;

 private:
  platform::Keychain* keychain_;
  platform::Env* env_;
};

// The wrapper over the system keychain; lives for the whole process.
const DekWrapper& login_keychain_wrapper();

}  // namespace norva::credentials
