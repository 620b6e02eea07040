// Reading a document's text and Markdown, with transcription through a transcriber that asks
// the fake model provider, on real notebook files in a temporary workspace.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "norva-chat-host/src/document_text.hpp"
#include "norva-chat-host/tests/documents_fixture.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/requests.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/src/markdown_ocr.hpp"
#include "norva-processing/tests/pdf_objects.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::chat_host {
namespace {

using chat::HostErrorKind;
using inference::testing::FakeProviderServer;
using inference::testing::json_reply;
using testing::failure;

// Records the model calls charged to it.
class RecordingMeter final : public inference::UsageMeter {
 public:
  std::string debug_text() const override { return "RecordingMeter"; }
  void after_call(const inference::InferenceCallRecord& record) override {
    const std::lock_guard lock(mutex_);
    models_.push_back(record.model);
  }
  std::optional<inference::SpendCeilingExceeded> before_call() override { return std::nullopt; }
  std::vector<std::string> models() const {
    const std::lock_guard lock(mutex_);
    return models_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> models_;
};

constexpr std::string_view kPayLine = "Gross pay 2,536.50 for the period ending March 31";

// A PDF of two pages of 612 x 792 pt: the first shows `text` in Helvetica, the second is a scan
// (one gray picture over the whole page, no text).
std::vector<uint8_t> text_and_scan_pdf(std::string_view text) {
  const std::string shown = fmt::format("BT /F1 12 Tf 72 700 Td ({}) Tj ET", text);
  const std::string scan = "q 612 0 0 792 0 0 cm /Im1 Do Q";
  std::string pixels(64 * 64, '\x80');
  return test_pdfs::write_pdf_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", shown.size() + 1, shown),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
      "/Resources << /XObject << /Im1 8 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", scan.size() + 1, scan),
      fmt::format("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                  "/BitsPerComponent 8 /Length {} >>\nstream\n{}\nendstream",
                  pixels.size(), pixels),
  });
}

std::string transcription_reply(std::string_view text) {
  return R"({"model":"served","content":[{"type":"text","text":")" + std::string(text) +
         R"("}],"stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1}})";
}

// What the Markdown OCR throws for a model that may take neither PDFs nor images.
[[noreturn]] void throw_refusal() {
  throw processing::MarkdownOcrError::inference(
      std::make_exception_ptr(inference::InferenceError::capability_unsupported(
          inference::InferenceProviderId::Cerebras, "scanned pages here")));
}

class DocumentTextTest : public testing::DocumentsTest {
 protected:
  DocumentTextTest() {
    set_transcription_clock([this] { return start + std::chrono::seconds(now_s.load()); });
    Transcriber t;
    t.ocr_document = [this](std::span<const uint8_t> bytes, std::string_view media_type,
                            const TranscriptionSetup& setup) {
      record("document " + std::string(media_type) + " " + std::to_string(bytes.size()));
      return ask(setup);
    };
    t.transcribe_pages = [this](std::span<const uint8_t>, std::span<const uint32_t> indexes,
                                const TranscriptionSetup& setup) {
      std::string asked = "pages";
      for (uint32_t i : indexes) asked += " " + std::to_string(i);
      record(asked);
      std::vector<PageTranscription> pages;
      for (uint32_t i : indexes) pages.push_back({i, ask(setup)});
      return pages;
    };
    set_transcriber(std::move(t));
  }
  ~DocumentTextTest() override {
    set_transcriber({});
    set_transcription_clock(nullptr);
  }

  // One model call through the set-up's registry, pointed at the fake server.
  std::string ask(const TranscriptionSetup& setup) {
    inference::InferenceRegistryOptions options = setup.registry;
    options.anthropic =
        inference::AnthropicSettings{"sk-ant-123456789", server.base_url() + "/v1/", std::nullopt};
    options.default_provider = inference::InferenceProviderId::Anthropic;
    const inference::InferenceResponse response =
        inference::new_inference_registry(std::move(options), {.env = &setup.env})
            .complete(inference::testing::text_request(setup.model, "transcribe"));
    std::string text;
    for (const inference::InferenceContentBlock& block : response.content) {
      if (const auto* t = std::get_if<inference::TextBlock>(&block)) text += t->text;
    }
    return text;
  }
  void record(std::string call) {
    const std::lock_guard lock(calls_mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> take_calls() {
    const std::lock_guard lock(calls_mutex);
    return std::exchange(calls, {});
  }
  // The answer of `read` with the diagnostic lines it wrote.
  template <class Read>
  auto with_lines(Read read) {
    platform::LogLineCapture lines;
    auto answer = read();
    return std::pair(std::move(answer), lines.take());
  }
  std::optional<std::string> content(const std::string& id) {
    std::optional<std::vector<uint8_t>> bytes = open().load_artifact_content(id);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  FakeProviderServer server;
  std::shared_ptr<RecordingMeter> meter = std::make_shared<RecordingMeter>();
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<int64_t> now_s{0};
  std::mutex calls_mutex;
  std::vector<std::string> calls;
};

TEST_F(DocumentTextTest, MarkdownPrefersTheStoredTextAndRefusesBytesThatAreNotText) {
  add_document("d1", "file-1", {});
  add_artifact({.id = "d1", .type = "quarn-text", .mime = "text/plain", .content = "  # Deed\n"});
  add_document("d2", "file-1", {});
  add_artifact({.id = "d2", .type = "quarn-text", .mime = "text/plain", .content = " \n\t"});
  add_document("d3", "file-1", {});
  add_artifact({.id = "d3", .type = "quarn-text", .mime = "text/plain", .content = "\xff\xfe"});
  auto h = host(nullptr, meter);
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d1", {}),
            "  # Deed\n");
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d2", {}),
            std::nullopt);
  EXPECT_EQ(failure([&] {
              h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d3", {});
            }),
            std::pair(HostErrorKind::Failed,
                      std::string("this artifact is a file of 2 bytes, not text")));
  // The text read takes the document's text with its record, which such bytes make unreadable.
  EXPECT_EQ(
      failure([&] { h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d3", {}); }),
      std::pair(HostErrorKind::Failed,
                std::string("UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0")));
  EXPECT_TRUE(take_calls().empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DocumentTextTest, AMissingTextIsTranscribedOnceMeteredAndKept) {
  add_document("d1", "file-1", {{"name", "Deed"}}, "%PDF-1.7");
  server.push(json_reply(200, transcription_reply("# Deed of trust")));
  auto h = host(nullptr, meter);
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}),
            "# Deed of trust");
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"document application/pdf 8"}));
  EXPECT_EQ(meter->models(), (std::vector<std::string>{"served"}));
  const std::optional<notebook_file::ArtifactRow> row = open().select_artifact("d1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->artifact_type, "ocr-document");
  EXPECT_EQ(row->mime_type, "text/markdown");
  EXPECT_EQ(row->provenance, "derived");
  EXPECT_EQ(row->parent_id, "d1:pdf");
  EXPECT_EQ(row->inputs, "[]");
  EXPECT_EQ(content("d1"), "# Deed of trust");
  // Kept: both reads answer it from the store.
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d1", {}),
            "# Deed of trust");
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}),
            "# Deed of trust");
  EXPECT_TRUE(take_calls().empty());
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(DocumentTextTest, AWhiteSpaceTranscriptionIsStoredAndGivesNothing) {
  add_document("d1", "file-1", {}, "%PDF-1.7");
  server.push(json_reply(200, transcription_reply(" \\n ")));
  auto h = host();
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d1", {}),
            std::nullopt);
  EXPECT_EQ(content("d1"), " \n ");
  // Now the stored text is blank: the text read gives nothing without transcribing again.
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}),
            std::nullopt);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(DocumentTextTest, OnlyPdfsAndImagesAreTranscribed) {
  add_artifact({.id = "t1:pdf", .type = "staged-pdf", .mime = "text/plain", .content = "plain"});
  add_artifact({.id = "i1:pdf", .type = "staged-pdf", .mime = "image/png", .content = "png"});
  server.push(json_reply(200, transcription_reply("A photo")));
  auto h = host();
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "t1", {}),
            std::nullopt);
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "i1", {}), "A photo");
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "none", {}),
            std::nullopt);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"document image/png 3"}));
}

TEST_F(DocumentTextTest, AFailedTranscriptionIsNotRetriedForFiveMinutes) {
  add_document("d1", "file-1", {{"name", "Deed"}}, "%PDF-1.7");
  server.set_default(
      json_reply(400, R"({"error":{"type":"invalid_request_error","message":"bad"}})"));
  auto h = host();
  const auto [first, lines] = with_lines([&] {
    return h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d1", {});
  });
  EXPECT_EQ(first, std::nullopt);
  EXPECT_TRUE(lines.starts_with("[read_document_markdown] transcription failed for Deed: "))
      << lines;
  EXPECT_TRUE(lines.ends_with(" — reporting none\n")) << lines;
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(content("d1"), std::nullopt);

  now_s = 299;
  const auto [second, blocked] = with_lines([&] {
    return h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d1", {});
  });
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(blocked,
            "[read_document_markdown] d1: transcription failed in the last 5 min — not retrying "
            "yet\n");
  EXPECT_EQ(with_lines([&] {
              return h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {});
            }).first,
            std::nullopt);
  EXPECT_EQ(server.request_count(), 1u);

  now_s = 300;
  server.push(json_reply(200, transcription_reply("# Deed")));
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_markdown(nb, "d1", {}),
            "# Deed");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(DocumentTextTest, TheFailureWindowIsKeyedByTheNotebookAsNamed) {
  record_transcription_failure(kit->env(), "Loan file", "d1");
  EXPECT_TRUE(transcription_failed_recently(kit->env(), "Loan file", "d1"));
  EXPECT_FALSE(transcription_failed_recently(kit->env(), nb, "d1"));
  EXPECT_FALSE(transcription_failed_recently(kit->env(), "Loan file", "d2"));
  // Recording again restarts the window; old entries are swept when a failure is recorded.
  now_s = 200;
  record_transcription_failure(kit->env(), "Loan file", "d1");
  now_s = 450;
  EXPECT_TRUE(transcription_failed_recently(kit->env(), "Loan file", "d1"));
  now_s = 500;
  EXPECT_FALSE(transcription_failed_recently(kit->env(), "Loan file", "d1"));
}

TEST_F(DocumentTextTest, WithoutATranscriberTheMarkdownOcrAsksTheKitsProvider) {
  // The process's own transcriber is the Markdown OCR on the kit's registry, which has no
  // provider key here: the failure is printed and recorded like any other.
  set_transcriber({});
  add_document("d1", "file-1", {{"name", "Deed"}}, "%PDF-1.7");
  auto h = host();
  const auto [text, lines] = with_lines(
      [&] { return h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}); });
  EXPECT_EQ(text, std::nullopt);
  EXPECT_TRUE(lines.starts_with("[read_document_markdown] transcription failed for Deed: "))
      << lines;
  EXPECT_TRUE(lines.ends_with(" — reporting none\n")) << lines;
  EXPECT_EQ(lines.find("not built"), std::string::npos) << lines;
  EXPECT_TRUE(transcription_failed_recently(kit->env(), nb, "d1"));
}

// A model that may take neither PDFs nor images is refused before any request: where nothing
// else gives the document text, the text read fails saying so (the Markdown read gives none),
// nothing is stored, and nothing holds back the next read; an OCR text or a page with text is
// kept as it is.
TEST_F(DocumentTextTest, AModelThatCannotReadScannedPagesIsRefusedAndNothingIsStored) {
  Transcriber refuse;
  refuse.ocr_document = [this](auto...) -> std::string {
    record("refused");
    throw_refusal();
  };
  refuse.transcribe_pages = [this](auto...) -> std::vector<PageTranscription> {
    record("refused");
    throw_refusal();
  };
  set_transcriber(refuse);
  add_document("d1", "file-1", {{"name", "Deed"}}, "%PDF-1.7");
  auto h = host();
  notebooks::DocumentHost& documents = h->service<notebooks::DocumentHost>();
  const std::string refused =
      "has no text to read: inference provider \"cerebras\" does not support scanned pages here";
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(failure([&] { documents.host_read_document_text(nb, "d1", {}); }),
              std::pair(HostErrorKind::Failed, "\"Deed\" " + refused));
    EXPECT_EQ(documents.host_read_document_markdown(nb, "d1", {}), std::nullopt);
  }
  EXPECT_EQ(take_calls().size(), 4u);
  EXPECT_FALSE(transcription_failed_recently(kit->env(), nb, "d1"));
  EXPECT_EQ(content("d1"), std::nullopt);

  // A file that is no document: an image fails; a PDF keeps the text of its text page.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  EXPECT_EQ(failure([&] { documents.host_file_text(png, "image/png", {}); }),
            std::pair(HostErrorKind::Failed, "The image " + refused));
  const std::optional<notebooks::FileText> pdf =
      documents.host_file_text(text_and_scan_pdf(kPayLine), "application/pdf", {});
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->text, kPayLine);
  EXPECT_EQ(server.request_count(), 0u);
}

class ScannedPagesTest : public DocumentTextTest {
 protected:
  // A document of pages 10 to 12 of file-1 with an OCR text; page 11 is a scan with little text.
  ScannedPagesTest() {
    add_document("d1", "file-1", {{"startPage", "10"}, {"endPage", "12"}}, "%PDF-1.7");
    add_artifact(
        {.id = "d1:ocr-text", .type = "ocr-text", .mime = "text/plain", .content = "  OCR text\n"});
    std::vector<processing::PageProfile> pages;
    for (uint32_t i = 0; i < 13; ++i) pages.push_back(page(i, "page " + std::to_string(i)));
    pages[11] = page(11, "short", std::nullopt, "scanned");
    // A scan outside the range, and one inside with enough text, are not asked for.
    pages[9] = page(9, "", std::nullopt, "scanned");
    pages[12] = page(12, "x", std::string(29, 'y'), "scanned");
    add_profile("file-1", pages);
  }
};

TEST_F(ScannedPagesTest, OnlyTheScannedPagesOfTheRangeAreTranscribedAndFilledIn) {
  server.push(json_reply(200, transcription_reply("Signed page")));
  auto h = host(nullptr, meter);
  const std::string expected =
      "page 10\n\nSigned page\n\nx\n\n--- OCR supplement (page 13) "
      "---\nyyyyyyyyyyyyyyyyyyyyyyyyyyyyy";
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}), expected);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"pages 1"}));
  EXPECT_EQ(meter->models().size(), 1u);
  EXPECT_EQ(content("d1"), expected);
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}), expected);
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(ScannedPagesTest, AFailedPageTranscriptionKeepsTheOcrTextForFiveMinutes) {
  server.set_default(
      json_reply(400, R"({"error":{"type":"invalid_request_error","message":"bad"}})"));
  auto h = host();
  const auto [text, lines] = with_lines(
      [&] { return h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}); });
  EXPECT_EQ(text, "  OCR text\n");
  EXPECT_TRUE(lines.starts_with("[read_document_text] d1: scanned pages not transcribed ("))
      << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  now_s = 120;
  EXPECT_EQ(with_lines([&] {
              return h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {});
            }),
            std::pair(std::optional<std::string>("  OCR text\n"), std::string()));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ScannedPagesTest, ARefusalKeepsTheOcrTextAndHoldsNothingBack) {
  Transcriber refuse;
  refuse.transcribe_pages = [](auto...) -> std::vector<PageTranscription> { throw_refusal(); };
  set_transcriber(refuse);
  auto h = host();
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}),
            "  OCR text\n");
  EXPECT_FALSE(transcription_failed_recently(kit->env(), nb, "d1"));
}

TEST_F(DocumentTextTest, AnOcrTextWithoutScannedPagesInRangeIsReturnedAsStored) {
  // Page 1 is a scan with enough text, page 2 a scan outside the document; file-2 has no profile.
  add_document("d1", "file-1", {{"startPage", "0"}, {"endPage", "1"}});
  add_artifact({.id = "d1:ocr-text",
                .type = "ocr-text",
                .mime = "text/plain",
                .content = "  OCR \xff text\n"});
  add_profile("file-1", {page(0, "a"), page(1, std::string(30, 'z'), std::nullopt, "scanned"),
                         page(2, "", std::nullopt, "scanned")});
  add_document("d2", "file-2", {{"startPage", "0"}, {"endPage", "0"}});
  add_artifact({.id = "d2:ocr-text", .type = "ocr-text", .mime = "text/plain", .content = "two"});
  auto h = host();
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d1", {}),
            "  OCR \xEF\xBF\xBD text\n");
  EXPECT_EQ(h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d2", {}), "two");
  // A profile that does not read is reported and the OCR text stands.
  add_document("d3", "file-3", {{"startPage", "0"}, {"endPage", "0"}});
  add_artifact({.id = "d3:ocr-text", .type = "ocr-text", .mime = "text/plain", .content = "three"});
  add_artifact({.id = "file-3:profile",
                .type = "file-profile",
                .mime = "application/json",
                .content = "not json"});
  const auto [text, lines] = with_lines(
      [&] { return h->service<notebooks::DocumentHost>().host_read_document_text(nb, "d3", {}); });
  EXPECT_EQ(text, "three");
  EXPECT_TRUE(lines.starts_with("[read_document_text] d3: profile unreadable (")) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_TRUE(take_calls().empty());
}

// The transcription kept by a read, row by row, as it was stored when it was built by hand (the
// rows below were read from that code): a new "ocr-document" artifact, and a text added to one
// stored without it.
TEST_F(DocumentTextTest, AKeptTranscriptionStoresEveryRowAsBefore) {
  add_document("d1", "file-1", {}, "%PDF-1.7");
  add_artifact({.id = "d2", .type = "ocr-document", .mime = "text/markdown"});
  auto h = host();
  cache_transcription(*h, nb, "d1", "# One");
  cache_transcription(*h, nb, "d2", "# Two");
  const std::string path = open().path().string();
  // The new artifact's creation time is the kit's clock's.
  const std::string created = open().select_artifact("d1")->created_at;
  EXPECT_EQ(
      norva::testing::table_rows(path, "artifacts"),
      (std::vector<std::string>{
          "1 | 'd1:pdf' | '" + nb +
              "' | 'derived' | 'staged-pdf' | 'application/pdf' | NULL | 'file-1' | '[]' | "
              "'2025-01-31T09:30:01.000Z'",
          "2 | 'd2' | '" + nb +
              "' | 'derived' | 'ocr-document' | 'text/markdown' | NULL | NULL | '[]' | "
              "'2025-01-31T09:30:02.000Z'",
          "3 | 'd1' | '" + nb +
              "' | 'derived' | 'ocr-document' | 'text/markdown' | NULL | 'd1:pdf' | '[]' | '" +
              created + "'"}));
  EXPECT_TRUE(norva::testing::table_rows(path, "artifact_refs").empty());
  using norva::testing::blob_literal;
  EXPECT_EQ(norva::testing::table_rows(path, "artifact_store"),
            (std::vector<std::string>{"1 | 'd1:pdf' | " + blob_literal("%PDF-1.7"),
                                      "2 | 'd1' | " + blob_literal("# One"),
                                      "3 | 'd2' | " + blob_literal("# Two")}));
}

TEST(AssembleDocumentText, PiecesComeFromTranscriptionsThenPageTexts) {
  const std::vector<processing::PageProfile> pages = {testing::profile_page(0, " zero "),
                                                      testing::profile_page(1, ""),
                                                      testing::profile_page(2, "two")};
  EXPECT_EQ(assemble_document_text(pages, 0, 3, {{1, " one "}, {2, "  "}}), "zero\n\none\n\ntwo");
  EXPECT_EQ(assemble_document_text(pages, 2, 1, {{1, "one"}}), "");
  EXPECT_EQ(scanned_pages_in_range(pages, 0, 2), std::vector<uint32_t>{});
}

// A file that is no document (a result a run left, a download) is read as a document without
// stored text is: a PDF's page texts with its scanned pages transcribed, an image transcribed;
// nothing of another file, of a PDF that cannot be read, or of a failed transcription.
TEST_F(DocumentTextTest, AFileThatIsNoDocumentIsReadAsADocumentWithoutStoredText) {
  auto h = host(nullptr, meter);
  notebooks::DocumentHost& documents = h->service<notebooks::DocumentHost>();
  server.push(json_reply(200, transcription_reply("Page two, transcribed")));
  const std::optional<notebooks::FileText> pdf =
      documents.host_file_text(text_and_scan_pdf(kPayLine), "application/pdf", {});
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->text, std::string(kPayLine) + "\n\nPage two, transcribed");
  EXPECT_EQ(pdf->page_count, 2u);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"pages 1"}));

  server.push(json_reply(200, transcription_reply("  A receipt: $42  ")));
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  const std::optional<notebooks::FileText> image = documents.host_file_text(png, "image/png", {});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->text, "A receipt: $42");
  EXPECT_EQ(image->page_count, std::nullopt);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"document image/png 4"}));
  EXPECT_EQ(meter->models().size(), 2u);

  const std::vector<uint8_t> junk = {'%', 'P', 'D', 'F', '-', '1', '.', '4', ' ', 'x'};
  server.set_default(
      json_reply(400, R"({"error":{"type":"invalid_request_error","message":"bad"}})"));
  const auto [unreadable, pdf_lines] =
      with_lines([&] { return documents.host_file_text(junk, "application/pdf", {}); });
  EXPECT_EQ(unreadable, std::nullopt);
  EXPECT_TRUE(pdf_lines.starts_with("[read_file_text] the PDF cannot be read: ")) << pdf_lines;
  const auto [failed, ocr_lines] =
      with_lines([&] { return documents.host_file_text(png, "image/jpeg", {}); });
  EXPECT_EQ(failed, std::nullopt);
  EXPECT_TRUE(ocr_lines.starts_with("[read_file_text] transcription failed: ")) << ocr_lines;
  EXPECT_TRUE(ocr_lines.ends_with(" — reporting none\n")) << ocr_lines;
  EXPECT_EQ(documents.host_file_text(png, "text/plain", {}), std::nullopt);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"document image/jpeg 4"}));
}

}  // namespace
}  // namespace norva::chat_host
