// The text of Word documents: the runs, breaks and references of document.xml, the archives that
// are no Word document, and a part that would inflate far past anything a document holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-chat-service/src/messages/docx_text.hpp"
#include "norva-chat-service/src/messages/turn_messages.hpp"
#include "norva-chat-service/tests/messages_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat_service {
namespace {

using testing::bytes_of;
using testing::docx_of;
using testing::zip_of;

// Turns both outcomes into one string. The prefix keeps extracted text from passing for an error
// message; an exception of another type still ends the test.
std::string error_of(const std::vector<uint8_t>& bytes) {
  try {
    return "text: " + docx_text(bytes);
  } catch (const DocxTextError& error) {
    return error.what();
  }
}

TEST(DocxText, RunsBreaksAndReferences) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // A paragraph ends in one line feed and a table row adds another, which gives the empty line
  // after "A". Trailing white space is trimmed, so "Two " loses its space. An unknown reference
  // such as &nbsp; adds nothing, whereas one to a surrogate, which is no character, stops the
  // scan.
  const std::vector<Case> cases = {
      {"paragraphs and rows",
       "<w:p><w:r><w:t>One</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p>"
       "</w:tc></w:tr></w:tbl><w:p><w:r><w:t xml:space=\"preserve\">Two </w:t></w:r></w:p>",
       "One\nA\n\nTwo"},
      {"breaks and tabs",
       "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t><w:cr />"
       "<w:t>d</w:t></w:r></w:p>",
       "a\nb\tc\nd"},
      {"references inside runs",
       "<w:p><w:r><w:t>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x1F600;&nbsp;!</w:t></w:r></w:p>",
       "<&>\"'AB\xF0\x9F\x98\x80!"},
      {"text outside runs is left out", "<w:p>stray<w:r><w:t>kept</w:t></w:r>&amp;</w:p>", "kept"},
      {"comments, instructions and CDATA are markup",
       "<w:p><!-- <w:t>no</w:t> --><?pi <w:t>no</w:t> ?><w:r><w:t>yes<![CDATA[no]]></w:t></w:r>"
       "</w:p>",
       "yes"},
      {"attributes holding >", "<w:p w:x=\"a>b\"><w:r><w:t>ok</w:t></w:r></w:p>", "ok"},
      {"more than two line feeds cut to two",
       "<w:p/><w:p></w:p><w:p></w:p><w:p></w:p><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p></w:p>"
       "<w:p></w:p><w:p></w:p><w:p><w:r><w:t>y</w:t></w:r></w:p>",
       "x\n\ny"},
      {"malformed XML keeps what came before",
       "<w:p><w:r><w:t>before</w:t></w:r></w:p><w:p><w:r><w:t>after</w:r><w:t>lost</w:t></w:p>",
       "before\nafter"},
      {"a bad character reference ends the scan",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>&#xD800;b</w:t></w:r></w:p>", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(docx_of(c.body)), "text: " + c.text) << c.name;
  }
}

TEST(DocxText, ArchivesThatAreNoWordDocument) {
  // The two failures have texts of their own: no archive at all, and an archive without the part
  // that holds the document.
  EXPECT_EQ(error_of(bytes_of("plain text")), "not a valid .docx (zip) file");
  EXPECT_EQ(error_of(zip_of({{"word/other.xml", "<x/>"}})),
            "missing word/document.xml — not a Word document");
}

TEST(DocxText, APartThatInflatesBeyondAnyDocumentIsRefusedUnread) {
  // 80 MiB of one repeated run compresses to well under a megabyte: past the size cap.
  std::string run = "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  std::string huge;
  // Reserves the full size at once, as the loop would otherwise copy the growing text again and
  // again.
  huge.reserve(80u << 20);
  while (huge.size() < (80u << 20)) huge += run;
  const std::vector<uint8_t> bomb = zip_of({{"word/document.xml", huge}});
  // Checks the premise: the archive itself is small, so a limit on the upload's size would not
  // stop it.
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_TRUE(error_of(bomb).starts_with("failed to read word/document.xml: it inflates to "))
      << error_of(bomb);
  // Under the size cap, but at a ratio no real document has.
  huge.resize(8u << 20);
  // Cutting to 8 MiB ends the text in the middle of an element. That does not matter, because the
  // part is refused for its ratio and not for its markup.
  const std::string ratio = error_of(zip_of({{"word/document.xml", huge}}));
  EXPECT_TRUE(ratio.starts_with("failed to read word/document.xml: ")) << ratio;
  EXPECT_NE(ratio.find("more than a document compresses"), std::string::npos) << ratio;
}

// Runs the same kind of archive through the building of a turn, where the error has to be handled
// and not just raised.
class DocxAttachmentTest : public testing::AttachmentSessionTest {};

TEST_F(DocxAttachmentTest, ARefusedPartReadsAsAnEmptyWordDocument) {
  std::string huge;
  while (huge.size() < (8u << 20)) huge += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  // 8 MiB of one repeated paragraph, the size refused for its ratio in the test above.
  const std::vector<uint8_t> bomb = zip_of({{"word/document.xml", huge}});
  stage("w", "bomb.docx", std::string(kWordMime), bomb);
  attachment("w", "bomb.docx", std::string(kWordMime), bomb.size(), 0);
  const TurnMessages built =
      build_turn_messages(*db, session_id, false, {.env = platform::default_env()});
  // The refusal does not reach the caller: the turn is built, and the file gets the same sentence
  // as one that is no zip at all.
  EXPECT_EQ(
      testing::describe_all(built.messages),
      (std::vector<std::string>{"user: [t:A Word document \"bomb.docx\" was uploaded (fileId: w)," +
                                std::string(kEmptyWordSentence) + "]"}));
}

}  // namespace
}  // namespace norva::chat_service
