/*
 * Finds which notebook documents answer a requested type and gives each a name that sets it apart.
 * An index maps normalised labels and aliases to terms, and it must be built before matching.
 * Matching then runs a series of passes from strict to loose, and the first pass that finds
 * anything decides the result; passes are not merged. Selections are passed around as positions in
 * the caller's document list, so that list must stay unchanged until the candidates have been
 * built.
 */
#include "norva-recipe/src/doc_type/doc_type.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/values/text_chars.hpp"

namespace norva::recipe {

namespace {

std::optional<std::string> present(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The view points into `document`, which must outlive it.
std::string_view base_name(const HostDocument& document) {
  if (document.file_name) return *document.file_name;
  if (document.document_type) return *document.document_type;
  return {};
}

// Compares term ids, not names, so a document typed with an alias matches a request made by label.
bool resolves_to(const TaxonomyIndex& index, const std::optional<std::string>& name,
                 const std::string& term_id) {
  if (!name) return false;
  const TaxonomyEntry* term = find_taxonomy_term(index, *name);
  return term && term->id == term_id;
}

using Selection = std::vector<size_t>;  // positions in the notebook's document list

Selection type_pass(std::span<const HostDocument> documents, const TaxonomyIndex& index,
                    const std::string& term_id) {
  Selection selected;
  for (size_t i = 0; i < documents.size(); ++i) {
    if (resolves_to(index, documents[i].document_type, term_id)) selected.push_back(i);
  }
  return selected;
}

Selection additional_types_pass(std::span<const HostDocument> documents, const TaxonomyIndex& index,
                                const std::string& term_id) {
  Selection selected;
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::vector<std::string>& types = documents[i].additional_types;
    if (std::any_of(types.begin(), types.end(),
                    [&](const std::string& type) { return resolves_to(index, type, term_id); })) {
      selected.push_back(i);
    }
  }
  return selected;
}

// Every string of the facts' `acceptableDocs` arrays, in order.
std::vector<std::string_view> accepted_names(const std::vector<json::Value>& facts) {
  // The views point into `facts`, so they are good only as long as the facts are.
  std::vector<std::string_view> names;
  for (const json::Value& fact : facts) {
    const json::Value* accepted = fact.find("acceptableDocs");
    if (!accepted || !accepted->is_array()) continue;
    for (const json::Value& element : *accepted->as_array()) {
      if (const json::String* name = element.as_string()) names.push_back(name->view());
    }
  }
  return names;
}

std::optional<std::string> lowered_type(const HostDocument& document) {
  // An empty type must count as none: the empty string is contained in every text and would match
  // any request in the loose passes.
  if (!document.document_type || document.document_type->empty()) return std::nullopt;
  return text_chars::lower(*document.document_type);
}

// Keeps the documents typed (lower-cased) like the first one selected.
Selection narrowed(std::span<const HostDocument> documents, Selection selected) {
  // front() below needs at least one element.
  if (selected.empty()) return selected;
  const std::optional<std::string> first = lowered_type(documents[selected.front()]);
  // Containment can catch unrelated types. A request for "W-2 form" finds documents typed "W-2"
  // and "Form"; if a "W-2" comes first, only the documents typed "w-2" in any letter case remain.
  std::erase_if(selected, [&](size_t i) { return lowered_type(documents[i]) != first; });
  return selected;
}

// Only lower-cases the names, without normalize_term_name, so apostrophes and doubled spaces count
// here: "driver's license" and "drivers license" do not contain each other.
Selection loose_passes(std::span<const HostDocument> documents, std::string_view requested_type,
                       const std::vector<json::Value>& facts) {
  const std::string wanted = text_chars::lower(requested_type);
  Selection selected;
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::optional<std::string> type = lowered_type(documents[i]);
    // Tests both directions: a request for "bank statement" finds the type "statement" as well as
    // "monthly bank statement".
    if (type &&
        (type->find(wanted) != std::string::npos || wanted.find(*type) != std::string::npos)) {
      selected.push_back(i);
    }
  }
  if (!selected.empty()) return narrowed(documents, std::move(selected));

  std::vector<std::string> accepted;
  for (std::string_view name : accepted_names(facts)) accepted.push_back(text_chars::lower(name));
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::optional<std::string> type = lowered_type(documents[i]);
    // Tests one direction only: the accepted name "w-2" finds the type "w-2 form", but "w-2 form"
    // does not find "w-2".
    if (type && std::any_of(accepted.begin(), accepted.end(), [&](const std::string& name) {
          return type->find(name) != std::string::npos;
        })) {
      selected.push_back(i);
    }
  }
  return narrowed(documents, std::move(selected));
}

// Tries the requested term, then the accepted terms, and last the loose passes. Within the first
// two, a document's own type goes before its additional types.
Selection select_documents(std::span<const HostDocument> documents, std::string_view requested_type,
                           const std::vector<json::Value>& facts, const TaxonomyIndex& index) {
  const TaxonomyEntry* requested = find_taxonomy_term(index, requested_type);
  if (requested) {
    if (Selection s = type_pass(documents, index, requested->id); !s.empty()) return s;
    if (Selection s = additional_types_pass(documents, index, requested->id); !s.empty()) return s;
  }
  // Keeps the order of the facts and drops repeats, so a label and an alias of one term lead to a
  // single pass.
  std::vector<std::string> accepted_ids;
  for (std::string_view name : accepted_names(facts)) {
    const TaxonomyEntry* term = find_taxonomy_term(index, name);
    if (term &&
        std::find(accepted_ids.begin(), accepted_ids.end(), term->id) == accepted_ids.end()) {
      accepted_ids.push_back(term->id);
    }
  }
  // The main types are tried for all accepted terms before the additional types of any. With terms
  // A and B accepted, a document typed B wins over one that has A only as an additional type.
  for (const std::string& id : accepted_ids) {
    if (Selection s = type_pass(documents, index, id); !s.empty()) return s;
  }
  for (const std::string& id : accepted_ids) {
    if (Selection s = additional_types_pass(documents, index, id); !s.empty()) return s;
  }
  // A type the taxonomy knows is never matched loosely.
  if (requested) return {};
  return loose_passes(documents, requested_type, facts);
}

}  // namespace

std::vector<std::string> taxonomy_aliases(std::string_view stored) {
  std::vector<std::string> aliases;
  if (stored.empty()) return aliases;
  try {
    const json::Value list = json::parse(stored);
    if (const json::Array* elements = list.as_array()) {
      for (const json::Value& element : *elements) {
        if (const json::String* text = element.as_string()) aliases.push_back(text->str());
      }
    }
  } catch (const json::Error&) {
  }
  return aliases;
}

// A space is only noted when met and written before the next kept character, so trailing white
// space never reaches the output. For " Driver's  License " the first space is ignored because
// `out` is still empty, the apostrophe is dropped, the two inner spaces become one and the last is
// never written: "drivers license".
std::string normalize_term_name(std::string_view name) {
  const std::string lowered = text_chars::lower(name);
  std::string out;
  out.reserve(lowered.size());
  bool pending_space = false;
  for (size_t at = 0; at < lowered.size();) {
    const text_chars::Decoded d = text_chars::decode_at(lowered, at);
    if (text_chars::is_white(d.c)) {
      pending_space = !out.empty();
    } else if (d.c != U'\'' && d.c != U'\u2019') {
      // A dropped apostrophe leaves the noted space alone, so "a ' b" becomes "a b" with one
      // space.
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(lowered, at, d.len);
    }
    at += d.len;
  }
  return out;
}

TaxonomyIndex index_taxonomy_terms(std::span<const catalog::TaxonomyTerm> terms) {
  TaxonomyIndex index;
  index.terms.reserve(terms.size());
  for (const catalog::TaxonomyTerm& term : terms) {
    // The size before the push is the position the term is about to take. try_emplace leaves an
    // existing name as it is, so the earlier term keeps it.
    index.names.try_emplace(normalize_term_name(term.label), index.terms.size());
    index.terms.push_back(TaxonomyEntry{term.id, term.label});
  }
  // A second loop, because every label must be in before the first alias. If term 0 has the alias
  // "Paystub" and term 1 the label "Paystub", the name leads to term 1.
  for (size_t position = 0; position < terms.size(); ++position) {
    for (const std::string& alias : taxonomy_aliases(terms[position].aliases)) {
      index.names.try_emplace(normalize_term_name(alias), position);
    }
  }
  return index;
}

// The pointer goes into `index.terms`, so it holds only while the index lives and its terms are
// not changed.
const TaxonomyEntry* find_taxonomy_term(const TaxonomyIndex& index, std::string_view name) {
  if (index.names.empty()) return nullptr;
  const auto found = index.names.find(normalize_term_name(name));
  return found == index.names.end() ? nullptr : &index.terms[found->second];
}

HostDocument host_document(const notebooks::DocumentSummary& summary) {
  return HostDocument{
      .additional_types = summary.additional_types,
      .id = present(summary.id),
      .file_name = present(summary.name),
      .document_type = present(summary.doc_type),
      .file_id = summary.source_file_id,
      .start_page = summary.start_page,
      .end_page = summary.end_page,
  };
}

std::string document_display_name(const HostDocument& document,
                                  std::span<const HostDocument> documents) {
  const std::string_view base = base_name(document);
  std::vector<const HostDocument*> namesakes;
  for (const HostDocument& other : documents) {
    // Documents are told apart by id alone, so the document itself is left out, and so is any
    // other with an equal id, including two that both have none.
    if (other.id != document.id && base_name(other) == base) namesakes.push_back(&other);
  }
  if (namesakes.empty()) return std::string(base);
  // The range helps only if both ends are known and no namesake covers the same pages; otherwise
  // the id has to tell them apart.
  if (document.start_page && document.end_page &&
      std::none_of(namesakes.begin(), namesakes.end(), [&](const HostDocument* other) {
        return other->start_page == document.start_page && other->end_page == document.end_page;
      })) {
    if (*document.start_page == *document.end_page) {
      // Widened before adding one, so that the largest 32-bit page number does not wrap to 0.
      // Start and end 2 give "(page 3)"; start 0 and end 3 give "(pages 1-4)" below.
      return fmt::format("{} (page {})", base, uint64_t{*document.start_page} + 1);
    }
    return fmt::format("{} (pages {}-{})", base, uint64_t{*document.start_page} + 1,
                       uint64_t{*document.end_page} + 1);
  }
  return fmt::format("{} [{}]", base, document.id ? std::string_view(*document.id) : "?");
}

std::vector<DocumentCandidate> match_acceptable_docs(std::span<const HostDocument> documents,
                                                     std::string_view requested_type,
                                                     const std::vector<json::Value>& facts,
                                                     const TaxonomyIndex& index) {
  std::vector<DocumentCandidate> candidates;
  for (size_t i : select_documents(documents, requested_type, facts, index)) {
    const HostDocument& document = documents[i];
    // A candidate must have an id, so a document without one is left out here, although it took
    // part in the selection and may have decided the narrowing.
    if (!document.id) continue;
    DocumentCandidate candidate{
        .id = *document.id,
        .display_name = document_display_name(document, documents),
        .document_type = document.document_type,
        .matched_term = std::nullopt,
        .file_id = document.file_id,
        .start_page = document.start_page,
        .end_page = document.end_page,
    };
    // Looks up the document's own type, not the request, so a document chosen by an additional
    // type can carry another term here, or none.
    if (document.document_type) {
      if (const TaxonomyEntry* term = find_taxonomy_term(index, *document.document_type)) {
        candidate.matched_term = term->id;
      }
    }
    candidates.push_back(std::move(candidate));
  }
  // Set last, when the final count is known: three candidates each get 2. With no candidates the
  // loop body does not run, so the subtraction never starts from 0.
  for (DocumentCandidate& candidate : candidates) candidate.also_matched = candidates.size() - 1;
  return candidates;
}

}  // namespace norva::recipe
