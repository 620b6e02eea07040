#include "norva-sdk/src/host_config_api_key.hpp"

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-sdk/src/host_config_text.hpp"

namespace norva::sdk {

namespace {

constexpr std::string_view kStoreAccount = "norva-credentials";

ApiKeyLookup keychain_failure(std::string message) {
  ApiKeyLookup lookup;
  lookup.notice = HostNotice{NoticeStatus::Error, "credentials.keychainUnavailable",
                             std::move(message)};
  return lookup;
}

}  // namespace

std::optional<std::string> read_stored_secret(const platform::Keychain& keychain,
                                              std::string_view service, std::string_view name) {
  if (auto item = keychain.read_secret(service, kStoreAccount)) {
    json::StringMap secrets;
    try {
      secrets = json::read_document(*item, json::Input::Bytes, json::deserialize_string_map);
    } catch (const json::Error&) {
      // Not an object of strings: the store counts as empty and the old item is consulted.
    }
    if (auto it = secrets.find(name); it != secrets.end()) return it->second;
  }
  return keychain.read_secret(service, name);
}

ApiKeyLookup lookup_norva_api_key(const platform::Keychain& keychain, std::string_view service,
                                  const std::optional<std::string>& env_key) {
  if (env_key && !is_blank(*env_key)) {
    ApiKeyLookup lookup;
    lookup.key = env_key;
    lookup.source = ApiKeySource::Env;
    lookup.keychain_available = true;
    lookup.norva_api_key_active = true;
    return lookup;
  }
  try {
    ApiKeyLookup lookup;
    lookup.key = read_stored_secret(keychain, service, kApiKeySecretName);
    lookup.source = lookup.key ? ApiKeySource::Keychain : ApiKeySource::None;
    lookup.keychain_available = true;
    return lookup;
  } catch (const platform::KeychainError& e) {
    return keychain_failure(fmt::format(
        "OS keychain is unavailable. Enable the system keychain / Secret Service, or set "
        "NORVA_API_KEY for this session. ({})",
        e.what()));
  } catch (const std::exception& e) {
    return keychain_failure(fmt::format("Norva API key lookup failed: {}", e.what()));
  }
}

}  // namespace norva::sdk
