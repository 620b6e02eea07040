// The kit's side of the credential stores of the credentials component: the one keychain
// credential store of the process, and how the credentials' errors become kit errors.
//
// One store serves the whole process (the kits, the secret and API-key methods of the host
// object, host configuration): its caches stand for the keychain's items only while every
// reader and writer of the process goes through it. Its lock file, which serialises rewrites of
// a service's item between processes, is per user (the keychain is), not per workspace: two
// workspaces of one user share the keychain's items.
//
// Threads: any thread; the store blocks on the keychain (run it on the blocking pool).
#pragma once

#include <exception>
#include <filesystem>

#include "norva-sdk/src/error.hpp"

namespace norva::platform {
class Environment;
class UserDirs;
}  // namespace norva::platform
namespace norva::credentials {
class KeychainCredentialStore;
class CredentialStoreError;
class VaultError;
}  // namespace norva::credentials

namespace norva::sdk {

// Where the credential store's lock file goes: "norva/.norva-credentials.lock" in
// XDG_RUNTIME_DIR when that is an absolute path (the user's own folder for such files), else in
// the user's configuration directory, else in the temporary folder.
std::filesystem::path credential_lock_file(const platform::Environment& env,
                                           const platform::UserDirs& dirs);

// The credential store of this process over the system keychain, created at the first call
// (which may block while the keychain is looked for); never destroyed. What it reports is a
// warning line of the target "norva_credentials" (credentials::report_as_log_line).
credentials::KeychainCredentialStore& process_credential_store();

// The kit error of a credential store failure (`error` is the exception `cause` holds): its
// Keychain kind becomes the Keychain kit error around the keychain's own failure ("OS keychain
// error: {}"), its Json kind the Json kit error around it.
SdkError credential_store_kit_error(const credentials::CredentialStoreError& error,
                                    std::exception_ptr cause);
// The Vault kit error around a vault failure, with the kind its user-facing text depends on.
SdkError vault_kit_error(const credentials::VaultError& error, std::exception_ptr cause);

}  // namespace norva::sdk
