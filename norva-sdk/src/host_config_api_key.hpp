// The lookup of the product API key: NORVA_API_KEY first, then the application's credential
// store in the OS keychain.
//
// The credential store of a keychain service is one keychain item (account "norva-credentials")
// holding a JSON object that maps each secret's name to its text; names written before that item
// existed may still sit in an item of their own (account = the name). Only the read side lives
// here; the store's writes, its cache and the move of old items belong to the credentials
// component.
//
// Thread-safe; blocking (the keychain may take its time).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-sdk/src/host_config_types.hpp"

namespace norva::platform {
class Keychain;
}

namespace norva::sdk {

// The name of the API key in the credential store.
inline constexpr std::string_view kApiKeySecretName = "norva-api-key";

// The secret `name` of the credential store of `service`, or none when it is not stored. An item
// that does not hold a JSON object of strings counts as an empty store. Throws what the keychain
// throws (platform::KeychainError, or another exception for other failures).
std::optional<std::string> read_stored_secret(const platform::Keychain& keychain,
                                              std::string_view service, std::string_view name);

// Never throws for the keychain's sake: an environment key that is not blank wins without
// consulting the keychain; a keychain failure becomes the "credentials.keychainUnavailable"
// notice.
ApiKeyLookup lookup_norva_api_key(const platform::Keychain& keychain, std::string_view service,
                                  const std::optional<std::string>& env_key);

}  // namespace norva::sdk
