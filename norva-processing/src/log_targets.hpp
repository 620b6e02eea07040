// The targets of document processing's diagnostic lines (norva-platform/src/log_line.hpp), for
// the filter of SPDLOG_LEVEL and ./norva --log ("norva_processing=debug").
#pragma once

#include <string_view>

namespace norva::processing {

// Segment detection, classification, the page ladder and the segmentation settings.
inline constexpr std::string_view kSegmentsTarget = "norva_processing::segments";
// The Markdown OCR.
inline constexpr std::string_view kOcrTarget = "norva_processing::ocr";

}  // namespace norva::processing
