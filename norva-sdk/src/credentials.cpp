/*
 * Sets up the one credential store of the process and turns credential failures into kit errors.
 * The lock file's place is worked out once, while the store is built at the first call. The two
 * converters take an exception both as a reference, to read its kind, and as a pointer, to keep as
 * the cause.
 */
#include "norva-sdk/src/credentials.hpp"

#include <unistd.h>

#include <string>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::sdk {

// Tries three places in turn and only computes the path; it creates no folder. In the last one,
// user 501 gets "norva-credentials-501.lock".
std::filesystem::path credential_lock_file(const platform::Environment& env,
                                           const platform::UserDirs& dirs) {
  const std::filesystem::path name =
      std::filesystem::path("norva") / credentials::kCredentialLockFileName;
  if (auto runtime = env.get_nonempty("XDG_RUNTIME_DIR")) {
    const std::filesystem::path dir(*runtime);
    // A relative path would depend on the working directory, and two processes could then lock
    // different files, so it is passed over.
    if (dir.is_absolute()) return dir / name;
  }
  if (auto config = dirs.config_dir()) return *config / name;
  // Per user even in a folder that everyone shares.
  return std::filesystem::temp_directory_path() /
         ("norva-credentials-" + std::to_string(::getuid()) + ".lock");
}

credentials::KeychainCredentialStore& process_credential_store() {
  // Later changes to the environment do not move the lock file, because these arguments are
  // evaluated only when the static is first built.
  static NoDestructor<credentials::KeychainCredentialStore> store(
      platform::system_keychain(),
      credential_lock_file(platform::process_environment(), platform::process_user_dirs()),
      platform::default_env(), credentials::report_as_log_line);
  return *store;
}

SdkError credential_store_kit_error(const credentials::CredentialStoreError& error,
                                    std::exception_ptr cause) {
  if (error.kind() == credentials::CredentialStoreErrorKind::Json) {
    return SdkError::wrap(SdkErrorKind::Json, std::move(cause));
  }
  // The kit's text is "OS keychain error: {}" around the keychain's own failure, which the
  // store keeps as its cause.
  return SdkError::wrap(SdkErrorKind::Keychain, error.cause() ? error.cause() : std::move(cause));
}

SdkError vault_kit_error(const credentials::VaultError& error, std::exception_ptr cause) {
  using credentials::VaultErrorKind;
  switch (error.kind()) {
    case VaultErrorKind::TpmUnavailable:
      // The detail is handed on for this kind alone, as its user-facing text ends with it.
      return SdkError::vault(std::move(cause), VaultFailure::TpmUnavailable, error.detail());
    case VaultErrorKind::Locked: return SdkError::vault(std::move(cause), VaultFailure::Locked);
    case VaultErrorKind::KeyLost: return SdkError::vault(std::move(cause), VaultFailure::KeyLost);
    // Other kinds take the factory's default failure; the cause still tells what happened.
    default: return SdkError::vault(std::move(cause));
  }
}

}  // namespace norva::sdk
