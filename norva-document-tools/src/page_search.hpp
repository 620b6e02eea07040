// The ranking behind `search_documents` (search_documents.hpp): the pages of one notebook's
// documents scored against a free-text query with BM25, and a passage of each hit around its
// best match.
//
// Tokens are the maximal runs of letters and numbers (Unicode Alphabetic and the number
// categories; every other character separates them), each lower-cased (full Unicode mapping)
// and normalised by normalize_search_term. BM25 runs over the pages given: k1 1.2, b 0.75, the
// average page length at least one token, idf ln((N - df + 0.5) / (df + 0.5) + 1). When a page
// holds the query's words in sequence (stop words too), its score doubles and the passage is
// taken from that spot; otherwise the passage goes around the matched term of the highest idf.
//
// Pure functions over values the caller owns; any thread. None fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norva::document_tools {

// One searchable page: its document, the document's file name (empty when none), its text, and
// its page within the document and within the staged file (from 1; none for a document read as
// one whole text).
struct SearchPage {
  std::string document_id;
  std::string file_name;
  std::string text;
  std::optional<uint32_t> page;
  std::optional<uint32_t> file_page;
};

// The lower-cased token with its plural ending taken off (lengths in characters, the first rule
// that applies): "ies" -> "y" from 5 characters; "sses", "ches", "shes" lose "es" from 6; "xes"
// and "zes" lose "es" from 5; a final "s" not after another "s" goes when 3 characters remain.
std::string normalize_search_term(std::string_view token);

// What a query searches for: its terms (the normalised tokens that are not stop words, else all
// of them; each once, in query order) and its phrase (every token normalised, stop words and
// repeats kept).
struct SearchQuery {
  std::vector<std::string> terms;
  std::vector<std::string> phrase;
};
SearchQuery read_search_query(std::string_view query);

// One page that matched: its position in the pages given, its score, the query terms found on
// it (in query-term order) and the tokens its passage is placed around.
struct PageHit {
  size_t page = 0;
  double score = 0;
  std::vector<std::string> matched;
  std::vector<std::string> anchor;
};

// The hits, best first (equal scores in page order), at most `limit` of them.
std::vector<PageHit> rank_pages(std::span<const SearchPage> pages, const SearchQuery& query,
                                size_t limit);

// About 360 characters of the text (its white space collapsed to single blanks) starting 120
// characters before the first run of the anchor's tokens, "…" marking a cut at either end.
std::string passage_around(std::string_view text, const std::vector<std::string>& anchor);

}  // namespace norva::document_tools
