#include "norva-document-tools/src/tools.hpp"

namespace norva::document_tools {

chat::ToolList document_tools() noexcept { return {}; }

}  // namespace norva::document_tools
