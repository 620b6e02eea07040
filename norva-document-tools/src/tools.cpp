/*
 * Pairs the name of each document tool with the function that makes it, in one constant table
 * handed out whole by a single accessor. Nothing is built here: the makers are stored as
 * functions, to be called later with the tool variant wanted.
 */
#include "norva-document-tools/src/tools.hpp"

#include "norva-document-tools/src/context_import.hpp"
#include "norva-document-tools/src/context_reads.hpp"
#include "norva-document-tools/src/context_role.hpp"
#include "norva-document-tools/src/import_documents.hpp"
#include "norva-document-tools/src/list_document_types.hpp"
#include "norva-document-tools/src/list_documents.hpp"
#include "norva-document-tools/src/preview_import.hpp"
#include "norva-document-tools/src/read_document.hpp"
#include "norva-document-tools/src/search_documents.hpp"

namespace norva::document_tools {

namespace {

// A new tool needs its header included above and a row here; a maker without a row is not in the
// list that document_tools() returns.
constexpr chat::ToolEntry kTools[] = {
    // Documents of the source notebook and the catalog's document types.
    {"read_document", make_read_document},
    {"list_documents", make_list_documents},
    {"search_documents", make_search_documents},
    {"list_document_types", make_list_document_types},
    // Import zones.
    {"preview_import", make_preview_import},
    {"import_documents", make_import_documents},
    // The context store.
    {"import_context_source", make_import_context_source},
    {"preview_context_import", make_preview_context_import},
    {"claim_context_role", make_claim_context_role},
    {"query_context", make_query_context},
    {"read_context_blob", make_read_context_blob},
    {"list_context_sources", make_list_context_sources},
};

}  // namespace

// The table has static storage, so it outlives every caller of this function.
chat::ToolList document_tools() noexcept { return kTools; }

}  // namespace norva::document_tools
