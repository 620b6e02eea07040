// The budget of a conversation episode over stored attachment rows, the tests an upload meets
// before it is attached, and the rows and converted images an attach stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-chat-service/src/attach/attach.hpp"
#include "norva-chat-service/tests/messages_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::chat_service {
namespace {

using testing::Refs;

constexpr const char* kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Builds the refusal for a chat that already carries something. Both sizes arrive as finished
// text, so a case also pins how the code under test rounds bytes to one decimal.
std::string carrying_bytes(const char* carried, const char* added) {
  return fmt::format(
      "This chat is already carrying {} of attachments; another {} would pass the 15.0 MB limit. "
      "Start a new chat, or add the document to a notebook.",
      carried, added);
}

class BudgetTest : public testing::AttachmentSessionTest {
 protected:
  // Removes the rows of the earlier cases by their ids, "row1" up to the fixture's counter. The
  // counter is not reset here, so later calls go over ids that are already gone.
  void clear() {
    for (int i = 1; i <= rows_written; ++i) db->delete_artifact_subtree("row" + std::to_string(i));
  }
  // The upload under test has the file id "new", so a stored row with that file id stands for the
  // same document attached before.
  std::optional<std::string> check(uint64_t pages, uint64_t bytes) {
    return attachment_budget_check(*db, session_id, "new", pages, bytes);
  }
};

TEST_F(BudgetTest, EpisodeRowsCountAgainstPagesAndBytes) {
  struct Row {
    std::string file;
    std::string mime;
    uint64_t size;
    int turn;
    Refs extra;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    // These rows are stored after the attachment rows of the case, so the turn in a boundary, not
    // the order of storing, decides which attachments lie before it.
    std::vector<Refs> boundaries;
    uint64_t pages;
    uint64_t bytes;
    // None means that the upload fits; otherwise the whole message must match.
    std::optional<std::string> refusal;
  };
  // The byte limit is inclusive: 14,000,000 + 1,000,000 passes. A PDF with 150 pages counts 150 x
  // 90,000 = 13,500,000 whatever its stored size, so 1,500,001 more is one byte too many. The
  // workbook is capped at 150,000 and the CSV adds 120,000; with 14,730,001 that makes 15,000,001,
  // and the 270,000 carried reads as 0.3 MB. The 200-page upload breaks both limits and gets the
  // page message. In the last case only "e" counts: "a" precedes turn 2, and the voice boundary at
  // turn 9 is passed over.
  const std::vector<Case> cases = {
      {"14.0 MB carried, 2.0 MB more",
       {{"a", "application/pdf", 14'000'000, 0, {}}},
       {},
       0,
       2'000'000,
       carrying_bytes("14.0 MB", "2.0 MB")},
      {"exactly 15,000,000 in all",
       {{"a", "application/pdf", 14'000'000, 0, {}}},
       {},
       0,
       1'000'000,
       std::nullopt},
      {"a fresh chat and one large file",
       {},
       {},
       0,
       16'000'000,
       "This document is 16.0 MB and goes to the model in full on every turn. A chat can carry "
       "15.0 MB of attachments — add it to a notebook instead."},
      {"120 pages carried, 40 more",
       {{"a", "application/pdf", 1, 0, {{"pages", "120"}}}},
       {},
       40,
       3'600'000,
       "This chat is already carrying 120 page(s); 40 more would pass the 150-page limit. Start "
       "a new chat, or add the document to a notebook."},
      {"one 200-page document",
       {},
       {},
       200,
       18'000'000,
       "This document is 200 pages. A chat can carry 150, because every page is re-read on every "
       "turn — add it to a notebook to work through the whole thing."},
      {"pages cost 90,000 bytes each",
       {{"a", "application/pdf", 1, 0, {{"pages", "+150"}}}},
       {},
       0,
       1'500'001,
       carrying_bytes("13.5 MB", "1.5 MB")},
      {"a converted image counts its own size",
       {{"a", "image/png", 14'000'000, 0, {{"sentBytes", "1000"}}}},
       {},
       0,
       14'999'000,
       std::nullopt},
      {"tabular files count at most 150,000",
       {{"a", kXlsx, 5'000'000, 0, {}}, {"b", "text/plain", 120'000, 1, {{"fileName", "x.CSV"}}}},
       {},
       0,
       14'730'001,
       carrying_bytes("0.3 MB", "14.7 MB")},
      {"rows before the last typed boundary, of the same file, unreadable or spoken do not count",
       {{"a", "application/pdf", 14'000'000, 1, {}},
        {"new", "application/pdf", 14'000'000, 5, {}},
        {"c", "application/pdf", 14'000'000, 6, {{"unreadable", "true"}}},
        {"d", "application/pdf", 14'000'000, 7, {{"mode", "voice"}}}},
       {{{"turn", "2"}}},
       0,
       15'000'000,
       std::nullopt},
      {"the rows after it do, and a voice boundary starts no episode",
       {{"a", "application/pdf", 1'000'000, 1, {}}, {"e", "application/pdf", 1'000'000, 3, {}}},
       {{{"turn", "2"}}, {{"turn", "9"}, {"mode", "voice"}}},
       0,
       15'000'000,
       carrying_bytes("1.0 MB", "15.0 MB")},
  };
  for (const Case& c : cases) {
    // The cases share one session, so rows left by the previous case would count against this one.
    clear();
    for (const Row& row : c.rows) {
      Refs extra = row.extra;
      bool named = false;
      // A file name among the extra refs means that the row is written by hand below, because the
      // helper call takes a name of its own.
      for (const auto& [key, value] : extra) named = named || key == "fileName";
      if (named) {
        // The row's own name replaces the default one.
        Refs refs = {{"role", "user"},       {"turn", std::to_string(row.turn)},
                     {"kind", "attachment"}, {"fileId", row.file},
                     {"attMime", row.mime},  {"sizeBytes", std::to_string(row.size)}};
        refs.insert(refs.end(), extra.begin(), extra.end());
        raw_row(refs, "");
      } else {
        // The ".bin" name says nothing about the type, so the workbook is recognised as tabular by
        // its MIME type alone.
        attachment(row.file, row.file + ".bin", row.mime, row.size, row.turn, extra);
      }
    }
    for (const Refs& boundary : c.boundaries) {
      Refs refs = {{"role", "system"}, {"kind", "boundary"}};
      refs.insert(refs.end(), boundary.begin(), boundary.end());
      raw_row(refs, "");
    }
    EXPECT_EQ(check(c.pages, c.bytes), c.refusal) << c.name;
  }
}

TEST(UploadTests, HeicNamesAndTypes) {
  struct Case {
    const char* mime;
    const char* name;
    bool heic;
  };
  // Either the type or the name is enough, and letter case does not matter. For names the last
  // extension decides, so "photo.heic.jpg" is not HEIC; ".heif" with nothing before the dot is,
  // and "heic" without a dot is not. The type may go on after "heif", but "image/hei" is too
  // short.
  const Case cases[] = {
      {"application/octet-stream", "IMG_1234.HEIC", true},
      {"image/jpeg", "photo.heic.jpg", false},
      {"IMAGE/HEIF-sequence", "x", true},
      {"image/hei", "x", false},
      {"image/jpeg", ".heif", true},
      {"image/jpeg", "heic", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_heic_upload(c.mime, c.name), c.heic) << c.name;
  EXPECT_EQ(too_large_message("movie.mov"),
            "\"movie.mov\" is larger than 20 MB, the most an assistant can read. Add it to a "
            "notebook instead.");
  using inference::InferenceProviderId;
  EXPECT_EQ(provider_image_types(InferenceProviderId::Anthropic).size(), 4u);
  EXPECT_EQ(provider_image_types(InferenceProviderId::Xai),
            (std::vector<std::string>{"image/jpeg", "image/png"}));
  EXPECT_TRUE(provider_image_types(InferenceProviderId::Local).empty());
  // With no provider known, the answer is the same JPEG and PNG pair that Xai gets, not an empty
  // list as for Local.
  EXPECT_EQ(provider_image_types(std::nullopt),
            (std::vector<std::string>{"image/jpeg", "image/png"}));
}

class AttachStoreTest : public testing::AttachmentSessionTest {};

TEST_F(AttachStoreTest, UploadSizesRowsAndConvertedImages) {
  // A size is digits with an optional plus sign. A trailing space, a minus sign or a lone plus
  // reads as 0, and so does the 21-digit number, which exceeds 64 bits and must not wrap round to
  // some other size.
  const std::vector<std::pair<std::string, uint64_t>> sizes = {
      {"+42", 42}, {"42 ", 0}, {"-1", 0}, {"+", 0}, {"", 0}, {"123456789012345678901", 0}};
  int n = 0;
  for (const auto& [text, value] : sizes) {
    const std::string id = "u" + std::to_string(n++);
    notebook_file::NewArtifact artifact;
    artifact.row = {.id = id,
                    .notebook_id = session_id,
                    .provenance = "source",
                    .artifact_type = "uploaded-file",
                    .mime_type = "image/png"};
    const std::vector<notebook_file::NewArtifactRef> refs = {{"size_bytes", text, "string"}};
    artifact.refs = refs;
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
    EXPECT_EQ(upload_size(*db, id), value) << text;
    // The artifact has no ref but its size, so the name comes back empty.
    EXPECT_EQ(upload_name(*db, id), "");
  }

  // Four arbitrary bytes will do, as the image is stored as given and not decoded.
  processing::PreparedImage image{{1, 2, 3, 4}, "image/jpeg", 30, 20};
  const std::optional<std::string> id = save_attachment_image(*db, session_id, "up", image, env);
  ASSERT_TRUE(id);
  // Only the beginning of the id is fixed: the id of the upload and the ":sent:" mark.
  EXPECT_TRUE(id->starts_with("up:sent:")) << *id;
  const auto row = db->select_artifact(*id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->artifact_type, "attachment-image");
  EXPECT_EQ(row->provenance, "source");
  // The upload is linked twice, as the parent and in the JSON list of inputs.
  EXPECT_EQ(row->parent_id, "up");
  EXPECT_EQ(row->inputs, R"(["up"])");
  EXPECT_EQ(row->mime_type, "image/jpeg");
  EXPECT_EQ(db->read_artifact_content(*id), (std::vector<uint8_t>{1, 2, 3, 4}));
  std::vector<std::string> refs;
  for (const auto& ref : db->select_artifact_refs(*id))
    refs.push_back(ref.ref_key + "=" + ref.ref_value);
  // The comparison pins the order of the refs too. The byte count comes from the length of the
  // data.
  EXPECT_EQ(refs, (std::vector<std::string>{"width_px=30", "height_px=20", "bytes=4"}));
  // Without a converted image no id comes back, so the caller has nothing to put in the attachment
  // row.
  EXPECT_EQ(save_attachment_image(*db, session_id, "up", std::nullopt, env), std::nullopt);

  // The row takes the upload's own size, 99, next to the size of the converted image, 4. The two
  // zeros are the page count and the failed pages.
  record_attachment(*db, session_id, 7,
                    {"up", "a.png", "image/png", 99, 0, 0, StoredImage{4, "image/jpeg", *id}}, env);
  record_attachment(*db, session_id, 8, {"p", "b.pdf", "application/pdf", 5, 3, 1, std::nullopt},
                    env);
  const TranscriptPage page = load();
  ASSERT_EQ(page.messages.size(), 2u);
  std::vector<std::string> first;
  for (const auto& ref : db->select_artifact_refs(page.messages[0].id)) {
    first.push_back(ref.ref_key + "=" + ref.ref_value);
  }
  // Page refs are left out when the counts are zero, and the three "sent" refs appear because this
  // attachment has a converted image. The PDF below shows the reverse.
  EXPECT_EQ(first,
            (std::vector<std::string>{"role=user", "turn=7", "kind=attachment", "fileId=up",
                                      "fileName=a.png", "attMime=image/png", "sizeBytes=99",
                                      "sentBytes=4", "sentMime=image/jpeg", "sentId=" + *id}));
  std::vector<std::string> second;
  for (const auto& ref : db->select_artifact_refs(page.messages[1].id)) {
    second.push_back(ref.ref_key + "=" + ref.ref_value);
  }
  EXPECT_EQ(second, (std::vector<std::string>{"role=user", "turn=8", "kind=attachment", "fileId=p",
                                              "fileName=b.pdf", "attMime=application/pdf",
                                              "sizeBytes=5", "pages=3", "failedPages=1"}));
  const auto stored = db->select_artifact(page.messages[0].id);
  EXPECT_EQ(stored->mime_type, "application/json");
  EXPECT_EQ(stored->provenance, "authored");
  // An attachment row has empty content although its type is JSON; what is known about the file is
  // in the refs.
  EXPECT_EQ(db->read_artifact_content(page.messages[0].id), std::vector<uint8_t>{});
  EXPECT_EQ(count_attached_pdf_pages(std::nullopt, {.env = platform::default_env()}), 0u);
  // The header alone does not make a PDF: bytes that cannot be read as one count 0 pages, just as
  // absent bytes do, and nothing is thrown.
  const std::vector<uint8_t> junk = testing::bytes_of("%PDF-1.4 junk");
  EXPECT_EQ(
      count_attached_pdf_pages(std::span<const uint8_t>(junk), {.env = platform::default_env()}),
      0u);
}

}  // namespace
}  // namespace norva::chat_service
