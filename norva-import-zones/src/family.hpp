// The `importZones` family: list, add, remove, cancel, activity, batchSize and setBatchSize over
// the saved zones and the activity list (zones.hpp).
//
// Errors: an ImportZoneError is the kit's ImportZone error with its sentence; the runtime-state
// and catalog stores' errors and the notebooks service's errors translate as their families do.
#pragma once

#include <cstdint>
#include <string>

#include "norva-dispatch/src/family.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::import_zones {

struct AddImportZoneParams {
  std::string name;
  std::string root;
};
const json::RecordDesc& record_desc(const AddImportZoneParams*);

struct RemoveImportZoneParams {
  std::string id;
};
const json::RecordDesc& record_desc(const RemoveImportZoneParams*);

struct SetBatchSizeParams {
  uint64_t size = 0;
};
const json::RecordDesc& record_desc(const SetBatchSizeParams*);

extern const dispatch::FamilyTable kImportZonesFamily;

}  // namespace norva::import_zones
