// How the memory code reaches its store on a kit: the kit's catalog file, the store's failures as
// the kit errors callers see, and the memory's own lock that keeps its compound operations whole.
//
// The memory store serialises each of its statements itself (the catalog file's lock). What the
// lock here adds is that the memory's own operations of several steps (a capture's reads and
// inserts, a pass's lease check and writes, a purge's deletes) do not interleave with each other
// within the kit; it is never held across a model call or a compaction, and nothing but memory
// code takes it. It is not re-entrant: a body must not call with_memory_store again.
#pragma once

#include <exception>
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::memory {

// The kit's memory lock (a kit slot).
struct MemoryChanges {
  Mutex mutex;
};

// Runs `body` with the kit's catalog file while the kit's memory lock is held. Throws SdkError:
// CatalogDisabled without a catalog, Catalog ("catalog error: {}") around a store failure;
// whatever else `body` throws passes through.
template <class Body>
decltype(auto) with_catalog_store(sdk::NorvaKit& kit, Body&& body) {
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
  const MutexLock lock(kit.slot<MemoryChanges>().mutex);
  try {
    return std::forward<Body>(body)(catalog->file());
  } catch (const catalog::CatalogStoreError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
  }
}

// The same with the memory store over it.
template <class Body>
decltype(auto) with_memory_store(sdk::NorvaKit& kit, Body&& body) {
  return with_catalog_store(kit, [&](catalog::CatalogFile& file) -> decltype(auto) {
    MemoryStore store(file);
    return body(store);
  });
}

// Runs `body` with the kit's catalog file without the memory lock (a compaction, which only
// waits for the file), the store's failures as with_catalog_store turns them.
template <class Body>
decltype(auto) with_catalog_file(sdk::NorvaKit& kit, Body&& body) {
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
  try {
    return std::forward<Body>(body)(catalog->file());
  } catch (const catalog::CatalogStoreError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Catalog, std::current_exception());
  }
}

}  // namespace norva::memory
