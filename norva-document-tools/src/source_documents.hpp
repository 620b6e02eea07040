// What the document tools share about the notebook they read: the reply when no source notebook
// is selected yet, and the selection itself (norva-notebook-tools/src/selected_source.hpp).
#pragma once

#include <string_view>

#include "norva-notebook-tools/src/selected_source.hpp"

namespace norva::document_tools {

inline constexpr std::string_view kNoNotebookSelectedText =
    "No notebook selected yet \u2014 select one with select_source_notebook first.";

}  // namespace norva::document_tools
