// The lookup of the product API key: NORVA_API_KEY first, then the application's credential
// store in the OS keychain (the secret "norva-api-key" of the keychain service).
//
// Thread-safe; blocking (the keychain may take its time).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-host-config/src/host_config_types.hpp"

namespace norva::credentials {
class KeychainCredentialStore;
}

namespace norva::host_config {

// The name of the API key in the credential store.
inline constexpr std::string_view kApiKeySecretName = "norva-api-key";

// Never throws for the keychain's sake: an environment key that is not blank wins without
// consulting the keychain; a failure of the credential store becomes the
// "credentials.keychainUnavailable" notice.
ApiKeyLookup lookup_norva_api_key(credentials::KeychainCredentialStore& store,
                                  std::string_view service,
                                  const std::optional<std::string>& env_key);

}  // namespace norva::host_config
