/*
 * Answers calls that read and change the kit's runtime state, report its paths and storage speed,
 * replace its token and judge its readiness. Handlers parse their parameters, work on the call's
 * kit and return reply text; failures leave as exceptions. Writes are screened first, single keys
 * by guarded_runtime_key and status patches by granted_patch_field, so values that arrive from HQ
 * are not set through these calls. The config and runtimeState tables share one error translator.
 */
#include "norva-hq-sync/src/families/runtime.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-chat-host/src/ingest.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-hq-sync/src/provisioning.hpp"
#include "norva-hq-sync/src/readiness/readiness.hpp"
#include "norva-import-zones/src/readiness.hpp"
#include "norva-import-zones/src/zones.hpp"
#include "norva-inference-service/src/norva_token.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-memory/src/probe.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/pdf_renderer.hpp"
#include "norva-notebooks/src/processing/ingest_settings.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

#include "norva-hq-sync/src/families/records.hpp"

namespace norva::hq_sync {

namespace {

using dispatch::Call;
using dispatch::reply;
using dispatch::reply_null;
using json::parse_params;

// Both templates are formatted through fmt::runtime, which skips the compile-time check. Each must
// keep to the one placeholder its callers fill, because a second would throw when the refusal is
// built.
constexpr std::string_view kGrantedText =
    "'{}' is granted by Norva HQ and arrives with a sync; it cannot be set here";
constexpr std::string_view kProvisionedText =
    "'{}' is provisioned by Norva HQ and arrives with a sync; it cannot be set here";

// Throws an error that is already of the kit's own type, so it needs no translation. Being
// noreturn, it can end a function that must return a value, as in storage_probe.
[[noreturn]] void refuse(std::string text) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun, std::move(text));
}

// ---- parameter and reply records -----------------------------------------------------------

struct KitPaths {
  std::string config_dir;
  std::string notebooks_dir;
  // This path and the three below are empty unless the kit holds the store and its path is
  // configured; see store_path.
  std::optional<std::string> notebook_index_path;
  std::optional<std::string> context_store_path;
  std::optional<std::string> catalog_path;
  std::optional<std::string> runtime_state_path;
};
const json::RecordDesc& record_desc(const KitPaths*) {
  static const NoDestructor<json::RecordDesc> d(json::record<KitPaths>(
      "KitPaths",
      {
          json::field<&KitPaths::config_dir>("configDir"),
          json::field<&KitPaths::notebooks_dir>("notebooksDir"),
          json::field<&KitPaths::notebook_index_path>("notebookIndexPath", json::optional),
          json::field<&KitPaths::context_store_path>("contextStorePath", json::optional),
          json::field<&KitPaths::catalog_path>("catalogPath", json::optional),
          json::field<&KitPaths::runtime_state_path>("runtimeStatePath", json::optional),
      }));
  return *d;
}

struct LockStatsReply {
  // storage_probe fills these four by position. They share one type, so reordering them would
  // compile and silently swap the figures.
  uint64_t acquisitions = 0;
  uint64_t contended = 0;
  uint64_t wait_total_us = 0;
  uint64_t wait_max_us = 0;
};
const json::RecordDesc& record_desc(const LockStatsReply*) {
  static const NoDestructor<json::RecordDesc> d(json::record<LockStatsReply>(
      "LockStats", {
                       json::field<&LockStatsReply::acquisitions>("acquisitions"),
                       json::field<&LockStatsReply::contended>("contended"),
                       json::field<&LockStatsReply::wait_total_us>("waitTotalUs"),
                       json::field<&LockStatsReply::wait_max_us>("waitMaxUs"),
                   }));
  return *d;
}

// The storage probe's result: a check of each directory, the times of a warm and a cold notebook
// listing, and the state lock's figures. Times are in microseconds, and the verdicts are words
// derived from them.
struct StorageDiagnostics {
  memory::DirectoryCheck notebooks;
  memory::DirectoryCheck settings;
  uint64_t notebook_count = 0;
  uint64_t notebook_list_us = 0;
  // Taken from the warm listing only, as is the notebook count; the cold run contributes just its
  // time.
  uint64_t notebook_opened = 0;
  std::string listing_verdict;
  uint64_t cold_list_us = 0;
  std::string cold_listing_verdict;
  LockStatsReply lock;
  std::string lock_verdict;
};
const json::RecordDesc& record_desc(const StorageDiagnostics*) {
  using S = StorageDiagnostics;
  static const NoDestructor<json::RecordDesc> d(json::record<S>(
      "StorageDiagnostics", {
                                json::field<&S::notebooks>("notebooks"),
                                json::field<&S::settings>("settings"),
                                json::field<&S::notebook_count>("notebookCount"),
                                json::field<&S::notebook_list_us>("notebookListUs"),
                                json::field<&S::notebook_opened>("notebookOpened"),
                                json::field<&S::listing_verdict>("listingVerdict"),
                                json::field<&S::cold_list_us>("coldListUs"),
                                json::field<&S::cold_listing_verdict>("coldListingVerdict"),
                                json::field<&S::lock>("lock"),
                                json::field<&S::lock_verdict>("lockVerdict"),
                            }));
  return *d;
}

// ---- runtimeState ---------------------------------------------------------------------------

std::string get_value(Call& call) {
  auto p = parse_params<GetValueParams>(call.params);
  sdk::probe_sdk_state_lock(call.kit.state);
  return reply(call.kit.runtime_state().get_runtime_state_value(p.key));
}

std::string set_value(Call& call) {
  auto p = parse_params<SetValueParams>(call.params);
  // The guard runs before the store is touched, so a refused key changes nothing.
  if (std::optional<std::string> refusal = guarded_runtime_key(p.key)) refuse(*refusal);
  sdk::probe_sdk_state_lock(call.kit.state);
  // The view borrows the text in p, which has to outlive the write below. An empty optional is
  // passed on as it is, so a null value reaches the store as null.
  std::optional<std::string_view> value;
  if (p.value) value = *p.value;
  call.kit.runtime_state().upsert_runtime_state_value(
      p.key, value, import_zones::runtime_state_now(call.kit.env()));
  return reply_null();
}

// The HQ-granted fields of a status patch, in the order they are examined: the first one the
// patch carries is named in the refusal. The authorisation fields count even as a null, since
// clearing them would authorise the install again.
std::optional<std::string_view> granted_patch_field(const RuntimeStatePatch& patch) {
  // A patch with both recipeGrants and institutionId is refused in the name of recipeGrants, the
  // earlier test. The names match kGranted in guarded_runtime_key; a newly granted field belongs
  // in both, or one of the two write paths would still accept it.
  if (patch.allow_chat_mode) return "allowChatMode";
  if (patch.allow_voice_mode) return "allowVoiceMode";
  if (patch.allow_diagnostic_recipes) return "allowDiagnosticRecipes";
  if (patch.allow_recipe_authoring) return "allowRecipeAuthoring";
  if (patch.recipe_grants) return "recipeGrants";
  if (patch.deauthorized_at) return "deauthorizedAt";
  if (patch.authorization_valid_until) return "authorizationValidUntil";
  if (patch.last_successful_auth_at) return "lastSuccessfulAuthAt";
  if (patch.has_execution_key) return "hasExecutionKey";
  if (patch.institution_id) return "institutionId";
  return std::nullopt;
}

std::string get_state(Call& call) { return reply(read_hq_sync_status(call.kit)); }

std::string set_state(Call& call) {
  auto p = parse_params<RuntimeStatePatchParams>(call.params);
  // One granted field refuses the whole patch: its other fields are not written either.
  if (std::optional<std::string_view> field = granted_patch_field(p.patch)) {
    refuse(fmt::format(fmt::runtime(kGrantedText), *field));
  }
  write_hq_sync_status(call.kit, p.patch);
  return reply_null();
}

// Each document-processing setting: the workstation's value, the catalog's, and the value in
// force as the processing pass, the chat and the recipes resolve them.
std::string pipeline_settings(Call& call) {
  sdk::probe_sdk_state_lock(call.kit.state);
  std::vector<SettingValue> out;
  // The reply keeps the order in which the rows are read. Their strings are moved out, so a row
  // must not be used after its turn.
  for (processing::PipelineSettingRow& row : chat_host::read_pipeline_settings(call.kit)) {
    out.push_back({.key = std::move(row.key),
                   .effective = std::move(row.effective),
                   .local = std::move(row.local),
                   .catalog = std::move(row.catalog)});
  }
  return reply(out);
}

std::string readiness(Call& call) {
  auto p = parse_params<ReadinessRequest>(call.params);
  return reply(run_readiness(call.kit, p.refresh));
}

std::string agent_readiness(Call& call) {
  auto p = parse_params<AgentReadinessRequest>(call.params);
  return reply(kit_agent_readiness(call.kit, p.agent_key));
}

// ---- config ---------------------------------------------------------------------------------

std::optional<std::string> store_path(const void* store,
                                      const std::optional<std::filesystem::path>& path) {
  // A path that is configured while its store is absent is reported as missing, so the snapshot
  // shows what the kit holds and not just what was asked for. The untyped pointer lets one
  // function serve stores of different types.
  if (store == nullptr || !path) return std::nullopt;
  return path->string();
}

std::string snapshot(Call& call) {
  sdk::probe_sdk_state_lock(call.kit.state);
  const sdk::NorvaKitConfig& config = call.kit.config();
  const sdk::KitStores& stores = call.kit.stores();
  return reply(KitPaths{
      .config_dir = config.config_dir.string(),
      .notebooks_dir = config.notebooks_dir.string(),
      .notebook_index_path = store_path(stores.notebook_index.get(), config.notebook_index_path),
      .context_store_path = store_path(stores.context_store.get(), config.context_store_path),
      .catalog_path = store_path(stores.catalog.get(), config.catalog_path),
      .runtime_state_path = store_path(stores.runtime_state.get(), config.runtime_state_path),
  });
}

std::string set_norva_token(Call& call) {
  auto p = parse_params<SetNorvaTokenParams>(call.params);
  // A token that is missing, empty or only whitespace ends as no token at all, and " abc " is
  // stored as "abc". The trimmed view points into p, hence the copy into a string of its own.
  std::optional<std::string> token;
  if (p.token) {
    const std::string_view trimmed = json::trim_unicode(*p.token);
    if (!trimmed.empty()) token = std::string(trimmed);
  }
  sdk::probe_sdk_state_lock(call.kit.state);
  inference_service::replace_kit_norva_token(call.kit, std::move(token));
  // Runs after the replacement, so if that throws, the provisioned secrets stay as they were.
  // Otherwise they are cleared even when the new token equals the old one.
  clear_provisioned_secrets(call.kit);
  return reply_null();
}

// Converts a clock difference to whole microseconds, dropping the fraction: 1999 nanoseconds give
// 1. Zero and negative differences give 0.
uint64_t whole_us(std::chrono::steady_clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::duration<double, std::micro>>(d).count();
  if (us <= 0) return 0;
  // As a double the largest uint64_t rounds up to 2 to the power 64, so this test catches each
  // value the cast below could not hold; such a cast would be undefined behaviour.
  if (us >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(us);
}

// Each limit belongs to the slower word: 249999 is "fast", 250000 is "acceptable" and 3000000 is
// "verySlow".
std::string listing_verdict(uint64_t us) {
  if (us < 250000) return "fast";
  if (us < 1000000) return "acceptable";
  if (us < 3000000) return "slow";
  return "verySlow";
}

// Stricter than the listing scale: 250000 microseconds count as "slow" here but as "acceptable"
// there.
std::string lock_verdict(uint64_t us) {
  if (us < 50000) return "fast";
  if (us < 250000) return "acceptable";
  if (us < 1000000) return "slow";
  return "verySlow";
}

std::string storage_probe(Call& call) {
  // Only a missing count becomes 25; an explicit 0 goes to the directory checks as 0.
  const uint64_t samples = parse_params<StorageProbeParams>(call.params).samples.value_or(25);
  sdk::probe_sdk_state_lock(call.kit.state);
  // The task below borrows these locals by reference, so run_blocking must not return while the
  // task is still running.
  const std::filesystem::path notebooks_dir = call.kit.config().notebooks_dir;
  const std::filesystem::path settings_dir = call.kit.config().config_dir;
  sdk::NorvaKit& kit = call.kit;
  try {
    return dispatch::run_blocking([&] {
      StorageDiagnostics out;
      // Both directory checks come before the registry is taken, so their disk work is done
      // without holding it.
      out.notebooks = memory::check_storage_directory(notebooks_dir, samples, kit.env());
      out.settings = memory::check_storage_directory(settings_dir, samples, kit.env());
      const platform::Env& clock = kit.env();
      {
        // The registry lives only inside this block and is released before the lock figures are
        // read and the reply is built.
        sdk::probe_sdk_state_lock(kit.state);
        notebooks::LockedRegistry registry(kit);
        // The clock starts once the registry is in hand, so time spent waiting for it is not
        // counted as listing time.
        auto start = clock.monotonic_now();
        notebooks::NotebookListing warm =
            registry->load_notebook_listing(registry.listing_memory(), false);
        out.notebook_list_us = whole_us(clock.monotonic_now() - start);
        out.notebook_count = warm.notebooks.size();
        // The count is signed. Without the floor at 0, a value of -1 would turn into
        // 18446744073709551615 in the cast.
        out.notebook_opened = static_cast<uint64_t>(std::max<int64_t>(warm.opened, 0));
        start = clock.monotonic_now();
        // Repeats the listing with the last argument flipped to get the cold figure. The result is
        // dropped, since only the time is wanted.
        registry->load_notebook_listing(registry.listing_memory(), true);
        out.cold_list_us = whole_us(clock.monotonic_now() - start);
      }
      // Read after the listings, so the figures can include the lock use of this very probe.
      const sdk::LockStats stats = sdk::lock_stats();
      out.lock = {stats.acquisitions, stats.contended, stats.wait_total_us, stats.wait_max_us};
      out.listing_verdict = listing_verdict(out.notebook_list_us);
      out.cold_listing_verdict = listing_verdict(out.cold_list_us);
      // Judged by the longest single wait, not the total: waits adding up to 400000 microseconds
      // are still "fast" if none exceeded 40000.
      out.lock_verdict = lock_verdict(stats.wait_max_us);
      return reply(out);
    });
  } catch (const dispatch::BlockingTaskError& e) {
    // Only a failure of the task mechanism itself is reworded here. Other exceptions pass on to
    // the family's translator.
    refuse(fmt::format("storage probe task panicked: {}", e.what()));
  }
}

// ---- tables ---------------------------------------------------------------------------------

constexpr auto kComponentErrors = dispatch::translate_errors<
    dispatch::Wraps<runtime_state::RuntimeStateError, sdk::SdkErrorKind::RuntimeState>,
    dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>>;

// The families' own errors, then those of the notebook listings the storage probe runs.
std::optional<sdk::SdkError> translate_runtime_errors(const std::exception_ptr& error) {
  // An empty result means the error is none of the component types, and the notebook translator
  // then gets its turn.
  if (std::optional<sdk::SdkError> mapped = kComponentErrors(error)) return mapped;
  return notebooks::translate_notebooks_service_errors(error);
}

constexpr dispatch::Method kConfigMethods[] = {
    {"config.snapshot", snapshot},
    {"config.storageProbe", storage_probe},
    {"config.setNorvaToken", set_norva_token},
};

constexpr dispatch::Method kRuntimeStateMethods[] = {
    {"runtimeState.getState", get_state},
    {"runtimeState.getValue", get_value},
    {"runtimeState.setValue", set_value},
    {"runtimeState.setState", set_state},
    {"runtimeState.pipelineSettings", pipeline_settings},
};

}  // namespace

// Gives the sentence that refuses a key, or nothing when the key may be set. set_value relies on
// it before writing, so a key that other code must own is protected by adding it here.
std::optional<std::string> guarded_runtime_key(std::string_view key) {
  // The same ten names that granted_patch_field tests, so a granted value is refused both as a
  // single key and as part of a patch.
  static constexpr std::string_view kGranted[] = {
      "recipeGrants",           "allowChatMode",  "allowVoiceMode",          "allowRecipeAuthoring",
      "allowDiagnosticRecipes", "deauthorizedAt", "authorizationValidUntil", "lastSuccessfulAuthAt",
      "hasExecutionKey",        "institutionId"};
  // These get their own wording because they are provisioned secrets and policy, not grants; the
  // outcome is the same refusal.
  static constexpr std::string_view kProvisioned[] = {
      "anthropic_api_key", "azure_foundry_api_key", "cerebras_api_key",
      "xai_api_key",       "crusoe_api_key",        "nebius_api_key",
      "baseten_api_key",   "inference_policy",      "provisioned_secrets_sealed"};
  if (key == "installId") {
    return fmt::format("'{}' is generated on first run and cannot be set here", key);
  }
  // Covers the saved zone list and the copy set aside when that list cannot be parsed, so neither
  // is overwritten as plain text.
  if (key == "importZones" || key == "importZones.unreadable") {
    return fmt::format("'{}' is written only through importZones.add and importZones.remove", key);
  }
  // The size has a call of its own because storing it includes a range check, 10 to 500, which a
  // plain key write would bypass.
  if (key == "importZones.batchSize") {
    return fmt::format("'{}' is written only through importZones.setBatchSize", key);
  }
  for (std::string_view granted : kGranted) {
    if (key == granted) return fmt::format(fmt::runtime(kGrantedText), key);
  }
  for (std::string_view provisioned : kProvisioned) {
    if (key == provisioned) return fmt::format(fmt::runtime(kProvisionedText), key);
  }
  return std::nullopt;
}

// Uses the wider translator because config.storageProbe lists notebooks and can fail with their
// errors.
const dispatch::FamilyTable kConfigFamily{
    .name = "config", .json = kConfigMethods, .translate = translate_runtime_errors};
const dispatch::FamilyTable kRuntimeStateFamily{
    .name = "runtimeState", .json = kRuntimeStateMethods, .translate = translate_runtime_errors};

}  // namespace norva::hq_sync

namespace norva::hq_sync {

namespace {

// The institution the last HQ sync named; both members null until one has.
struct InstitutionIdentity {
  std::optional<std::string> institution_id;
  std::optional<std::string> institution_name;
};
const json::RecordDesc& record_desc(const InstitutionIdentity*) {
  using T = InstitutionIdentity;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "InstitutionIdentity", {
                                 json::field<&T::institution_id>("institutionId"),
                                 json::field<&T::institution_name>("institutionName"),
                             }));
  return *d;
}

// Takes no parameters: the call's text is not read. A failure to read the status is the kit's
// own error.
std::string institution(Call& call) {
  // Held as a non-const copy so that the two strings can be moved into the reply.
  HqSyncStatus status = read_hq_sync_status(call.kit);
  return dispatch::reply(
      InstitutionIdentity{std::move(status.institution_id), std::move(status.institution_name)});
}

// The active taxonomies of the two scopes, read from the catalog store alone: the kit's state
// is not locked across the reads.
struct DocumentTypeSettings {
  std::vector<catalog::TaxonomyTermWithAliases> document_types;
  std::vector<catalog::TaxonomyTermWithAliases> keywords;
};
DocumentTypeSettings load_document_type_settings(sdk::NorvaKit& kit) {
  catalog::CatalogService catalog = catalog::CatalogService::for_kit(kit);
  DocumentTypeSettings out;
  // A scope the catalog does not have leaves its list empty and raises no error, so
  // intake_readiness then sees a count of 0.
  if (auto types = catalog.taxonomy_by_scope("document_type"))
    out.document_types = std::move(types->terms);
  if (auto keywords = catalog.taxonomy_by_scope("keywords"))
    out.keywords = std::move(keywords->terms);
  return out;
}

// Takes no parameters: the call's text is not read.
std::string intake_readiness(Call& call) {
  const HqSyncStatus status = read_hq_sync_status(call.kit);
  const DocumentTypeSettings settings = load_document_type_settings(call.kit);
  const uint64_t count = settings.document_types.size();
  // The count is capped before it is narrowed to 32 bits. A plain cast would turn 4294967296 into
  // 0, which would read as no document types at all.
  const import_zones::IntakeReadinessInput input{
      .last_successful_auth_at = status.last_successful_auth_at,
      .authorization_valid_until = status.authorization_valid_until,
      .last_sync_error = status.last_sync_error,
      .deauthorized_at = status.deauthorized_at,
      .document_type_count =
          static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()))};
  // The current time is passed in from the kit's environment, so the result depends on that clock
  // and the input alone.
  return dispatch::reply(import_zones::check_intake_readiness(input, call.kit.env().now()));
}

// The two readiness handlers are defined in the earlier unnamed namespace; they can be named here
// because both blocks are one namespace within a source file.
constexpr dispatch::Method kRuntimeMethods[] = {
    {"runtime.institution", institution},
    {"runtime.intakeReadiness", intake_readiness},
    {"runtime.pdfRenderer", notebooks::pdf_renderer},
    {"runtime.readiness", readiness},
    {"runtime.agentReadiness", agent_readiness},
};

}  // namespace

const dispatch::FamilyTable kRuntimeFamily{.name = "runtime", .json = kRuntimeMethods};

}  // namespace norva::hq_sync
