// Pending staged PDFs: a staged file of type "application/pdf" is pending while it has no file
// profile ("{id}:profile"). Preparing it profiles it once, stores the optimised variant when the
// optimiser made it smaller, and stores the profile.
//
// Runs on the caller's thread, one file after the other; profiling and optimising block it on
// the PDF jobs' worker threads. Trouble with one file's PDF is a warning line
// ("[prepare_pending_files_for_processing] ...") and the next file follows; a store failure ends
// the call, and what earlier files stored stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-quarn/src/context.hpp"

namespace norva::notebooks {

// Prepares the pending PDFs of the notebook, or of those among `file_ids` (ids not staged are
// ignored). Throws processing::FileProfileError: ProcessingStore when listing the files,
// reading a profile or loading content fails; Store or Json when storing a profile fails.
void prepare_pending_files_for_processing(ProcessingHandle& handle,
                                          const std::optional<std::vector<std::string>>& file_ids,
                                          const quarn::Context& ctx);

// Writes the profile as the content of "{id}:profile" (derived, "file-profile", JSON, created
// when missing) and sets its references dominant_content_type, pdf_producer, pdf_creator and
// pdf_created_date, each when the profile has it. Throws the notebook store's error.
void store_file_profile(ProcessingHandle& handle, std::string_view staged_id,
                        const processing::FileProfile& profile, platform::Env& env);

}  // namespace norva::notebooks
