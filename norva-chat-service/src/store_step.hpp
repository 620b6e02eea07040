// The chat service's one translation of the notebook file's store failures.
#pragma once

#include <exception>

#include "norva-notebook-file/src/error.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

// Runs a step of a notebook (or session) file; its store failure becomes the kit error Store,
// and any other error (a kit error among them) passes unchanged.
template <class Step>
decltype(auto) store_step(Step&& step) {
  try {
    return step();
  } catch (const notebook_file::NotebookDbError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Store, std::current_exception());
  }
}

}  // namespace norva::chat_service
