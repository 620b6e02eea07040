// The staged files of an open notebook, as the processing steps walk them.
//
// One staged file is one "uploaded-file" artifact; its facts come from its references and from
// its file profile's ("{id}:profile"). Runs on the caller's thread; a store failure is
// processing::ProcessingStoreError NorvaDb. The listing reads no file content unless a
// "size_bytes" reference is missing or unreadable.
#pragma once

#include <vector>

#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-notebooks/src/staged/records.hpp"

namespace norva::notebooks {

// The staged files of the handle's notebook, by creation time then insertion order.
std::vector<StagedFile> list_staged_files(ProcessingHandle& handle);

}  // namespace norva::notebooks
