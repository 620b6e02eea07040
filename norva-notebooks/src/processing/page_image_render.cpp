/*
 * Renders the pages of staged PDFs to JPEG artifacts and reads such artifacts back. Rendering goes
 * file by file: count the pages, skip those already stored, draw the rest in batches and store
 * each batch in one transaction, while the counters gather in one pass object. Reading goes
 * through an index of a file's page-image rows, from which the content is then loaded page by
 * page. Page numbers are 1-based in the selection, the artifacts and the index, but 0-based where
 * pages are handed to the renderer.
 */
#include "norva-notebooks/src/processing/page_image_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

#include "norva-notebooks/src/processing/diagnostics.hpp"
#include "norva-notebooks/src/processing/page_images.hpp"
#include "norva-notebooks/src/processing/staged_listing.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-quarn/src/diagnostics.hpp"

namespace norva::notebooks {

namespace {

// An unsigned 32-bit decimal, an optional leading "+" allowed.
std::optional<uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    // The limit is checked after each digit, so the 64-bit value cannot overflow however long the
    // text is: "4294967295" passes, "4294967296" is refused at its last digit.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<uint32_t> ref_u32(const std::vector<notebook_file::ArtifactRefRow>& refs,
                                std::string_view key) {
  for (const notebook_file::ArtifactRefRow& ref : refs) {
    if (ref.ref_key != key) continue;
    // An unreadable value does not end the search; a later ref with the same key may still supply
    // the number.
    if (std::optional<uint32_t> value = read_u32(ref.ref_value)) return value;
  }
  return std::nullopt;
}

// State of one render call across its files: the counters and the refusal flag. It keeps
// references to its arguments, which must outlive it. A ProcessingError is logged and counted and
// the pass goes on; other exceptions leave the pass.
class RenderPass {
 public:
  RenderPass(ProcessingHandle& handle, const quarn::ThumbnailOptions& options,
             const PageSelection& selection, const quarn::Context& ctx, platform::Env& env)
      : handle_(handle), options_(options), selection_(selection), ctx_(ctx), env_(env) {}

  PageImageRenderStats& stats() { return stats_; }

  void file(const StagedFile& file) {
    // A refusal in one file also stops the files after it.
    if (refused_) return;
    std::optional<std::vector<uint8_t>> content = load_preferring_optimized(handle_, file.id);
    if (!content) return;
    // Shared ownership lets each batch hand the same PDF bytes to the renderer without copying
    // them.
    const auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*content));
    uint32_t page_count = 0;
    try {
      page_count = processing::run_page_count(*bytes, ctx_);
    } catch (const processing::ProcessingError& e) {
      processing_line(platform::LineLevel::Warn, "[page-images] page count failed for {}: {}",
                      file.file_name, e.what());
      // Counts one failure for the whole file, since its number of pages is unknown; the file is
      // not added to `files`.
      ++stats_.failed;
      return;
    }
    ++stats_.files;
    std::vector<uint32_t> missing;
    const uint32_t last = std::min(page_count, selection_.last);
    // Starts at 1 even if the selection says 0, which keeps `number - 1` below from wrapping
    // around.
    for (uint32_t number = std::max<uint32_t>(selection_.first, 1); number <= last; ++number) {
      if (page_artifact_exists(handle_, file.id, number)) {
        // Stored pages do not use up `most`, and they are still counted once it is reached. With
        // most = 2, five pages and page 4 stored, `missing` becomes {0, 1}, `reused` grows by 1,
        // and pages 3 and 5 are neither drawn nor counted.
        ++stats_.reused;
      } else if (missing.size() < selection_.most) {
        missing.push_back(number - 1);
      }
    }
    // Batches are stored one by one, so a failed batch costs only its own pages and the next one
    // is still tried. The flag is tested again because a batch can set it.
    for (size_t start = 0; start < missing.size() && !refused_; start += kPageRenderBatch) {
      const size_t end = std::min(missing.size(), start + kPageRenderBatch);
      batch(file, bytes, page_count,
            std::vector<uint32_t>(missing.begin() + static_cast<std::ptrdiff_t>(start),
                                  missing.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }

 private:
  void batch(const StagedFile& file, const processing::SharedBytes& bytes, uint32_t page_count,
             std::vector<uint32_t> pages) {
    // Size and page range are taken now because `pages` is moved into the render call, and the
    // lines after it still need them.
    const size_t asked = pages.size();
    const uint32_t first = pages.front() + 1;
    const uint32_t last = pages.back() + 1;
    std::vector<quarn::PageThumbnail> thumbs;
    quarn::ThumbnailGate gate;
    // Without an `accept` the gate stays empty. With one, its verdict is recorded in `refused_` as
    // well as returned, so the loops outside the renderer stop too.
    if (selection_.accept) {
      gate = [this](const quarn::PageThumbnail& thumb) {
        refused_ = !selection_.accept(thumb.page_index + 1, thumb.jpeg);
        return !refused_;
      };
    }
    try {
      thumbs = processing::run_thumbnail_render(bytes, std::move(pages), options_, ctx_, gate);
    } catch (const processing::ProcessingError& e) {
      processing_line(platform::LineLevel::Warn,
                      "[page-images] render failed file={} pages={}-{}: {}", file.file_name, first,
                      last, e.what());
      stats_.failed += asked;
      return;
    }
    // Pages after a refused one were not drawn: not failed.
    if (!refused_) stats_.failed += asked - std::min(asked, thumbs.size());
    std::vector<PageImageArtifact> records;
    records.reserve(thumbs.size());
    for (quarn::PageThumbnail& thumb : thumbs) {
      RenderedPage page;
      page.bytes = std::move(thumb.jpeg);
      page.mime_type = "image/jpeg";
      page.dpi = options_.dpi;
      page.width = thumb.width;
      page.height = thumb.height;
      page.long_edge = options_.max_edge;
      page.render_ms = thumb.rasterize_ms + thumb.resize_ms + thumb.encode_ms;
      page.doc_pages = page_count;
      page.jpeg_quality = options_.jpeg_quality;
      stats_.rasterize_ms += thumb.rasterize_ms;
      stats_.resize_ms += thumb.resize_ms;
      stats_.encode_ms += thumb.encode_ms;
      records.push_back(
          page_image_record(handle_.notebook_id, file.id, thumb.page_index + 1, page, env_));
    }
    // One transaction; a page another render stored meanwhile is kept and counted reused.
    uint64_t written = 0;
    processing_db_step([&] {
      // Zeroed inside the step, so that the count starts afresh whenever the step's body is run.
      written = 0;
      handle_.notebook.write([&](notebook_file::NotebookDb& scope) {
        for (const PageImageArtifact& a : records) {
          const notebook_file::NewArtifact artifact{a.row, std::span<const uint8_t>(a.content),
                                                    a.refs};
          if (scope.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Keep)) ++written;
        }
      });
    });
    stats_.rendered += written;
    // What the insert did not write was there already: 6 records with 5 written add 5 to
    // `rendered` and 1 to `reused`.
    stats_.reused += records.size() - written;
  }

  ProcessingHandle& handle_;
  const quarn::ThumbnailOptions& options_;
  const PageSelection& selection_;
  const quarn::Context& ctx_;
  platform::Env& env_;
  PageImageRenderStats stats_;
  bool refused_ = false;  // the selection's `accept` refused a page
};

}  // namespace

PageImageRenderStats render_page_images(ProcessingHandle& handle,
                                        const std::optional<std::vector<std::string>>& file_ids,
                                        const quarn::ThumbnailOptions& options,
                                        const quarn::Context& ctx, const PageSelection& selection) {
  platform::Env& env = ctx.clock();
  const auto started = env.monotonic_now();
  RenderPass pass(handle, options, selection, ctx, env);
  for (const StagedFile& file : list_staged_files(handle)) {
    // No list means all staged files; an empty list matches none.
    if (file_ids && std::find(file_ids->begin(), file_ids->end(), file.id) == file_ids->end())
      continue;
    if (file.mime_type != "application/pdf") continue;
    pass.file(file);
  }
  PageImageRenderStats& s = pass.stats();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.monotonic_now() - started).count();
  s.elapsed_ms = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
  // Also guards the division by `rendered` below. A call that only reused pages or failed writes
  // no summary line.
  if (s.rendered > 0) {
    // "persist" is the elapsed time left after the three engine times, so it includes loading and
    // page counting as well as storing. With 900 ms elapsed, 700 ms in the engine and 4 pages
    // rendered, it reads 200, at 225 ms/page. If the engine sum exceeds the elapsed time, it reads
    // 0 instead of wrapping around.
    const uint64_t engine = s.rasterize_ms + s.resize_ms + s.encode_ms;
    processing_line(
        platform::LineLevel::Info,
        "[page-images] rendered={} reused={} failed={} elapsed_ms={} ({} ms/page: rasterize={} "
        "resize={} encode={} persist={})",
        s.rendered, s.reused, s.failed, s.elapsed_ms, s.elapsed_ms / s.rendered, s.rasterize_ms,
        s.resize_ms, s.encode_ms, engine > s.elapsed_ms ? 0 : s.elapsed_ms - engine);
  }
  return s;
}

FilePageImageIndex index_file_page_images(ProcessingHandle& handle, std::string_view file_id,
                                          std::optional<std::pair<uint32_t, uint32_t>> range) {
  notebook_file::ArtifactFilter filter;
  filter.artifact_type = "page-image";
  filter.parent_id = std::string(file_id);
  FilePageImageIndex out;
  processing_db_step([&] {
    for (const notebook_file::ArtifactRow& row : handle.notebook.query_artifacts(filter)) {
      const std::vector<notebook_file::ArtifactRefRow> refs =
          handle.notebook.select_artifact_refs(row.id);
      const std::optional<uint32_t> page = ref_u32(refs, "page");
      // A row without a readable page number is left out altogether, even from `found`.
      if (!page) continue;
      // Counted before the range test, as is `doc_pages` read: both describe the file, not just
      // the pages asked for. The range includes both ends.
      ++out.found;
      if (!out.doc_pages) out.doc_pages = ref_u32(refs, "doc_pages");
      if (range && (*page < range->first || *page > range->second)) continue;
      out.pages[*page].push_back(row.id);
      // Several rows may carry one page. Their ids collect in query order, while the size is
      // overwritten, so it belongs to the last row, the one read_page_image tries first. A missing
      // or unreadable size gives 0.
      out.bytes[*page] = ref_u32(refs, "bytes").value_or(0);
    }
  });
  return out;
}

std::optional<std::vector<uint8_t>> read_page_image(ProcessingHandle& handle,
                                                    const std::vector<std::string>& artifact_ids) {
  // Goes from the last id to the first and falls back to an earlier row when one has no content;
  // none only if no row has any.
  for (auto id = artifact_ids.rbegin(); id != artifact_ids.rend(); ++id) {
    std::optional<std::vector<uint8_t>> content =
        processing_db_step([&] { return handle.notebook.read_artifact_content(*id); });
    if (content) return content;
  }
  return std::nullopt;
}

FilePageImages load_file_page_images(ProcessingHandle& handle, std::string_view file_id,
                                     std::optional<std::pair<uint32_t, uint32_t>> range) {
  FilePageImageIndex index = index_file_page_images(handle, file_id, range);
  FilePageImages out;
  out.doc_pages = index.doc_pages;
  out.found = index.found;
  // A page whose rows hold no content is missing from the result though its rows are counted in
  // `found`, so `found` can exceed the number of images.
  for (const auto& [number, ids] : index.pages) {
    if (std::optional<std::vector<uint8_t>> content = read_page_image(handle, ids))
      out.pages.emplace_back(number, std::move(*content));
  }
  return out;
}

}  // namespace norva::notebooks
