// The parameter records of the HQ families (runtime, hqSync, config, runtimeState,
// support, updater): what their handlers read from the call's JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norva-hq-sync/src/records.hpp"
#include "norva-hq-sync/src/support/support.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::hq_sync {

struct GetValueParams {
  std::string key;
};
const json::RecordDesc& record_desc(const GetValueParams*);

struct SetValueParams {
  std::string key;
  std::optional<std::string> value;
};
const json::RecordDesc& record_desc(const SetValueParams*);

struct SetNorvaTokenParams {
  std::optional<std::string> token;
};
const json::RecordDesc& record_desc(const SetNorvaTokenParams*);

// No count leaves it to the probe (25 writes).
struct StorageProbeParams {
  std::optional<uint64_t> samples;
};
const json::RecordDesc& record_desc(const StorageProbeParams*);

// support.submitTicket's parameters; in errors the record goes by "SubmitParams", a name it
// shares with the lending family's submission.
struct SubmitTicketParams {
  TicketDraft draft;
  HostFacts host;
  std::optional<std::string> norva_api_key;
};
const json::RecordDesc& record_desc(const SubmitTicketParams*);

struct SubmitRecipeParams {
  RecipeDraft draft;
  HostFacts host;
  std::optional<std::string> norva_api_key;
};
const json::RecordDesc& record_desc(const SubmitRecipeParams*);

struct InspectRecipeParams {
  std::string bundle;
};
const json::RecordDesc& record_desc(const InspectRecipeParams*);

struct SavedRecipeParams {
  std::string recipe_key;
  std::string version;
  std::optional<std::string> product_key;
};
const json::RecordDesc& record_desc(const SavedRecipeParams*);

struct VerifyParams {
  std::string path;
};
const json::RecordDesc& record_desc(const VerifyParams*);

struct HealthParams {
  std::string url;
  uint64_t timeout_ms = 5000;  // 0 is read as 5000 too
};
const json::RecordDesc& record_desc(const HealthParams*);

struct SyncConfigParams {
  SyncConfigRequest request;
};
const json::RecordDesc& record_desc(const SyncConfigParams*);

struct CheckCatalogUrlParams {
  std::string url;
};
const json::RecordDesc& record_desc(const CheckCatalogUrlParams*);

struct RuntimeStatePatchParams {
  RuntimeStatePatch patch;
};
const json::RecordDesc& record_desc(const RuntimeStatePatchParams*);

// One document-processing setting: the value in effect, the workstation's and the catalog's.
struct SettingValue {
  std::string key;
  std::optional<std::string> effective;
  std::optional<std::string> local;
  std::optional<std::string> catalog;
};
const json::RecordDesc& record_desc(const SettingValue*);
}  // namespace norva::hq_sync
