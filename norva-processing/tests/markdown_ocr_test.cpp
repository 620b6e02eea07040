// Markdown OCR: reading replies, windows and their halving against a fake provider that answers
// each window by the pages of the PDF it was sent.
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
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/markdown_ocr.hpp"
#include "norva-processing/tests/ocr_fixture.hpp"
#include "norva-processing/tests/pdf_objects.hpp"

namespace norva::processing {
namespace {

using inference::testing::FakeReply;
using inference::testing::model_text_reply;
using inference::testing::ModelRequest;
using testing::marked;
using testing::one_to;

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

class OcrWindows : public testing::OcrProviderTest {};

TEST_F(OcrWindows, SendsFortyFivePagesInWindowsOfTwenty) {
  answer([](uint32_t pages, size_t) { return model_text_reply(marked(one_to(pages))); });
  const std::vector<uint8_t> pdf = test_pdfs::pdf_of_pages(45);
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
    const OcrDocument doc = ocr_document(test_pdfs::pdf_of_pages(c.pages), "application/pdf",
                                         inference_, "claude-haiku-4-5");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.pages;
    EXPECT_EQ(sent_, c.sent) << c.log;
    EXPECT_EQ(doc.pages.size(), c.pages) << c.log;
  }
  EXPECT_EQ(inference::testing::read_model_request(server_.requests().at(0)).max_tokens, 60000);
}

TEST_F(OcrWindows, SplitsAWindowTooLargeToSendBeforeAnyCall) {
  answer([](uint32_t pages, size_t) { return model_text_reply(marked(one_to(pages))); });
  const OcrDocument doc = ocr_document(test_pdfs::pdf_of_pages(3, 10'000'000), "application/pdf",
                                       inference_, "claude-haiku-5-5");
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
  const auto texts =
      ocr_selected_pages(test_pdfs::pdf_of_pages(40), chosen, inference_, "claude-haiku-5-5");
  EXPECT_EQ(sent_, (std::vector<uint32_t>{0, 3, 2, 1}));
  EXPECT_EQ(texts, (std::vector<std::pair<std::string, uint32_t>>{{"Page 1 text", 0},
                                                                  {"Page 2 text", 1},
                                                                  {"Page 3 text", 2},
                                                                  {"Page 1 text", 5},
                                                                  {"Page 2 text", 6},
                                                                  {"Page 1 text", 30}}));
}

// ---- what the request carries -------------------------------------------------------------------

// Under a policy without PDFs the pages go as pictures, one JPEG a page in page order, drawn as
// the page images are; with neither PDFs nor images nothing is sent, and the refusal says so.
TEST_F(OcrWindows, SendsPagesAsPicturesOrNothingAsThePolicyAllows) {
  answer([](uint32_t, size_t) { return model_text_reply(marked(one_to(3))); });
  const std::vector<uint8_t> pdf = test_pdfs::pdf_of_pages(3);
  inference_.registry.policy = inference::InferenceProviderPolicy{
      std::nullopt, inference::InferenceCapabilityPolicy{.allow_pdf = false}};
  const OcrDocument doc = ocr_document(pdf, "application/pdf", inference_, "claude-haiku-5-5");
  EXPECT_EQ(doc.pages.size(), 3u);
  ASSERT_EQ(server_.requests().size(), 1u);
  const ModelRequest sent = inference::testing::read_model_request(server_.requests().at(0));
  ASSERT_EQ(sent.attachments.size(), 3u);
  for (const auto& attachment : sent.attachments) {
    EXPECT_EQ(attachment.media_type, "image/jpeg");
    EXPECT_TRUE(attachment.bytes.starts_with("\xFF\xD8\xFF"));
  }
  EXPECT_EQ(sent.text,
            "The document is given as pictures of its pages, one picture per page, in "
            "order. " +
                std::string(ocr_instruction()));

  inference_.registry.policy->policy->allow_images = false;
  const std::string refused =
      "markdown OCR inference error: inference provider \"anthropic\" does not support PDF "
      "documents or images under this workspace's inference policy, so the model cannot read "
      "scanned pages";
  for (const std::string_view type : {"application/pdf", "image/png"}) {
    try {
      ocr_document(pdf, type, inference_, "claude-haiku-5-5");
      ADD_FAILURE() << type << " was read";
    } catch (const MarkdownOcrError& e) {
      EXPECT_EQ(std::string(e.what()), refused) << type;
      EXPECT_NE(scanned_pages_refusal(std::current_exception()), nullptr);
    }
  }
  EXPECT_EQ(server_.requests().size(), 1u);
  // Other failures are no refusal.
  EXPECT_EQ(scanned_pages_refusal(std::make_exception_ptr(MarkdownOcrError::pdf("x"))), nullptr);
}

}  // namespace
}  // namespace norva::processing
