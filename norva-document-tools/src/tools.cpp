#include "norva-document-tools/src/tools.hpp"

#include <array>

#include "norva-document-tools/src/list_document_types.hpp"
#include "norva-document-tools/src/list_documents.hpp"
#include "norva-document-tools/src/read_document.hpp"
#include "norva-document-tools/src/search_documents.hpp"

namespace norva::document_tools {

namespace {

constexpr std::array<chat::ToolEntry, 4> kTools = {{
    {"read_document", make_read_document},
    {"list_documents", make_list_documents},
    {"search_documents", make_search_documents},
    {"list_document_types", make_list_document_types},
}};

}  // namespace

chat::ToolList document_tools() noexcept { return kTools; }

}  // namespace norva::document_tools
