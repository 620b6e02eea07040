// The records of the HQ sync: its request, HQ's answers, its result, the HQ status of the runtime
// state and the catalog sync's request and reply. Read and written by the record engine
// (norva-json/src/record.hpp); plain values, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norva-catalog-store/src/rows.hpp"
#include "norva-hq-sync/src/error.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::hq_sync {

inline constexpr uint64_t kDefaultTimeoutMs = 15000;
inline constexpr uint64_t kDefaultDeadlineMs = 240000;
inline constexpr int64_t kDefaultAuthLeaseMs = 1209600000;  // 14 days

// The settings of one sync (hqSync.syncConfig's and hqSync.syncNow's `request`).
struct SyncConfigRequest {
  std::optional<std::string> proxy_url;            // "proxyUrl"; trimmed, blank is absent
  std::optional<std::string> norva_api_key;        // "norvaApiKey" (secret); trimmed
  std::optional<std::string> local_config_sha256;  // "localConfigSha256"
  std::string temp_root_dir;                       // "tempRootDir"
  uint64_t timeout_ms = kDefaultTimeoutMs;         // 0 also means 15000
  std::optional<uint64_t> deadline_ms;             // absent or 0 means 240000
  bool force_download_config = false;
  std::optional<std::string> runtime_state_path;
  bool sealed_secrets = false;
};
const json::RecordDesc& record_desc(const SyncConfigRequest*);

// GET /manifest.
struct HqManifest {
  std::string version;
  std::string sha256;
  std::optional<uint64_t> size_bytes;  // bounds the /config download (1 GiB when absent)
};
const json::RecordDesc& record_desc(const HqManifest*);

struct TokenCapabilities {
  bool allow_chat_mode = false;
  bool allow_diagnostic_recipes = false;
  std::optional<bool> allow_voice_mode;  // absent: allow_chat_mode
  bool allow_recipe_authoring = false;
  bool allow_demo_mode = false;
  // Read leniently: the texts of a list, in order; anything else gives none.
  std::vector<std::string> recipe_grants;
};
const json::RecordDesc& record_desc(const TokenCapabilities*);

// GET /api-key.
struct ApiKeyWire {
  std::optional<std::string> key;
  std::string institution_id;
  std::string institution_name;
  TokenCapabilities capabilities;
  std::map<std::string, std::string> secrets;
  std::optional<std::string> token_id;
  std::optional<std::string> sealed_secrets;  // base64 of a sealed-v1 blob
};
const json::RecordDesc& record_desc(const ApiKeyWire*);

using SecretMap = std::map<std::string, std::string, std::less<>>;

// The secrets as HQ sealed them: the token id and the decoded sealed-v1 blob.
struct SealedSecretsBlob {
  std::string token_id;
  std::vector<uint8_t> blob;
};

// The outcome of one sync. The JSON form has the first thirteen members; the rest is for the
// provisioning store only and never leaves the process.
struct HqSyncResult {
  bool config_updated = false;
  std::optional<std::string> replica_db_path;
  bool api_key_provisioned = false;
  std::optional<std::string> institution_id;
  std::optional<std::string> institution_name;
  std::optional<std::string> error;
  std::optional<std::string> config_sha256;   // omitted when absent
  std::optional<std::string> config_version;  // omitted when absent
  bool allow_chat_mode = false;
  bool allow_diagnostic_recipes = false;
  bool allow_voice_mode = false;
  bool allow_recipe_authoring = false;
  std::vector<std::string> recipe_grants;

  std::optional<std::string> execution_key;  // absent unless /api-key succeeded
  SecretMap secrets;
  std::optional<SealedSecretsBlob> sealed;
  // What HQ's answers said about the install (the first failure's standing).
  HqStanding standing = HqStanding::Unknown;
};
const json::RecordDesc& record_desc(const HqSyncResult*);

// A three-state value: absent keeps the stored value, a null clears it, a value sets it.
// (`PatchText(std::nullopt)` is the absent one, which keeps: a clear is patch_clear().)
using PatchText = std::optional<std::optional<std::string>>;
// The clearing value: present, holding a null.
inline PatchText patch_clear() { return PatchText(std::in_place, std::nullopt); }

// A change to the HQ status keys of the runtime state (runtimeState.setState's `patch`, and what
// a sync writes). Booleans and the grants: absent or null keep.
struct RuntimeStatePatch {
  PatchText last_sync_at;
  PatchText last_successful_auth_at;
  PatchText authorization_valid_until;
  PatchText config_sha256;
  PatchText config_version;
  PatchText institution_id;
  PatchText institution_name;
  PatchText last_sync_error;
  PatchText deauthorized_at;
  std::optional<bool> has_execution_key;
  std::optional<bool> allow_chat_mode;
  std::optional<bool> allow_diagnostic_recipes;
  std::optional<bool> allow_voice_mode;
  std::optional<bool> allow_recipe_authoring;
  std::optional<std::vector<std::string>> recipe_grants;
};
const json::RecordDesc& record_desc(const RuntimeStatePatch*);

// What to do with the stored execution key after a sync.
enum class ExecutionKeyChange : uint8_t { Keep, Set, Clear };

struct HqSyncStatusUpdate {
  RuntimeStatePatch patch;
  ExecutionKeyChange execution_key = ExecutionKeyChange::Keep;
  std::string execution_key_value;  // for Set
};

// The HQ status as stored (runtimeState.getState).
struct HqSyncStatus {
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_successful_auth_at;
  std::optional<std::string> authorization_valid_until;
  std::optional<std::string> config_sha256;
  std::optional<std::string> config_version;
  std::optional<std::string> institution_id;
  std::optional<std::string> institution_name;
  std::optional<std::string> last_sync_error;
  std::optional<std::string> deauthorized_at;
  bool has_execution_key = false;
  bool allow_chat_mode = false;
  bool allow_diagnostic_recipes = false;
  bool allow_voice_mode = false;
  bool allow_recipe_authoring = false;
  std::vector<std::string> recipe_grants;
};
const json::RecordDesc& record_desc(const HqSyncStatus*);

// hqSync.syncNow.
struct SyncNowRequest {
  SyncConfigRequest request;
  int64_t auth_lease_ms = kDefaultAuthLeaseMs;
  bool catalog_bootstrap_if_empty = false;
};
const json::RecordDesc& record_desc(const SyncNowRequest*);

// The installation after a sync: the counts, or the kit error's text that stopped it. Written
// as {"counts": {...}} (the ten counts of catalog.replaceFromReplica, then "recipes") or
// {"error": "..."}.
struct CatalogInstallOutcome {
  std::variant<catalog::CatalogInstallCounts, std::string> value;
  bool installed() const noexcept { return value.index() == 0; }
};

// The reply of hqSync.syncNow: {"result": HqSyncResult, "install": outcome or omitted}.
struct InstallReply {
  HqSyncResult result;
  std::optional<CatalogInstallOutcome> install;
};
std::string install_reply_json(const InstallReply& reply);

}  // namespace norva::hq_sync
