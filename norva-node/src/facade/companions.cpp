/*
 * Turns plain string arguments into calls on the companion store and hands its results back as
 * text. Listing and choosing the active companion work from one path, kFileName inside the
 * companions directory. Adding, removing and reading the active companion also go through the
 * credential vault, which each call builds as a local from the process's credential places, so no
 * vault is shared between calls.
 */
#include "norva-node/src/facade/companions.hpp"

#include "norva-companions/src/store.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::node::companion_methods {

namespace {

using companions::CompanionLocations;

// The environment comes from the vault's own places, so both halves of the result describe the
// same credential setup.
companions::CompanionPlaces places(credentials_service::VaultOperations& vault) {
  return companions::CompanionPlaces{vault, vault.places().env};
}

// All three arguments are strings, so a swapped pair would still compile; keep the order service,
// data directory, companions directory.
CompanionLocations locations(const std::string& service, const std::string& data_dir,
                             const std::string& companions_dir) {
  return CompanionLocations{service, data_dir, companions_dir};
}

}  // namespace

std::string companions_list(const std::string& companions_dir) {
  return companions::companion_list_text(
      companions::load_companions(std::filesystem::path(companions_dir) / companions::kFileName),
      false);
}

std::string companions_add(const std::string& service, const std::string& data_dir,
                           const std::string& companions_dir, const std::string& companion_json) {
  companions::NewCompanion input;
  // Only the parse is guarded: its norva::Error is replaced by one fixed text, while errors from
  // the vault or the store pass through unchanged.
  try {
    input = json::parse_params<companions::NewCompanion>(companion_json);
  } catch (const norva::Error&) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::Companion,
                                   std::string(companions::kNeedsNameAndAddress));
  }
  credentials_service::VaultOperations vault(credentials_service::process_credential_places());
  return json::to_json(companions::add_companion(
      places(vault), locations(service, data_dir, companions_dir), input));
}

void companions_remove(const std::string& service, const std::string& data_dir,
                       const std::string& companions_dir, const std::string& companion_id) {
  credentials_service::VaultOperations vault(credentials_service::process_credential_places());
  companions::remove_companion(places(vault), locations(service, data_dir, companions_dir),
                               companion_id);
}

void companions_set_active(const std::string& companions_dir,
                           const std::optional<std::string>& companion_id) {
  // The id is forwarded unchecked, nullopt included, so its handling is left to the store.
  companions::set_active_companion(std::filesystem::path(companions_dir) / companions::kFileName,
                                   companion_id);
}

std::optional<std::string> companions_active(const std::string& service,
                                             const std::string& data_dir,
                                             const std::string& companions_dir) {
  credentials_service::VaultOperations vault(credentials_service::process_credential_places());
  const std::optional<companions::ActiveCompanion> active = companions::read_active_companion(
      places(vault), locations(service, data_dir, companions_dir));
  // This must come before the dereference below, which is undefined on an empty optional.
  if (!active) return std::nullopt;
  return companions::active_companion_text(*active);
}

}  // namespace norva::node::companion_methods
