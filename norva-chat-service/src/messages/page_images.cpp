/*
 * Chooses between the stored page images of a PDF and a new render, then words the result for the
 * model. attach_page_images reads the store first and renders only when pages are lacking and no
 * give-up marker stands. pdf_as_page_images works from the returned set alone and does not touch
 * the store. The marker is kept in the notebook file rather than in memory, so it still holds in
 * later calls.
 */
#include "norva-chat-service/src/messages/page_images.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "norva-crypto/src/encoding.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebooks/src/processing/page_image_render.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_service {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_service::messages";

// The two sentences around the missing page numbers of a partial set.
constexpr std::string_view kSomePagesLead = " pages are shown as images below; page(s) ";
constexpr std::string_view kSomePagesTail =
    " could not be rendered and are not shown, so say so if they matter to the question:";

SdkError read_failed(const std::exception& error) {
  return SdkError::with_text(SdkErrorKind::WorkflowRun,
                             fmt::format("page images read failed: {}", error.what()));
}

// With a recorded count the set needs at least that many pages: 9 of 10 is incomplete, 10 of 10 is
// complete. Without a count no gap can be seen, so a single stored page is enough.
bool complete(const PageImageSet& set) {
  if (set.page_count) return set.pages.size() >= *set.page_count;
  return !set.pages.empty();
}

}  // namespace

PageImageSet read_page_images(notebooks::ProcessingHandle& session, std::string_view file_id) {
  notebooks::FilePageImages stored =
      notebooks::load_file_page_images(session, file_id, std::nullopt);
  PageImageSet set;
  set.page_count = stored.doc_pages;
  set.pages.reserve(stored.pages.size());
  for (auto& [page, bytes] : stored.pages) set.pages.push_back(PageImage{page, std::move(bytes)});
  return set;
}

PageImageSet reread_page_images(notebooks::ProcessingHandle& session, std::string_view file_id) {
  try {
    return read_page_images(session, file_id);
  } catch (const SdkError&) {
    throw;
  } catch (const std::exception& error) {
    throw read_failed(error);
  }
}

bool page_render_gave_up(notebooks::ProcessingHandle& session, std::string_view file_id) {
  const std::vector<notebook_file::ArtifactRefRow> refs =
      session.notebook.select_artifact_refs(file_id);
  return std::any_of(refs.begin(), refs.end(), [](const notebook_file::ArtifactRefRow& ref) {
    return ref.ref_key == kRenderGaveUpKey;
  });
}

PageImageSet attach_page_images(notebooks::ProcessingHandle& session, std::string_view file_id,
                                const quarn::Context& ctx) {
  PageImageSet set = reread_page_images(session, file_id);
  if (complete(set)) return set;
  // A marked file still shows the pages it has; only the render is skipped.
  if (page_render_gave_up(session, file_id)) return set;
  try {
    const notebooks::PageImageRenderStats stats =
        notebooks::render_page_images(session, std::vector<std::string>{std::string(file_id)},
                                      processing::page_render_options(), ctx);
    // A partial success leaves no marker. With 7 of 10 pages stored and 2 more rendered, this call
    // returns 9 and the next one tries the last page again; if that render yields none, the file
    // is marked then.
    if (stats.rendered > 0) return reread_page_images(session, file_id);
  } catch (const std::exception& error) {
    sdk::log_warn(kLogTarget, "page-image repair failed: {}", error.what());
  }
  // Reached when the render failed or yielded nothing. The marker is looked up again so that one
  // written since the first check is not doubled.
  if (!page_render_gave_up(session, file_id)) {
    session.notebook.append_artifact_ref(file_id, kRenderGaveUpKey, "true", "string");
  }
  return set;
}

std::vector<inference::InferenceContentBlock> pdf_as_page_images(std::string_view file_name,
                                                                 std::string_view file_id,
                                                                 const PageImageSet& set) {
  std::vector<inference::InferenceContentBlock> blocks;
  if (set.pages.empty()) return blocks;
  const uint32_t last = set.pages.back().page;
  // A stored page may lie beyond the recorded count, so the larger number wins: a count of 3 with
  // a last page of 5 gives 5.
  const uint32_t shown_total = set.page_count ? std::max(*set.page_count, last) : last;
  std::vector<uint32_t> missing;
  size_t next = 0;
  // Walks page numbers and images side by side, which needs the images in ascending order. With a
  // total of 5 and images for 1, 2 and 4, pages 3 and 5 are missing and the header says 3 of 5.
  for (uint32_t page = 1; page <= shown_total; ++page) {
    while (next < set.pages.size() && set.pages[next].page < page) ++next;
    if (next >= set.pages.size() || set.pages[next].page != page) missing.push_back(page);
  }
  const std::string header =
      missing.empty()
          ? fmt::format("PDF \"{}\" (fileId: {}), all {} page(s) rendered as images:", file_name,
                        file_id, set.pages.size())
          : fmt::format("PDF \"{}\" (fileId: {}), {} of {}{}{}{}", file_name, file_id,
                        set.pages.size(), shown_total, kSomePagesLead, fmt::join(missing, ", "),
                        kSomePagesTail);
  blocks.reserve(2 * set.pages.size() + 1);
  blocks.emplace_back(inference::TextBlock{header});
  for (const PageImage& image : set.pages) {
    blocks.emplace_back(inference::TextBlock{fmt::format("Page {}", image.page)});
    inference::DocumentBlock document;
    document.source.media_type = "image/jpeg";
    document.source.data = crypto::base64_encode(image.jpeg);
    blocks.emplace_back(std::move(document));
  }
  return blocks;
}

}  // namespace norva::chat_service
