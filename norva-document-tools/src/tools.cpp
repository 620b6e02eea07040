#include "norva-document-tools/src/tools.hpp"

#include "norva-document-tools/src/import_documents.hpp"
#include "norva-document-tools/src/list_document_types.hpp"
#include "norva-document-tools/src/list_documents.hpp"
#include "norva-document-tools/src/preview_import.hpp"
#include "norva-document-tools/src/read_document.hpp"
#include "norva-document-tools/src/search_documents.hpp"

namespace norva::document_tools {

namespace {

constexpr chat::ToolEntry kTools[] = {
    // Documents of the source notebook and the catalog's document types.
    {"read_document", make_read_document},
    {"list_documents", make_list_documents},
    {"search_documents", make_search_documents},
    {"list_document_types", make_list_document_types},
    // Import zones.
    {"preview_import", make_preview_import},
    {"import_documents", make_import_documents},
};

}  // namespace

chat::ToolList document_tools() noexcept { return kTools; }

}  // namespace norva::document_tools
