// The processing pass's diagnostic lines ("[auto-process] ...", "[page-images] ...",
// "[ingest-profile] ...", "[prepare_pending_files_for_processing] ..."): lines of the target
// "norva_notebooks::processing" (norva-platform/src/log_line.hpp), which reach the kit's log
// subscriber and obey its filter.
#pragma once

#include <string_view>
#include <utility>

#include "norva-platform/src/log_line.hpp"

namespace norva::notebooks {

inline constexpr std::string_view kProcessingLogTarget = "norva_notebooks::processing";

// Formats and writes one line, only when the filter lets it through.
template <class... Args>
void processing_line(platform::LineLevel level, fmt::format_string<Args...> format,
                     Args&&... args) {
  platform::log_line(level, kProcessingLogTarget, format, std::forward<Args>(args)...);
}

}  // namespace norva::notebooks
