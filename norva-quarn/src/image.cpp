#include "norva-quarn/src/image.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cstdio>

#include <string>

#include "norva-quarn/src/vips.hpp"

namespace norva::quarn {

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown libvips error" : text;
}

vips::Image wrap(const Pixels& px) {
  ensure_vips();
  const size_t expected = size_t{px.width} * px.height * px.bands;
  if (px.width == 0 || px.height == 0 || px.data.size() != expected)
    throw ImageError(fmt::format("pixel buffer of {} bytes does not hold {} x {} x {}",
                                 px.data.size(), px.width, px.height, px.bands));
  return vips::Image::from_memory(px.data, static_cast<int>(px.width), static_cast<int>(px.height),
                                  static_cast<int>(px.bands), VIPS_FORMAT_UCHAR);
}

Pixels unwrap(const vips::Image& image) {
  Pixels px;
  px.width = static_cast<uint32_t>(image.width());
  px.height = static_cast<uint32_t>(image.height());
  px.bands = static_cast<uint32_t>(image.bands());
  px.data = image.write_to_memory();
  return px;
}

}  // namespace

std::string vips_failure_text(const std::exception& e) {
  const vips::Api& api = vips::api();
  std::string text = e.what();
  if (text.empty()) text = api.error_buffer();
  api.error_clear();
  return trimmed(std::move(text));
}

void ensure_vips() { vips::api(); }

// ---- PNG (libpng) -----------------------------------------------------------------------

namespace {

struct PngSink {
  std::vector<uint8_t>* out;
  char error[256];
};

void png_on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_on_write(png_structp png, png_bytep data, size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out->insert(sink->out->end(), data, data + size);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

// libpng reports errors by longjmp: nothing in this frame may need a destructor.
bool write_png(const Pixels& px, int color_type, int filters, PngSink& sink) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_error, png_on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, png_on_write, nullptr);
  png_set_IHDR(png, info, px.width, px.height, 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  const size_t stride = size_t{px.width} * px.bands;
  for (uint32_t y = 0; y < px.height; ++y) png_write_row(png, px.data.data() + y * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<uint8_t> encode_png(const Pixels& px, PngFilters filters) {
  const size_t expected = size_t{px.width} * px.height * px.bands;
  if (px.width == 0 || px.height == 0 || px.data.size() != expected)
    throw ImageError(fmt::format("pixel buffer of {} bytes does not hold {} x {} x {}",
                                 px.data.size(), px.width, px.height, px.bands));
  int color_type;
  switch (px.bands) {
    case 1: color_type = PNG_COLOR_TYPE_GRAY; break;
    case 3: color_type = PNG_COLOR_TYPE_RGB; break;
    case 4: color_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
    default: throw ImageError(fmt::format("no PNG colour type has {} bands", px.bands));
  }
  std::vector<uint8_t> out;
  out.reserve(expected / 8);
  PngSink sink{&out, {}};
  if (!write_png(px, color_type,
                 filters == PngFilters::Adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE, sink))
    throw ImageError(sink.error[0] ? sink.error : "the PNG encoder failed");
  return out;
}

std::vector<uint8_t> encode_jpeg(const Pixels& px, int quality) {
  try {
    vips::Image image = wrap(px);
    if (px.bands == 1)
      image = image.apply(vips::api().copy, "interpretation", VIPS_INTERPRETATION_B_W);
    return image.jpeg(quality);
  } catch (const vips::Failure& e) {
    throw ImageError(vips_failure_text(e));
  }
}

Pixels resize(const Pixels& px, uint32_t width, uint32_t height, ResizeFilter filter) {
  try {
    vips::Image image = wrap(px);
    const double hscale = static_cast<double>(width) / px.width;
    const double vscale = static_cast<double>(height) / px.height;
    vips::Image out =
        image.apply(vips::api().resize, hscale, "vscale", vscale, "kernel",
                    filter == ResizeFilter::Triangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3);
    if (static_cast<uint32_t>(out.width()) != width ||
        static_cast<uint32_t>(out.height()) != height) {
      // Rounding inside the resampler can land one pixel off: pad or cut to the exact size.
      out = out.apply(vips::api().embed, 0, 0, static_cast<int>(width), static_cast<int>(height),
                      "extend", VIPS_EXTEND_COPY);
    }
    return unwrap(out);
  } catch (const vips::Failure& e) {
    throw ImageError(vips_failure_text(e));
  }
}

Pixels decode_jpeg(std::span<const uint8_t> jpeg, uint64_t max_bytes) {
  ensure_vips();
  try {
    vips::Image image =
        vips::Image::load(vips::api().jpegload_buffer, jpeg, "fail_on", VIPS_FAIL_ON_TRUNCATED);
    if (uint64_t{static_cast<uint64_t>(image.width())} * image.height() * 3 > max_bytes)
      throw ImageError(fmt::format("a JPEG of {} x {} pixels is too large to decode", image.width(),
                                   image.height()));
    if (image.bands() != 1 && image.bands() != 3)
      image = image.apply(vips::api().colourspace, VIPS_INTERPRETATION_sRGB);
    if (image.bands() == 4) image = image.apply(vips::api().extract_band, 0, "n", 3);
    if (image.format() != VIPS_FORMAT_UCHAR)
      image = image.apply(vips::api().cast, VIPS_FORMAT_UCHAR);
    return unwrap(image);
  } catch (const vips::Failure& e) {
    throw ImageError(vips_failure_text(e));
  }
}

Pixels rgb_from_rgba(const Pixels& px) {
  if (px.bands == 3) return px;
  Pixels out{px.width, px.height, 3, {}};
  const size_t n = size_t{px.width} * px.height;
  out.data.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    out.data[3 * i] = px.data[4 * i];
    out.data[3 * i + 1] = px.data[4 * i + 1];
    out.data[3 * i + 2] = px.data[4 * i + 2];
  }
  return out;
}

Pixels gray_from_rgb(const Pixels& px) {
  Pixels out{px.width, px.height, 1, {}};
  const size_t n = size_t{px.width} * px.height;
  out.data.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = px.data[3 * i], g = px.data[3 * i + 1], b = px.data[3 * i + 2];
    out.data[i] = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
  }
  return out;
}

std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes) {
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                      [](char m, uint8_t c) { return static_cast<uint8_t>(m) == c; });
  };
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts("\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::WebP;
  return std::nullopt;
}

}  // namespace norva::quarn
