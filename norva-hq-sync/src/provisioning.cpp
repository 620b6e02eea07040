/*
 * Runs a sync with HQ and keeps its outcome in the runtime-state store: the provisioned secrets as
 * one sealed record, the sync status as one row per key. A refresh passes the client's result to
 * store_provisioned_keys, which seals secrets that came plain, writes or clears the record, and
 * then drops the kit's cache of opened secrets. The status travels separately: a patch is written
 * under fixed keys, and the reader rebuilds the status from the same keys. Store work runs through
 * with_runtime_state, so callers see kit errors instead of store errors.
 */
#include "norva-hq-sync/src/provisioning.hpp"

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "norva-credentials/src/sealed.hpp"
#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-hq-sync/src/sync.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/state_lock.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::hq_sync {

namespace {

constexpr std::string_view kProvisionedSecretsKey = "provisioned_secrets_sealed";
constexpr std::string_view kExecutionKeySetting = "anthropic_api_key";
// The token id under which secrets that HQ sent plain are sealed here.
constexpr std::string_view kLocalTokenId = "workstation";
// Positions matter: entry i names the field at index i of the `texts` arrays in
// write_hq_sync_status and read_hq_sync_status, so index 3 is configSha256 in all three. A key
// added or moved here must be added or moved in both arrays, or values land under the wrong name.
constexpr std::array<std::string_view, 9> kStatusTexts = {
    "lastSyncAt",      "lastSuccessfulAuthAt", "authorizationValidUntil",
    "configSha256",    "configVersion",        "institutionId",
    "institutionName", "lastSyncError",        "deauthorizedAt"};

// Runs `work` on the runtime-state store (which serialises itself), turning the store's errors
// into the kit's.
template <class Work>
auto with_runtime_state(sdk::NorvaKit& kit, Work&& work) {
  // Probed before the store is looked up, so a poisoned state lock is reported ahead of a disabled
  // store, and `work` starts in neither case.
  sdk::probe_sdk_state_lock(kit.state);
  runtime_state::RuntimeStateStore& store =
      sdk::require_runtime_state_store(kit.stores().runtime_state);
  try {
    return work(store);
  } catch (const runtime_state::RuntimeStateError&) {
    // Only the store's own errors are wrapped; anything else that `work` throws passes through
    // unchanged.
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::RuntimeState, std::current_exception());
  }
}

// The sealed-v1 blob of `secrets` for `token` and `token_id`, with a fresh nonce.
std::vector<uint8_t> seal_secrets(const SecretMap& secrets, std::string_view token,
                                  std::string_view token_id, platform::Env& env) {
  using crypto::as_bytes;
  json::Value::Object object;
  for (const auto& [name, value] : secrets) object.insert_or_assign(name, json::Value(value));
  std::string plaintext = json::to_string(json::Value(std::move(object)));
  // Nothing random goes into the key: the same token derives the same key each time. The fresh
  // nonce below is what keeps two seals from sharing a key and nonce pair, which GCM does not
  // tolerate.
  const crypto::SecretBytes key =
      crypto::hkdf_sha256(as_bytes(token), {}, as_bytes(credentials::kSealedV1KeyInfo), 32);
  std::vector<uint8_t> nonce(crypto::kGcmNonceSize);
  env.random_bytes(nonce);
  // The token id is authenticated but not encrypted. Opening the blob takes the same id, which is
  // why the record carries `tokenId` next to the blob.
  const std::string aad = std::string(credentials::kSealedV1AadPrefix) + std::string(token_id);
  const std::vector<uint8_t> sealed =
      crypto::aes256_gcm_seal(key.span(), nonce, as_bytes(aad), as_bytes(plaintext));
  std::fill(plaintext.begin(), plaintext.end(), '\0');
  // Layout, in order: one version byte, the nonce, then the output of the seal. A reader needs the
  // nonce to open the rest, so it travels in front, unencrypted.
  std::vector<uint8_t> blob{credentials::kSealedV1Version};
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

// Builds the stored text by hand in a fixed key order, for example
// {"format":1,"tokenId":"workstation","blob":"..."}. The token id may come from HQ, so it goes
// through the JSON string writer for quoting and escaping; the binary blob becomes base64 to fit
// in text.
std::string provisioned_record(std::string_view token_id, const std::vector<uint8_t>& blob) {
  std::string out = "{\"format\":1,\"tokenId\":";
  json::append_json_string(out, token_id);
  out += ",\"blob\":";
  json::append_json_string(out, crypto::base64_encode(blob));
  out += "}";
  return out;
}

// Sets both keys to null in one store call with one time. The second key is the plain row of the
// execution key; store_provisioned_keys does not write that row, but clearing covers it too, so no
// value stays behind under either name.
void clear_provisioned_key(runtime_state::RuntimeStateStore& store, std::string_view now) {
  const std::array<runtime_state::RuntimeStateEntry, 2> entries = {
      runtime_state::RuntimeStateEntry{std::string(kProvisionedSecretsKey), std::nullopt},
      runtime_state::RuntimeStateEntry{std::string(kExecutionKeySetting), std::nullopt}};
  store.set_runtime_state_values(entries, now);
}

// The spelling is shared with read_hq_sync_status, which takes exactly "true" as set.
std::optional<std::string> bool_text(const std::optional<bool>& b) {
  if (!b) return std::nullopt;
  return std::string(*b ? "true" : "false");
}

}  // namespace

void clear_provisioned_secrets(sdk::NorvaKit& kit) {
  sdk::ProvisionedSecretsCache dropped;
  {
    const sdk::StateGuard guard(kit.state.lock);
    // The swap leaves a default-constructed cache in the kit. `dropped` is declared outside this
    // block so that it outlives the guard.
    std::swap(dropped, kit.state.provisioned_secrets);
  }
  // The opened secrets are wiped here, after the lock is released, when this was the last hold.
}

// Has three outcomes: a rejected or deprovisioned result clears the stored keys, even if it
// carries an execution key; a result without an execution key changes nothing; any other result
// replaces the sealed record as a whole.
void store_provisioned_keys(sdk::NorvaKit& kit, const HqSyncResult& result,
                            std::string_view install_token) {
  const bool deauthorised =
      result.standing == HqStanding::Rejected || result.standing == HqStanding::Deprovisioned;
  // No execution key means nothing new was provisioned, so the record and the cache from an
  // earlier sync stay in use.
  if (!deauthorised && !result.execution_key) return;
  std::string record;
  if (!deauthorised) {
    // A blob that HQ sealed is stored byte for byte with its own token id, since another id would
    // not match the one it was sealed under.
    if (result.sealed) {
      record = provisioned_record(result.sealed->token_id, result.sealed->blob);
    } else {
      // Sent plain: kept sealed all the same, never as plain provider-key rows.
      SecretMap secrets = result.secrets;
      // The execution key joins the other secrets under its setting name and replaces an entry of
      // that name. An empty key adds no entry, yet the record is still written with the remaining
      // secrets.
      if (!result.execution_key->empty()) {
        secrets.insert_or_assign(std::string(kExecutionKeySetting), *result.execution_key);
      }
      record = provisioned_record(kLocalTokenId,
                                  seal_secrets(secrets, install_token, kLocalTokenId, kit.env()));
    }
  }
  const std::string now = platform::format_utc_millis(kit.env().now());
  // The stored record changes first; the cache, keyed by the sealed bytes it was opened from,
  // is dropped after.
  with_runtime_state(kit, [&](runtime_state::RuntimeStateStore& store) {
    if (deauthorised) {
      clear_provisioned_key(store, now);
    } else {
      store.upsert_runtime_state_value(kProvisionedSecretsKey, record, now);
    }
  });
  // Reached only once the store call has succeeded; if that throws, the cache stays as it was, in
  // step with the unchanged record.
  clear_provisioned_secrets(kit);
}

void write_hq_sync_status(sdk::NorvaKit& kit, const RuntimeStatePatch& patch) {
  std::vector<runtime_state::RuntimeStateEntry> entries;
  const std::array<const PatchText*, 9> texts = {
      &patch.last_sync_at,     &patch.last_successful_auth_at, &patch.authorization_valid_until,
      &patch.config_sha256,    &patch.config_version,          &patch.institution_id,
      &patch.institution_name, &patch.last_sync_error,         &patch.deauthorized_at};
  for (size_t i = 0; i < texts.size(); ++i) {
    // Two levels of optional: the outer one says whether the patch carries the field, the inner
    // one is the value, which may be null. A last_sync_error carried as null is written as null,
    // while one that is not carried gets no entry.
    if (*texts[i]) entries.emplace_back(std::string(kStatusTexts[i]), **texts[i]);
  }
  const std::array<std::pair<std::string_view, const std::optional<bool>*>, 5> flags = {{
      {"hasExecutionKey", &patch.has_execution_key},
      {"allowChatMode", &patch.allow_chat_mode},
      {"allowVoiceMode", &patch.allow_voice_mode},
      {"allowDiagnosticRecipes", &patch.allow_diagnostic_recipes},
      {"allowRecipeAuthoring", &patch.allow_recipe_authoring},
  }};
  for (const auto& [key, value] : flags) {
    // Flags have one level only: an unset flag is skipped, so a patch can write "true" or "false"
    // but not null.
    if (*value) entries.emplace_back(std::string(key), bool_text(*value));
  }
  if (patch.recipe_grants) {
    entries.emplace_back("recipeGrants", json::value_to_json(*patch.recipe_grants));
  }
  // An empty patch returns before the store is touched, so it succeeds even on a kit whose runtime
  // state is disabled.
  if (entries.empty()) return;
  const std::string now = platform::format_utc_millis(kit.env().now());
  with_runtime_state(kit, [&](runtime_state::RuntimeStateStore& store) {
    // All entries go in one call; writing them one by one would let read_hq_sync_status see half a
    // patch.
    store.set_runtime_state_values(entries, now);
  });
}

void apply_hq_sync_status_update(sdk::NorvaKit& kit, const HqSyncStatusUpdate& update) {
  write_hq_sync_status(kit, update.patch);
  // Only Clear is acted on here. A new key is stored by store_provisioned_keys, so other changes
  // leave the sealed record alone.
  if (update.execution_key == ExecutionKeyChange::Clear) {
    const std::string now = platform::format_utc_millis(kit.env().now());
    with_runtime_state(
        kit, [&](runtime_state::RuntimeStateStore& store) { clear_provisioned_key(store, now); });
    clear_provisioned_secrets(kit);
  }
}

HqSyncStatus read_hq_sync_status(sdk::NorvaKit& kit) {
  return with_runtime_state(kit, [](runtime_state::RuntimeStateStore& store) {
    // One statement reads every value, so that a status patch written meanwhile is seen whole
    // or not at all.
    std::map<std::string, std::optional<std::string>, std::less<>> values;
    for (runtime_state::RuntimeStateRow& row : store.select_runtime_state_rows()) {
      values.emplace(std::move(row.key), std::move(row.value));
    }
    // A missing row and a row with a null value both read as none.
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      auto it = values.find(key);
      return it == values.end() ? std::nullopt : it->second;
    };
    HqSyncStatus s;
    const std::array<std::optional<std::string>*, 9> texts = {
        &s.last_sync_at,     &s.last_successful_auth_at, &s.authorization_valid_until,
        &s.config_sha256,    &s.config_version,          &s.institution_id,
        &s.institution_name, &s.last_sync_error,         &s.deauthorized_at};
    for (size_t i = 0; i < texts.size(); ++i) *texts[i] = value(kStatusTexts[i]);
    // Anything but the exact text "true" is false, including a missing row, null or "TRUE", so a
    // permission that was not written is not granted.
    auto flag = [&](std::string_view key) { return value(key) == "true"; };
    // This repeats the status row as last written; it is not checked against the sealed record.
    s.has_execution_key = flag("hasExecutionKey");
    s.allow_chat_mode = flag("allowChatMode");
    s.allow_diagnostic_recipes = flag("allowDiagnosticRecipes");
    s.allow_voice_mode = flag("allowVoiceMode");
    s.allow_recipe_authoring = flag("allowRecipeAuthoring");
    if (const auto grants = value("recipeGrants")) {
      try {
        s.recipe_grants =
            json::read_document(*grants, json::Input::Bytes, json::deserialize_vec_string);
      } catch (const json::Error&) {
        s.recipe_grants.clear();  // an unreadable list grants nothing
      }
    }
    return s;
  });
}

HqSyncResult refresh_provisioned_secrets(sdk::NorvaKit& kit, const SyncConfigRequest& request,
                                         const HqClient* client) {
  // Holds the default client for the length of the call, because `client` then points into it.
  std::optional<HqClient> built;
  if (client == nullptr) client = &built.emplace(build_hq_client_default(kit.env()));
  HqSyncResult result;
  try {
    result = sync_with_hq(request, *client);
  } catch (const HqSyncError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::HqSync, std::current_exception());
  }
  // The sealing key is derived from the exact bytes of the token, so " abc" and "abc" would give
  // different keys. Trimming makes the result independent of stray whitespace in the request.
  const std::string token(json::trim_unicode(request.norva_api_key.value_or("")));
  // Stored before the result is returned, so a caller that gets a result knows its secrets were
  // handled. The status rows are not written here.
  store_provisioned_keys(kit, result, token);
  return result;
}

}  // namespace norva::hq_sync
