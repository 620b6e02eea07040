// Opening what GET /api-key provisions: the execution key and the secrets map, in the plain form
// (readable `key` and `secrets`) or the sealed form (a sealed-v1 blob bound to the token id and
// opened with the install token). Pure computation; any thread. Errors: HqSyncError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-hq-sync/src/records.hpp"

namespace norva::hq_sync {

struct OpenedSecrets {
  std::string execution_key;  // empty when none (demo mode, or a plain answer without `key`)
  std::string institution_id;
  std::string institution_name;
  TokenCapabilities capabilities;
  SecretMap secrets;
  std::optional<SealedSecretsBlob> sealed;  // the sealed form only
};

// Throws HqSyncError SealedSecrets (base64 or opener failures) or Http (GET /api-key, 503,
// standing Deprovisioned) when sealed secrets hold no execution key outside demo mode.
OpenedSecrets open_sealed_secrets(const ApiKeyWire& wire, std::string_view install_token);

}  // namespace norva::hq_sync
