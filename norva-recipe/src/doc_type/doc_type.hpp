// Document types: finding taxonomy terms by label or alias, picking the notebook documents that
// match a requested type, and naming each document so it can be told from its siblings.
//
// Nothing here fails: unknown names give no term, a document without a type never matches a
// type, malformed `acceptableDocs` entries are skipped. Pure functions over values the caller
// owns; an index is read-only once built, so any number of threads may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norva-catalog-store/src/rows.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-notebooks/src/document_host.hpp"

namespace norva::recipe {

// Lower-cases with full Unicode rules, drops apostrophes (U+0027 and U+2019), squeezes runs of
// white space into one space and trims both ends: "Driver’s  License" is "drivers license".
std::string normalize_term_name(std::string_view name);

struct TaxonomyEntry {
  std::string id;
  std::string label;
};

// The terms of a taxonomy by normalised name. Labels come first (an earlier term keeps its
// label), then aliases where the name is still free: a label always beats an alias.
struct TaxonomyIndex {
  std::vector<TaxonomyEntry> terms;               // in the order given
  std::unordered_map<std::string, size_t> names;  // normalised name -> position in `terms`
};

// The aliases of a term from its stored JSON list of texts, in order: a text that does not read
// as a list gives none, and non-text elements are skipped.
std::vector<std::string> taxonomy_aliases(std::string_view stored);

// The index over the terms' labels and aliases (taxonomy_aliases).
TaxonomyIndex index_taxonomy_terms(std::span<const catalog::TaxonomyTerm> terms);

// The term stored under the normalised `name`, or null.
const TaxonomyEntry* find_taxonomy_term(const TaxonomyIndex& index, std::string_view name);

// One document of the notebook as the host lists it.
struct HostDocument {
  std::vector<std::string> additional_types;
  std::optional<std::string> id;
  std::optional<std::string> file_name;
  std::optional<std::string> document_type;
  std::optional<std::string> file_id;
  std::optional<uint32_t> start_page;  // counted from 0 within the file
  std::optional<uint32_t> end_page;
};

// The host's listing entry as a document; an empty id, file name or type counts as absent.
HostDocument host_document(const notebooks::DocumentSummary& summary);

// A document that answers a requested type.
struct DocumentCandidate {
  std::string id;
  std::string display_name;
  std::optional<std::string> document_type;
  std::optional<std::string> matched_term;  // id of the term `document_type` resolves to
  std::optional<std::string> file_id;
  std::optional<uint32_t> start_page;
  std::optional<uint32_t> end_page;
  size_t also_matched = 0;  // the other candidates returned for the same request
};

// The file name (else the type, else ""); when another document has the same one, the page
// range "{} (page {})" / "{} (pages {}-{})" counted from 1, and failing that "{} [{id}]".
std::string document_display_name(const HostDocument& document,
                                  std::span<const HostDocument> documents);

// The documents that answer `requested_type`, in the notebook's order. Through the taxonomy:
// documents whose type (then whose additional types) is the requested term, then those of the
// terms the facts accept (`acceptableDocs`). A type the taxonomy does not know is matched
// loosely by containment, narrowed to the documents typed like the first one found.
std::vector<DocumentCandidate> match_acceptable_docs(std::span<const HostDocument> documents,
                                                     std::string_view requested_type,
                                                     const std::vector<json::Value>& facts,
                                                     const TaxonomyIndex& index);

}  // namespace norva::recipe
