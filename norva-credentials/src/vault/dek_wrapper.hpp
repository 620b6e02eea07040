// DekWrapper: how the vault store keeps its data key (the DEK, 32 random bytes) at rest. A
// wrapper turns the DEK into bytes that can sit in the vault's tables and back, with a key the
// wrapper keeps elsewhere (for the login-keychain wrapper, an item of the user's keychain).
//
// A wrapper holds no state of its own and may be called from any thread. Its failures are
// VaultError values; a key store that refuses is Tpm, a key that is gone KeyLost, bytes it did
// not make Corrupt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-crypto/src/secret.hpp"

namespace norva::credentials {

inline constexpr std::size_t kDekSize = 32;

// The outcome of a wrapper's probe: usable, or the text that says why not.
struct ProbeOutcome {
  std::optional<std::string> failure;
  bool ok() const noexcept { return !failure.has_value(); }
};

class DekWrapper {
 public:
  virtual ~DekWrapper() = default;
  // The wrapper's id, stored as the vault's `wrapper` row ("login-keychain").
  virtual std::string_view name() const = 0;
  // Whether the wrapper's key store can be used now.
  virtual ProbeOutcome probe() const = 0;
  // The DEK of the vault `container`, wrapped. Throws VaultError.
  virtual std::vector<uint8_t> wrap(std::string_view container,
                                    std::span<const uint8_t> dek) const = 0;
  // The DEK back from what wrap() gave. Throws VaultError.
  virtual crypto::SecretBytes unwrap(std::string_view container,
                                     std::span<const uint8_t> wrapped) const = 0;
  // Removes the container's key from the wrapper's key store (none there is no failure).
  virtual void forget(std::string_view container) const = 0;
};

}  // namespace norva::credentials
