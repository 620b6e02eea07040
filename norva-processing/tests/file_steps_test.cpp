// The file-profile reading rules and error, the upload gate, the thumbnail job and the renderer
// probe, with the real PDFium.
#include <gtest/gtest.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/src/renderer_probe.hpp"
#include "norva-processing/src/upload_gate.hpp"

namespace norva::processing {
namespace {

std::vector<uint8_t> file_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Supplies one context that finds PDFium and one that doesn't. Both are given the address of a
// member, so a Contexts object must stay alive as long as the contexts made from it.
struct Contexts {
  platform::MapEnvironment with_vars{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}};
  // These two settings together leave the engine unavailable, which the renderer probe test relies
  // on for its failure message.
  platform::MapEnvironment without_vars{{"NORVA_PDFIUM_LIB_DIR_ONLY", "1"},
                                        {"NORVA_PDFIUM_LIB_DIR", "/nonexistent"}};
  quarn::Context with() const { return {&with_vars, platform::default_env(), "/nonexistent"}; }
  quarn::Context without() const {
    return {&without_vars, platform::default_env(), "/nonexistent"};
  }
};

TEST(FileProfileReading, Rules) {
  const std::string page = R"({"pageIndex":0,"contentType":"scanned"})";
  struct Case {
    std::string text;
    const char* failure;  // a part of the reader's message, or none
  };
  // Unknown keys are skipped, even repeated ones, while a known key given twice is refused. Null
  // is fine for producer but not for the flags, pageProfiles, text or signatureRegions. Page
  // numbers fill 32 bits: 4294967295 reads and 4294967296 is an invalid value, as is -1, whereas
  // 1.5 already has the wrong type.
  const Case cases[] = {
      {R"({"isEncrypted":false,"hasForms":false})", nullptr},
      {R"({"hasForms":false,"isEncrypted":true,"producer":null,"x":1,"x":[{}]} )", nullptr},
      {R"({"isEncrypted":false})", "missing field `hasForms`"},
      {R"({"hasForms":false})", "missing field `isEncrypted`"},
      {R"({"isEncrypted":false,"isEncrypted":false,"hasForms":false})",
       "duplicate field `isEncrypted`"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":null})", "invalid type: null"},
      {R"({"isEncrypted":false,"hasForms":null})", "invalid type: null"},
      {R"({"isEncrypted":false,"hasForms":false} x)", "trailing characters"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[)" + page + "]}", nullptr},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":0}]})",
       "missing field `contentType`"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":4294967295,"contentType":"x","charCount":4294967295}]})",
       nullptr},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":4294967296,"contentType":"x"}]})",
       "invalid value"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":1.5,"contentType":"x"}]})",
       "invalid type"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":-1,"contentType":"x"}]})",
       "invalid value"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":0,"contentType":"x","text":null}]})",
       "invalid type: null"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":0,"contentType":"x","signatureRegions":null}]})",
       "invalid type: null"},
      {R"({"isEncrypted":false,"hasForms":false,"pageProfiles":[{"pageIndex":0,"pageIndex":0,"contentType":"x"}]})",
       "duplicate field `pageIndex`"},
  };
  for (const Case& c : cases) {
    try {
      json::parse_params<FileProfile>(c.text);
      // Reaching this line means the text was read, so the case must not have named a failure.
      EXPECT_EQ(c.failure, nullptr) << c.text;
    } catch (const json::Error& e) {
      // This has to stop the test before the search below, which can't take a null pointer.
      ASSERT_NE(c.failure, nullptr) << c.text << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos)
          << c.text << ": " << e.what();
    }
  }

  // Defaults and absences, and what writing them back gives.
  const FileProfile read = json::parse_params<FileProfile>(
      R"({"isEncrypted":false,"hasForms":false,"producer":null,"pageProfiles":[{"pageIndex":0,"contentType":"scanned","signatureConfidence":0.9,"colorMode":null}]})");
  // An explicit null and a missing key end up the same: producer was null in the input, the next
  // two fields weren't there.
  EXPECT_EQ(read.producer, std::nullopt);
  EXPECT_EQ(read.dominant_content_type, std::nullopt);
  EXPECT_EQ(read.repair, std::nullopt);
  ASSERT_EQ(read.page_profiles.size(), 1u);
  // The input's signatureConfidence isn't the key this field is read from, so it is skipped like
  // any unknown key and its 0.9 is dropped.
  EXPECT_EQ(read.page_profiles[0].signature_conf, std::nullopt);
  // Writing fills in the defaults for text, charCount, hasImages and signatureRegions, but leaves
  // out optional fields without a value, such as the colorMode that came in as null.
  EXPECT_EQ(
      json::to_json(read.page_profiles[0]),
      R"({"pageIndex":0,"contentType":"scanned","text":"","charCount":0,"hasImages":false,"signatureRegions":[]})");
}

TEST(FileProfileError, DisplayTexts) {
  const auto cause = std::make_exception_ptr(std::runtime_error("boom"));
  const std::pair<FileProfileErrorKind, const char*> cases[] = {
      {FileProfileErrorKind::Processing, "file profile processing error: boom"},
      {FileProfileErrorKind::Store, "file profile store error: boom"},
      {FileProfileErrorKind::ProcessingStore, "file profile processing-store error: boom"},
      {FileProfileErrorKind::Json, "file profile JSON error: boom"},
  };
  for (const auto& [kind, text] : cases) {
    const FileProfileError e(kind, cause);
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(e.kind(), kind);
    // Exception pointers are equal only when they refer to the same exception object, so this
    // shows that the cause is kept for rethrowing and not merely turned into text.
    EXPECT_EQ(e.cause(), cause);
  }
}

TEST(UploadGate, NamesTypesAndReadablePdfs) {
  const Contexts contexts;
  const quarn::Context ctx = contexts.with();
  const std::string pdf(probe_pdf());
  // The signature may lie anywhere in the first 1024 bytes. Placed at 1019, its five bytes end at
  // index 1023 and just fit; at 1020, as in the next text, the last byte falls outside and the
  // file is no PDF.
  std::string late(2000, ' ');
  late.replace(1019, 5, "%PDF-");  // a PDF by its signature, but no readable one
  std::string later(2000, ' ');
  later.replace(1020, 5, "%PDF-");
  struct Case {
    std::string name;
    std::optional<std::string> declared;
    std::string content;
    std::string file_name, mime;
    uint32_t pages;  // a PDF when above 0
  };
  // Names lose their folders, with either slash, and outer spaces; what is then blank, "." or ".."
  // becomes "document". Readable PDF content wins over the name and over application/octet-stream,
  // which counts as no declaration, so the extension decides for Book.XLSX. Other declared types
  // are lower-cased, stripped of parameters and preferred to the extension. A PDF type or a .pdf
  // name alone doesn't make a PDF: without the signature is_pdf stays false and no page is
  // counted.
  const Case cases[] = {
      {"C:\\Loans\\statement.pdf ", std::nullopt, pdf, "statement.pdf", "application/pdf", 1},
      {"scan", "application/octet-stream", "  " + pdf, "scan", "application/pdf", 1},
      {"%PDF", std::nullopt, "%PDF", "%PDF", "application/octet-stream", 0},
      {"a/b/notes.MD", std::nullopt, "# hi", "notes.MD", "text/plain", 0},
      {"", "Application/PDF; charset=binary", "x", "document", "application/pdf", 0},
      {"   ", std::nullopt, "x", "document", "application/octet-stream", 0},
      {"dir/", std::nullopt, "x", "document", "application/octet-stream", 0},
      {".", std::nullopt, "x", "document", "application/octet-stream", 0},
      {"..", std::nullopt, "x", "document", "application/octet-stream", 0},
      {"Book.XLSX", "application/octet-stream", "PK", "Book.XLSX",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", 0},
      {"data.tar.gz", std::nullopt, "x", "data.tar.gz", "application/octet-stream", 0},
      {"README", std::nullopt, "x", "README", "application/octet-stream", 0},
      {"fake.pdf", std::nullopt, "not really", "fake.pdf", "application/pdf", 0},
      {"later.bin", "text/csv", later, "later.bin", "text/csv", 0},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> declared =
        c.declared ? std::optional<std::string_view>(*c.declared) : std::nullopt;
    const ClassifiedUpload u = check_readable_pdf(c.name, declared, file_bytes(c.content), ctx);
    EXPECT_EQ(u.file_name, c.file_name) << c.name;
    EXPECT_EQ(u.mime_type, c.mime) << c.name;
    EXPECT_EQ(u.is_pdf, c.pages > 0) << c.name;
    EXPECT_EQ(u.page_count, c.pages) << c.name;
    // The content comes back unchanged, including the two spaces in front of the PDF called
    // "scan".
    EXPECT_EQ(u.bytes, file_bytes(c.content)) << c.name;
  }
  // A signature inside the first 1024 bytes makes a PDF, which must then read.
  const std::pair<std::string, std::string> refused[] = {
      {"/in/late.pdf", late},
      {"zero.pdf", "%PDF-1.4\ntrailer\n<< /Root << /Pages << /Kids [] /Count 0 >> >> >>\n%%EOF"},
  };
  for (const auto& [name, content] : refused) {
    try {
      check_readable_pdf(name, std::nullopt, file_bytes(content), ctx);
      // Records the failure without leaving the loop, so the second file is still checked.
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      // The message carries the cleaned name, so "/in/late.pdf" is reported as late.pdf without
      // its folder.
      EXPECT_EQ(std::string(e.what()),
                sanitize_upload_name(name) +
                    " is not a readable PDF; repair or re-export it and upload again");
    }
  }
}

TEST(ThumbnailJob, DefaultsAndSharedBytes) {
  const Contexts contexts;
  const std::string_view pdf = probe_pdf();
  auto bytes = std::make_shared<const std::vector<uint8_t>>(pdf.begin(), pdf.end());
  // Page indexes start at 0, so index 3 asks for a fourth page. It is left out of the result
  // without an error. Passing nullopt selects the default resolution and edge limit.
  const std::vector<quarn::PageThumbnail> thumbs =
      run_thumbnail_render(bytes, {0, 3}, std::nullopt, contexts.with());
  ASSERT_EQ(thumbs.size(), 1u);  // there is no fourth page
  // 72 pt at 150 dpi is 150 pixels, under the longest edge of 780.
  EXPECT_EQ(thumbs[0].width, 150u);
  EXPECT_EQ(thumbs[0].height, 150u);
  // A count of 1 leaves this test as the sole owner, so a finished job doesn't keep a whole file
  // in memory.
  EXPECT_EQ(bytes.use_count(), 1);  // the job let go of its reference
  try {
    run_thumbnail_render(std::make_shared<const std::vector<uint8_t>>(file_bytes("junk")), {0},
                         std::nullopt, contexts.with());
    ADD_FAILURE();
  } catch (const ProcessingError& e) {
    // Content that can't be opened surfaces as a ProcessingError that names the failed action,
    // unlike the missing page above.
    EXPECT_EQ(e.action(), "render thumbnails");
  }
}

TEST(RendererProbe, ChecksTheRasteriserItNames) {
  const Contexts contexts;
  // Pins the length of the built-in document, so a change to it shows up here.
  EXPECT_EQ(probe_pdf().size(), 456u);
  EXPECT_EQ(run_page_count(file_bytes(probe_pdf()), contexts.with()), 1u);
  // An empty result means the probe passed; otherwise it holds the failure text.
  EXPECT_EQ(probe_pdf_renderer(false, contexts.with()), std::nullopt);
  // With true the probe passes without PDFium, while the same context fails with false below, so
  // the flag decides which rasteriser has to work.
  EXPECT_EQ(probe_pdf_renderer(true, contexts.without()), std::nullopt);
  // Without PDFium the fallback rasteriser would render the page; the PDFium probe still fails.
  EXPECT_EQ(probe_pdf_renderer(false, contexts.without()),
            "the pdfium rasterizer failed: PDF render thumbnails failed: PDF process error: PDF "
            "engine unavailable");
}

}  // namespace
}  // namespace norva::processing
