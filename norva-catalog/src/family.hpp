// The `catalog` family of callJson: 26 methods that read the HQ catalog and the recipes of both
// catalog stores, publish a recipe into the local recipe store (catalog.publishRecipe) and
// replace the HQ catalog from a replica file (catalog.replaceFromReplica).
//
// A method with parameters reads them first (a JSON error before anything else); a method
// without never looks at its parameter text. Replies are compact JSON: lists as arrays,
// absent records as null, settings as one object in key order.
#pragma once

#include <exception>
#include <optional>

#include "norva-dispatch/src/family.hpp"

namespace norva::catalog {

// The family's error table: a CatalogStoreError is Catalog around it ("catalog error: {}").
std::optional<sdk::SdkError> translate_catalog_errors(const std::exception_ptr& error);

extern const dispatch::FamilyTable kCatalogFamily;

}  // namespace norva::catalog
