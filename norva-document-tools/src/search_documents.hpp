// The chat tool `search_documents`: passages of a Policy Details notebook (one whose product is
// "policy-details": policies, manuals) for a free-text query, ranked with BM25 over its pages
// (page_search.hpp).
//
// It searches the chat's source notebook, or one of its documents (`documentId`), and answers
// compact JSON {"note"?, "pagesWithoutText"?, "query", "results", "searchedDocuments",
// "searchedPages"}, each result {"documentId", "fileName", "filePage", "matched", "page",
// "passage"}; at most `limit` results (8 unless a plain integer is given, kept within 1..20).
// A document cut from a staged file is searched page by page, the file's page texts fetched
// once per call however many documents share it; any other document as its whole text. A file
// whose page texts cannot be read is reported in a warning line and counts as pages without
// text.
//
// Offered only where the catalog holds the product "policy-details" (the host's probe of the
// empty requirement entry). Errors: the selection's and the host's; the rest are replies.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-document-tools/src/page_search.hpp"

namespace norva::document_tools {

chat::ToolHandle make_search_documents(chat::ToolVariant variant);

// The pages searched and what could not be: the tool's counts beside its pages.
struct SearchCounts {
  size_t documents = 0;
  size_t pages_without_text = 0;
};

// The result JSON of a search of `pages` for the trimmed `query`.
std::string search_result_json(std::string_view query, std::span<const SearchPage> pages,
                               const SearchCounts& counts, size_t limit);

}  // namespace norva::document_tools
