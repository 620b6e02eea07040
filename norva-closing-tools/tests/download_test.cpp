// memberclose_download_document against the fake MemberClose over the real connector, saving into
// the session file through the kit's host.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-closing-tools/src/tools.hpp"
#include "norva-closing-tools/tests/closing_fixture.hpp"
#include "norva-crypto/src/encoding.hpp"

namespace norva::closing_tools {
namespace {

using testing::run;

class DownloadTool : public testing::ClosingTest {
 protected:
  chat::ToolOutput download(std::string_view arguments) { return run(tool, context(), arguments); }
  // Lists one document on order 1042 and serves `body` as its download.
  void serve(std::string_view listed, std::string body, std::string_view id = "42") {
    answer("GET", "/orders/1042/documents", fmt::format(R"({{"data":[{}]}})", listed));
    answer("GET", fmt::format("/documents/{}/download", id), std::move(body));
  }
  // The refs of the newest "report" artifact.
  chat::ArtifactRefs newest_report_refs() {
    chat::ArtifactRefs refs;
    for (const chat::ArtifactEntry& entry : context().find_artifacts()) {
      if (entry.artifact_type == "report") refs = context().read_artifact_refs(entry.id);
    }
    return refs;
  }

  chat::ToolHandle tool = make_download_document({});
};

TEST_F(DownloadTool, AttachesPdfsAndImagesAndSavesEveryFile) {
  // A listed name with a path keeps only its last part; 1023 bytes are 0 KB; a PDF is attached.
  const std::string pdf = "%PDF-1.7\n" + std::string(1014, 'x');
  serve(R"({"id":42,"filename":"../..\\x.pdf","mime_type":"application/pdf"})", pdf);
  chat::ToolOutput out = download(R"({"order_id":"#1042","document_id":"42"})");
  EXPECT_EQ(out.text, "Downloaded x.pdf (0 KB) from order #1042; saved to Outputs.");
  ASSERT_EQ(out.blocks.size(), 2u);
  const auto& document = std::get<inference::DocumentBlock>(out.blocks[0]);
  EXPECT_EQ(document.source.media_type, "application/pdf");
  EXPECT_EQ(document.source.data, crypto::base64_encode(std::span<const uint8_t>(
                                      reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size())));
  EXPECT_EQ(document.title, "x.pdf");
  EXPECT_TRUE(std::get<inference::TextBlock>(out.blocks[1])
                  .text.starts_with("\"x.pdf\" from MemberClose order #1042 is attached above. "));
  EXPECT_EQ(newest_report_refs(), (chat::ArtifactRefs{{"label", "x.pdf"},
                                                      {"name", "x.pdf"},
                                                      {"title", "x.pdf"},
                                                      {"source", "memberclose"},
                                                      {"orderId", "1042"}}));

  // Office bytes the download cannot tell: the listed Office type, and a made-up name when the
  // listed one has no accepted extension.
  const std::string docx = "PK\x03\x04" + std::string(2044, 'd');
  const std::string word =
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  for (const std::string_view listed_name : {"notes", "scan.heic", "final."}) {
    serve(fmt::format(R"({{"id":"43","filename":"{}","mime_type":"{}"}})", listed_name, word), docx,
          "43");
    EXPECT_EQ(download(R"({"order_id":1042,"document_id":43})").text,
              "Saved document-43.docx (2 KB) from order #1042 to Outputs. It is a " + word +
                  " file, which can't be read here; open it from Outputs.")
        << listed_name;
  }
  // An accepted name is kept as it is; a PDF the listing calls one but the download cannot tell
  // is saved as octet-stream and not attached.
  serve(R"({"id":44,"filename":"Closing Disclosure.PDF","mime_type":"application/pdf"})",
        "not a pdf", "44");
  EXPECT_EQ(download(R"({"order_id":"1042","document_id":"44"})").text,
            "Saved Closing Disclosure.PDF (0 KB) from order #1042 to Outputs. It is a "
            "application/octet-stream file, which can't be read here; open it from Outputs.");
  serve(R"({"id":45,"mime_type":"application/pdf"})", "not a pdf", "45");
  EXPECT_TRUE(download(R"({"order_id":"1042","document_id":"45"})")
                  .text.starts_with("Saved document-45.bin (0 KB)"));

  // At most 20,000,000 bytes travel to the model.
  const std::string png_head = "\x89PNG\r\n\x1a\n";
  for (const size_t size : {size_t{20000000}, size_t{20000001}}) {
    serve(R"({"id":46})", png_head + std::string(size - png_head.size(), '\0'), "46");
    out = download(R"({"order_id":"1042","document_id":"46"})");
    EXPECT_EQ(out.text, size == 20000000
                            ? "Downloaded document-46.png (19531 KB) from order #1042; saved to "
                              "Outputs."
                            : "Saved document-46.png (19531 KB) from order #1042 to Outputs. It is "
                              "a image/png file, which can't be read here; open it from Outputs.");
  }
}

TEST_F(DownloadTool, ArgumentsAndMatching) {
  const std::string kArgs =
      "Error: give the order number and the document id (from memberclose_get_order).";
  EXPECT_EQ(download(R"({"order_id":"1042","document_id":"doc-7"})").text, kArgs);
  EXPECT_EQ(download(R"({"document_id":"7"})").text, kArgs);
  EXPECT_TRUE(fake.calls().empty());
  answer("GET", "/orders/1042/documents", R"({"data":[{"id":4},{"id":"42x"}]})");
  EXPECT_EQ(download(R"({"order_id":"1042","document_id":"42"})").text,
            "Order #1042 has no document 42.");
  fail("GET", "/orders/1042/documents");
  EXPECT_TRUE(download(R"({"order_id":"1042","document_id":"42"})").text.starts_with("Error: "));
}

// A model whose tool results carry text alone is handed no attachment: a file that has no text
// that can be read (a photo the transcription cannot read, here without a model key; a PDF
// whose pages cannot be read) is said to have none, and saved all the same.
TEST_F(DownloadTool, AModelThatReadsTextAloneIsToldWhenAFileHasNoText) {
  chat::ChatContext c = context();
  c.provider = inference::InferenceProviderId::Cerebras;
  struct Case {
    std::string id, name, media_type, bytes, kind;
  };
  const Case cases[] = {
      {"42", "photo.png", "image/png", "\x89PNG\r\n\x1a\n" + std::string(100, 'p'), "image"},
      {"43", "deed.pdf", "application/pdf", "%PDF-1.7\nno page here", "PDF"},
  };
  for (const Case& file : cases) {
    serve(fmt::format(R"({{"id":{},"filename":"{}","mime_type":"{}"}})", file.id, file.name,
                      file.media_type),
          file.bytes, file.id);
    const chat::ToolOutput out =
        run(tool, c, fmt::format(R"({{"order_id":"1042","document_id":"{}"}})", file.id));
    EXPECT_FALSE(out.has_blocks()) << file.name;
    EXPECT_EQ(out.text, fmt::format("Downloaded {} (0 KB) from order #1042; saved to Outputs. It "
                                    "has no text that can be read, and this model reads tool "
                                    "results as text, so the {} itself cannot be shown to it; "
                                    "open it from Outputs.",
                                    file.name, file.kind));
    EXPECT_EQ(newest_report_refs().front(),
              (std::pair<std::string, std::string>{"label", file.name}));
  }
}

}  // namespace
}  // namespace norva::closing_tools
