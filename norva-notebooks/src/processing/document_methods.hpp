// The `processing` methods that turn a notebook's staged files into documents:
//   processing.detectSegments         {notebookId} -> [{fileId, fileName, segments}] per staged
//                                     file: stored segments kept, one whole-file segment stored
//                                     for a file without any, none for structured data
//   processing.splitAndStoreSegments  {notebookId} -> the document plan entries
//   processing.processNotebook        {notebookId} -> detect, confirm, then split; the split's
//                                     entries
//   processing.isIngesting            {notebookId} -> whether a pass holds that exact reference
// Failures of the steps are the kit error Processing ("processing error: {}", the family's error
// table); a reference that does not resolve fails with resolution's error.
#pragma once

#include <string>
#include <vector>

#include "norva-dispatch/src/family.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/segment_records.hpp"

namespace norva::notebooks {

// Gives every staged file that has no segment and is not structured data one whole-file segment
// (unconfirmed for a PDF of 2 pages or more, confirmed otherwise), between the statuses
// "analyzing" and "analyzed". Throws ProcessingError: NoStagedFiles without staged files (nothing
// written), MissingFileContent for a multi-page PDF without content; and the store's
// ProcessingStoreError.
std::vector<processing::FileSegments> prepare_whole_document_segments(ProcessingHandle& handle,
                                                                      platform::Env& env);

std::string detect_segments_method(dispatch::Call& call);
std::string split_and_store_segments_method(dispatch::Call& call);
std::string process_notebook_method(dispatch::Call& call);
std::string is_ingesting_method(dispatch::Call& call);

}  // namespace norva::notebooks
