/*
 * Turns one document's bytes into base64 blocks for a model request. The gate's rules for the
 * provider choose the path first: the PDF is drawn as page pictures, the bytes are wrapped
 * unchanged, or the call throws before anything is encoded. The picture path runs two PDF jobs in
 * turn, a page count and then a render, and compares the number of blocks with the page count to
 * word the lead text.
 */
#include "norva-processing/src/model_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/gate.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/quarn_jobs.hpp"

namespace norva::processing {

namespace {

constexpr std::string_view kPdf = "application/pdf";

// The capability a provider lacks when it may take neither the PDF nor pictures of its pages.
constexpr std::string_view kScannedPagesCapability =
    "PDF documents or images under this workspace's inference policy, so the model cannot read "
    "scanned pages";

// Page pictures travel in the same block type as PDFs, told apart by the media type alone. `data`
// must already be base64.
inference::InferenceContentBlock document_block(std::string_view media_type, std::string data) {
  return inference::DocumentBlock{
      inference::InferenceDocumentSource{inference::Base64Tag::Base64, std::string(media_type),
                                         std::move(data)},
      std::nullopt};
}

// The first `max_pages` pages of the PDF as JPEG blocks; the PDF's page count.
std::pair<std::vector<inference::InferenceContentBlock>, uint32_t> page_pictures(
    std::span<const uint8_t> pdf, uint32_t max_pages, const ProcessingInference& inference) {
  const quarn::Context ctx{.env = inference::services_env(inference.services)};
  const uint32_t count = run_page_count(pdf, ctx);
  // A limit above the page count is harmless: 3 pages with a limit of 5 draw pages 0 to 2.
  const uint32_t shown = std::min(count, max_pages);
  std::vector<uint32_t> pages(shown);
  for (uint32_t i = 0; i < shown; ++i) pages[i] = i;
  std::vector<quarn::PageThumbnail> drawn =
      run_thumbnail_render(std::make_shared<const std::vector<uint8_t>>(pdf.begin(), pdf.end()),
                           std::move(pages), std::nullopt, ctx);
  // The check below compares position with page index, so the pictures must be in page order
  // first.
  std::ranges::sort(drawn, {}, &quarn::PageThumbnail::page_index);
  std::vector<inference::InferenceContentBlock> blocks;
  for (uint32_t i = 0; i < shown; ++i) {
    // A gap shows up as a wrong index: if pages 0 and 2 of three were drawn, i = 1 finds page 2
    // and the error names page 2, counted from one.
    if (i >= drawn.size() || drawn[i].page_index != i) {
      throw ProcessingError::pdf_adapter("render thumbnails",
                                         fmt::format("page {} was not drawn", i + 1));
    }
    blocks.push_back(document_block("image/jpeg", crypto::base64_encode(drawn[i].jpeg)));
  }
  // Reached with no block when the PDF has no pages or `max_pages` is 0.
  if (blocks.empty()) throw ProcessingError::pdf_adapter("render thumbnails", "it has no page");
  return {std::move(blocks), count};
}

}  // namespace

ModelDocument model_document(std::span<const uint8_t> bytes, std::string_view media_type,
                             inference::InferenceProviderId provider,
                             const ProcessingInference& inference, uint32_t max_pages) {
  const std::optional<inference::InferenceProviderPolicy>& policy = inference.registry.policy;
  const inference::GateRules rules =
      inference::gate_rules(provider, policy ? policy->policy : std::nullopt);
  ModelDocument out;
  if (media_type == kPdf && !rules.allow_pdf && rules.allow_images) {
    auto [blocks, count] = page_pictures(bytes, max_pages, inference);
    // A 12-page PDF with a limit of 5 gives 5 blocks, so the text says "first 5 pages". The size
    // has to be read before the blocks are moved out below.
    out.lead = count > blocks.size()
                   ? fmt::format(
                         "The document is given as pictures of its first {} pages, one "
                         "picture per page, in order. ",
                         blocks.size())
                   : "The document is given as pictures of its pages, one picture per page, in "
                     "order. ";
    out.blocks = std::move(blocks);
    return out;
  }
  // Types other than PDF and image/ pass without consulting the rules.
  const bool allowed = media_type == kPdf                 ? rules.allow_pdf
                       : media_type.starts_with("image/") ? rules.allow_images
                                                          : true;
  if (!allowed) {
    throw inference::InferenceError::capability_unsupported(provider,
                                                            std::string(kScannedPagesCapability));
  }
  out.blocks.push_back(document_block(media_type, crypto::base64_encode(bytes)));
  return out;
}

}  // namespace norva::processing
