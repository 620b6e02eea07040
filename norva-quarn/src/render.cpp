#include "norva-quarn/src/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "norva-error/src/no_destructor.hpp"
#include "norva-quarn/src/diagnostics.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/page_content.hpp"
#include "norva-quarn/src/pdf_objects.hpp"
#include "norva-quarn/src/pdfium.hpp"
#include "norva-quarn/src/vips.hpp"

namespace norva::quarn {

uint32_t whole_ms(std::chrono::nanoseconds elapsed) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms <= 0) return 0;
  return ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

namespace {

// Rounds half away from zero, at least 1, saturating at the largest int.
int pixels_of(double v) {
  const double r = std::round(v);
  if (!(r >= 1)) return 1;
  return r >= 2147483647.0 ? 2147483647 : static_cast<int>(r);
}

// The height that keeps the page's aspect ratio at `width` pixels.
int height_for(int width, const PageSizePt& size) {
  if (!(size.width > 0) || !(size.height > 0)) return width;
  return pixels_of(static_cast<double>(width) * size.height / size.width);
}

void check_render_size(int width, int height) {
  if (uint64_t(width) * uint64_t(height) > limits::kMaxRenderPixels)
    throw QuarnError::process(
        fmt::format("a page image of {} x {} pixels exceeds the limit of {} pixels", width, height,
                    limits::kMaxRenderPixels));
}

std::optional<std::vector<uint8_t>> embedded_picture(ByteView pdf, uint32_t page_index,
                                                     const Context& ctx) {
  std::vector<PdfFrame> frames = extract_frames(pdf, page_index, ctx);
  PdfFrame* best = nullptr;
  uint64_t best_area = 0;
  for (PdfFrame& f : frames) {
    if (f.mime_type != "image/jpeg" && f.mime_type != "image/png") continue;
    const uint64_t area = uint64_t{f.pixel_width} * f.pixel_height;
    if (!best || area >= best_area) {
      best = &f;
      best_area = area;
    }
  }
  if (!best) return std::nullopt;
  return std::move(best->buffer);
}

}  // namespace

PdfiumDocument open_with_pdfium(const PdfiumHandle& pdfium, ByteView pdf, const Document* reader,
                                FormFill forms, const Context& ctx) {
  try {
    if (reader && reader->repair() == RepairKind::RebuiltByQpdf) {
      const ByteView copy = reader->impl().source;
      return PdfiumDocument(pdfium, std::vector<uint8_t>(copy.begin(), copy.end()), forms);
    }
    try {
      return PdfiumDocument(pdfium, pdf, forms);
    } catch (const PdfiumFailure& f) {
      if (!f.password()) throw;
      std::optional<std::vector<uint8_t>> decrypted = decrypted_copy(pdf, ctx);
      if (!decrypted) throw;
      debug_line(ctx, "the file opens without a password: PDFium reads it decrypted");
      return PdfiumDocument(pdfium, std::move(*decrypted), forms);
    }
  } catch (const PdfiumFailure& f) {
    debug_line(ctx, fmt::format("load failed: {}", f.what()));
    throw QuarnError::process("PDF load failed");
  }
}

namespace {

// Measures a page's content with the object reader before PDFium loads the page (see
// page_content.hpp), and holds the renders to the reader's page map, which the page count, the
// survey and the split read: a page beyond it is not drawn, whatever PDFium counts. The file is
// opened once, at the first page, reading of the page tree only what finds that page (later pages
// are found through the tree's counts; a page the counted tree does not name has the whole page
// map read instead). A file the reader cannot open even with its repairs (one cut short, say) is
// left unmeasured, as PDFium may still draw it.
class ContentCheck {
 public:
  ContentCheck(ByteView pdf, const Context& ctx) : pdf_(pdf), ctx_(ctx) {}

  // The reader's document, opened at the page (0-based) when it is not open yet; none when the
  // reader cannot open the file.
  const Document* reader(uint32_t index) {
    if (!opened_) {
      opened_ = true;
      open(Reading::pages(uint64_t{index} + 1, uint64_t{index} + 1));
    }
    return doc_ ? &*doc_ : nullptr;
  }

  // Parse "page {} not found" for a page (0-based) beyond the page map; Process when the page
  // draws more content than the limit.
  void page(uint32_t index) {
    reader(index);
    if (!meter_) return;
    if (index >= doc_->page_count())
      throw QuarnError::parse(fmt::format("page {} not found", uint64_t{index} + 1));
    try {
      meter_->check(index + 1);
    } catch (const QuarnError& e) {
      if (e.kind() != QuarnErrorKind::Parse || every_page_) throw;
      every_page_ = true;
      open(Reading::page_tree());
      if (meter_ && index < doc_->page_count()) meter_->check(index + 1);
    }
  }

 private:
  void open(Reading reading) {
    meter_.reset();
    doc_.reset();
    try {
      doc_.emplace(open_document_repairing(pdf_, ctx_, reading));
      meter_.emplace(*doc_);
    } catch (const QuarnError& e) {
      debug_line(ctx_, fmt::format("content not measured: {}", e.what()));
    }
  }

  ByteView pdf_;
  const Context& ctx_;
  bool opened_ = false;
  bool every_page_ = false;
  std::optional<Document> doc_;
  std::optional<ContentMeter> meter_;
};

std::string dpi_text(const std::optional<uint32_t>& dpi) {
  return dpi ? fmt::format("Some({})", *dpi) : "None";
}

std::optional<PageThumbnail> render_thumbnail_pdfium(const PdfiumDocument& doc, uint32_t index,
                                                     const ThumbnailOptions& options,
                                                     ContentCheck& content, const Context& ctx) {
  content.page(index);
  const std::optional<PageSizePt> size = doc.page_size(static_cast<int>(index));
  if (!size) {
    debug_line(ctx, "render failed: the page did not load");
    throw QuarnError::process("PDF render failed");
  }
  double target;
  if (options.dpi) {
    target = size->width / 72.0 * std::max<uint32_t>(72, *options.dpi);
  } else {
    const double longest =
        std::max({static_cast<double>(size->width), static_cast<double>(size->height), 1.0});
    target = size->width / longest * std::max<uint32_t>(1, options.max_edge);
  }
  const int width = pixels_of(target);
  const int height = height_for(width, *size);
  check_render_size(width, height);
  const auto start = ctx.clock().monotonic_now();
  Pixels picture;
  try {
    picture = doc.render(static_cast<int>(index), width, height, ctx);
  } catch (const PdfiumFailure& f) {
    debug_line(ctx, fmt::format("render failed: {}", f.what()));
    throw QuarnError::process("PDF render failed");
  }
  const uint32_t rasterize_ms = whole_ms(ctx.clock().monotonic_now() - start);
  return encode_thumbnail(picture, index, options, "pdfium", rasterize_ms, ctx);
}

// ---- the fallback rasteriser (poppler through libvips) --------------------------------------

struct PageSizes {
  // The page boxes as the engine reads them, when it reads as many pages as the rasteriser.
  std::vector<BoundingBox> boxes;
  // Requested pages whose content is beyond the limit, with the reason (page_content.hpp).
  std::map<uint32_t, std::string> refused;
};

std::optional<PageThumbnail> render_thumbnail_fallback(
    const std::shared_ptr<const std::vector<uint8_t>>& bytes, uint32_t page_count,
    const PageSizes& sizes, uint32_t index, double scale, const ThumbnailOptions& options,
    const Context& ctx) {
  if (index >= page_count) return std::nullopt;
  const uint32_t page_number = index + 1;
  try {
    const vips::Api& api = vips::api();
    vips::Image header = vips::Image::load(api.pdfload_buffer, *bytes, "page",
                                           static_cast<int>(index), "scale", 1.0);
    double w = header.width();
    double h = header.height();
    // The rasteriser quietly draws a page whose box has no area at a default size: judge the
    // size by the page's own box when the engine can read it.
    if (index < sizes.boxes.size()) {
      const BoundingBox& box = sizes.boxes[index];
      if (!std::isfinite(box.width) || !std::isfinite(box.height) || box.width == 0 ||
          box.height == 0) {
        w = box.width;
        h = box.height;
      }
    }
    const double cap =
        std::min<double>(3.0 * std::max<uint32_t>(1, options.max_edge), 4294967295.0);
    const double s = std::min(scale, cap / std::max(w, h));
    if (!std::isfinite(w) || !std::isfinite(h) || !(std::min(w, h) > 0) || std::min(w, h) * s < 1) {
      debug_line(ctx, fmt::format("thumbnail page={} skipped: unusable size {} x {} pt",
                                  page_number, w, h));
      return std::nullopt;
    }
    check_render_size(pixels_of(w * s), pixels_of(h * s));
    if (auto refused = sizes.refused.find(index); refused != sizes.refused.end())
      throw QuarnError::process(refused->second);
    const auto start = ctx.clock().monotonic_now();
    constexpr double kWhite[] = {255, 255, 255, 255};
    const vips::DoubleArray background(kWhite);
    vips::Image page =
        vips::Image::load(api.pdfload_buffer, *bytes, "page", static_cast<int>(index), "scale", s,
                          "background", background.get());
    if (page.format() != VIPS_FORMAT_UCHAR) page = page.apply(api.cast, VIPS_FORMAT_UCHAR);
    Pixels picture;
    picture.width = static_cast<uint32_t>(page.width());
    picture.height = static_cast<uint32_t>(page.height());
    picture.bands = static_cast<uint32_t>(page.bands());
    picture.data = page.write_to_memory();
    const uint32_t rasterize_ms = whole_ms(ctx.clock().monotonic_now() - start);
    if (picture.bands != 4 || picture.data.size() < size_t{picture.width} * picture.height * 4)
      return std::nullopt;
    return encode_thumbnail(picture, index, options, kFallbackRasteriser, rasterize_ms, ctx);
  } catch (const vips::Failure& e) {
    debug_line(ctx, fmt::format("thumbnail page={} failed: {}", page_number, vips_failure_text(e)));
  } catch (const QuarnError& e) {
    debug_line(ctx, fmt::format("thumbnail page={} failed: {}", page_number, e.what()));
  }
  return std::nullopt;
}

// ---- the kept render workers ----------------------------------------------------------------

// What a render worker keeps from one page to the next: the library it bound last, which so
// stays initialised, and the memory of its last render.
struct WorkerKeep {
  std::optional<PdfiumHandle> pdfium;
  RenderMemory memory;
};

// A worker gives back the memory of a render larger than this (a page of US Letter at 200 dpi
// takes 26 MB).
constexpr size_t kKeptMemoryBytes = 32u << 20;

// Threads that render pages one at a time and wait for the next, started as needed up to one
// per hardware thread. They are never stopped: the pool lives as long as the process.
class RenderWorkers {
 public:
  // Runs work(keep) on a free worker and waits for it; work runs on this thread, with nothing
  // kept, when no worker runs and none can be started.
  template <class Work>
  auto run(Work&& work) {
    using Result = decltype(work(std::declval<WorkerKeep&>()));
    std::optional<Result> result;
    std::exception_ptr failure;
    Pending pending{[&](WorkerKeep& keep) {
      try {
        result.emplace(work(keep));
      } catch (...) {
        failure = std::current_exception();
      }
    }};
    if (submit(pending)) {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return pending.finished; });
    } else {
      WorkerKeep keep;
      pending.work(keep);
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

 private:
  struct Pending {
    std::function<void(WorkerKeep&)> work;
    bool finished = false;
  };

  bool submit(Pending& pending) {
    std::lock_guard lock(mutex_);
    queue_.push_back(&pending);
    if (queue_.size() > idle_ && started_ < std::max(1u, std::thread::hardware_concurrency())) {
      try {
        std::thread([this] { serve(); }).detach();
        ++started_;
        ++idle_;
      } catch (const std::system_error&) {
        // the running workers take it in turn
      }
    }
    if (started_ == 0) {
      queue_.pop_back();
      return false;
    }
    work_.notify_one();
    return true;
  }

  void serve() {
    WorkerKeep keep;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      Pending* pending = queue_.front();
      queue_.pop_front();
      --idle_;
      lock.unlock();
      pending->work(keep);
      if (keep.memory.bytes() > kKeptMemoryBytes) keep.memory = RenderMemory{};
      lock.lock();
      pending->finished = true;
      ++idle_;
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<Pending*> queue_;
  unsigned started_ = 0;
  size_t idle_ = 0;
};

RenderWorkers& render_workers() {
  static NoDestructor<RenderWorkers> workers;
  return *workers;
}

}  // namespace

std::optional<PageThumbnail> encode_thumbnail(const Pixels& picture, uint32_t page_index,
                                              const ThumbnailOptions& options,
                                              std::string_view engine, uint32_t rasterize_ms,
                                              const Context& ctx) {
  const uint32_t edge = std::max<uint32_t>(1, options.max_edge);
  auto start = ctx.clock().monotonic_now();
  const Pixels* current = &picture;
  Pixels shrunk;
  const uint32_t longest = std::max(picture.width, picture.height);
  if (options.dpi && longest > edge) {
    const double scale = static_cast<double>(edge) / longest;
    const auto w = static_cast<uint32_t>(pixels_of(picture.width * scale));
    const auto h = static_cast<uint32_t>(pixels_of(picture.height * scale));
    try {
      shrunk = resize(picture, w, h,
                      options.filter == ThumbnailFilter::Triangle ? ResizeFilter::Triangle
                                                                  : ResizeFilter::Lanczos3);
    } catch (const ImageError& e) {
      throw QuarnError::process(fmt::format("thumbnail resize failed: {}", e.what()));
    }
    current = &shrunk;
  }
  const uint32_t resize_ms = whole_ms(ctx.clock().monotonic_now() - start);
  start = ctx.clock().monotonic_now();
  PageThumbnail thumb;
  try {
    const int quality = std::clamp<int>(options.jpeg_quality, 1, 100);
    thumb.jpeg = current->bands == 4 ? encode_jpeg(rgb_from_rgba(*current), quality)
                                     : encode_jpeg(*current, quality);
  } catch (const ImageError& e) {
    throw QuarnError::process(fmt::format("thumbnail jpeg encode failed: {}", e.what()));
  }
  thumb.encode_ms = whole_ms(ctx.clock().monotonic_now() - start);
  thumb.page_index = page_index;
  thumb.width = current->width;
  thumb.height = current->height;
  thumb.rasterize_ms = rasterize_ms;
  thumb.resize_ms = resize_ms;
  debug_line(ctx, fmt::format("thumbnail engine={} page={} render_dpi={} out={}x{} jpeg_bytes={} "
                              "rasterize_ms={} resize_ms={} encode_ms={} filter={}",
                              engine, page_index + 1, dpi_text(options.dpi), thumb.width,
                              thumb.height, thumb.jpeg.size(), thumb.rasterize_ms, thumb.resize_ms,
                              thumb.encode_ms, filter_name(options.filter)));
  if (thumb.jpeg.empty()) return std::nullopt;
  return thumb;
}

namespace {

std::optional<std::vector<uint8_t>> render_page_on(WorkerKeep& keep, ByteView pdf,
                                                   uint32_t page_index, std::optional<uint32_t> dpi,
                                                   const Context& ctx) {
  std::optional<PdfiumHandle> pdfium;
  try {
    pdfium.emplace(load_pdfium(ctx));
  } catch (const QuarnError& e) {
    debug_line(ctx, fmt::format("render fallback: {}", e.what()));
    return embedded_picture(pdf, page_index, ctx);
  }
  // This binding is the one kept from now on (the one kept so far goes, and with it the
  // library only when it is another one).
  keep.pdfium.reset();
  keep.pdfium.emplace(std::move(*pdfium));
  pdfium.reset();
  uint32_t resolution = 0;
  int width = 0;
  {
    ContentCheck content(pdf, ctx);
    std::optional<PdfiumDocument> doc(
        open_with_pdfium(*keep.pdfium, pdf, content.reader(page_index), FormFill::On, ctx));
    const int count = doc->page_count();
    if (count < 0 || page_index >= static_cast<uint32_t>(count)) {
      doc.reset();
      return embedded_picture(pdf, page_index, ctx);
    }
    resolution = dpi ? std::max<uint32_t>(72, *dpi) : 200;
    content.page(page_index);
    const std::optional<PageSizePt> size = doc->page_size(static_cast<int>(page_index));
    if (!size) {
      debug_line(ctx, "render failed: the page did not load");
      throw QuarnError::process("PDF render failed");
    }
    const float target = size->width / 72.0f * static_cast<float>(resolution);
    width = pixels_of(target);
    const int height = height_for(width, *size);
    check_render_size(width, height);
    try {
      doc->render(static_cast<int>(page_index), width, height, ctx, keep.memory);
    } catch (const PdfiumFailure& f) {
      debug_line(ctx, fmt::format("render failed: {}", f.what()));
      throw QuarnError::process("PDF render failed");
    }
  }
  std::vector<uint8_t> png;
  try {
    png = encode_png(keep.memory.picture, PngFilters::None);
  } catch (const ImageError& e) {
    debug_line(ctx, fmt::format("image encode failed: {}", e.what()));
    throw QuarnError::process("PDF image encode failed");
  }
  debug_line(ctx, fmt::format("render page={} dpi={} target_width={} png_bytes={}", page_index + 1,
                              resolution, width, png.size()));
  return png;
}

}  // namespace

std::optional<std::vector<uint8_t>> render_page(ByteView pdf, uint32_t page_index,
                                                std::optional<uint32_t> dpi, const Context& ctx) {
  return render_workers().run(
      [&](WorkerKeep& keep) { return render_page_on(keep, pdf, page_index, dpi, ctx); });
}

std::vector<PageThumbnail> render_thumbnails(ByteView pdf, const std::vector<uint32_t>& pages,
                                             const ThumbnailOptions& options, const Context& ctx,
                                             const ThumbnailGate& gate) {
  if (pages.empty()) return {};
  std::optional<PdfiumHandle> pdfium;
  try {
    pdfium.emplace(load_pdfium(ctx));
  } catch (const QuarnError& e) {
    if (!options.fallback_without_pdfium) throw;
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      notice(fmt::format("[quarn] pdfium unavailable ({}); rendering page images with {}", e.what(),
                         kFallbackRasteriser));
      log_warn(
          fmt::format("pdfium unavailable; rendering page images with {}", kFallbackRasteriser),
          "error", e.what());
    }
    return render_thumbnails_fallback(pdf, pages, options, ctx, gate);
  }
  std::vector<PageThumbnail> thumbs;
  ContentCheck content(pdf, ctx);
  const PdfiumDocument doc =
      open_with_pdfium(*pdfium, pdf, content.reader(pages.front()), FormFill::On, ctx);
  const int count = doc.page_count();
  for (uint32_t index : pages) {
    if (count < 0 || index >= static_cast<uint32_t>(count)) continue;
    try {
      if (std::optional<PageThumbnail> t =
              render_thumbnail_pdfium(doc, index, options, content, ctx)) {
        if (gate && !gate(*t)) break;
        thumbs.push_back(std::move(*t));
      }
    } catch (const QuarnError& e) {
      debug_line(ctx, fmt::format("thumbnail page={} failed: {}", index + 1, e.what()));
    }
  }
  return thumbs;
}

std::vector<PageThumbnail> render_thumbnails_fallback(ByteView pdf,
                                                      const std::vector<uint32_t>& pages,
                                                      const ThumbnailOptions& options,
                                                      const Context& ctx,
                                                      const ThumbnailGate& gate) {
  if (pages.empty()) return {};
  try {
    ensure_vips();
  } catch (const ImageError& e) {
    throw QuarnError::process(e.what());
  }
  auto bytes = std::make_shared<const std::vector<uint8_t>>(pdf.begin(), pdf.end());
  uint32_t page_count = 0;
  try {
    const vips::Image first = vips::Image::load(vips::api().pdfload_buffer, *bytes);
    const int n = first.get_int("n-pages");
    page_count = n > 0 ? static_cast<uint32_t>(n) : 0;
  } catch (const vips::Failure& e) {
    throw QuarnError::process(fmt::format("the {} rasteriser could not load the file: {}",
                                          kFallbackRasteriser, vips_failure_text(e)));
  }
  PageSizes sizes;
  try {
    const Document doc = open_document_repairing(pdf, ctx);
    // The rasteriser draws no page beyond the reader's page map.
    page_count = std::min(page_count, doc.page_count());
    if (doc.page_count() == page_count) {
      for (uint32_t i = 0; i < page_count; ++i) sizes.boxes.push_back(page_box(doc, i));
      // Measured here, on this thread: the pages render on several.
      ContentMeter meter(doc);
      for (uint32_t index : pages) {
        if (index >= page_count || sizes.refused.count(index)) continue;
        try {
          meter.check(index + 1);
        } catch (const QuarnError& e) {
          sizes.refused.emplace(index, e.message());
        }
      }
    }
  } catch (const QuarnError&) {
    // the rasteriser's own sizes serve
  }
  const double scale = (options.dpi ? std::max<uint32_t>(72, *options.dpi) : 150) / 72.0;
  const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = gate ? 1 : std::min(pages.size(), hardware);
  const size_t chunk = (pages.size() + threads - 1) / threads;
  std::vector<std::vector<PageThumbnail>> results(threads);
  std::vector<std::exception_ptr> failures(threads);
  {
    std::vector<std::jthread> workers;
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        try {
          const size_t begin = t * chunk;
          const size_t end = std::min(pages.size(), begin + chunk);
          for (size_t i = begin; i < end; ++i) {
            if (auto thumb = render_thumbnail_fallback(bytes, page_count, sizes, pages[i], scale,
                                                       options, ctx)) {
              if (gate && !gate(*thumb)) break;
              results[t].push_back(std::move(*thumb));
            }
          }
        } catch (...) {
          failures[t] = std::current_exception();
        }
      });
    }
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  std::vector<PageThumbnail> thumbs;
  for (auto& part : results)
    for (auto& thumb : part) thumbs.push_back(std::move(thumb));
  std::stable_sort(
      thumbs.begin(), thumbs.end(),
      [](const PageThumbnail& a, const PageThumbnail& b) { return a.page_index < b.page_index; });
  return thumbs;
}

}  // namespace norva::quarn
