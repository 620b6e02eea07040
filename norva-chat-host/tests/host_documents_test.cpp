// The host's document operations on real notebook files in a temporary workspace: listing,
// document PDFs, page texts, the ingest profile, and reading document text.
#include <gtest/gtest.h>

#include <functional>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/documents.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/tests/documents_fixture.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_host {
namespace {

using chat::HostErrorKind;
using testing::DocumentsTest;
using testing::failure;

// The scope is nb plus "B", and the fixture creates no notebook called "B" or "C". So "B" gets
// past the scope check and dies in the lookup, while "C" must be stopped before it. If the two
// steps changed places, the third check would see "not found" instead of the scope refusal.
TEST_F(DocumentsTest, TheScopeIsCheckedBeforeTheNotebookIsResolved) {
  auto scoped = host(scope_of(nb, {"B"}));
  auto unscoped = host();
  // Each call is stored with its name, so a failed expectation says which operation broke. Both
  // operations go through the same four checks.
  const std::vector<std::pair<std::string, std::function<void(chat::ChatHost&, std::string)>>>
      operations = {
          {"host_list_documents",
           [](chat::ChatHost& h, std::string id) {
             h.service<notebooks::DocumentHost>().host_list_documents(id, {});
           }},
          {"host_document_info",
           [](chat::ChatHost& h, std::string id) {
             h.service<notebooks::DocumentHost>().host_document_info(id, "d1", {});
           }},
      };
  for (const auto& [name, call] : operations) {
    // The conversation's own notebook answers; B is in scope and fails only where it is looked
    // up; C is refused before anything is read, and an unscoped host looks it up.
    EXPECT_EQ(failure([&, &call = call] { call(*scoped, nb); }).second, "no failure") << name;
    EXPECT_EQ(failure([&, &call = call] { call(*scoped, "B"); }).second,
              "notebook lifecycle error: notebook \"B\" not found")
        << name;
    // The refusal is compared by kind and text together, whereas the failed lookups are compared
    // by text alone.
    EXPECT_EQ(failure([&, &call = call] { call(*scoped, "C"); }),
              std::pair(HostErrorKind::OutOfScope,
                        std::string("Notebook \"C\" is not available in this conversation.")))
        << name;
    EXPECT_EQ(failure([&, &call = call] { call(*unscoped, "C"); }).second,
              "notebook lifecycle error: notebook \"C\" not found")
        << name;
  }
}

TEST_F(DocumentsTest, DocumentsListInArtifactOrderWithTheirReferences) {
  // References are name and value pairs, and a name may repeat. A field with one value takes the
  // first, so "Paystub" beats "ignored", while both additionalTypes are kept in the order given.
  // The sign in "+3" is accepted and gives page 3.
  add_document("d2", "file-1",
               {{"name", "Paystub"},
                {"name", "ignored"},
                {"documentType", "income"},
                {"additionalTypes", "w2"},
                {"additionalTypes", "tax"},
                {"startPage", "+3"},
                {"endPage", "4"}});
  // A staged PDF whose id lacks the suffix lists under its whole id; no references at all.
  add_artifact({.id = "bare", .type = "staged-pdf", .mime = "application/pdf"});
  // The note must not show up: three artifacts are stored and two documents are expected.
  add_artifact({.id = "note", .type = "note", .mime = "text/plain"});
  const std::vector<notebooks::DocumentSummary> documents =
      host()->service<notebooks::DocumentHost>().host_list_documents(nb, {});
  // This has to be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0].id, "d2");
  EXPECT_EQ(documents[0].name, "Paystub");
  EXPECT_EQ(documents[0].doc_type, "income");
  EXPECT_EQ(documents[0].additional_types, (std::vector<std::string>{"w2", "tax"}));
  EXPECT_EQ(documents[0].source_file_id, "file-1");
  EXPECT_EQ(documents[0].start_page, 3u);
  EXPECT_EQ(documents[0].end_page, 4u);
  EXPECT_EQ(documents[1].id, "bare");
  EXPECT_EQ(documents[1].name, "");
  EXPECT_EQ(documents[1].doc_type, "");
  EXPECT_TRUE(documents[1].additional_types.empty());
  // Absent references differ by field: name and type become empty strings, but the source file and
  // the pages stay without a value.
  EXPECT_EQ(documents[1].source_file_id, std::nullopt);
  EXPECT_EQ(documents[1].start_page, std::nullopt);
}

TEST_F(DocumentsTest, AListingWithADocumentTextThatIsNotUtf8FailsWhole) {
  add_document("d1", "file-1", {});
  // The text shares the id "d1" with the document, which ties them together in the listing. The
  // byte 0xff cannot begin a UTF-8 sequence, so the error reports one bad byte at index 0. The
  // caller gets that error, not a list with the document left out.
  add_artifact({.id = "d1", .type = "quarn-text", .mime = "text/plain", .content = "\xff\xfe"});
  EXPECT_EQ(
      failure([&] { host()->service<notebooks::DocumentHost>().host_list_documents(nb, {}); }),
      std::pair(HostErrorKind::Failed,
                std::string("UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0")));
}

TEST(RefValueU32, ReadsTheFirstValueAsAnUnsignedDecimal) {
  // One leading plus is allowed, but no minus, blank or trailing letter. 4294967295 is the largest
  // 32-bit value, so 4294967296 gives no value instead of wrapping to 0. Only the first entry is
  // looked at: {"x", "9"} gives nothing and does not move on to the 9.
  const std::vector<std::pair<std::vector<std::string>, std::optional<uint32_t>>> cases = {
      {{"12"}, 12},
      {{"+12"}, 12},
      {{"0"}, 0},
      {{"4294967295"}, 4294967295u},
      {{"-1"}, std::nullopt},
      {{"+"}, std::nullopt},
      {{"-"}, std::nullopt},
      {{""}, std::nullopt},
      {{"12a"}, std::nullopt},
      {{" 12"}, std::nullopt},
      {{"++12"}, std::nullopt},
      {{"4294967296"}, std::nullopt},
      {{}, std::nullopt},
      {{"7", "9"}, 7},
      {{"x", "9"}, std::nullopt},
  };
  for (const auto& [values, expected] : cases) {
    const notebooks::ArtifactRefMap refs = {{"pageCount", values}};
    EXPECT_EQ(ref_value_u32(refs, "pageCount"), expected)
        << (values.empty() ? "(none)" : values.front());
  }
  // Here the key itself is missing from the map, unlike the case above where it is present with an
  // empty list.
  EXPECT_EQ(ref_value_u32({}, "pageCount"), std::nullopt);
}

TEST_F(DocumentsTest, DocumentInfoCarriesThePdfInBase64) {
  // The explicit length 6 keeps the zero byte; without it the string would end after "%PDF". The
  // six bytes make two full base64 groups, so the expected text has no padding.
  add_document("d1", "file-1", {{"name", "Deed"}, {"pageCount", "12"}, {"pageCount", "3"}},
               std::string("%PDF\x00\xff", 6));
  // The page count is 2^32, one too large for the field. It is dropped and the document is still
  // returned. The two content bytes also exercise base64 padding.
  add_document("unnamed", "file-1", {{"pageCount", "4294967296"}}, "ab");
  // No content is set on this row. It is asked for below as "empty", without the ":pdf" ending
  // that its stored id carries.
  add_artifact({.id = "empty:pdf",
                .type = "staged-pdf",
                .mime = "application/pdf",
                .refs = {{"name", "x"}}});
  auto h = host();
  const std::optional<notebooks::DocumentInfo> info =
      h->service<notebooks::DocumentHost>().host_document_info(nb, "d1", {});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Deed");
  EXPECT_EQ(info->media_type, "application/pdf");
  EXPECT_EQ(info->data, "JVBERgD/");
  // pageCount was given as 12 and then 3; the first one counts.
  EXPECT_EQ(info->page_count, 12u);
  const std::optional<notebooks::DocumentInfo> unnamed =
      h->service<notebooks::DocumentHost>().host_document_info(nb, "unnamed", {});
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "");
  EXPECT_EQ(unnamed->data, "YWI=");
  EXPECT_EQ(unnamed->page_count, std::nullopt);
  // A row without stored content gives no document, not an empty one; so does no row.
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_document_info(nb, "empty", {}),
            std::nullopt);
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_document_info(nb, "missing", {}),
            std::nullopt);
}

TEST_F(DocumentsTest, PageTextsJoinEachPageWithItsOcrSupplement) {
  // Text and OCR are trimmed. Page 0 has both, so they are joined under a heading that counts from
  // one. Page 1 has only OCR and gets no heading, and page 2 is blank but keeps its place. Four
  // profiles give four entries, so index 7 falls outside and its text is dropped, leaving entry 3
  // empty.
  add_profile("file-1", {page(0, "  a  ", "\nb "), page(1, " ", "x"), page(2, "", "  "),
                         page(7, "beyond the pages")});
  auto h = host();
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_page_texts(nb, "file-1", {}),
            (std::vector<std::string>{"a\n\n--- OCR supplement (page 1) ---\nb", "x", "", ""}));
  // A file without a profile gives no value, which is different from a profile whose pages are
  // empty.
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_page_texts(nb, "file-2", {}), std::nullopt);
  // The content is valid JSON of the wrong shape, a number where the page list belongs. That must
  // be reported as a failure and not pass for a missing profile.
  add_artifact({.id = "file-3:profile",
                .type = "file-profile",
                .mime = "application/json",
                .content = "{\"pageProfiles\": 3}"});
  const auto [kind, text] =
      failure([&] { h->service<notebooks::DocumentHost>().host_page_texts(nb, "file-3", {}); });
  EXPECT_EQ(kind, HostErrorKind::Failed);
  EXPECT_NE(text, "no failure");
}

class IngestProfileTest : public DocumentsTest {
 protected:
  // The answer needs two stores: the notebook holds the product id, and the catalog maps that id
  // to a key. Both are filled here, so each test starts with nb as a reference notebook and then
  // changes one side.
  IngestProfileTest() {
    notebooks::notebooks_registry(*kit).store_notebook_product_id(nb, "p1", false);
    catalog_sql(
        "INSERT INTO products (product_id, product_key, label, updated_at) VALUES ('p1', "
        "'policy-details', 'Policies', 't1')");
  }
  // The text runs as a batch, so one call may hold several statements separated by semicolons.
  void catalog_sql(const std::string& sql) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }
  // The answer of host_ingest_profile with the diagnostic lines it wrote.
  std::pair<bool, std::string> profile(KitChatHost& h, const std::string& notebook) {
    // The capture must exist before the call, or the lines written by it would be missed.
    platform::LogLineCapture lines;
    const bool reference = h.service<notebooks::DocumentHost>().host_ingest_profile(notebook, {});
    return {reference, lines.take()};
  }
};

TEST_F(IngestProfileTest, OnlyThePolicyDetailsProductKeyMakesAReferenceNotebook) {
  auto h = host();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"policy-details", true},
      {"Policy-Details", false},
      {"policy-details ", false},
      {"auto", false},
  };
  for (const auto& [key, reference] : cases) {
    // Without a WHERE clause the update reaches the row p1 whatever key the last round left there.
    // The host is built once before the loop, so this also shows that the key is read anew on each
    // call.
    catalog_sql("UPDATE products SET product_key = '" + key + "'");
    // The empty string also asserts that a key which does not match is an ordinary answer and
    // writes no diagnostic line.
    EXPECT_EQ(profile(*h, nb), std::pair(reference, std::string())) << key;
  }
  // A notebook without a product is read without a line.
  const std::string plain = notebooks::NotebooksService(*kit).create("Other", std::nullopt).id;
  EXPECT_EQ(profile(*h, plain), std::pair(false, std::string()));
  // Out of scope: refused before anything is read.
  auto scoped = host(scope_of("A", {}));
  EXPECT_EQ(failure([&] {
              scoped->service<notebooks::DocumentHost>().host_ingest_profile(nb, {});
            }).first,
            HostErrorKind::OutOfScope);
}

TEST_F(IngestProfileTest, UnreadableProductsGiveFidelityWithALineAndNoCatalogGivesItSilently) {
  {
    auto without_catalog = std::make_shared<KitChatHost>(open_kit(false), nullptr, nullptr);
    EXPECT_EQ(profile(*without_catalog, nb), std::pair(false, std::string()));
  }
  // The notebook still holds product id p1, so the key lookup is attempted and fails on the
  // missing table. That is the case that earns a line, unlike a workspace opened without a
  // catalog.
  catalog_sql("DROP TABLE workflows; DROP TABLE institution_product_configs; DROP TABLE products");
  auto h = host();
  const auto [reference, lines] = profile(*h, nb);
  EXPECT_FALSE(reference);
  // Only the fixed start and end are compared; the database's own error text between the
  // parentheses is left open.
  EXPECT_TRUE(lines.starts_with("[ingest-profile] product key for " + nb + " unreadable ("))
      << lines;
  EXPECT_TRUE(lines.ends_with("); using fidelity\n")) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

}  // namespace
}  // namespace norva::chat_host
