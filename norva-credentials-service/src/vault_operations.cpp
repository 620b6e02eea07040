/*
 * Decides where each named value lives and reads, writes, clears or moves it there. Names that
 * lookup_connected_field does not know stay in the keychain store; known Plain fields go to the
 * runtime-state store, other known fields into the vault, and reads and clears turn to the
 * keychain while there is no vault. convert_keychain_to_vault moves the known fields with these
 * same methods, and sealed_values_key keeps the value-sealing key as a vault secret. The vault
 * work needs a wrapper in places_, so the methods test for one before they open a vault.
 */
#include "norva-credentials-service/src/vault_operations.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>
#include <vector>

#include "norva-credentials-service/src/field_table.hpp"
#include "norva-credentials-service/src/kit_vault_file.hpp"
#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-credentials/src/vault/dek_wrapper.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/credentials.hpp"
#include "norva-sdk/src/display.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::credentials_service {

namespace {

using credentials::CredentialStoreError;
using credentials::VaultError;
using credentials::VaultErrorKind;
using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kCopyNotConfirmed =
    "the copy could not be confirmed; re-enter it, or run Convert again";

[[noreturn]] void throw_vault(const VaultError& error) {
  // The error was built by the caller and not caught, so std::current_exception would have nothing
  // to give; the cause is made from the error itself.
  throw sdk::vault_kit_error(error, std::make_exception_ptr(error));
}

// Runs a call of the credential store or the vault; their errors become kit errors.
template <class Call>
decltype(auto) as_kit_errors(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const CredentialStoreError& e) {
    throw sdk::credential_store_kit_error(e, std::current_exception());
  } catch (const VaultError& e) {
    throw sdk::vault_kit_error(e, std::current_exception());
  }
}

// Runs `body` on the runtime-state store of the vault's file: the kit's kept one, else one
// opened for this call on `env`.
template <class Body>
decltype(auto) with_runtime_state(const VaultContext& context, platform::Env& env, Body&& body) {
  try {
    if (context.kept != nullptr) return std::forward<Body>(body)(context.kept->runtime_state());
    // This store is local and goes when the call ends, so a body must return values, not
    // references into the store. Failures of the opening and of the body both end as RuntimeState.
    runtime_state::RuntimeStateStore store =
        runtime_state::RuntimeStateStore::open(context.vault_path, env);
    return std::forward<Body>(body)(store);
  } catch (const runtime_state::RuntimeStateError&) {
    throw SdkError::wrap(SdkErrorKind::RuntimeState, std::current_exception());
  }
}

// The kit's kept connection on the vault's file, null without a kit.
credentials::VaultPresence* kept(const VaultContext& context) {
  return context.kept != nullptr ? &context.kept->presence() : nullptr;
}

SdkError sealing_key_error(std::string_view text) {
  return SdkError::with_text(SdkErrorKind::Sealed, std::string(text));
}

crypto::SecretBytes decode_sealed_values_key(std::string_view text) {
  std::vector<uint8_t> bytes;
  try {
    bytes = crypto::base64_decode(text);
  } catch (const crypto::Base64Error&) {
    throw sealing_key_error("The key that seals values is damaged");
  }
  crypto::SecretBytes key = crypto::SecretBytes::copy_of(bytes);
  // Wiped before the length check, whose throw would otherwise leave the raw key bytes behind in
  // the vector's memory.
  crypto::wipe(bytes);
  // Text that decodes but has the wrong length gets the same message as text that is not Base64:
  // either way the stored key is of no use.
  if (key.size() != 32) throw sealing_key_error("The key that seals values is damaged");
  return key;
}

}  // namespace

CredentialPlaces process_credential_places() {
  return CredentialPlaces{sdk::process_credential_store(), credentials::process_vault_store(),
                          &credentials::login_keychain_wrapper(), platform::default_env()};
}

VaultContext vault_context(std::string_view service, const std::filesystem::path& directory) {
  return VaultContext{std::string(service), directory / kVaultFileName};
}

sdk::SdkError foreign_token_error() {
  return SdkError::with_text(
      SdkErrorKind::ConnectedSystems,
      "The connector credentials on this server were sealed under another Norva token and cannot "
      "be opened with this one. Reset Connected Systems (`connectedSystems.reset`) and enter them "
      "again.");
}

bool is_token_wrapper(const credentials::DekWrapper* wrapper) noexcept {
  // Null is allowed and answers false. The token wrapper is told apart because its vault is made
  // on demand (ensure_token_vault) and its KeyLost has an error of its own (vault_of_this_token).
  return wrapper != nullptr && wrapper->name() == kNorvaTokenWrapperName;
}

std::string wrapper_label(std::string_view wrapper_name) {
  if (wrapper_name == kNorvaTokenWrapperName) return "Norva token";
  if (wrapper_name == credentials::kLoginKeychainWrapperName) return "login keychain";
  if (wrapper_name == "secure-enclave") return "Secure Enclave";
  if (wrapper_name == "tpm") return "TPM";
  // A wrapper without a label here is shown by its raw name, not refused.
  return std::string(wrapper_name);
}

// A null wrapper is a legal state. Reads of known fields then answer none and clears do nothing,
// while writes, conversion and destruction fail as unsupported.
bool VaultOperations::has_wrapper() const noexcept { return places_.wrapper != nullptr; }

bool VaultOperations::vault_exists(const VaultContext& context) const {
  if (context.kept != nullptr) return context.kept->vault_exists();
  return places_.vaults.vault_exists(context.vault_path);
}

std::shared_ptr<credentials::SharedVault> VaultOperations::existing_vault(
    const VaultContext& context) {
  return as_kit_errors([&] {
    // Dereferences the wrapper, so callers must have checked has_wrapper. Answers null when there
    // is no vault.
    return places_.vaults.open_vault(context.vault_path, *places_.wrapper, kept(context));
  });
}

std::shared_ptr<credentials::SharedVault> VaultOperations::vault_of_this_token(
    const VaultContext& context) {
  try {
    return places_.vaults.open_vault(context.vault_path, *places_.wrapper, kept(context));
  } catch (const VaultError& e) {
    // With the token wrapper, a lost key means that the vault was sealed under another token, and
    // the caller is told how to reset. With other wrappers KeyLost stays an ordinary vault error.
    // The wrapper must not be null here either.
    if (e.kind() == VaultErrorKind::KeyLost && is_token_wrapper(places_.wrapper)) {
      throw foreign_token_error();
    }
    throw sdk::vault_kit_error(e, std::current_exception());
  }
}

// ---- the keychain credential store ----------------------------------------------------------

std::optional<std::string> VaultOperations::read_keychain(std::string_view service,
                                                          std::string_view name) {
  return as_kit_errors([&] { return places_.store.read_credential(service, name); });
}

void VaultOperations::write_keychain(std::string_view service, std::string_view name,
                                     std::string_view value) {
  as_kit_errors([&] { places_.store.write_credential(service, name, value); });
}

void VaultOperations::clear_keychain(std::string_view service, std::string_view name) {
  as_kit_errors([&] { places_.store.update_credential_store(service, name); });
}

bool VaultOperations::keychain_probe(std::string_view service) {
  return places_.store.keychain_probe(service);
}

// ---- secrets by the placement rule ----------------------------------------------------------

std::optional<std::string> VaultOperations::read_secret(const VaultContext& context,
                                                        std::string_view name) {
  const std::optional<Protection> field = lookup_connected_field(name);
  // A name outside the field table never touches the vault, so it works without a wrapper too.
  if (!field) return read_keychain(context.service, name);
  // For a known field, no wrapper means no answer at all; the keychain is not asked.
  if (!has_wrapper()) return std::nullopt;
  if (*field == Protection::Plain) {
    // The kit's kept file answers the vault check and the value in one read.
    if (context.kept != nullptr) {
      // The outer optional says whether the kept file could answer, the inner one is the value. An
      // outer value with an empty inner one is therefore a final "not set"; only an empty outer
      // one goes on to the slower path.
      if (std::optional<std::optional<std::string>> found = context.kept->vault_plain_value(name))
        return std::move(*found);
    }
    // Until there is a vault, known fields are still looked for in the keychain, where
    // convert_keychain_to_vault would pick them up.
    if (!vault_exists(context)) return read_keychain(context.service, name);
    return with_runtime_state(context, places_.env, [&](runtime_state::RuntimeStateStore& store) {
      return store.get_runtime_state_value(name);
    });
  }
  // A vault this process has open answers in one read of its file (vault, id and row together).
  if (credentials::VaultPresence* presence = kept(context)) {
    std::optional<std::optional<std::string>> found =
        as_kit_errors([&] { return places_.vaults.registered_vault_secret(*presence, name); });
    // The same two levels as above: a registered vault without this name answers none here and is
    // not opened again.
    if (found) return std::move(*found);
  }
  // Opening answers none when there is no vault (one existence check serves both).
  auto vault = existing_vault(context);
  if (!vault) return read_keychain(context.service, name);
  // Declared after `vault`, so the lock is released before this function's share of the vault is
  // dropped.
  auto guard = vault->lock();
  return as_kit_errors([&] { return credentials::open_vault_secret(*guard, name); });
}

void VaultOperations::write_secret(const VaultContext& context, std::string_view name,
                                   std::string_view value) {
  const std::optional<Protection> field = lookup_connected_field(name);
  if (!field) return write_keychain(context.service, name, value);
  // Fails where read_secret would answer none: returning quietly would lose the value without the
  // caller knowing.
  if (!has_wrapper()) throw_vault(VaultError::unsupported());
  // A Connected Systems value never goes to the keychain.
  if (*field == Protection::Plain) {
    // Checked although the value itself goes to runtime state: read_secret turns to that store
    // only once a vault exists, so a value written earlier would not be found.
    if (!vault_exists(context)) throw SdkError::plain(SdkErrorKind::VaultRequired);
    const std::string now = platform::format_utc_millis(places_.env.now());
    return with_runtime_state(context, places_.env, [&](runtime_state::RuntimeStateStore& store) {
      store.upsert_runtime_state_value(name, value, now);
    });
  }
  auto vault = existing_vault(context);
  if (!vault) throw SdkError::plain(SdkErrorKind::VaultRequired);
  auto guard = vault->lock();
  as_kit_errors([&] { credentials::put_vault_secret(*guard, name, value); });
}

void VaultOperations::clear_secret(const VaultContext& context, std::string_view name) {
  const std::optional<Protection> field = lookup_connected_field(name);
  if (!field) return clear_keychain(context.service, name);
  // Agrees with read_secret, which answers none for a known field without a wrapper, so there is
  // nothing to clear.
  if (!has_wrapper()) return;
  if (*field == Protection::Plain) {
    // Clears where read_secret would have looked. Once a vault exists, a copy left in the keychain
    // is not touched by this method.
    if (!vault_exists(context)) return clear_keychain(context.service, name);
    const std::string now = platform::format_utc_millis(places_.env.now());
    return with_runtime_state(context, places_.env, [&](runtime_state::RuntimeStateStore& store) {
      // Goes through the same upsert as a write, with none for the value and the current time, not
      // through a delete.
      store.upsert_runtime_state_value(name, std::nullopt, now);
    });
  }
  auto vault = existing_vault(context);
  if (!vault) return clear_keychain(context.service, name);
  auto guard = vault->lock();
  as_kit_errors([&] { credentials::delete_vault_secret(*guard, name); });
}

// ---- the vault --------------------------------------------------------------------------------

VaultStatusReply VaultOperations::read_vault_status(const VaultContext& context) {
  const credentials::VaultStoreStatus status =
      places_.vaults.vault_store_status(context.vault_path, places_.wrapper);
  VaultStatusReply reply;
  reply.supported = status.supported;
  reply.exists = status.exists;
  reply.path = sdk::display_path(context.vault_path);
  if (status.probe.ok()) {
    reply.tpm.state = credentials::TpmAvailability::Usable{};
  } else {
    // The failure is dereferenced only on this branch, where the probe is not ok.
    reply.tpm.state = credentials::TpmAvailability::Unavailable{*status.probe.failure};
  }
  reply.wrapper = status.stored_wrapper;
  // Names the wrapper of this process, while reply.wrapper above comes from the vault's own
  // status; the two need not agree.
  if (has_wrapper()) reply.hardware = wrapper_label(places_.wrapper->name());
  if (status.supported) {
    for (const ConnectedSystemsField& field : connected_field_table()) {
      try {
        // Asks the keychain directly: read_secret would answer from the vault once there is one,
        // and values still waiting to be moved would go unseen. One hit settles the flag, so the
        // scan stops there.
        if (read_keychain(context.service, field.key)) {
          reply.keychain_has_connector_values = true;
          break;
        }
      } catch (const SdkError&) {
        // One unreadable name does not end the scan.
      }
    }
  }
  return reply;
}

SecretMigration VaultOperations::convert_keychain_to_vault(const VaultContext& context) {
  if (!has_wrapper()) throw_vault(VaultError::unsupported());
  try {
    credentials::Vault created =
        places_.vaults.init_vault_store(context.vault_path, context.service, *places_.wrapper);
    // Registered before the loop, because write_secret and read_secret below ask the same vault
    // store for this vault.
    places_.vaults.register_vault(std::move(created));
  } catch (const VaultError& e) {
    // An existing vault takes the values as it is: Convert may run again.
    if (e.kind() != VaultErrorKind::AlreadyExists) {
      throw sdk::vault_kit_error(e, std::current_exception());
    }
  }

  SecretMigration migration;
  migration.path = sdk::display_path(context.vault_path);
  // Notes a field that stays in the keychain, with the reason to show. Each field is handled by
  // itself, so one failure does not stop the others.
  auto left = [&](std::string_view name, std::string reason) {
    migration.left_in_keychain.push_back({std::string(name), std::move(reason)});
  };
  for (const ConnectedSystemsField& field : connected_field_table()) {
    std::optional<std::string> value;
    try {
      value = read_keychain(context.service, field.key);
    } catch (const SdkError& e) {
      left(field.key, sdk::friendly_sdk_error_message(e));
      continue;
    }
    // A field with no keychain value appears in none of the lists, so a second run reports only
    // what was still there.
    if (!value) continue;
    std::optional<std::string> copy;
    try {
      write_secret(context, field.key, *value);
      // With a vault in place this reads the new copy, not the keychain, so the comparison below
      // tests what was really stored. The keychain copy is removed last; a failure before that
      // leaves the value where it was.
      copy = read_secret(context, field.key);
    } catch (const SdkError& e) {
      crypto::wipe(*value);
      left(field.key, sdk::friendly_sdk_error_message(e));
      continue;
    }
    const bool confirmed = copy && *copy == *value;
    // Both plain copies are wiped before the result is acted on, so the early `continue` leaves
    // neither behind.
    crypto::wipe(*value);
    if (copy) crypto::wipe(*copy);
    if (!confirmed) {
      left(field.key, std::string(kCopyNotConfirmed));
      continue;
    }
    try {
      // clear_secret would be wrong here: with a vault present it would clear the copy just made.
      clear_keychain(context.service, field.key);
    } catch (const SdkError& e) {
      // The value is now in both places and is listed as left; a further run copies it again and
      // retries the removal.
      left(field.key, fmt::format("copied, but the keychain copy could not be removed: {}",
                                  sdk::friendly_sdk_error_message(e)));
      continue;
    }
    (field.protection == Protection::Plain ? migration.migrated_plain : migration.migrated_secrets)
        .emplace_back(field.key);
  }
  return migration;
}

bool VaultOperations::destroy_vault(const VaultContext& context) {
  if (!has_wrapper()) throw_vault(VaultError::unsupported());
  return as_kit_errors([&] { return places_.vaults.wipe_vault(context.vault_path); });
}

bool VaultOperations::connected_store_usable(const VaultContext& context) {
  if (!has_wrapper()) return false;
  if (vault_exists(context)) return true;
  // Asked only when there is no vault, since known fields are then read from the keychain.
  return keychain_probe(context.service);
}

void VaultOperations::ensure_token_vault(const VaultContext& context) {
  // With other wrappers nothing is made here; their vault comes only from an explicit
  // convert_keychain_to_vault.
  if (!is_token_wrapper(places_.wrapper)) return;
  if (!vault_exists(context)) {
    (void)convert_keychain_to_vault(context);
    return;
  }
  // Opening is the check itself: a vault sealed under another token throws from inside the call.
  // Null means that the vault went away after the existence check.
  if (!vault_of_this_token(context)) throw_vault(VaultError::not_found(context.vault_path));
}

// ---- the sealing key ------------------------------------------------------------------------

std::optional<crypto::SecretBytes> VaultOperations::sealed_values_key(const VaultContext& context,
                                                                      bool create) {
  // One mutex for the whole process, shared by all contexts, so two threads cannot both find no
  // key and each make one. Its destructor never runs, so calls late in process exit can still lock
  // it.
  static NoDestructor<std::mutex> sealing_key_mutex;
  std::lock_guard hold(*sealing_key_mutex);

  // May create the vault, so it must come before the vault is opened below.
  if (create) ensure_token_vault(context);
  if (!has_wrapper()) throw_vault(VaultError::unsupported());
  // Without a vault there is no key to open with; only making one needs the vault.
  if (!create && !vault_exists(context)) return std::nullopt;

  std::shared_ptr<credentials::SharedVault> vault = vault_of_this_token(context);
  // Reached with `create` set when a wrapper other than the token one has no vault yet: the key is
  // not a reason to make one.
  if (!vault) throw_vault(VaultError::not_found(context.vault_path));
  // Held from the lookup to the insert, so other users of this shared vault cannot come between
  // them.
  auto guard = vault->lock();

  std::optional<std::string> stored =
      as_kit_errors([&] { return credentials::open_vault_secret(*guard, kSealedValuesKeyName); });
  if (stored) {
    // A damaged key throws and is not replaced, even with `create`: under a new key, texts sealed
    // before would no longer open.
    crypto::SecretBytes key = decode_sealed_values_key(*stored);
    crypto::wipe(*stored);
    return key;
  }
  // A vault without the key: nothing has been sealed with it yet, and opening must not make one.
  // KeyedValueSealer reports this as NoKey.
  if (!create) return std::nullopt;

  crypto::SecretBytes key(32);
  try {
    places_.env.random_bytes(key.span());
  } catch (const std::exception&) {
    throw sealing_key_error("No randomness for a new key");
  }
  std::string text = crypto::base64_encode(key.span());
  // Inserts only if the name is still absent, because the mutex does not hold off other processes.
  // Overwriting their key would strand what they had already sealed with it.
  const bool inserted = as_kit_errors(
      [&] { return credentials::put_vault_secret_if_absent(*guard, kSealedValuesKeyName, text); });
  crypto::wipe(text);
  if (inserted) return key;
  // Another writer was first: its key is the one.
  std::optional<std::string> winner =
      as_kit_errors([&] { return credentials::open_vault_secret(*guard, kSealedValuesKeyName); });
  // Neither inserted nor found, so the new key is given up: a value sealed under a key that was
  // not stored could never be opened.
  if (!winner) throw sealing_key_error("The key that seals values could not be kept");
  crypto::SecretBytes kept = decode_sealed_values_key(*winner);
  crypto::wipe(*winner);
  return kept;
}

}  // namespace norva::credentials_service
