/*
 * Describes the two manifest types to the JSON record engine and parses manifest text through
 * those descriptions, the sheets field leading from a Manifest to its SheetMeta records.
 */
#include "norva-processing/src/sheet_manifest.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::processing {

// The pointer only selects the overload by type and is not read. The table is built once, on the
// first call.
const json::RecordDesc& record_desc(const SheetMeta*) {
  using T = SheetMeta;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("SheetMeta", {
                                       json::field<&T::index>("index"),
                                       json::field<&T::name>("name"),
                                       json::field<&T::rows>("rows"),
                                       json::field<&T::cols>("cols"),
                                   }));
  return *d;
}

const json::RecordDesc& record_desc(const Manifest*) {
  using T = Manifest;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("Manifest", {json::field<&T::sheets>("sheets")}));
  return *d;
}

Manifest read_sheet_manifest(std::string_view text) { return json::parse_text<Manifest>(text); }

}  // namespace norva::processing
