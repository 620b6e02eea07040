#include "norva-document-tools/src/tools.hpp"

#include "norva-document-tools/src/import_documents.hpp"
#include "norva-document-tools/src/preview_import.hpp"

namespace norva::document_tools {

namespace {

constexpr chat::ToolEntry kTools[] = {
    // Import zones.
    {"preview_import", make_preview_import},
    {"import_documents", make_import_documents},
};

}  // namespace

chat::ToolList document_tools() noexcept { return kTools; }

}  // namespace norva::document_tools
