// Script access to documents and the taxonomy: `norva.notebook.documents.list(type=)` lists the
// run's classified documents with the taxonomy term each resolves to (and keeps those of one term),
// and `norva.catalog.taxonomy` (terms, resolve, synced) shows the taxonomies to a script. The
// legacy globals notebook_documents, taxonomy_synced, taxonomy_terms and resolve_document_type run
// the same bodies; notebook_documents names the legacy globals in its hints.
//
// documents.list, resolve and synced share one index of the document-type taxonomy per run,
// built by the first of them whose host call succeeds and kept for the rest of the run (labels
// claim their names before aliases, an earlier term before a later one). terms asks the host
// every time.
//
// The tables are built once per process (tree.hpp); the members run on the evaluating thread
// with the run state bound (run_state.hpp). Failures: the host's text unchanged (a disabled
// catalog fails all four), and the two texts of a filter type the taxonomy does not know.
#pragma once

#include "norva-dalvo/src/tree.hpp"

namespace norva::dalvo {

MemberTable documents_member_table();  // norva.notebook.documents: list
MemberTable taxonomy_member_table();   // norva.catalog.taxonomy: terms, resolve, synced

// notebook_documents, taxonomy_synced, taxonomy_terms and resolve_document_type.
MemberTable documents_legacy_rows();

}  // namespace norva::dalvo
