// Seals plain text and opens sealed text again, using this installation's value-sealing key (a
// vault secret, see VaultOperations::sealed_values_key).
//
// Sealed text, version 1: "v1:" and then padded standard Base64 of three parts in a row: a
// 12-byte nonce, the AES-256-GCM encryption of the UTF-8 plain text, and its 16-byte tag. The
// context text (the notebook id, U+001F, the value's name) is the associated data, so a sealed
// text opens only in the notebook and under the name it was sealed for. Sealing asks for the key
// with `create` (the first seal of an installation makes it); opening never makes one.
//
// Threads: a sealer may be used from several threads at once; each call asks its key source
// afresh (which blocks on the vault: callers on the call pool hand it to the blocking pool).
// Key material and plain-text copies are wiped after use. Errors: SealerError (error.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norva-crypto/src/secret.hpp"

namespace norva::platform {
class Env;
}

namespace norva::credentials_service {

// The interface through which sealed values of notebooks are sealed and opened.
class ValueSealer {
 public:
  virtual ~ValueSealer() = default;
  // Throws SealerError.
  virtual std::string seal(std::string_view context, std::string_view plain) = 0;
  virtual std::string open(std::string_view context, std::string_view sealed) = 0;
};

// The key that seals values: `create` makes it when there is none. None when there is none and
// `create` is false. Throws what fetching it meets (a kit error, a failed blocking task).
using SealingKeySource = std::function<std::optional<crypto::SecretBytes>(bool create)>;

// The "v1:" sealer over a key source.
class KeyedValueSealer final : public ValueSealer {
 public:
  explicit KeyedValueSealer(SealingKeySource key_source, platform::Env& env);
  std::string seal(std::string_view context, std::string_view plain) override;
  std::string open(std::string_view context, std::string_view sealed) override;

 private:
  crypto::SecretBytes sealing_key(bool create);

  SealingKeySource key_source_;
  platform::Env& env_;
};

}  // namespace norva::credentials_service
