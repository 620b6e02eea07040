// Markdown OCR: reading replies, windows and their halving against a fake provider that answers
// each window by the pages of the PDF it was sent, and the notebook OCR step on a real notebook
// file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/model_requests.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/markdown_ocr.hpp"
#include "norva-processing/src/ocr_store.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/tests/pdf_objects.hpp"
#include "workbook_fixture.hpp"

namespace norva::processing {
namespace {

using inference::testing::FakeReply;
using inference::testing::model_text_reply;
using inference::testing::ModelRequest;

// A PDF of `pages` pages; with `padding`, each page holds a stream of that many bytes that no
// writer compresses further (already filtered, random), so that its size can be chosen.
std::vector<uint8_t> pdf_of(uint32_t pages, size_t padding = 0) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < pages; ++i) {
    std::string pad;
    if (padding > 0) {
      std::string noise(padding, '\0');
      for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
      }
      objects.push_back(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream",
                                    noise.size(), noise));
      pad = fmt::format(" /Pad {} 0 R", objects.size());
    }
    const std::string content = fmt::format("0 0 1 rg {} 100 200 150 re f", 20 + i % 300);
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content));
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R{} >>",
                    objects.size(), pad));
    kids += fmt::format("{} 0 R ", objects.size());
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return test_pdfs::write_pdf_objects(objects);
}

// "<!-- page n -->\nPage n text" for n in `numbers`.
std::string marked(const std::vector<uint32_t>& numbers) {
  std::string out;
  for (uint32_t n : numbers) out += fmt::format("<!-- page {} -->\nPage {} text\n", n, n);
  return out;
}
std::vector<uint32_t> one_to(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

std::vector<std::string> markdowns(const std::vector<OcrPage>& pages) {
  std::vector<std::string> out;
  for (const OcrPage& p : pages) out.push_back(p.markdown);
  return out;
}

// ---- pure parts --------------------------------------------------------------------------------

TEST(OcrReply, CutsPagesAtMarkersOrSeparators) {
  struct Case {
    std::string text;
    std::vector<std::string> pages;
    std::optional<std::vector<uint32_t>> numbers;
  };
  const std::vector<Case> cases = {
      {"intro\n<!-- page 1 -->\nA\n<!-- page 2 -->\nB", {"intro\n\nA", "B"}, {{1, 2}}},
      {"<!--Page 12-->\nx\n  <!-- PAGE +4 of 9 -->  \ny\n<!-- page 5 -->",
       {"x", "y", ""},
       {{12, 4, 5}}},
      {"<!-- pages 3 -->\na\n---\n<!-- page three -->",
       {"<!-- pages 3 -->\na", "<!-- page three -->"},
       std::nullopt},
      {"a\n---\nb\n---\nc", {"a", "b", "c"}, std::nullopt},
      {"a\n---\n \n---\nc", {"a", "c"}, std::nullopt},
      {"<!-- page 4294967296 -->", {"<!-- page 4294967296 -->"}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const OcrReply reply = parse_ocr_reply(c.text, "m", std::nullopt);
    EXPECT_EQ(markdowns(reply.pages), c.pages) << c.text;
    EXPECT_EQ(reply.page_numbers, c.numbers) << c.text;
  }
  // Folding keeps separators and joins marked pages.
  EXPECT_EQ(fold_reply_to_page(parse_ocr_reply(" a\n---\nb ", "m", {}), 0).markdown, "a\n---\nb");
  EXPECT_EQ(fold_reply_to_page(parse_ocr_reply(marked({1, 2}), "m", {}), 0).markdown,
            "Page 1 text\n\nPage 2 text");
}

TEST(OcrReply, SplitsParagraphsAndJoinsPages) {
  const std::vector<OcrParagraph> paragraphs =
      split_markdown_paragraphs("# Title\r\n\nline one\nline two\n## Sub part\n#tag word\n#tag");
  EXPECT_EQ(paragraphs, (std::vector<OcrParagraph>{{0, "heading", "Title", 1},
                                                   {1, "text", "line one\nline two", std::nullopt},
                                                   {2, "heading", "Sub part", 2},
                                                   {3, "heading", "word", 1},
                                                   {4, "text", "#tag", std::nullopt}}));
  EXPECT_EQ(ocr_page_json(make_ocr_page(3, "# T\nx")),
            R"({"index":3,"markdown":"# T\nx","paragraphs":[{"index":0,"type":"heading",)"
            R"("content":"T","headingLevel":1},{"index":1,"type":"text","content":"x"}],)"
            R"("tables":[],"images":[],"hyperlinks":[]})");
  const OcrDocument joined = join_ocr_pages({make_ocr_page(0, "A"), make_ocr_page(1, "B")}, "m");
  EXPECT_EQ(joined.markdown, "\n<!-- page 1 -->\n\nA\n\n---\n\n\n<!-- page 2 -->\n\nB");
}

// ---- windows -----------------------------------------------------------------------------------

class OcrWindows : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB, 1); }

  // Answers each OCR call with `reply(pages sent, call number)`; records the pages sent.
  void answer(std::function<FakeReply(uint32_t pages, size_t call)> reply) {
    inference::testing::PickingResponder picker;
    picker.ocr = [this, reply = std::move(reply)](const ModelRequest& r) {
      const std::string& bytes = r.attachments.at(0).bytes;
      const uint32_t pages =
          r.attachments.at(0).media_type == "application/pdf"
              ? run_page_count({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                               {.env = platform::default_env()})
              : 0;
      size_t call = 0;
      {
        std::lock_guard lock(mutex_);
        call = sent_.size();
        sent_.push_back(pages);
      }
      return reply(pages, call);
    };
    server_.set_responder(inference::testing::picking_responder(std::move(picker)));
  }

  inference::testing::FakeProviderServer server_;
  ProcessingInference inference_{
      .registry = {.anthropic =
                       inference::AnthropicSettings{"sk-ant-test-0123456789",
                                                    server_.base_url() + "/v1", std::nullopt}},
      .services = {.env = &platform::default_env()}};
  std::mutex mutex_;
  std::vector<uint32_t> sent_;
};

TEST_F(OcrWindows, SendsFortyFivePagesInWindowsOfTwenty) {
  answer([](uint32_t pages, size_t) { return model_text_reply(marked(one_to(pages))); });
  const std::vector<uint8_t> pdf = pdf_of(45);
  const OcrDocument doc = ocr_document(pdf, "application/pdf", inference_, "claude-haiku-5-5");
  EXPECT_EQ(sent_, (std::vector<uint32_t>{20, 20, 5}));
  ASSERT_EQ(doc.pages.size(), 45u);
  EXPECT_EQ(doc.pages[44].index, 44u);
  EXPECT_TRUE(doc.markdown.starts_with("\n<!-- page 1 -->\n\nPage 1 text\n\n---\n\n"))
      << doc.markdown;
  EXPECT_EQ(doc.model, "fake-model");
  // The request: the document and the instruction, the output budget, the lane's model.
  const ModelRequest first = inference::testing::read_model_request(server_.requests().at(0));
  EXPECT_EQ(first.max_tokens, 120000);
  EXPECT_EQ(first.text, ocr_instruction());
}

TEST_F(OcrWindows, HalvesWindowsWhoseRepliesDoNotFit) {
  struct Case {
    uint32_t pages;
    std::function<FakeReply(uint32_t, size_t)> reply;
    std::vector<uint32_t> sent;
    std::string log;
  };
  auto fits_after_first = [](std::string first) {
    return [first](uint32_t pages, size_t call) {
      return model_text_reply(call == 0 ? first : marked(one_to(pages)));
    };
  };
  const std::vector<Case> cases = {
      {20,
       fits_after_first(marked(one_to(19))),
       {20, 10, 10},
       "[notebooks/ocr] pages 0-19: expected 20 pages, got 19 — re-splitting\n"},
      {3, fits_after_first(marked({5, 6, 7})), {3}, ""},
      {3,
       fits_after_first(marked({1, 3, 4})),
       {3, 2, 1},
       "[notebooks/ocr] pages 0-2: expected 3 pages, got 3 — re-splitting\n"},
      {3, fits_after_first("a\n---\nb\n---\nc"), {3}, ""},
      {3,
       fits_after_first("a\n---\n\n---\nc"),
       {3, 2, 1},
       "[notebooks/ocr] pages 0-2: expected 3 pages, got 2 — re-splitting\n"},
      {2,
       [](uint32_t pages, size_t call) {
         return model_text_reply(marked(one_to(pages)), call < 2 ? "max_tokens" : "end_turn");
       },
       {2, 1, 1},
       "[notebooks/ocr] page 0 truncated at max_tokens on a single-page window; markdown may be "
       "incomplete\n"},
      {2,
       [](uint32_t, size_t) { return model_text_reply(""); },
       {2, 1, 1},
       "[notebooks/ocr] pages 0-1: expected 2 pages, got 0 — re-splitting\n"},
  };
  for (const Case& c : cases) {
    sent_.clear();
    answer(c.reply);
    ::testing::internal::CaptureStderr();
    const OcrDocument doc =
        ocr_document(pdf_of(c.pages), "application/pdf", inference_, "claude-haiku-4-5");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.pages;
    EXPECT_EQ(sent_, c.sent) << c.log;
    EXPECT_EQ(doc.pages.size(), c.pages) << c.log;
  }
  EXPECT_EQ(inference::testing::read_model_request(server_.requests().at(0)).max_tokens, 60000);
}

TEST_F(OcrWindows, SplitsAWindowTooLargeToSendBeforeAnyCall) {
  answer([](uint32_t pages, size_t) { return model_text_reply(marked(one_to(pages))); });
  const OcrDocument doc =
      ocr_document(pdf_of(3, 10'000'000), "application/pdf", inference_, "claude-haiku-5-5");
  EXPECT_EQ(sent_, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(doc.pages.size(), 3u);
}

TEST_F(OcrWindows, ReadsImagesWholeAndChosenPagesInRuns) {
  answer([](uint32_t pages, size_t) {
    return model_text_reply(pages == 0 ? "  A receipt\n---\nmore  " : marked(one_to(pages)));
  });
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  const OcrDocument image = ocr_document(png, "image/png", inference_, "claude-haiku-5-5");
  ASSERT_EQ(image.pages.size(), 1u);
  EXPECT_EQ(image.pages[0].markdown, "A receipt\n---\nmore");
  const std::vector<uint32_t> chosen = {0, 1, 2, 5, 6, 30};
  const auto texts = ocr_selected_pages(pdf_of(40), chosen, inference_, "claude-haiku-5-5");
  EXPECT_EQ(sent_, (std::vector<uint32_t>{0, 3, 2, 1}));
  EXPECT_EQ(texts, (std::vector<std::pair<std::string, uint32_t>>{{"Page 1 text", 0},
                                                                  {"Page 2 text", 1},
                                                                  {"Page 3 text", 2},
                                                                  {"Page 1 text", 5},
                                                                  {"Page 2 text", 6},
                                                                  {"Page 1 text", 30}}));
}

// ---- the notebook OCR step ---------------------------------------------------------------------

class OcrStep : public OcrWindows {
 protected:
  void SetUp() override {
    OcrWindows::SetUp();
    path_ = testing::temp_path("ocr.norvanb");
    db_.emplace(notebook_file::NotebookDb::open(path_));
    db_->insert_notebook_meta({"nb-1", "Loans", "ready", 0, 0, 0, "t0", "t0"});
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove(path_);
  }
  void document(const std::string& id, uint32_t pages, std::optional<std::string> type) {
    notebook_file::ArtifactRow row{.id = id + ":pdf",
                                   .notebook_id = "nb-1",
                                   .provenance = "derived",
                                   .artifact_type = "staged-pdf",
                                   .mime_type = "application/pdf",
                                   .created_at = "t0"};
    std::vector<notebook_file::NewArtifactRef> refs = {{"name", id + ".pdf", "string"}};
    if (type) refs.push_back({"documentType", *type, "string"});
    const std::vector<uint8_t> content = pdf_of(pages);
    db_->insert_new_artifact({row, content, refs}, notebook_file::ExistingArtifact::Fail);
  }
  std::pair<std::string, int64_t> status() {
    const auto meta = notebook_file::NotebookDb::open(path_).select_notebook_meta();
    return {meta->status, meta->processed_pages};
  }
  std::vector<std::string> refs_of(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& r : db_->select_artifact_refs(id))
      out.push_back(fmt::format("{}={}:{}", r.ref_key, r.ref_value, r.ref_type));
    return out;
  }

  std::filesystem::path path_;
  std::optional<notebook_file::NotebookDb> db_;
};

TEST_F(OcrStep, StoresPagesAndCountsThemInTheStatusRow) {
  document("d1", 3, "Pay stub");
  document("d2", 5, std::nullopt);
  std::vector<std::pair<std::string, int64_t>> seen;
  answer([&](uint32_t pages, size_t) {
    seen.push_back(status());
    return model_text_reply(marked(one_to(pages)));
  });
  process_notebook(*db_, "nb-1", {"d1", "missing", "d2"}, inference_, "claude-haiku-5-5",
                   platform::default_env());
  seen.push_back(status());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{
                      {"processing", 0}, {"processing", 3}, {"completed", 8}}));
  EXPECT_EQ(db_->select_artifact("d1")->artifact_type, "ocr-document");
  EXPECT_EQ(db_->select_artifact("d1")->parent_id, "");
  EXPECT_EQ(db_->select_artifact("d1")->inputs, R"([""])");
  EXPECT_EQ(refs_of("d1"),
            (std::vector<std::string>{"model=fake-model:string", "documentType=Pay stub:string"}));
  EXPECT_EQ(refs_of("d2"), (std::vector<std::string>{"model=fake-model:string"}));
  EXPECT_EQ(refs_of("d2:p4"), (std::vector<std::string>{"pageIndex=4:int"}));
  EXPECT_EQ(db_->select_artifact("d2:p4")->parent_id, "d2");
  EXPECT_FALSE(db_->select_artifact("missing"));
  const auto page = db_->read_artifact_content("d1:p0");
  EXPECT_TRUE(std::string(page->begin(), page->end())
                  .starts_with(R"({"index":0,"markdown":"Page 1 text")"));

  // A second run replaces what the first stored.
  answer([](uint32_t, size_t) { return model_text_reply("again\n---\nand\n---\nagain"); });
  process_notebook(*db_, "nb-1", {"d1"}, inference_, "claude-haiku-5-5", platform::default_env());
  EXPECT_EQ(status(), (std::pair<std::string, int64_t>{"completed", 3}));
  const auto markdown = db_->read_artifact_content("d1");
  EXPECT_TRUE(std::string(markdown->begin(), markdown->end())
                  .starts_with("\n<!-- page 1 -->\n\nagain\n\n---\n\n"));
  // A shorter transcription drops the pages it no longer has.
  store_ocr_results(*db_, "nb-1", "d1", "", "d1.pdf", "application/pdf",
                    join_ocr_pages({make_ocr_page(0, "one")}, "m"), {}, platform::default_env());
  EXPECT_TRUE(db_->select_artifact("d1:p0"));
  EXPECT_FALSE(db_->select_artifact("d1:p1"));
  EXPECT_EQ(refs_of("d1"), (std::vector<std::string>{"model=m:string"}));
}

TEST_F(OcrStep, AFailurePutsTheStatusRowBack) {
  document("d1", 2, std::nullopt);
  answer([](uint32_t, size_t) {
    return inference::testing::json_reply(400, R"({"error":{"message":"no"}})");
  });
  try {
    process_notebook(*db_, "nb-1", {"d1"}, inference_, "claude-haiku-5-5", platform::default_env());
    FAIL();
  } catch (const MarkdownOcrError& e) {
    EXPECT_EQ(e.kind(), MarkdownOcrErrorKind::Inference);
    EXPECT_TRUE(std::string_view(e.what()).starts_with("markdown OCR inference error: "))
        << e.what();
  }
  EXPECT_EQ(status(), (std::pair<std::string, int64_t>{"ready", 0}));
  EXPECT_FALSE(db_->select_artifact("d1"));

  // An empty list still runs the step.
  answer([](uint32_t pages, size_t) { return model_text_reply(marked(one_to(pages))); });
  process_notebook(*db_, "nb-1", {}, inference_, "claude-haiku-5-5", platform::default_env());
  EXPECT_EQ(status(), (std::pair<std::string, int64_t>{"completed", 0}));
}

}  // namespace
}  // namespace norva::processing
