/*
 * Maps the JSON names of the HQ call parameters to C++ fields and says which may be missing and
 * which are secret. The pointer argument of each function is unnamed and unread: its type alone
 * picks the overload, which is how generic JSON code finds the description for a record. Each
 * description is built on the first call and shared by later ones, so callers may keep the
 * returned reference.
 */
#include "norva-hq-sync/src/families/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::hq_sync {

const json::RecordDesc& record_desc(const GetValueParams*) {
  // A local static is initialised once even when several threads arrive together, and NoDestructor
  // leaves it alive at exit, so late callers still find it valid.
  static const NoDestructor<json::RecordDesc> d(
      json::record<GetValueParams>("GetValueParams", {json::field<&GetValueParams::key>("key")}));
  return *d;
}

const json::RecordDesc& record_desc(const SetValueParams*) {
  // A call without "value" leaves the field empty, and set_value then passes a null on to the
  // store.
  static const NoDestructor<json::RecordDesc> d(json::record<SetValueParams>(
      "SetValueParams", {
                            json::field<&SetValueParams::key>("key"),
                            json::field<&SetValueParams::value>("value", json::default_none),
                        }));
  return *d;
}

const json::RecordDesc& record_desc(const SetNorvaTokenParams*) {
  // The token is a credential, hence the secret mark; the same mark is on each norvaApiKey field
  // below.
  static const NoDestructor<json::RecordDesc> d(json::record<SetNorvaTokenParams>(
      "SetNorvaTokenParams",
      {json::field<&SetNorvaTokenParams::token>(
          "token", {.presence = json::Presence::Optional, .secret = true})}));
  return *d;
}

const json::RecordDesc& record_desc(const StorageProbeParams*) {
  // A missing count stays empty here; storage_probe puts 25 in its place, while an explicit 0 is
  // kept.
  static const NoDestructor<json::RecordDesc> d(json::record<StorageProbeParams>(
      "StorageProbeParams",
      {json::usize_field<&StorageProbeParams::samples>("samples", json::optional)}));
  return *d;
}

const json::RecordDesc& record_desc(const SubmitTicketParams*) {
  // Flattened members share one JSON object: the fields of the draft and the host stand beside
  // "norvaApiKey", not in objects of their own. A field added to either must therefore not reuse a
  // name from the other or "norvaApiKey".
  static const NoDestructor<json::RecordDesc> d(json::record<SubmitTicketParams>(
      "SubmitParams",
      {
          json::field<&SubmitTicketParams::draft>("draft", json::flatten),
          json::field<&SubmitTicketParams::host>("host", json::flatten),
          json::field<&SubmitTicketParams::norva_api_key>(
              "norvaApiKey", {.presence = json::Presence::DefaultNone, .secret = true}),
      }));
  return *d;
}

const json::RecordDesc& record_desc(const SubmitRecipeParams*) {
  // Laid out like the ticket submission, with the same rule against clashing names between the two
  // flattened members.
  static const NoDestructor<json::RecordDesc> d(json::record<SubmitRecipeParams>(
      "SubmitRecipeParams",
      {
          json::field<&SubmitRecipeParams::draft>("draft", json::flatten),
          json::field<&SubmitRecipeParams::host>("host", json::flatten),
          json::field<&SubmitRecipeParams::norva_api_key>(
              "norvaApiKey", {.presence = json::Presence::DefaultNone, .secret = true}),
      }));
  return *d;
}

const json::RecordDesc& record_desc(const InspectRecipeParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<InspectRecipeParams>(
      "InspectRecipeParams", {json::field<&InspectRecipeParams::bundle>("bundle")}));
  return *d;
}

const json::RecordDesc& record_desc(const SavedRecipeParams*) {
  // The recipe is named by key and version together, and both are required; only the product key
  // may be left out.
  static const NoDestructor<json::RecordDesc> d(json::record<SavedRecipeParams>(
      "SavedRecipeParams",
      {
          json::field<&SavedRecipeParams::recipe_key>("recipeKey"),
          json::field<&SavedRecipeParams::version>("version"),
          json::field<&SavedRecipeParams::product_key>("productKey", json::default_none),
      }));
  return *d;
}

const json::RecordDesc& record_desc(const VerifyParams*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<VerifyParams>("VerifyParams", {json::field<&VerifyParams::path>("path")}));
  return *d;
}

const json::RecordDesc& record_desc(const HealthParams*) {
  // A missing "timeoutMs" keeps the member's initial 5000. An explicit 0 passes through unchanged
  // and is replaced later, in the health handler.
  static const NoDestructor<json::RecordDesc> d(json::record<HealthParams>(
      "HealthParams", {
                          json::field<&HealthParams::url>("url"),
                          json::field<&HealthParams::timeout_ms>("timeoutMs", json::defaulted),
                      }));
  return *d;
}

const json::RecordDesc& record_desc(const SyncConfigParams*) {
  // The request is an object under its own key, so its fields are not read from the top level.
  static const NoDestructor<json::RecordDesc> d(json::record<SyncConfigParams>(
      "SyncConfigParams", {json::field<&SyncConfigParams::request>("request")}));
  return *d;
}

const json::RecordDesc& record_desc(const CheckCatalogUrlParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<CheckCatalogUrlParams>(
      "CheckCatalogUrlParams", {json::field<&CheckCatalogUrlParams::url>("url")}));
  return *d;
}

const json::RecordDesc& record_desc(const RuntimeStatePatchParams*) {
  // The patch is nested under "patch"; set_state examines its fields before anything is written.
  static const NoDestructor<json::RecordDesc> d(json::record<RuntimeStatePatchParams>(
      "RuntimeStatePatchParams", {json::field<&RuntimeStatePatchParams::patch>("patch")}));
  return *d;
}

const json::RecordDesc& record_desc(const SettingValue*) {
  // Filled in by pipeline_settings for a reply, unlike the records above, which are read from
  // calls. Only the key is required.
  static const NoDestructor<json::RecordDesc> d(json::record<SettingValue>(
      "SettingValue", {
                          json::field<&SettingValue::key>("key"),
                          json::field<&SettingValue::effective>("effective", json::optional),
                          json::field<&SettingValue::local>("local", json::optional),
                          json::field<&SettingValue::catalog>("catalog", json::optional),
                      }));
  return *d;
}
}  // namespace norva::hq_sync
