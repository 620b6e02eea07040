/*
 * Lists a notebook's documents with the taxonomy term each one resolves to, and answers scripts'
 * questions about taxonomies. The spec builders wrap the member bodies, and the tables at the end
 * register them under modern and legacy names. Listing, resolving and the synced check share the
 * index cached in the run state, while the terms member asks the host and bypasses it. In a
 * listing, data goes from host summaries to recipe documents, then to resolved terms, an optional
 * filter and finally JSON turned into a script value.
 */
#include "norva-dalvo/src/modules/documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-catalog/src/records.hpp"
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/doc_type/doc_type.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
using recipe::TaxonomyEntry;
using sl::ParamType;

// The names a member's messages point to: the modern members, or the legacy globals when the
// member was called by its legacy name.
struct TaxonomyHints {
  // These texts are pasted unquoted into the failure messages, so each must read as something a
  // script can call as written.
  std::string_view terms;
  std::string_view resolve;
  std::string_view synced;
};
constexpr TaxonomyHints kModernHints{"norva.catalog.taxonomy.terms(\"document_type\")",
                                     "norva.catalog.taxonomy.resolve",
                                     "norva.catalog.taxonomy.synced()"};
constexpr TaxonomyHints kLegacyHints{"taxonomy_terms(\"document_type\")", "resolve_document_type",
                                     "taxonomy_synced()"};

// The run's document-type index, asked of the host and built at its first use. A host failure
// leaves it absent, so the next use asks again.
const recipe::TaxonomyIndex& document_type_index(DalvoRunState& state) {
  // The host call comes before the assignment, so an exception leaves the optional empty instead
  // of caching a partial index.
  if (!state.document_type_index) {
    const std::vector<catalog::TaxonomyTerm> terms =
        host_call(state, [](chat::ChatHost& host, std::stop_token stop) {
          return host.service<catalog::CatalogHost>().host_document_types(std::move(stop));
        });
    state.document_type_index = recipe::index_taxonomy_terms(terms);
  }
  // The reference points into the run state, not to a local copy. Callers keep pointers to its
  // entries, so the index must not be rebuilt while they hold them.
  return *state.document_type_index;
}

// An absent text becomes a default JSON value, so the key stays in the view; a present but empty
// text stays a text.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Tests whether the page is present, not its number, so a page 0 would still be reported as 0.
json::Value optional_page(const std::optional<uint32_t>& page) {
  return page ? json::Value(*page) : json::Value();
}

// No texts give an empty array rather than a missing value, so a script can loop over the result
// without a check.
json::Value text_list(const std::vector<std::string>& texts) {
  json::Value::Array out;
  for (const std::string& text : texts) out.emplace_back(text);
  return json::Value(std::move(out));
}

// The terms a document's types resolve to: its type's, and its additional types' in order
// (unresolved ones left out, duplicates kept).
struct DocumentTerms {
  // Borrowed from the taxonomy index and valid only while that index lives; null when the document
  // has no type or its type matches no term.
  const TaxonomyEntry* term = nullptr;
  std::vector<std::string> additional;
};

// Looks up the main type and the additional types independently, so a document without a main type
// can still carry additional terms. If the additional types are A, X and A, and only A is known,
// the result holds A's id twice.
DocumentTerms document_terms(const recipe::HostDocument& document,
                             const recipe::TaxonomyIndex& index) {
  DocumentTerms terms;
  if (document.document_type) {
    terms.term = recipe::find_taxonomy_term(index, *document.document_type);
  }
  for (const std::string& type : document.additional_types) {
    // Unknown types are skipped here but still appear in the view's `additionalTypes`, so that
    // list can be longer than `additionalTermIds`.
    if (const TaxonomyEntry* found = recipe::find_taxonomy_term(index, type)) {
      terms.additional.push_back(found->id);
    }
  }
  return terms;
}

// How a document answers the filter term: "primary", "additional", or none.
std::optional<std::string_view> matched_via(const DocumentTerms& terms,
                                            const std::string& term_id) {
  // The main type is tested first, so a document carrying the term both ways answers "primary".
  if (terms.term != nullptr && terms.term->id == term_id) return "primary";
  if (std::find(terms.additional.begin(), terms.additional.end(), term_id) !=
      terms.additional.end()) {
    return "additional";
  }
  return std::nullopt;
}

// The view of one document, without `matchedVia`.
json::Value::Object document_view(const recipe::HostDocument& document,
                                  std::span<const recipe::HostDocument> documents,
                                  const DocumentTerms& terms) {
  // Every key is set for every document, with a default value where nothing is known, so scripts
  // can read them unconditionally. The display name is given the whole document list along with
  // the document itself.
  return json::Value::Object{
      {"id", optional_text(document.id)},
      {"fileName", optional_text(document.file_name)},
      {"label", json::Value(recipe::document_display_name(document, documents))},
      {"file", optional_text(document.file_id)},
      {"startPage", optional_page(document.start_page)},
      {"endPage", optional_page(document.end_page)},
      {"documentType", optional_text(document.document_type)},
      {"additionalTypes", text_list(document.additional_types)},
      {"termId", terms.term ? json::Value(terms.term->id) : json::Value()},
      {"termLabel", terms.term ? json::Value(terms.term->label) : json::Value()},
      {"additionalTermIds", text_list(terms.additional)},
  };
}

// The term the filter `type` names; fails with the two unknown-type texts.
TaxonomyEntry filter_term(const recipe::TaxonomyIndex& index, std::string_view caller,
                          std::string_view type) {
  // Returns a copy of the entry, so the filter doesn't depend on the index afterwards.
  if (const TaxonomyEntry* term = recipe::find_taxonomy_term(index, type)) return *term;
  // The registered name picks the vocabulary: "norva.notebook.documents.list" gets the modern
  // hints, "notebook_documents" the legacy ones.
  const TaxonomyHints& hints = caller.starts_with("norva.") ? kModernHints : kLegacyHints;
  // Tells a wrong name from a missing taxonomy. With terms present the script can pick another
  // label; with an empty index no name could ever match. Both branches rely on member_fail not
  // returning.
  if (!index.terms.empty()) {
    member_fail(fmt::format(
        "{}: {} is not a document type in this taxonomy (no label or alias matches) \u2014 pick "
        "a label from {}, or probe with {}",
        caller, json::debug_quoted(type), hints.terms, hints.resolve));
  }
  member_fail(fmt::format(
      "{}: cannot filter by type {} \u2014 this workstation has no document_type taxonomy synced "
      "({} is False)",
      caller, json::debug_quoted(type), hints.synced));
}

// Runs in a fixed order: list the documents, get the index, check the filter, then build the
// views. An unknown filter type therefore fails even when the notebook has no documents, instead
// of giving an empty list.
sl::Value documents_member(sl::Thread& thread, std::string_view caller,
                           std::optional<std::string_view> type) {
  DalvoRunState& state = member_run_state();
  const std::vector<notebooks::DocumentSummary> listed =
      host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
        return host.service<notebooks::DocumentHost>().host_list_documents(state.run.notebook_id,
                                                                           std::move(stop));
      });
  // Needed even without a filter, because each view reports its resolved terms.
  const recipe::TaxonomyIndex& index = document_type_index(state);
  std::optional<TaxonomyEntry> filter;
  if (type) filter = filter_term(index, caller, *type);

  // All summaries are converted before any view is built, since each label is worked out against
  // the full list. Filtering comes later, so a document keeps the same label with or without
  // `type`.
  std::vector<recipe::HostDocument> documents;
  documents.reserve(listed.size());
  for (const notebooks::DocumentSummary& summary : listed) {
    documents.push_back(recipe::host_document(summary));
  }
  json::Value::Array out;
  for (const recipe::HostDocument& document : documents) {
    const DocumentTerms terms = document_terms(document, index);
    std::optional<std::string_view> via;
    if (filter) {
      via = matched_via(terms, filter->id);
      // With a filter set, no match drops the document; without one, `via` stays empty and the
      // document is kept.
      if (!via) continue;
    }
    json::Value::Object view = document_view(document, documents, terms);
    // Present only in filtered listings, so a script that passes no `type` must not expect this
    // key.
    if (via) view.insert_or_assign("matchedVia", json::Value(*via));
    out.emplace_back(std::move(view));
  }
  return json_to_value(thread, json::Value(std::move(out)));
}

// Keeps the order in which the host returns the terms and passes the scope on unchecked.
sl::Value terms_member(sl::Thread& thread, std::string_view scope) {
  DalvoRunState& state = member_run_state();
  const std::vector<catalog::TaxonomyTerm> terms =
      host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
        return host.service<catalog::CatalogHost>().host_taxonomy_terms(scope, std::move(stop));
      });
  json::Value::Array out;
  for (const catalog::TaxonomyTerm& term : terms) {
    out.emplace_back(json::Value::Object{
        {"id", json::Value(term.id)},
        {"label", json::Value(term.label)},
        {"aliases", text_list(catalog::json_text_list(term.aliases))},
        {"category", json::Value(term.category)},
        {"description", json::Value(term.description)},
        {"parentId", optional_text(term.parent_id)},
        {"sortOrder", json::Value(static_cast<long long>(term.sort_order))},
    });
  }
  return json_to_value(thread, json::Value(std::move(out)));
}

// Uses the same lookup as the `type` filter, so a name that resolves here is also accepted there.
sl::Value resolve_member(sl::Thread& thread, std::string_view name) {
  const TaxonomyEntry* term =
      recipe::find_taxonomy_term(document_type_index(member_run_state()), name);
  if (term == nullptr) return sl::Value::none();
  return json_to_value(thread, json::Value(json::Value::Object{
                                   {"termId", json::Value(term->id)},
                                   {"termLabel", json::Value(term->label)},
                               }));
}

// Builds the index if this is its first use in the run. A failing host call raises instead of
// answering False; False means the host answered with no terms.
sl::Value synced_member() {
  return sl::Value::boolean(!document_type_index(member_run_state()).terms.empty());
}

std::shared_ptr<const sl::NativeSpec> documents_spec(std::string name, std::string_view doc) {
  // Copied before `name` is moved into the member; the lambda then owns the copy, which the
  // messages and the choice of hints need on each call.
  std::string caller = name;
  return make_member(std::move(name), doc, {named_only_param("type", ParamType::Str, false)},
                     [caller = std::move(caller)](sl::Thread& thread, const sl::Arguments& args) {
                       std::optional<std::string_view> type;
                       // Named-only parameters are still read by their position in the declared
                       // list, here 0.
                       if (args.given(0)) type = args.str(0);
                       return documents_member(thread, caller, type);
                     });
}

std::shared_ptr<const sl::NativeSpec> terms_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {required_param("scope", ParamType::Str)},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       return terms_member(thread, args.str(0));
                     });
}

std::shared_ptr<const sl::NativeSpec> resolve_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {required_param("name", ParamType::Str)},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       return resolve_member(thread, args.str(0));
                     });
}

std::shared_ptr<const sl::NativeSpec> synced_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {},
                     [](sl::Thread&, const sl::Arguments&) { return synced_member(); });
}

}  // namespace

MemberTable documents_member_table() {
  return {documents_spec(
      "norva.notebook.documents.list",
      "The classified documents with their taxonomy resolution. `type=\"Promissory Note\"`\n"
      "keeps the ones carrying that term, by label or alias, and fails on a name the\n"
      "taxonomy does not carry.")};
}

MemberTable taxonomy_member_table() {
  return {
      terms_spec("norva.catalog.taxonomy.terms",
                 "Every term in a taxonomy scope (`\"document_type\"`, `\"keywords\"`), in catalog "
                 "order."),
      resolve_spec("norva.catalog.taxonomy.resolve",
                   "A document name, label or alias, as its canonical term `{termId, "
                   "termLabel}`, or `None`."),
      synced_spec("norva.catalog.taxonomy.synced",
                  "Whether this workstation has a `document_type` taxonomy at all."),
  };
}

// The names given here are also the callers seen by the bodies, so a "norva." prefix on the first
// one would switch its hints to the modern members.
MemberTable documents_legacy_rows() {
  return {
      documents_spec("notebook_documents", "Older name of `norva.notebook.documents.list(type=)`."),
      synced_spec("taxonomy_synced", "Older name of `norva.catalog.taxonomy.synced()`."),
      terms_spec("taxonomy_terms", "Older name of `norva.catalog.taxonomy.terms(scope)`."),
      resolve_spec("resolve_document_type",
                   "Older name of `norva.catalog.taxonomy.resolve(name)`."),
  };
}

}  // namespace norva::dalvo
