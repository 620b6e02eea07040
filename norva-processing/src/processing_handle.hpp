// The processing view of one open notebook: the notebook reference text as the caller gave it
// (written as the notebook id of every artifact the processing steps create, and used as the
// notebook filter of their queries) and the open notebook file.
//
// A handle is made for one call and dropped, closing the notebook, when the call returns. It
// is used by one thread at a time and takes no lock of its own; the notebook file store
// serialises its callers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "norva-artifacts/src/db.hpp"
#include "norva-processing/src/error.hpp"

namespace norva::processing {

struct ProcessingHandle {
  std::string notebook_id;
  artifacts::NotebookDb notebook;
};

// Stores a new artifact with its content and references in one transaction. An artifact that
// already has the id is left untouched, and that is a success. Throws ProcessingStoreError
// NorvaDb around the store's error.
void store_new_artifact(ProcessingHandle& handle, const artifacts::ArtifactRow& row,
                        std::span<const uint8_t> content, std::span<const artifacts::NewArtifactRef> refs);

// A compact JSON array holding the one text (the inputs of a derived artifact).
std::string inputs_of(std::string_view id);

// Runs a step on the notebook store; its failure becomes ProcessingStoreError NorvaDb.
template <class Body>
decltype(auto) store_step(Body&& body) {
  try {
    return body();
  } catch (const artifacts::NotebookDbError&) {
    throw ProcessingStoreError::norva_db(std::current_exception());
  }
}

}  // namespace norva::processing
