// How the memory code reaches its store: under the kit's state lock, on the catalog store, with
// the store's failures as the kit errors callers see.
#pragma once

#include <exception>
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-memory/src/store/memory_store.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace norva::memory {

// Runs `body` with the kit's catalog store while the kit's state lock is held. Throws SdkError:
// PoisonedLock, CatalogDisabled without a catalog, Catalog ("catalog error: {}") around a store
// failure; whatever else `body` throws passes through.
template <class Body>
decltype(auto) with_catalog_store(sdk::NorvaKit& kit, Body&& body) {
  auto state = sdk::lock_sdk_state(kit.state);
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
  try {
    return std::forward<Body>(body)(*catalog);
  } catch (const catalog::CatalogStoreError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
  }
}

// The same with the memory store over it.
template <class Body>
decltype(auto) with_memory_store(sdk::NorvaKit& kit, Body&& body) {
  return with_catalog_store(kit, [&](catalog::CatalogStore& catalog) -> decltype(auto) {
    MemoryStore store(catalog);
    return body(store);
  });
}

}  // namespace norva::memory
