// The document views and the URLs of artifacts.
#include <gtest/gtest.h>

#include "norva-notebook-file/src/artifact_url.hpp"
#include "norva-notebook-file/tests/fixture.hpp"

namespace norva::notebook_file {
namespace {

using testing::bytes;
using testing::NotebookTest;

// Opens a new file before each test body, so db is ready for use. The tests spread a document "d"
// over three ids: its text under "d", the PDF under "d:pdf" and the recognised text under
// "d:ocr-text".
class DocumentViewTest : public NotebookTest {
 protected:
  DocumentViewTest() { open(); }

  // The default content is four bytes long, which is the pdf_size the tests expect. The creation
  // date is fixed so that a test can tell it from the date of the "d" artifact.
  void pdf(const std::string& d, std::vector<NewArtifactRef> refs,
           std::string_view content = "%PDF") {
    db->insert_artifact(artifact(d + ":pdf", "staged-pdf", "2026-01-01T00:00:00.000Z"));
    db->rewrite_artifact_refs(d + ":pdf", refs);
    db->insert_artifact_content(d + ":pdf", bytes(content));
  }
};

TEST_F(DocumentViewTest, GathersTheDocumentFromItsArtifacts) {
  // Repeated keys differ in effect: the first name wins, while both keywords are kept in the order
  // given. No ref sets a content profile, so the expected "mixed" is a default.
  pdf("d", {{"name", "first.pdf"},
            {"name", "second.pdf"},
            {"keywords", "loan"},
            {"documentType", "paystub"},
            {"keywords", "income"},
            {"pageCount", "+12"},
            {"additionalTypes", "w2"},
            {"category", "income"}});
  // Dated one day after the PDF, so the expected created_at shows that the document's own date is
  // preferred.
  db->insert_artifact(artifact("d", "document", "2026-01-02T00:00:00.000Z"));
  // The text has six characters but seven bytes, as the last one takes two in UTF-8; text_length
  // counts bytes.
  db->insert_artifact_content("d", bytes("text \xc3\xa9"));
  db->insert_artifact(artifact("p0", "document-page", "t", "d"));
  db->insert_artifact(artifact("p1", "document-page", "t", "d"));
  db->insert_artifact(artifact("x", "note", "t", "d"));  // not a page
  db->insert_artifact_content("d:ocr-text", bytes("ocr"));

  DocumentView expected;
  expected.page_children = 2;
  expected.text_length = 7;
  expected.document_id = "d";
  expected.name = "first.pdf";
  expected.document_type = "paystub";
  expected.category = "income";
  expected.content_profile = "mixed";
  expected.keywords = {"loan", "income"};
  expected.additional_types = {"w2"};
  expected.created_at = "2026-01-02T00:00:00.000Z";
  expected.text = "text \xc3\xa9";
  expected.ocr_text = "ocr";
  expected.pdf_size = 4;
  expected.page_count = 12;
  EXPECT_EQ(db->load_document_with_pages("d"), expected);

  const PdfView view = *db->load_document_pdf("d");
  EXPECT_EQ(view, (PdfView{{'%', 'P', 'D', 'F'}, "first.pdf", "text/plain", 12, 4}));
}

TEST_F(DocumentViewTest, MissingPiecesLeaveDefaults) {
  EXPECT_EQ(db->load_document_with_pages("none"), std::nullopt);
  EXPECT_EQ(db->load_document_pdf("none"), std::nullopt);

  // Without refs and without a "d" artifact, the view has only the PDF to build on, and created_at
  // falls back to the PDF's date.
  pdf("d", {});
  db->insert_artifact_content("d:ocr-text", bytes(" \n\t\r\n "));
  const DocumentView view = *db->load_document_with_pages("d");
  // Having no pages is reported as an absent count, not as 0.
  EXPECT_EQ(view.page_children, std::nullopt);
  EXPECT_EQ(view.text, std::nullopt);
  EXPECT_EQ(view.text_length, std::nullopt);
  EXPECT_EQ(view.ocr_text, std::nullopt);  // blank
  EXPECT_EQ(view.content_profile, "mixed");
  EXPECT_EQ(view.created_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(view.page_count, 0u);

  // Only the bytes go and the artifact row stays. The PDF view then has nothing to return, while
  // the document view still loads with size 0.
  db->delete_artifact_content("d:pdf");
  EXPECT_EQ(db->load_document_pdf("d"), std::nullopt);
  EXPECT_EQ(db->load_document_with_pages("d")->pdf_size, 0u);
}

TEST_F(DocumentViewTest, PageCountMustBeAnUnsigned32BitDecimal) {
  // 4294967295 is the largest 32-bit value; one more is refused, not wrapped or clamped. A leading
  // plus is accepted, but a space, a minus or a fraction is not.
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"12", 12},
      {"+12", 12},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"12.0", std::nullopt},
      {"-3", std::nullopt},
      {" 12", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
  };
  int n = 0;
  for (const auto& [text, expected] : cases) {
    // Each case gets its own document, d0 to d8, so no ref from an earlier case is picked up.
    const std::string d = "d" + std::to_string(n++);
    pdf(d, {{"pageCount", text}});
    EXPECT_EQ(db->load_document_pdf(d)->page_count, expected) << text;
    // The document view turns a refused count into 0, so only the PDF view tells "unknown" from a
    // real zero.
    EXPECT_EQ(db->load_document_with_pages(d)->page_count, expected.value_or(0)) << text;
  }
}

TEST_F(DocumentViewTest, TextThatIsNotUtf8FailsTheView) {
  // 0xff can never occur in UTF-8, so it is one bad byte at index 2. In the second case a
  // three-byte character is cut off by the end. In the third, 0x41 is no continuation byte, which
  // spoils the three bytes before it.
  const std::pair<std::string, std::string> cases[] = {
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xf0\x9f\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  pdf("d", {});
  db->insert_artifact(artifact("d", "document"));
  db->insert_artifact_content("d", bytes("ok"));
  for (const auto& [content, message] : cases) {
    // Each bad text is tried in both places while the other holds none or a valid one, so the
    // error can only come from the id under test.
    for (const char* id : {"d", "d:ocr-text"}) {
      // In the first round "d:ocr-text" has no content yet, so deleting absent content must not
      // throw.
      db->delete_artifact_content(id);
      db->insert_artifact_content(id, bytes(content));
      try {
        db->load_document_with_pages("d");
        // Unlike FAIL, this does not return, so the valid text is still put back and the remaining
        // cases run.
        ADD_FAILURE() << "decoded " << id;
      } catch (const NotebookDbError& e) {
        EXPECT_EQ(e.kind(), NotebookDbErrorKind::InvalidText);
        EXPECT_EQ(e.what(), message);
      }
      db->delete_artifact_content(id);
      db->insert_artifact_content(id, bytes("ok"));
    }
  }
}

TEST(ArtifactUrl, ParsesBareIdsAndRefusesTheRest) {
  // The scheme ignores case, and slashes around the id are trimmed. Query and fragment are cut off
  // before slashes are judged, or "abc#top/x" would be refused. Percent escapes stay undecoded.
  const std::pair<std::string, std::string> good[] = {
      {"ARTIFACT://abc", "abc"},         {"artifact:///abc/", "abc"},
      {"artifact://abc?x=1#top", "abc"}, {"artifact://abc#top/x", "abc"},
      {"Artifact://a%20b", "a%20b"},     {"artifact://doc:pdf", "doc:pdf"},
  };
  for (const auto& [url, id] : good) EXPECT_EQ(parse_artifact_url(url), id) << url;

  const std::pair<std::string, std::string> bad[] = {
      {"artifact://", "artifact:// URL has no artifact id"},
      {"artifact:////?x", "artifact:// URL has no artifact id"},
      {"artifact://a/b", "artifact:// URL is not a bare artifact id"},
      {"artifact://..", "artifact:// URL is not a bare artifact id"},
      {"artifact://./", "artifact:// URL is not a bare artifact id"},
      {"artifact:/abc", "not an artifact:// URL"},
      {"file://abc", "not an artifact:// URL"},
      {"artifacts://abc", "not an artifact:// URL"},
      {"", "not an artifact:// URL"},
  };
  for (const auto& [url, message] : bad) {
    try {
      parse_artifact_url(url);
      ADD_FAILURE() << "parsed " << url;
    } catch (const NotebookDbError& e) {
      EXPECT_EQ(e.kind(), NotebookDbErrorKind::InvalidArtifactUrl);
      // The detail is the bare reason, and what() puts a fixed prefix before it.
      EXPECT_EQ(e.detail(), message) << url;
      EXPECT_EQ(e.what(), "invalid artifact URL: " + message);
    }
  }
}

}  // namespace
}  // namespace norva::notebook_file
