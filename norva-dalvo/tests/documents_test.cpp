// Script access to documents and the taxonomy, through the script run on a real workspace: a
// notebook's classified documents with their taxonomy resolution and labels, the type filter with
// its two messages (modern and legacy hints), the order in which labels and aliases claim names,
// the per-run index asked of the host once, a workstation without a taxonomy, and a disabled
// catalog.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "norva-catalog/testing/unscripted_catalog_hosts.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-dalvo/tests/vocab_fixture.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/testing/unscripted_hosts.hpp"

namespace norva::dalvo {
namespace {

using testing::VocabTest;

// The rows hold deliberate clashes. Paystub has the alias "w-2", which is also the label of
// another term, and t-twin repeats the label of t-note with other capitals and an extra space. The
// tests can thus tell which term claims a name. The keywords term has a scope of its own and must
// not appear among the document types.
constexpr std::string_view kTaxonomy =
    "INSERT INTO taxonomies (id, name, scope, active, updated_at) VALUES"
    " ('dt', 'Documents', 'document_type', 1, '2025-01-01'),"
    " ('kw', 'Keywords', 'keywords', 1, '2025-01-01');"
    "INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases, parent_id, category,"
    " description, sort_order, active) VALUES"
    " ('t-note', 'dt', 'Promissory Note', '[\"note\", \"PN\"]', NULL, 'loan', 'The note', 1, 1),"
    " ('t-w2', 'dt', 'W-2', '[\"wage statement\"]', 't-note', 'income', '', 2, 1),"
    " ('t-pay', 'dt', 'Paystub', '[\"w-2\", \"pay stub\"]', NULL, 'income', '', 3, 1),"
    " ('t-twin', 'dt', 'PROMISSORY  NOTE', '[]', NULL, 'loan', '', 4, 1),"
    " ('k1', 'kw', 'urgent', '[]', NULL, '', '', 1, 1);";

// Each test inserts its own rows, so a test can leave out the taxonomy and still have documents.
class DocumentsModulesTest : public VocabTest {
 protected:
  // A document of the notebook: a staged PDF with its references, cut from `file` when given.
  void add_document(const std::string& id, std::optional<std::string> file,
                    std::vector<std::pair<std::string, std::string>> refs) {
    // The suffix belongs to the artifact only: the one stored as d2:pdf is listed as document d2.
    insert_artifact(id + ":pdf", "staged-pdf", "application/pdf", std::move(file), std::nullopt,
                    refs);
  }
  // The seven documents cover the ways a label is formed: a name used once, no name at all, one
  // name on different pages (d4 and d5), and one name on the same pages (d6 and d7). Page
  // references are text and count from 0.
  void add_documents() {
    add_document("d1", "file-1",
                 {{"name", "note.pdf"},
                  {"documentType", "promissory note"},
                  {"startPage", "0"},
                  {"endPage", "0"}});
    // additionalTypes appears three times, which is why the references are a list of pairs and not
    // a map. "Note" and "pn" are two aliases of the same term, and "unknown" matches none.
    add_document("d2", "file-1",
                 {{"name", "paystub.pdf"},
                  {"documentType", "Paystub"},
                  {"additionalTypes", "Note"},
                  {"additionalTypes", "unknown"},
                  {"additionalTypes", "pn"},
                  {"startPage", "1"},
                  {"endPage", "2"}});
    add_document("d3", std::nullopt, {{"documentType", "mystery"}});
    add_document("d4", "file-2", {{"name", "dup.pdf"}, {"startPage", "0"}, {"endPage", "0"}});
    add_document("d5", "file-2", {{"name", "dup.pdf"}, {"startPage", "1"}, {"endPage", "1"}});
    add_document("d6", "file-3", {{"name", "same.pdf"}, {"startPage", "2"}, {"endPage", "3"}});
    add_document("d7", "file-3", {{"name", "same.pdf"}, {"startPage", "2"}, {"endPage", "3"}});
  }
  // The `field` of each listed document.
  std::string listed(std::string_view call, std::string_view field) {
    // A failed run gives the word failed, which matches no expected list, so the comparison
    // reports it without reading an empty optional.
    return run(fmt::format("[d[\"{}\"] for d in {}]", field, call)).value.value_or("failed");
  }
};

TEST_F(DocumentsModulesTest, DocumentsListWithTheirTermsAndLabels) {
  catalog_rows(kTaxonomy);
  add_documents();
  // Both aliases resolve, so t-note is listed twice, while "unknown" keeps its place among the
  // types but adds no id. The two arrays therefore differ in length, three against two, and must
  // not be paired by index.
  EXPECT_EQ(
      run("norva.notebook.documents.list()[1]").value,
      R"({"additionalTermIds":["t-note","t-note"],"additionalTypes":["Note","unknown","pn"],)"
      R"("documentType":"Paystub","endPage":2,"file":"file-1","fileName":"paystub.pdf",)"
      R"("id":"d2","label":"paystub.pdf","startPage":1,"termId":"t-pay","termLabel":"Paystub"})");
  // Without a name the label falls back to the document type, and absent references come out as
  // null or an empty list, not as missing keys.
  EXPECT_EQ(
      run("norva.notebook.documents.list()[2]").value,
      R"({"additionalTermIds":[],"additionalTypes":[],"documentType":"mystery","endPage":null,)"
      R"("file":null,"fileName":null,"id":"d3","label":"mystery","startPage":null,)"
      R"("termId":null,"termLabel":null})");
  // A label gets an addition only when its name is shared. Pages are shown counting from 1, so
  // startPage 0 becomes "page 1"; where the pages are equal too, the document's id is used
  // instead.
  EXPECT_EQ(listed("norva.notebook.documents.list()", "label"),
            R"~(["note.pdf","paystub.pdf","mystery","dup.pdf (page 1)","dup.pdf (page 2)",)~"
            R"("same.pdf [d6]","same.pdf [d7]"])");
  // The key matchedVia is present only in a filtered listing, so a script must not read it from a
  // plain one.
  EXPECT_EQ(run(R"("matchedVia" in norva.notebook.documents.list()[0])").value, "false");
}

TEST_F(DocumentsModulesTest, TheTypeFilterKeepsPrimaryThenAdditionalMatches) {
  catalog_rows(kTaxonomy);
  add_documents();
  // "NOTE" is resolved to t-note first and the documents are compared by term, so d1 matches
  // although its type is written "promissory note". d2 matches through two of its additional types
  // but is listed once.
  EXPECT_EQ(listed(R"(norva.notebook.documents.list(type = "NOTE"))", "id"), R"(["d1","d2"])");
  EXPECT_EQ(listed(R"(norva.notebook.documents.list(type = "NOTE"))", "matchedVia"),
            R"(["primary","additional"])");
  EXPECT_EQ(listed(R"(notebook_documents(type = "pay stub"))", "id"), R"(["d2"])");

  // An unknown type is an error and not an empty list. The hint names the members in the style the
  // script used, so the legacy call further down points to the legacy names.
  EXPECT_EQ(failure(R"(norva.notebook.documents.list(type = "Deed"))"),
            "norva.notebook.documents.list: \"Deed\" is not a document type in this taxonomy (no "
            "label or alias matches) \u2014 pick a label from "
            "norva.catalog.taxonomy.terms(\"document_type\"), or probe with "
            "norva.catalog.taxonomy.resolve");
  EXPECT_EQ(failure(R"(notebook_documents(type = "Deed"))"),
            "notebook_documents: \"Deed\" is not a document type in this taxonomy (no label or "
            "alias matches) \u2014 pick a label from taxonomy_terms(\"document_type\"), or probe "
            "with resolve_document_type");
  // The legacy function takes type by name only.
  EXPECT_EQ(failure(R"(notebook_documents("Deed"))"),
            "notebook_documents: got 1 positional arguments, want at most 0");
  // None is not the same as leaving type out: it is refused and does not mean no filter.
  EXPECT_EQ(failure("norva.notebook.documents.list(type = None)"),
            "norva.notebook.documents.list: for parameter type: got NoneType, want string");
}

TEST_F(DocumentsModulesTest, TaxonomyTermsResolveAndSynced) {
  catalog_rows(kTaxonomy);
  // The parent is given by id. Index 1 is W-2, whose sort order is 2.
  EXPECT_EQ(run(R"(norva.catalog.taxonomy.terms("document_type")[1])").value,
            R"({"aliases":["wage statement"],"category":"income","description":"","id":"t-w2",)"
            R"("label":"W-2","parentId":"t-note","sortOrder":2})");
  EXPECT_EQ(run(R"([t["id"] for t in taxonomy_terms(scope = "keywords")])").value, R"(["k1"])");
  // An unknown scope gives an empty list, unlike an unknown document type in the filter, which
  // fails.
  EXPECT_EQ(run(R"(norva.catalog.taxonomy.terms("no_such_scope"))").value, "[]");
  // A label beats an alias that normalises alike, and of two labels the first term's wins.
  EXPECT_EQ(
      run(R"([norva.catalog.taxonomy.resolve("w-2"), resolve_document_type(" Promissory  note "),
                    norva.catalog.taxonomy.resolve("Wage   Statement"),
                    norva.catalog.taxonomy.resolve("deed"), taxonomy_synced()])")
          .value,
      R"([{"termId":"t-w2","termLabel":"W-2"},)"
      R"({"termId":"t-note","termLabel":"Promissory Note"},)"
      R"({"termId":"t-w2","termLabel":"W-2"},null,true])");
}

// A missing taxonomy leaves plain listing and resolving usable: all seven documents are listed and
// resolve answers null. Only the filter fails, with a text that differs from the one for an
// unknown type.
TEST_F(DocumentsModulesTest, WithoutADocumentTypeTaxonomyNothingResolvesAndFilteringFails) {
  add_documents();
  EXPECT_EQ(run(R"([norva.catalog.taxonomy.synced(), norva.catalog.taxonomy.resolve("note"),
                    len(norva.notebook.documents.list())])")
                .value,
            "[false,null,7]");
  EXPECT_EQ(failure(R"(norva.notebook.documents.list(type = "note"))"),
            "norva.notebook.documents.list: cannot filter by type \"note\" \u2014 this workstation "
            "has no document_type taxonomy synced (norva.catalog.taxonomy.synced() is False)");
  EXPECT_EQ(failure(R"(notebook_documents(type = "note"))"),
            "notebook_documents: cannot filter by type \"note\" \u2014 this workstation has no "
            "document_type taxonomy synced (taxonomy_synced() is False)");
}

// Forwards the two reads of documents.list to the kit's host, counting the taxonomy reads.
class CountingHost final : public chat::testing::UnscriptedChatHost,
                           public notebooks::testing::UnscriptedDocumentHost,
                           public catalog::testing::UnscriptedCatalogHost {
 public:
  // Registers the object for the two services that documents.list asks for, so the script's
  // requests come through here before they reach the kit's host.
  explicit CountingHost(std::shared_ptr<chat::ChatHost> kit) : kit_(std::move(kit)) {
    chat::testing::provide_unowned<notebooks::DocumentHost>(*this, *this);
    chat::testing::provide_unowned<catalog::CatalogHost>(*this, *this);
  }
  std::vector<notebooks::DocumentSummary> host_list_documents(std::string_view notebook_id,
                                                              std::stop_token stop) override {
    return kit_->service<notebooks::DocumentHost>().host_list_documents(notebook_id,
                                                                        std::move(stop));
  }
  // The count goes up before the call is forwarded, so a read that fails is counted as well.
  std::vector<catalog::TaxonomyTerm> host_document_types(std::stop_token stop) override {
    ++taxonomy_reads;
    return kit_->service<catalog::CatalogHost>().host_document_types(std::move(stop));
  }
  // Atomic, so the count stays right whichever thread the host is called on.
  std::atomic<int> taxonomy_reads{0};

 private:
  std::shared_ptr<chat::ChatHost> kit_;
};

TEST_F(DocumentsModulesTest, TheIndexIsAskedOfTheHostOncePerRun) {
  catalog_rows(kTaxonomy);
  add_documents();
  auto counting = std::make_shared<CountingHost>(kit_host());
  // All four calls need the taxonomy. "note" finds d1 and d2. "W-2" finds none, because the label
  // wins over the equal alias of Paystub and no document has the term t-w2.
  const testing::RunEnd end = testing::run_script(
      counting,
      R"([len(norva.notebook.documents.list(type = "note")), len(notebook_documents(type = "W-2")),
          norva.catalog.taxonomy.synced(), norva.catalog.taxonomy.resolve("pn")["termId"]])",
      context());
  EXPECT_EQ(end.value, R"([2,0,true,"t-note"])");
  // One read for four calls shows that the index is kept for the run and shared by the modern and
  // legacy names.
  EXPECT_EQ(counting->taxonomy_reads.load(), 1);
}

TEST_F(DocumentsModulesTest, ADisabledCatalogFailsAllFour) {
  // Declared before the kit that uses it, so the directory is removed only after the local kit
  // pointer is released.
  norva::testing::TempDir other;
  const std::shared_ptr<sdk::NorvaKit> bare =
      testing::open_workspace_kit(other.path(), /*catalog=*/false, /*context_store=*/false);
  recipe::RecipeRunContext run = context();
  // context() names a notebook of the fixture's workspace, so both ids are replaced by a notebook
  // created in this one.
  run.notebook_id = run.artifact_notebook_id =
      notebooks::notebooks_registry(*bare).create_notebook("Loan", std::nullopt).id;
  // Even the listing without a filter fails here, since it also needs the terms. This differs from
  // an enabled catalog with no taxonomy, where the same call lists the documents.
  for (std::string_view call :
       {"norva.notebook.documents.list()", R"(norva.catalog.taxonomy.terms("document_type"))",
        R"(norva.catalog.taxonomy.resolve("note"))", "norva.catalog.taxonomy.synced()"}) {
    const testing::RunEnd end =
        testing::run_script(chat_host::make_kit_host(bare, nullptr, nullptr), call, run);
    EXPECT_EQ(testing::failure_message(end), "catalog is disabled") << call;
  }
}

}  // namespace
}  // namespace norva::dalvo
