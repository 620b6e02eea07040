// Attached files as the model gets them: the rules that choose page images, the whole file, a
// converted image, Word text or a sentence naming the file, over real session files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-chat-service/src/messages/page_images.hpp"
#include "norva-chat-service/src/messages/turn_messages.hpp"
#include "norva-chat-service/tests/messages_fixture.hpp"
#include "norva-notebooks/src/processing/page_images.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_service {
namespace {

using testing::bytes_of;
using testing::describe_all;
using testing::docx_of;

constexpr uint64_t kMiB = 1024 * 1024;

// Four characters for each started group of three bytes: 3 bytes give 4, and 4 bytes give 8.
size_t base64_size(uint64_t bytes) { return static_cast<size_t>((bytes + 2) / 3 * 4); }

// Builds the expected description of an attached document. It shows the length of the base64 text
// instead of the data, which keeps files of many megabytes comparable.
std::string doc(const std::string& mime, const std::string& title, uint64_t bytes) {
  return fmt::format("[d:{}:{}:{}]", mime, title, base64_size(bytes));
}

// Puts files and the rows that mention them into a session, then describes what the model would
// get for them.
class AttachmentRulesTest : public testing::AttachmentSessionTest {
 protected:
  int turn = 0;
  // Stores the bytes and then the user row that refers to them by the same id. A test that wants a
  // row without its file calls attachment() alone.
  void attach(const std::string& id, const std::string& name, const std::string& mime,
              const std::vector<uint8_t>& content, testing::Refs extra = {}) {
    stage(id, name, mime, content);
    attachment(id, name, mime, content.size(), turn++, std::move(extra));
  }
  // Stores a page as if it had been rendered before, so that no real PDF is needed. The artifact's
  // content is a span into `record`, which has to outlive the insert.
  void store_page(const std::string& file_id, uint32_t page, uint32_t doc_pages,
                  const std::vector<uint8_t>& jpeg) {
    notebooks::RenderedPage rendered{jpeg, "image/jpeg", 150, 10, 10, 780, 1, doc_pages, 85};
    const notebooks::PageImageArtifact record =
        notebooks::page_image_record(session_id, file_id, page, rendered, platform::default_env());
    notebook_file::NewArtifact artifact{record.row, std::span<const uint8_t>(record.content),
                                        record.refs};
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }
  std::vector<std::string> lines(bool page_images = false) {
    return describe_all(
        build_turn_messages(*db, session_id, page_images, {.env = platform::default_env()})
            .messages);
  }
};

TEST_F(AttachmentRulesTest, LargePdfsGoAsPageImagesOrFallBackToTheirOptimizedCopy) {
  // 25 MiB is too large to send whole, whereas the 10 MiB copy further down is not.
  const std::vector<uint8_t> big(25 * kMiB, 'x');
  attach("p1", "big.pdf", "application/pdf", big);
  // Both pages of the two are stored, so the message can be built without rendering. Their 3 and 4
  // bytes show up as base64 lengths 4 and 8.
  store_page("p1", 1, 2, {1, 2, 3});
  store_page("p1", 2, 2, {4, 5, 6, 7});
  // No page can be had from this one (it is no PDF), but its optimized copy fits.
  attach("p2", "big2.pdf", "application/pdf", big);
  derived("p2:optimized", "p2", "optimized-pdf", "application/pdf",
          std::vector<uint8_t>(10 * kMiB, 'o'));

  std::vector<std::string> got;
  {
    // Captures the log lines of the failed rendering, so that they don't clutter the test's
    // output.
    const platform::LogLineCapture quiet;
    got = lines();
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "user: [t:PDF \"big.pdf\" (fileId: p1), all 2 page(s) rendered as images:]"
                     "[t:Page 1][d:image/jpeg:-:4][t:Page 2][d:image/jpeg:-:8]",
                     "user: [t:\"big2.pdf\" (fileId: p2):]" +
                         doc("application/pdf", "big2.pdf", 10 * kMiB),
                 }));
  // The handle takes the notebook over, which leaves `db` unusable until it is put back.
  notebooks::ProcessingHandle handle{session_id, std::move(*db)};
  // The failed attempt on p2 was remembered during the build; p1, served from stored pages, has no
  // such mark.
  EXPECT_TRUE(page_render_gave_up(handle, "p2"));
  EXPECT_FALSE(page_render_gave_up(handle, "p1"));
  // Gives the notebook back to the fixture. Using `db` before this line would touch a moved-from
  // object.
  db.emplace(std::move(handle.notebook));
}

TEST_F(AttachmentRulesTest, EachKindOfFileByTheFirstRuleThatApplies) {
  // Size is looked at before kind: this CSV gets the sentence for files that are too large, not
  // the one for spreadsheets.
  attach("csv", "table.csv", "text/csv", std::vector<uint8_t>(30 * kMiB, 'c'));
  // Converted copies: one found through sentId, one missing (the upload goes), one missing for a
  // type no model reads.
  attach("png1", "photo.png", "image/png", bytes_of("PNGDATA"),
         {{"sentBytes", "3"}, {"sentId", "png1:sent:a"}});
  // Stored under the key that sentId names and not under the usual "png1:sent", so it is found
  // only if sentId is followed.
  derived("png1:sent:a", "png1", "attachment-image", "image/jpeg", {9, 9, 9});
  attach("png2", "shot.png", "image/png", bytes_of("PNG2"), {{"sentBytes", "3"}});
  attach("tif", "scan.tiff", "image/tiff", bytes_of("TIFF"), {{"sentBytes", "3"}});
  // The type says nothing here, so the name decides, and its case does not matter. The spreadsheet
  // below is recognised the same way.
  attach("w1", "Report.DOCX", "application/octet-stream",
         docx_of("<w:p><w:r><w:t>Hello</w:t></w:r></w:p>"));
  attach("c1", "data.CSV", "application/octet-stream", bytes_of("a,b"));
  // The opposite case: a clear type beats the name, so this goes as a PDF despite its .docx
  // ending.
  attach("pdf", "notes.docx", "application/pdf", bytes_of("%PDF"));
  // One character over the limit, so the note has to give both the full length and the length
  // shown.
  attach("w2", "long.docx", std::string(kWordMime),
         docx_of("<w:p><w:r><w:t>" + std::string(60001, 'x') + "</w:t></w:r></w:p>"));
  // A file that can't be opened as a Word document is still mentioned, with a sentence in place of
  // its text.
  attach("w3", "empty.docx", std::string(kWordMime), bytes_of("not a zip"));
  attach("z", "notes.txt", "text/plain", bytes_of("hello"));
  // An upload that is gone adds nothing.
  attachment("gone", "gone.txt", "text/plain", 5, turn++);

  // Eleven attachments give ten messages in turn order, since the one without a stored file adds
  // none.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "user: [t:A file \"table.csv\" (fileId: csv, type text/csv)" +
                    std::string(kTooLargeSentence) + "]",
                "user: [t:\"photo.png\" (fileId: png1):]" + doc("image/jpeg", "photo.png", 3),
                "user: [t:\"shot.png\" (fileId: png2):]" + doc("image/png", "shot.png", 4),
                "user: [t:A file \"scan.tiff\" was uploaded (fileId: tif, type image/tiff).]",
                "user: [t:Word document \"Report.DOCX\" (fileId: w1):\n\nHello]",
                "user: [t:A spreadsheet \"data.CSV\" was uploaded (fileId: c1).]",
                "user: [t:\"notes.docx\" (fileId: pdf):]" + doc("application/pdf", "notes.docx", 4),
                "user: [t:Word document \"long.docx\" (fileId: w2):\n\n" + std::string(60000, 'x') +
                    "\n\n[truncated — document is 60001 characters; first 60000 shown]]",
                "user: [t:A Word document \"empty.docx\" was uploaded (fileId: w3)," +
                    std::string(kEmptyWordSentence) + "]",
                "user: [t:A file \"notes.txt\" was uploaded (fileId: z, type text/plain).]",
            }));
}

TEST_F(AttachmentRulesTest, WithPageImagesOnAPdfNeverGoesWhole) {
  // At this size a PDF could go whole, as the optimized copy did in the first test. The bytes are
  // no PDF, so no page can be rendered either, and only a sentence is left.
  attach("p3", "scan.pdf", "application/pdf", std::vector<uint8_t>(10 * kMiB, 's'));
  const platform::LogLineCapture quiet;
  EXPECT_EQ(lines(true), (std::vector<std::string>{"user: [t:A PDF \"scan.pdf\" (fileId: p3)" +
                                                   std::string(kNoPagesSentence) + "]"}));
}

TEST_F(AttachmentRulesTest, AnUnreadableUploadFailsTheAssembly) {
  attach("bad", "bad.bin", "application/octet-stream", bytes_of("xyz"));
  {
    // Puts a number where the content should be, through a second connection that is closed again
    // before the build reads the row.
    auto connection = sqlite::Connection::open(session_path().string());
    connection.execute_batch("UPDATE artifact_store SET content = 42 WHERE artifact_id = 'bad'");
  }
  // Unlike an upload that is gone, one that is there but can't be read stops the build, so the
  // model is not given a turn that silently lacks a file.
  const std::string text = testing::kit_error_text(
      [&] { build_turn_messages(*db, session_id, false, {.env = platform::default_env()}); });
  EXPECT_TRUE(text.starts_with("workflow run failed: attachment read failed: ")) << text;
}

// A converted image has to match in three ways: it belongs to the upload, has the kind
// "attachment-image" and is of an image type. Each of the wrong rows fails exactly one of these.
TEST_F(AttachmentRulesTest, ConvertedImagesAreFoundOnlyUnderTheirUpload) {
  derived("f:sent", "f", "attachment-image", "image/png", {1});
  derived("other:sent", "other", "attachment-image", "image/png", {1});
  derived("f:wrong-type", "f", "page-image", "image/jpeg", {1});
  derived("f:not-image", "f", "attachment-image", "application/pdf", {1});
  EXPECT_EQ(sent_image_key("f"), "f:sent");
  const std::optional<SentImage> found = load_sent_image(*db, "f", "f:sent");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mime_type, "image/png");
  EXPECT_EQ(found->bytes, std::vector<uint8_t>{1});
  for (const char* key : {"other:sent", "f:wrong-type", "f:not-image", "f:missing"}) {
    EXPECT_EQ(load_sent_image(*db, "f", key), std::nullopt) << key;
  }
  // The key refused above works under its own upload, so it was the owner that made the
  // difference.
  EXPECT_EQ(load_sent_image(*db, "other", "other:sent")->mime_type, "image/png");
}

TEST(SpreadsheetMime, ByTypeOrName) {
  struct Case {
    const char* mime;
    const char* name;
    bool tabular;
  };
  // Types are compared exactly, so "Text/CSV" is not matched, while name endings ignore case. The
  // ending needs its dot, which is why a file called just "csv" does not count, and .xls is not
  // among the endings.
  const Case cases[] = {
      {"text/csv", "x", true},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "x", true},
      {"Text/CSV", "x", false},
      {"application/octet-stream", "Book.XLSX", true},
      {"application/octet-stream", "a.tsv", true},
      {"application/octet-stream", "a.xls", false},
      {"text/plain", "csv", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_spreadsheet_mime(c.mime, c.name), c.tabular) << c.mime << " " << c.name;
  }
}

}  // namespace
}  // namespace norva::chat_service
