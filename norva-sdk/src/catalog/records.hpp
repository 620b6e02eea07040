// Parameter records of the `catalog` family.
#pragma once

#include <string>

#include "norva-json/src/record.hpp"

namespace norva::sdk::catalog {

// catalog.getProductByKey
struct ProductByKeyParams {
  std::string product_key;
};
// catalog.getSetting
struct SettingKeyParams {
  std::string key;
};

const json::RecordDesc& record_desc(const ProductByKeyParams*);
const json::RecordDesc& record_desc(const SettingKeyParams*);

}  // namespace norva::sdk::catalog
