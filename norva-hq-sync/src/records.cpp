#include "norva-hq-sync/src/records.hpp"

#include "norva-catalog/src/records.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::hq_sync {

namespace {

// HQ's recipe grants, read as any JSON value: the string elements of a list, in order (elements
// of another kind are dropped); a value that is no list gives no grants. Written as the list.
const json::Kind& kind_lenient_grants() {
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        auto& grants = *static_cast<std::vector<std::string>*>(out);
        grants.clear();
        const json::Value value = r.read_value();
        if (const json::Array* list = value.as_array()) {
          for (const json::Value& item : *list) {
            if (const json::String* text = item.as_string()) grants.push_back(text->str());
          }
        }
      },
      json::kind_of<std::vector<std::string>>().write,
      json::kind_of<std::vector<std::string>>().debug,
      json::kind_of<std::vector<std::string>>().is_empty,
  };
  return kind;
}

// A three-state text: a missing key keeps (the member stays none), null clears, a text sets.
const json::Kind& kind_patch_text() {
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        auto& o = *static_cast<PatchText*>(out);
        if (r.read_null_if_present()) {
          o.emplace(std::nullopt);
          return;
        }
        o.emplace(json::deserialize_json_string(r));
      },
      [](json::Writer& w, const void* in) {
        const auto& o = *static_cast<const PatchText*>(in);
        if (o && *o) {
          w.string_value(**o);
        } else {
          w.null_value();
        }
      },
      [](std::string& out, const void* in) {
        const auto& o = *static_cast<const PatchText*>(in);
        if (!o) {
          out += "None";
        } else if (!*o) {
          out += "Some(None)";
        } else {
          out += "Some(";
          out += json::debug_quoted(**o);
          out += ")";
        }
      },
      [](const void* in) { return !static_cast<const PatchText*>(in)->has_value(); },
  };
  return kind;
}

constexpr json::FieldOptions kPatchKeep{.presence = json::Presence::DefaultNone,
                                        .omit_empty = true};

// The counts a sync's install reports: the catalog's ten (as catalog.replaceFromReplica answers
// them), then the recipes.
struct SyncInstallCounts {
  catalog::CatalogInstallCounts counts;
  int64_t recipes = 0;
};
const json::RecordDesc& record_desc(const SyncInstallCounts*) {
  using R = SyncInstallCounts;
  static const NoDestructor<json::RecordDesc> desc(
      json::record<R>("CatalogInstallCounts", {
                                                  json::field<&R::counts>("counts", json::flatten),
                                                  json::field<&R::recipes>("recipes"),
                                              }));
  return *desc;
}

}  // namespace

const json::RecordDesc& record_desc(const SyncConfigRequest*) {
  using R = SyncConfigRequest;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "SyncConfigRequest",
      {
          json::field<&R::proxy_url>("proxyUrl", json::optional),
          json::field<&R::norva_api_key>(
              "norvaApiKey",
              json::FieldOptions{.presence = json::Presence::Optional, .secret = true}),
          json::field<&R::local_config_sha256>("localConfigSha256", json::optional),
          json::field<&R::temp_root_dir>("tempRootDir"),
          json::field<&R::timeout_ms>("timeoutMs", json::defaulted),
          json::field<&R::deadline_ms>("deadlineMs", json::default_none),
          json::field<&R::force_download_config>("forceDownloadConfig", json::defaulted),
          json::field<&R::runtime_state_path>("runtimeStatePath", json::default_none),
          json::field<&R::sealed_secrets>("sealedSecrets", json::defaulted),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const HqManifest*) {
  using R = HqManifest;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "HqManifest", {
                        json::field<&R::version>("version"),
                        json::field<&R::sha256>("sha256"),
                        json::field<&R::size_bytes>("size_bytes", json::default_none),
                    }));
  return *desc;
}

const json::RecordDesc& record_desc(const TokenCapabilities*) {
  using R = TokenCapabilities;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "TokenCapabilities",
      {
          json::field<&R::allow_chat_mode>("allowChatMode", json::defaulted),
          json::field<&R::allow_diagnostic_recipes>("allowDiagnosticRecipes", json::defaulted),
          json::field<&R::allow_voice_mode>("allowVoiceMode", json::default_none),
          json::field<&R::allow_recipe_authoring>("allowRecipeAuthoring", json::defaulted),
          json::field<&R::allow_demo_mode>("allowDemoMode", json::defaulted),
          json::field<&R::recipe_grants>("recipeGrants", json::defaulted, &kind_lenient_grants()),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const ApiKeyWire*) {
  using R = ApiKeyWire;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "ApiKeyWire",
      {
          json::field<&R::key>(
              "key", json::FieldOptions{.presence = json::Presence::DefaultNone, .secret = true}),
          json::field<&R::institution_id>("institutionId"),
          json::field<&R::institution_name>("institutionName"),
          json::field<&R::capabilities>("capabilities", json::defaulted),
          json::field<&R::secrets>(
              "secrets", json::FieldOptions{.presence = json::Presence::Defaulted, .secret = true}),
          json::field<&R::token_id>("tokenId", json::default_none),
          json::field<&R::sealed_secrets>(
              "sealedSecrets",
              json::FieldOptions{.presence = json::Presence::DefaultNone, .secret = true}),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const HqSyncResult*) {
  using R = HqSyncResult;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "HqSyncResult",
      {
          json::field<&R::config_updated>("configUpdated"),
          json::field<&R::replica_db_path>("replicaDbPath", json::optional),
          json::field<&R::api_key_provisioned>("apiKeyProvisioned"),
          json::field<&R::institution_id>("institutionId", json::optional),
          json::field<&R::institution_name>("institutionName", json::optional),
          json::field<&R::error>("error", json::optional),
          json::field<&R::config_sha256>("configSha256", json::optional_omitted),
          json::field<&R::config_version>("configVersion", json::optional_omitted),
          json::field<&R::allow_chat_mode>("allowChatMode"),
          json::field<&R::allow_diagnostic_recipes>("allowDiagnosticRecipes"),
          json::field<&R::allow_voice_mode>("allowVoiceMode"),
          json::field<&R::allow_recipe_authoring>("allowRecipeAuthoring"),
          json::field<&R::recipe_grants>("recipeGrants"),
      },
      json::unlisted<4>));  // the key, the secrets, the sealed blob and the standing
  return *desc;
}

const json::RecordDesc& record_desc(const RuntimeStatePatch*) {
  using R = RuntimeStatePatch;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "RuntimeStatePatch",
      {
          json::field<&R::last_sync_at>("lastSyncAt", kPatchKeep, &kind_patch_text()),
          json::field<&R::last_successful_auth_at>("lastSuccessfulAuthAt", kPatchKeep,
                                                   &kind_patch_text()),
          json::field<&R::authorization_valid_until>("authorizationValidUntil", kPatchKeep,
                                                     &kind_patch_text()),
          json::field<&R::config_sha256>("configSha256", kPatchKeep, &kind_patch_text()),
          json::field<&R::config_version>("configVersion", kPatchKeep, &kind_patch_text()),
          json::field<&R::institution_id>("institutionId", kPatchKeep, &kind_patch_text()),
          json::field<&R::institution_name>("institutionName", kPatchKeep, &kind_patch_text()),
          json::field<&R::last_sync_error>("lastSyncError", kPatchKeep, &kind_patch_text()),
          json::field<&R::deauthorized_at>("deauthorizedAt", kPatchKeep, &kind_patch_text()),
          json::field<&R::has_execution_key>("hasExecutionKey", kPatchKeep),
          json::field<&R::allow_chat_mode>("allowChatMode", kPatchKeep),
          json::field<&R::allow_diagnostic_recipes>("allowDiagnosticRecipes", kPatchKeep),
          json::field<&R::allow_voice_mode>("allowVoiceMode", kPatchKeep),
          json::field<&R::allow_recipe_authoring>("allowRecipeAuthoring", kPatchKeep),
          json::field<&R::recipe_grants>("recipeGrants", kPatchKeep),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const HqSyncStatus*) {
  using R = HqSyncStatus;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "HqSyncStatus",
      {
          json::field<&R::last_sync_at>("lastSyncAt", json::optional),
          json::field<&R::last_successful_auth_at>("lastSuccessfulAuthAt", json::optional),
          json::field<&R::authorization_valid_until>("authorizationValidUntil", json::optional),
          json::field<&R::config_sha256>("configSha256", json::optional),
          json::field<&R::config_version>("configVersion", json::optional),
          json::field<&R::institution_id>("institutionId", json::optional),
          json::field<&R::institution_name>("institutionName", json::optional),
          json::field<&R::last_sync_error>("lastSyncError", json::optional),
          json::field<&R::deauthorized_at>("deauthorizedAt", json::optional),
          json::field<&R::has_execution_key>("hasExecutionKey"),
          json::field<&R::allow_chat_mode>("allowChatMode"),
          json::field<&R::allow_diagnostic_recipes>("allowDiagnosticRecipes"),
          json::field<&R::allow_voice_mode>("allowVoiceMode"),
          json::field<&R::allow_recipe_authoring>("allowRecipeAuthoring"),
          json::field<&R::recipe_grants>("recipeGrants"),
      }));
  return *desc;
}

const json::RecordDesc& record_desc(const SyncNowRequest*) {
  using R = SyncNowRequest;
  static const NoDestructor<json::RecordDesc> desc(json::record<R>(
      "SyncNowRequest",
      {
          json::field<&R::request>("request"),
          json::field<&R::auth_lease_ms>("authLeaseMs", json::defaulted),
          json::field<&R::catalog_bootstrap_if_empty>("catalogBootstrapIfEmpty", json::defaulted),
      }));
  return *desc;
}

std::string install_reply_json(const InstallReply& reply) {
  std::string out = "{\"result\":" + json::to_json(reply.result);
  if (reply.install) {
    if (const auto* counts = std::get_if<catalog::CatalogInstallCounts>(&reply.install->value)) {
      out +=
          ",\"install\":{\"counts\":" + json::to_json(SyncInstallCounts{*counts, counts->recipes}) +
          "}";
    } else {
      std::string text;
      json::append_json_string(text, std::get<std::string>(reply.install->value));
      out += ",\"install\":{\"error\":" + text + "}";
    }
  }
  out += "}";
  return out;
}

}  // namespace norva::hq_sync
