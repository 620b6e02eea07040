/*
 * Describes how the catalog parameter records map to JSON keys, one descriptor per record type,
 * built at the first call and shared from then on.
 */
#include "norva-sdk/src/catalog/records.hpp"

#include "norva-error/src/no_destructor.hpp"

namespace norva::sdk::catalog {

// The pointer only selects the overload and is never read, so a null pointer of the right type
// will do.
const json::RecordDesc& record_desc(const ProductByKeyParams*) {
  static const norva::NoDestructor<json::RecordDesc> d(json::record<ProductByKeyParams>(
      "ProductByKeyParams", {json::field<&ProductByKeyParams::product_key>("productKey")}));
  return *d;
}

const json::RecordDesc& record_desc(const SettingKeyParams*) {
  static const norva::NoDestructor<json::RecordDesc> d(
      json::record<SettingKeyParams>("SettingKeyParams", {json::field<&SettingKeyParams::key>("key")}));
  return *d;
}

}  // namespace norva::sdk::catalog
