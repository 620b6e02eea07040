#include "norva-processing/src/quarn_jobs.hpp"

#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <thread>

#include "norva-processing/src/error.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/optimizer.hpp"
#include "norva-quarn/src/pages.hpp"
#include "norva-quarn/src/profile.hpp"
#include "norva-quarn/src/render.hpp"

namespace norva::processing {

namespace {

// Runs `job` on a new thread and waits for it.
template <class Job>
auto run_on_worker(std::string_view action, Job job) {
  using Result = decltype(job());
  std::optional<Result> result;
  std::exception_ptr failure;
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        result.emplace(job());
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    throw ProcessingError::pdf_adapter(action, "failed to spawn thread");
  }
  worker.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const quarn::QuarnError& e) {
      throw ProcessingError::pdf_adapter(action, e.what(), failure);
    } catch (const std::exception& e) {
      throw ProcessingError::pdf_adapter(
          action, fmt::format("quarn worker thread panicked: {}", e.what()), failure);
    } catch (...) {
      throw ProcessingError::pdf_adapter(action,
                                         "quarn worker thread panicked: unknown panic payload");
    }
  }
  return std::move(*result);
}

// Runs `job` over a copy of `pdf` on a new thread and waits for it.
template <class Job>
auto run_quarn_job(std::string_view action, ByteView pdf, Job job) {
  const std::vector<uint8_t> input(pdf.begin(), pdf.end());
  return run_on_worker(action, [&] { return job(ByteView(input)); });
}

}  // namespace

quarn::ThumbnailOptions page_render_options(bool fallback) {
  quarn::ThumbnailOptions options;
  options.dpi = 150;
  options.max_edge = 780;
  options.use_fallback_engine = fallback;
  options.filter = quarn::ThumbnailFilter::Lanczos3;
  options.jpeg_quality = 85;
  return options;
}

std::vector<quarn::PageThumbnail> run_thumbnail_render(
    SharedBytes pdf, std::vector<uint32_t> pages, std::optional<quarn::ThumbnailOptions> options,
    const quarn::Context& ctx) {
  const quarn::ThumbnailOptions chosen = options.value_or(page_render_options());
  return run_on_worker("render thumbnails", [&, bytes = std::move(pdf)] {
    const ByteView view = bytes ? ByteView(*bytes) : ByteView{};
    return chosen.use_fallback_engine ? quarn::render_thumbnails_fallback(view, pages, chosen, ctx)
                                      : quarn::render_thumbnails(view, pages, chosen, ctx);
  });
}

uint32_t run_page_count(ByteView pdf, const quarn::Context& ctx) {
  return run_quarn_job("count pages", pdf,
                       [&](ByteView in) { return quarn::count_pages(in, ctx); });
}

std::optional<std::vector<uint8_t>> run_page_render(ByteView pdf, uint32_t page_index,
                                                    std::optional<uint32_t> dpi,
                                                    const quarn::Context& ctx) {
  return run_quarn_job("render page", pdf,
                       [&](ByteView in) { return quarn::render_page(in, page_index, dpi, ctx); });
}

std::vector<uint8_t> run_page_split(ByteView pdf, uint32_t first_index, uint32_t last_index,
                                    const quarn::Context& ctx) {
  return run_quarn_job("split pages", pdf, [&](ByteView in) {
    return quarn::split_range(in, first_index, last_index, ctx);
  });
}

FileProfile run_pdf_profile(ByteView pdf, const quarn::Context& ctx) {
  return run_quarn_job("profile PDF", pdf,
                       [&](ByteView in) { return file_profile_from_pdf(quarn::profile(in, ctx)); });
}

quarn::PdfInfo run_metadata_read(ByteView pdf, const quarn::Context& ctx) {
  return run_quarn_job("read metadata", pdf,
                       [&](ByteView in) { return quarn::read_metadata(in, ctx); });
}

std::vector<quarn::PdfFrame> run_frame_extraction(ByteView pdf, uint32_t page_index,
                                                  const quarn::Context& ctx) {
  return run_quarn_job("extract frames", pdf,
                       [&](ByteView in) { return quarn::extract_frames(in, page_index, ctx); });
}

quarn::OptimizeReport run_pdf_optimize(ByteView pdf, const std::vector<PageProfile>& profiles,
                                       const quarn::Context& ctx) {
  std::vector<quarn::PageSurvey> pages;
  pages.reserve(profiles.size());
  for (const PageProfile& p : profiles) pages.push_back(page_survey_from_profile(p));
  return run_quarn_job("optimize PDF", pdf,
                       [&](ByteView in) { return quarn::optimize(in, pages, ctx); });
}

}  // namespace norva::processing
