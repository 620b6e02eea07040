// The optimizer: shrinks a PDF whose pages are colour scans by re-encoding their large RGB
// images as grayscale JPEGs, planned from the page surveys of profile().
//
// It runs on the caller's thread on its own parsed copy of the file. Only images that planned pages
// use are converted, and the output is kept only if the file actually shrank; otherwise the input
// comes back unchanged. A file with pages to convert is read as it is, without repair.
#pragma once

#include <vector>

#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/document.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::quarn {

// One plan per survey, in the order given.
std::vector<PageImageAdjustment> plan_pages(const std::vector<PageSurvey>& surveys);

// Parse errors when there are pages to convert and the file does not read as it is (one that
// would read only after repair included), and for a failure to write the new file.
OptimizeReport optimize(ByteView pdf, const std::vector<PageSurvey>& surveys, const Context& ctx);

}  // namespace norva::quarn
