/*
 * Looks up the API key by precedence and turns every outcome, failures included, into an
 * ApiKeyLookup. Callers can therefore carry on without a key and show the notice instead of
 * handling exceptions.
 */
#include "norva-host-config/src/host_config_api_key.hpp"

#include <fmt/format.h>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-host-config/src/host_config_text.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::host_config {

namespace {

// Sets nothing but the notice, so the other members keep their initial values and no key is
// reported.
ApiKeyLookup keychain_failure(std::string message) {
  ApiKeyLookup lookup;
  lookup.notice =
      HostNotice{NoticeStatus::Error, "credentials.keychainUnavailable", std::move(message)};
  return lookup;
}

}  // namespace

ApiKeyLookup lookup_norva_api_key(credentials::KeychainCredentialStore& store,
                                  std::string_view service,
                                  const std::optional<std::string>& env_key) {
  if (env_key && !is_blank(*env_key)) {
    ApiKeyLookup lookup;
    lookup.key = env_key;
    lookup.source = ApiKeySource::Env;
    // Set without asking the keychain, which the environment key makes unnecessary.
    lookup.keychain_available = true;
    lookup.norva_api_key_active = true;
    return lookup;
  }
  try {
    ApiKeyLookup lookup;
    lookup.key = store.read_credential(service, kApiKeySecretName);
    // A key that is simply not stored is no failure: the source is None and there is no notice.
    lookup.source = lookup.key ? ApiKeySource::Keychain : ApiKeySource::None;
    lookup.keychain_available = true;
    return lookup;
  } catch (const credentials::CredentialStoreError& e) {
    // The keychain's error may be nested below the store's, so the whole chain is searched.
    // Finding it separates an unavailable keychain, which the user can fix, from other store
    // failures.
    if (const auto* keychain = find_in_chain<platform::KeychainError>(e)) {
      // The keychain's own words, without the store's prefix.
      return keychain_failure(fmt::format(
          "OS keychain is unavailable. Enable the system keychain / Secret Service, or set "
          "NORVA_API_KEY for this session. ({})",
          keychain->what()));
    }
    return keychain_failure(fmt::format("Norva API key lookup failed: {}",
                                        e.cause() ? sdk::cause_display(e.cause()) : e.what()));
  } catch (const std::exception& e) {
    return keychain_failure(fmt::format("Norva API key lookup failed: {}", e.what()));
  }
}

}  // namespace norva::host_config
