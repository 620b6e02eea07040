// The processing pass's diagnostic lines ("[auto-process] ...", "[page-images] ...",
// "[ingest-profile] ...", "[prepare_pending_files_for_processing] ..."): lines of the target
// "norva_notebooks::processing" (norva-platform/src/log_line.hpp), which reach the kit's log
// subscriber and obey its filter.
#pragma once

#include <string_view>

#include "norva-platform/src/log_line.hpp"

namespace norva::notebooks {

inline constexpr std::string_view kProcessingLogTarget = "norva_notebooks::processing";

inline void processing_line(platform::LineLevel level, std::string_view line) {
  platform::write_log_line(level, kProcessingLogTarget, line);
}

}  // namespace norva::notebooks
