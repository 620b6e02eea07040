/*
 * Seals a number with a key from the vault and keeps or deletes sealed values in one notebook.
 * seal_text only produces the sealed text; seal_value stores it with its meta, and forget_values
 * later finds it again by that meta. Each call opens the notebook afresh, so no file handle is
 * held between calls.
 */
#include "norva-lending/src/sealer.hpp"

#include <memory>

#include "norva-credentials-service/src/connected_systems.hpp"
#include "norva-credentials-service/src/notebook_file.hpp"
#include "norva-credentials-service/src/sealed_values.hpp"
#include "norva-credentials-service/src/value_sealer.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-error/src/error.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {

namespace {

std::unique_ptr<credentials_service::SealedNotebook> open_notebook(sdk::NorvaKit& kit,
                                                                   std::string_view id) {
  return credentials_service::open_registered_notebook(kit, id, kit.env());
}

// The whole cause chain is searched because the keychain failure may be wrapped by layers above
// it; testing only the outermost exception would miss it.
bool keychain_unavailable(const std::exception& e) {
  return norva::any_in_chain(e, [](const std::exception& cause) {
    const auto* kit_error = dynamic_cast<const sdk::SdkError*>(&cause);
    return kit_error != nullptr && kit_error->kind() == sdk::SdkErrorKind::KeychainUnavailable;
  });
}

}  // namespace

std::optional<std::string> KitSsnSealer::seal_text(std::string_view name, std::string_view ssn,
                                                   std::stop_token) {
  const std::unique_ptr<credentials_service::SealedNotebook> notebook =
      open_notebook(kit_, notebook_id_);
  // The key is supplied through a callback, so the vault is opened only when the sealer asks for
  // it. `create` is passed straight through, leaving the sealer to decide whether a missing key
  // may be made.
  credentials_service::KeyedValueSealer sealer(
      [this](bool create) {
        credentials_service::VaultOperations operations(
            credentials_service::process_credential_places());
        return credentials_service::ConnectedSystems(operations, kit_).sealed_values_key(create);
      },
      kit_.env());
  try {
    return credentials_service::seal_with_sealer(*notebook, name, ssn, sealer);
  } catch (const std::exception& e) {
    // Only this failure becomes "no sealing service". Other failures go on to the caller, so a
    // broken notebook is not mistaken for a workstation without a keychain.
    if (keychain_unavailable(e)) return std::nullopt;
    throw;
  }
}

void KitSsnSealer::seal_value(std::string_view name, std::string_view sealed,
                              const json::Value& meta, std::stop_token) {
  const std::unique_ptr<credentials_service::SealedNotebook> notebook =
      open_notebook(kit_, notebook_id_);
  credentials_service::seal_value(*notebook, name, sealed, meta);
}

// Matching uses the meta member "reference", so a value stored without it is not found by this
// call.
void KitSsnSealer::forget_values(std::string_view name, std::string_view reference) {
  const std::unique_ptr<credentials_service::SealedNotebook> notebook =
      open_notebook(kit_, notebook_id_);
  credentials_service::forget_sealed_values(*notebook, name, "reference", reference);
}

}  // namespace norva::lending
