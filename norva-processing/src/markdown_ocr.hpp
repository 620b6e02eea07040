// Markdown OCR: a document (a PDF, or one image or other file a model reads) transcribed to
// Markdown page by page by a language model.
//
// When the page count of a PDF is known, the file is split into windows of kOcrWindowPages pages,
// each copied out as a separate PDF and sent by itself, and its reply must account for exactly its
// pages (by "<!-- page N -->" markers, or else by "\n---\n" separators). A window whose reply
// does not, that was cut off at the output limit, or whose extracted PDF is larger than
// kOcrWindowByteLimit, is halved and each half sent again, down to single pages, which are
// always accepted.
//
// Diagnostic lines (norva-platform/src/log_line.hpp; failures at warning level, counts at info):
//   "[notebooks/ocr] pages {first}-{last}: expected {n} pages, got {m} — re-splitting"
//   "[notebooks/ocr] page {index} truncated at max_tokens on a single-page window; markdown may
//    be incomplete"
//
// The document goes to the model in a form its provider may take (model_document.hpp): a PDF
// as it is or as pictures of its pages, an image as it is. Where the provider may take neither,
// no request is sent and the call fails with MarkdownOcrError Inference around the
// CapabilityUnsupported inference error, which scanned_pages_refusal finds. So no reply is ever
// taken for the text of a document that the request did not carry.
//
// Every operation blocks its caller until the model has answered; each model call runs on a
// worker thread of its own with a registry built from a copy of the options. Windows run one
// after another. Errors are MarkdownOcrError.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-processing/src/processing_inference.hpp"

namespace norva::processing {

inline constexpr uint32_t kOcrWindowPages = 20;
// 2 bytes more than 21 MiB.
inline constexpr uint64_t kOcrWindowByteLimit = 22'020'098;
inline constexpr std::string_view kOcrLane = "notebooks/ocr";

enum class MarkdownOcrErrorKind : uint8_t { Store, Inference, Json, DocumentLookup, Pdf };

// Texts: "markdown OCR store error: {}", "markdown OCR inference error: {}",
// "markdown OCR JSON error: {}", "markdown OCR document lookup: {}", "markdown OCR PDF error: {}".
class MarkdownOcrError : public norva::KindedError<MarkdownOcrErrorKind> {
 public:
  static MarkdownOcrError store(std::exception_ptr cause);
  static MarkdownOcrError inference(std::exception_ptr cause);
  static MarkdownOcrError json(std::exception_ptr cause);
  static MarkdownOcrError document_lookup(std::string_view message);
  static MarkdownOcrError pdf(std::string_view message);
  std::string_view domain() const noexcept override { return "markdown-ocr"; }

 private:
  using KindedError::KindedError;
};

struct OcrParagraph {
  uint32_t index = 0;
  std::string type;  // "heading" or "text"
  std::string content;
  std::optional<uint32_t> heading_level = std::nullopt;
  bool operator==(const OcrParagraph&) const = default;
};

struct OcrPage {
  uint32_t index = 0;
  std::string markdown;
  std::vector<OcrParagraph> paragraphs;
  bool operator==(const OcrPage&) const = default;
};

// {"index", "markdown", "paragraphs", "tables": [], "images": [], "hyperlinks": []}; a
// paragraph {"index", "type", "content"[, "headingLevel"]}.
std::string ocr_page_json(const OcrPage& page);

struct OcrReply {
  std::vector<OcrPage> pages;
  std::string raw_text;
  std::optional<std::vector<uint32_t>> page_numbers;  // none: the reply used no page marker
  std::string model;
  std::optional<std::string> stop_reason;
};

struct OcrDocument {
  std::vector<OcrPage> pages;
  std::string markdown;
  std::string model;
};

// What the model calls run with: the registry configuration (providers, default provider,
// observer) and the services.
using OcrInference = ProcessingInference;

// The instruction sent after the document.
std::string_view ocr_instruction() noexcept;

// The paragraphs of a page's Markdown: headings ("#" lines with a blank) and text blocks.
std::vector<OcrParagraph> split_markdown_paragraphs(std::string_view markdown);
OcrPage make_ocr_page(uint32_t index, std::string markdown);
// The reply text cut into pages (markers, else separators).
OcrReply parse_ocr_reply(std::string_view text, std::string model,
                         std::optional<std::string> stop_reason);
// One page of the whole reply: its pages joined with "\n\n" when it had markers, else the
// trimmed raw text.
OcrPage fold_reply_to_page(const OcrReply& reply, uint32_t index);
// "\n<!-- page {n} -->\n\n{markdown}" per page, joined with "\n\n---\n\n".
OcrDocument join_ocr_pages(std::vector<OcrPage> pages, std::string model);

// The request of one call: the document (or its pages' pictures) and the instruction; 60000 output
// tokens for "haiku-4" models, else 120000; lane kOcrLane.
inference::CompleteRequest markdown_ocr_request(std::span<const uint8_t> document,
                                                std::string_view content_type,
                                                const OcrInference& inference,
                                                std::string_view model);
OcrReply markdown_ocr_call(std::span<const uint8_t> document, std::string_view content_type,
                           const OcrInference& inference, std::string_view model);

// Pages first..last (0-based, inclusive) of the PDF; answers the pages and the model text.
std::pair<std::vector<OcrPage>, std::string> ocr_page_window(std::span<const uint8_t> pdf,
                                                             uint32_t first, uint32_t last,
                                                             const OcrInference& inference,
                                                             std::string_view model);

// The refusal of a transcription whose provider takes neither the PDF nor pictures of its pages:
// the CapabilityUnsupported inference error in `error`'s chain, or null for any other failure.
std::exception_ptr scanned_pages_refusal(const std::exception_ptr& error) noexcept;

OcrDocument ocr_document(std::span<const uint8_t> document, std::string_view content_type,
                         const OcrInference& inference, std::string_view model);

// The Markdown of chosen pages (0-based, ascending), in runs of at most kOcrWindowPages
// consecutive pages: (markdown, page number) per page.
std::vector<std::pair<std::string, uint32_t>> ocr_selected_pages(std::span<const uint8_t> pdf,
                                                                 std::span<const uint32_t> pages,
                                                                 const OcrInference& inference,
                                                                 std::string_view model);

}  // namespace norva::processing
