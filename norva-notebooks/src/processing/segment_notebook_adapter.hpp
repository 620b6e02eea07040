// Segment detection's view of an open notebook (processing::SegmentNotebook) over the notebook
// store: staged files and segments, file bytes, classifications, page images and the cached page
// readings. Used by one detection run, on its thread; every member throws the store's errors
// (processing::ProcessingStoreError, processing::ProcessingError).
#pragma once

#include <memory>

#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/segment_notebook.hpp"

namespace norva::notebooks {

// `handle` must outlive the view.
std::unique_ptr<processing::SegmentNotebook> segment_notebook(ProcessingHandle& handle,
                                                              platform::Env& env);

}  // namespace norva::notebooks
