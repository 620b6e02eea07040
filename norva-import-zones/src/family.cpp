/*
 * Answers the importZones calls: each handler parses its parameters, passes them to the zone
 * functions and turns the result into a reply string. Handlers let most failures escape as
 * exceptions, and translate_zone_errors maps those to SDK errors afterwards. The table at the end
 * ties method names, handlers and translation together for the dispatcher. Only adding a zone does
 * real work here, since it validates the input and checks the folder before anything is stored.
 */
#include "norva-import-zones/src/family.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <variant>

#include "norva-catalog-store/src/error.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-import-zones/src/zones.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::import_zones {

// The pointer is not read; its type alone selects the overload. The description is built on the
// first call, which is thread-safe for a local static, and NoDestructor keeps it usable while the
// program shuts down.
const json::RecordDesc& record_desc(const AddImportZoneParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<AddImportZoneParams>(
      "AddImportZoneParams", {
                                 json::field<&AddImportZoneParams::name>("name"),
                                 json::field<&AddImportZoneParams::root>("root"),
                             }));
  return *d;
}

const json::RecordDesc& record_desc(const RemoveImportZoneParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<RemoveImportZoneParams>(
      "RemoveImportZoneParams", {json::field<&RemoveImportZoneParams::id>("id")}));
  return *d;
}

const json::RecordDesc& record_desc(const SetBatchSizeParams*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SetBatchSizeParams>(
      "SetBatchSizeParams", {json::usize_field<&SetBatchSizeParams::size>("size")}));
  return *d;
}

namespace {

using dispatch::Call;
using dispatch::reply;
using json::parse_params;

std::string zones_list(Call& call) { return reply(load_import_zones_locked(call.kit)); }

// The steps run from cheap to costly, and the zone is stored last, so a bad name, path or folder
// leaves the stored list as it was.
std::string zones_add(Call& call) {
  auto p = parse_params<AddImportZoneParams>(call.params);
  Zone zone;
  zone.name = check_zone_name(p.name);
  // Trimming comes first, so " /data " is accepted as "/data" and a blank root becomes empty. The
  // test for empty must precede front(), which is undefined on an empty string.
  zone.root = std::string(json::trim_unicode(p.root));
  if (zone.root.empty() || zone.root.front() != '/') {
    throw ImportZoneError("A zone must be a full folder path, as the folder picker returns it.");
  }
  // Dropping the dashes turns the usual 36-character UUID text into 32 characters.
  std::string id = call.kit.env().new_uuid();
  std::erase(id, '-');
  zone.id = std::move(id);
  // Declared outside the try block because the result is needed after it.
  std::variant<std::filesystem::path, ZoneFolderError> resolved;
  try {
    // The lambda reads zone by reference, so zone must not be moved or changed until run_blocking
    // has returned.
    resolved = dispatch::run_blocking([&] { return resolve_zone_path(zone, std::nullopt); });
  } catch (const dispatch::BlockingTaskError& e) {
    // Rethrown as a zone error so that the caller gets the ImportZone kind with a readable text.
    throw ImportZoneError(fmt::format("The folder check stopped: {}", e.what()));
  }
  // Problems with the folder itself arrive as a value, not as an exception, and become one here.
  if (const auto* error = std::get_if<ZoneFolderError>(&resolved)) {
    throw ImportZoneError(describe_zone_folder_error(*error));
  }
  return reply(add_import_zone_locked(call.kit, std::move(zone)));
}

std::string zones_remove(Call& call) {
  auto p = parse_params<RemoveImportZoneParams>(call.params);
  return reply(update_import_zones(call.kit, p.id));
}

// Shares its parameter record with removal, since both need nothing but the id.
std::string zones_cancel(Call& call) {
  auto p = parse_params<RemoveImportZoneParams>(call.params);
  return reply(cancel_zone_import(p.id));
}

std::string zones_activity(Call&) { return reply(zone_import_activity()); }

std::string zones_batch_size(Call& call) { return reply(read_import_batch_size(call.kit)); }

std::string zones_set_batch_size(Call& call) {
  auto p = parse_params<SetBatchSizeParams>(call.params);
  return reply(store_import_batch_size(call.kit, p.size));
}

sdk::SdkError import_zone_failure(const ImportZoneError& e, const std::exception_ptr&) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::ImportZone, e.what());
}

// Zone errors go through import_zone_failure, which keeps their message unchanged; the two store
// errors are wrapped under their own kinds. An exception of another type gives an empty result.
constexpr auto kComponentErrors = dispatch::translate_errors<
    dispatch::Maps<ImportZoneError, import_zone_failure>,
    dispatch::Wraps<runtime_state::RuntimeStateError, sdk::SdkErrorKind::RuntimeState>,
    dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>>;

// The zones' own errors, then those of the stores below them, then those of the notebooks
// service that the zones' notebooks come from.
std::optional<sdk::SdkError> translate_zone_errors(const std::exception_ptr& error) {
  // An empty result means no match, and only then is the notebooks translation asked. It may come
  // back empty too, which leaves the error untranslated here.
  if (std::optional<sdk::SdkError> mapped = kComponentErrors(error)) return mapped;
  return notebooks::translate_notebooks_service_errors(error);
}

// The family below refers to this array, and callers reach a handler by the exact text of its
// name.
constexpr dispatch::Method kImportZoneMethods[] = {
    {"importZones.list", zones_list},
    {"importZones.add", zones_add},
    {"importZones.remove", zones_remove},
    {"importZones.cancel", zones_cancel},
    {"importZones.activity", zones_activity},
    {"importZones.batchSize", zones_batch_size},
    {"importZones.setBatchSize", zones_set_batch_size},
};

}  // namespace

const dispatch::FamilyTable kImportZonesFamily{
    .name = "importZones", .json = kImportZoneMethods, .translate = translate_zone_errors};

}  // namespace norva::import_zones
