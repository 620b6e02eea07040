/*
 * Wraps and unwraps a vault's data key with a second key held in the user's keychain. wrap() and
 * unwrap() both start from read_wrapping_key(); only wrap() creates a key when there is none,
 * since a fresh key could never open an existing blob. Both pass the container name as associated
 * data, so a blob opens only under the container it was made for.
 */
#include "norva-credentials/src/vault/login_keychain.hpp"

#include <fmt/format.h>

#include "norva-credentials/src/error.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::credentials {

namespace {

// The offsets follow from the parts: the magic takes bytes 0 to 3, the 12-byte nonce starts at 4
// and the sealed DEK at 16. With 32 bytes of DEK and a 16-byte tag the whole is 16 + 48 = 64
// bytes.
constexpr std::string_view kMagic = "SLK1";
constexpr std::size_t kNonceAt = kMagic.size();
constexpr std::size_t kSealedAt = kNonceAt + crypto::kGcmNonceSize;

std::string keychain_failure_text(const std::exception& e) {
  return fmt::format("OS keychain error: {}", e.what());
}

// Runs a keychain call; its failures become Tpm "OS keychain error: {}".
template <class Call>
decltype(auto) keychain_call(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const std::exception& e) {
    throw VaultError::tpm(keychain_failure_text(e));
  }
}

}  // namespace

std::optional<crypto::SecretBytes> LoginKeychainWrapper::read_wrapping_key(
    std::string_view container) const {
  std::optional<std::string> text =
      keychain_call([&] { return keychain_->read_secret(container, kWrappingKeyAccount); });
  if (!text) return std::nullopt;
  std::optional<std::vector<uint8_t>> decoded = crypto::hex_decode(*text);
  // Wiped before the decode result is checked, so the hexadecimal text is cleared on the failing
  // path too.
  crypto::wipe(*text);
  if (!decoded)
    throw VaultError::corrupt("keychain wrapping-key item is not this wrapper's encoding");
  crypto::SecretBytes key = crypto::SecretBytes::copy_of(*decoded);
  crypto::wipe(*decoded);
  // Valid hexadecimal can still have the wrong length: 32 digits decode to 16 bytes and end here
  // as Corrupt, before the cipher sees the key.
  if (key.size() != crypto::kAes256KeySize) {
    throw VaultError::corrupt(fmt::format("keychain wrapping key is {} bytes, expected {}",
                                          key.size(), crypto::kAes256KeySize));
  }
  return key;
}

std::vector<uint8_t> LoginKeychainWrapper::wrap(std::string_view container,
                                                std::span<const uint8_t> dek) const {
  std::optional<crypto::SecretBytes> key = read_wrapping_key(container);
  if (!key) {
    crypto::SecretBytes fresh(crypto::kAes256KeySize);
    env_->random_bytes(fresh.span());
    std::string text = crypto::hex_encode(fresh.span());
    try {
      keychain_call([&] { keychain_->write_secret(container, kWrappingKeyAccount, text); });
    } catch (...) {
      // The encoded key is wiped on both ways out, since a plain string does not clear itself.
      crypto::wipe(text);
      throw;
    }
    crypto::wipe(text);
    // Seal with what the keychain holds now: another writer's key may have replaced this one.
    key = read_wrapping_key(container);
    if (!key) {
      throw VaultError::tpm(fmt::format(
          "the wrapping key for `{}` was gone immediately after being written (a concurrent "
          "purge or delete removed it); retry",
          container));
    }
  }
  // Every wrap draws a new nonce, because the wrapping key is reused and AES-GCM must not see one
  // nonce twice under the same key.
  std::array<uint8_t, crypto::kGcmNonceSize> nonce{};
  env_->random_bytes(nonce);
  const std::vector<uint8_t> sealed =
      crypto::aes256_gcm_seal(key->span(), nonce, crypto::as_bytes(container), dek);
  std::vector<uint8_t> out(kSealedAt + sealed.size());
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), out.begin() + kNonceAt);
  std::copy(sealed.begin(), sealed.end(), out.begin() + kSealedAt);
  return out;
}

crypto::SecretBytes LoginKeychainWrapper::unwrap(std::string_view container,
                                                 std::span<const uint8_t> wrapped) const {
  std::optional<crypto::SecretBytes> key = read_wrapping_key(container);
  if (!key) {
    throw VaultError::key_lost(fmt::format("no keychain wrapping key for `{}`", container));
  }
  // The length is tested first, so that first() and the subspan() calls below stay within the
  // blob.
  if (wrapped.size() < kSealedAt || crypto::as_text(wrapped.first(kMagic.size())) != kMagic) {
    throw VaultError::corrupt("wrapped blob was not produced by this wrapper");
  }
  std::optional<crypto::SecretBytes> dek =
      crypto::aes256_gcm_open(key->span(), wrapped.subspan(kNonceAt, crypto::kGcmNonceSize),
                              crypto::as_bytes(container), wrapped.subspan(kSealedAt));
  // AES-GCM reports only that authentication failed, so a replaced key and a changed blob both end
  // as KeyLost.
  if (!dek) {
    throw VaultError::key_lost(fmt::format(
        "the keychain wrapping key for `{}` does not open this vault's DEK", container));
  }
  if (dek->size() != kDekSize) {
    throw VaultError::tpm(fmt::format("unwrapped {} bytes, expected {}", dek->size(), kDekSize));
  }
  return std::move(*dek);
}

void LoginKeychainWrapper::forget(std::string_view container) const {
  keychain_call([&] { (void)keychain_->delete_secret(container, kWrappingKeyAccount); });
}

ProbeOutcome LoginKeychainWrapper::probe() const {
  // Runs before the write to clear what an interrupted probe left, and after it to remove this
  // probe's own item.
  auto quietly = [&] {
    try {
      (void)keychain_->delete_secret(kVaultProbeService, kVaultProbeAccount);
    } catch (const std::exception&) {
      // A leftover that cannot be removed is no reason to fail the probe.
    }
  };
  quietly();
  try {
    keychain_->write_secret(kVaultProbeService, kVaultProbeAccount, "probe");
  } catch (const std::exception& e) {
    return ProbeOutcome{keychain_failure_text(e)};
  }
  quietly();
  return ProbeOutcome{};
}

// The static is built on the first call, and C++ makes that initialisation happen once even when
// threads race for it.
const DekWrapper& login_keychain_wrapper() {
  static const NoDestructor<LoginKeychainWrapper> wrapper(platform::system_keychain(),
                                                          platform::default_env());
  return *wrapper;
}

}  // namespace norva::credentials
