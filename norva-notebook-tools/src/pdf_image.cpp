/*
 * Turns the bytes of a photo into a bounded, upright JPEG. prepare_pdf_image drives the steps: it
 * recognises the format, opens the header, checks the declared size, and only then lets pixels_of
 * decode. From there the picture is a plain buffer that passes through the optional box reduction,
 * the Lanczos3 resize and the rotation. The buffer carries no metadata, so orientation and
 * original size are read from the header beforehand. Decoder and encoder failures come out as
 * PdfImageError.
 */
#include "norva-notebook-tools/src/pdf_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "norva-processing/src/attachment_image.hpp"
#include "norva-quarn/src/vips.hpp"

namespace norva::notebook_tools {

namespace {

namespace vips = quarn::vips;

enum class Format : uint8_t { Png, Jpeg, Gif, WebP, Tiff };

// TIFF is tested separately by its four-byte header: "II" or "MM" for the byte order, then 42 in
// that order. The length check has to come first, since shorter input would be read past its end.
std::optional<Format> sniff(std::span<const uint8_t> bytes) {
  if (const auto known = quarn::sniff_image_format(bytes)) {
    switch (*known) {
      case quarn::ImageFormat::Png: return Format::Png;
      case quarn::ImageFormat::Jpeg: return Format::Jpeg;
      case quarn::ImageFormat::Gif: return Format::Gif;
      case quarn::ImageFormat::WebP: return Format::WebP;
    }
  }
  if (bytes.size() >= 4 &&
      ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
       (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42)))
    return Format::Tiff;
  return std::nullopt;
}

// The picture's header (no pixel decoded yet), read sequentially: the first frame of an
// animation, a JPEG at 1/`jpeg_shrink` of its size, any decoder error fatal.
vips::Image open_picture(std::span<const uint8_t> bytes, Format format, int jpeg_shrink = 1) {
  const vips::Api& api = vips::api();
  constexpr auto kFatal = VIPS_FAIL_ON_ERROR;
  constexpr auto kSequential = VIPS_ACCESS_SEQUENTIAL;
  switch (format) {
    case Format::Png:
      // Loading is lazy: later operations only extend the pipeline, and decoding errors can still
      // appear when pixels_of pulls the pixels.
      return vips::Image::load(api.pngload_buffer, bytes, "fail_on", kFatal, "access", kSequential);
    case Format::Jpeg:
      return vips::Image::load(api.jpegload_buffer, bytes, "fail_on", kFatal, "access", kSequential,
                               "shrink", jpeg_shrink);
    case Format::Gif:
      return vips::Image::load(api.gifload_buffer, bytes, "fail_on", kFatal, "access", kSequential,
                               "page", 0, "n", 1);
    case Format::WebP:
      return vips::Image::load(api.webpload_buffer, bytes, "fail_on", kFatal, "access", kSequential,
                               "page", 0, "n", 1);
    case Format::Tiff:
      return vips::Image::load(api.tiffload_buffer, bytes, "fail_on", kFatal, "access", kSequential,
                               "page", 0);
  }
  return {};
}

int exif_orientation(const vips::Image& image) {
  // A type of 0 means the field is absent, in which case reading it would fail. Absent and
  // out-of-range values both count as 1, which is already upright.
  if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
  const int o = image.get_int(VIPS_META_ORIENTATION);
  return o >= 1 && o <= 8 ? o : 1;
}

// 8-bit sRGB, 3 bands or 4 with alpha.
vips::Image as_rgb8(vips::Image image) {
  const vips::Api& api = vips::api();
  // The band check catches pictures marked sRGB that have fewer than three bands. Grey and CMYK
  // input is converted here too.
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() < 3)
    image = image.apply(api.colourspace, VIPS_INTERPRETATION_sRGB);
  // With shift, 16-bit samples are scaled and not clipped: 32768 becomes 128, where a plain cast
  // would turn it into 255.
  if (image.format() != VIPS_FORMAT_UCHAR)
    image = image.apply(api.cast, VIPS_FORMAT_UCHAR, "shift", TRUE);
  if (image.bands() > 4) image = image.apply(api.extract_band, 0, "n", 4);
  return image;
}

quarn::Pixels pixels_of(const vips::Image& image) {
  quarn::Pixels px;
  px.width = static_cast<uint32_t>(image.width());
  px.height = static_cast<uint32_t>(image.height());
  px.bands = static_cast<uint32_t>(image.bands());
  px.data = image.write_to_memory();
  // The rest of the code indexes this buffer as one byte per sample without gaps, so any other
  // size is refused here.
  if (px.data.size() != size_t{px.width} * px.height * px.bands)
    throw PdfImageError("unexpected pixel layout");
  return px;
}

vips::Image image_of(const quarn::Pixels& px) {
  return vips::Image::from_memory(px.data, static_cast<int>(px.width), static_cast<int>(px.height),
                                  static_cast<int>(px.bands), VIPS_FORMAT_UCHAR);
}

// Scales width and height by min(edge / width, edge / height) to fit an `edge` × `edge` box,
// rounding each to the nearest integer but never below 1.
std::pair<uint32_t, uint32_t> fitted(uint32_t width, uint32_t height, uint32_t edge) {
  // The smaller ratio keeps the shape: 4000 × 3000 into 3200 gives 0.8 and 3200 × 2400. A picture
  // smaller than the box would be enlarged, so callers test the size first. Neither side may be
  // zero.
  const double scale =
      std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
  auto side = [&](uint32_t s) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(s * scale)));
  };
  return {side(width), side(height)};
}

quarn::Pixels lanczos3(const quarn::Pixels& px, uint32_t width, uint32_t height) {
  const vips::Api& api = vips::api();
  // The two axes get separate scales, because the target sides were rounded independently and
  // their ratios can differ slightly.
  vips::Image out =
      image_of(px).apply(api.resize, static_cast<double>(width) / px.width, "vscale",
                         static_cast<double>(height) / px.height, "kernel", VIPS_KERNEL_LANCZOS3);
  if (static_cast<uint32_t>(out.width()) != width ||
      static_cast<uint32_t>(out.height()) != height) {
    // The resampler's own rounding can land one pixel off: pad or cut to the exact size.
    out = out.apply(api.embed, 0, 0, static_cast<int>(width), static_cast<int>(height), "extend",
                    VIPS_EXTEND_COPY);
  }
  return pixels_of(out);
}

// The buffer lost its EXIF data when it was decoded, so the orientation is put back on a copy of
// the image for autorot to act on. Orientations 5 to 8 swap width and height.
quarn::Pixels upright(const quarn::Pixels& px, int orientation) {
  const vips::Api& api = vips::api();
  vips::Image image = image_of(px).apply(api.copy);
  image.set_int(VIPS_META_ORIENTATION, orientation);
  return pixels_of(image.apply(api.autorot));
}

}  // namespace

// Meant for shrinking: source rows map to target rows in rising order, so one row of sums is
// enough. With a target taller than the source, the rows skipped over would stay zero.
quarn::Pixels box_reduce(const quarn::Pixels& pixels, uint32_t width, uint32_t height) {
  const uint32_t bands = pixels.bands;
  std::vector<uint32_t> column(pixels.width);
  std::vector<uint32_t> columns_in(width, 0);
  for (uint32_t x = 0; x < pixels.width; ++x) {
    // Five columns into two map as 0, 0, 0, 1, 1, so columns_in becomes 3 and 2. The 64-bit
    // product keeps x * width from overflowing.
    column[x] = static_cast<uint32_t>(uint64_t{x} * width / pixels.width);
    ++columns_in[column[x]];
  }
  quarn::Pixels out{width, height, bands, std::vector<uint8_t>(size_t{width} * height * bands)};
  std::vector<uint32_t> sums(size_t{width} * bands, 0);
  uint32_t rows_in = 0;
  uint32_t current = 0;
  auto flush = [&] {
    uint8_t* row = &out.data[size_t{current} * width * bands];
    for (uint32_t tx = 0; tx < width; ++tx) {
      // The number of source pixels behind this target pixel. The floor of 1 avoids a division by
      // zero for a target column that received none.
      const uint32_t n = std::max<uint32_t>(rows_in * columns_in[tx], 1);
      for (uint32_t c = 0; c < bands; ++c)
        row[tx * bands + c] = static_cast<uint8_t>((sums[tx * bands + c] + n / 2) / n);
    }
    std::fill(sums.begin(), sums.end(), 0);
    rows_in = 0;
  };
  for (uint32_t y = 0; y < pixels.height; ++y) {
    const auto ty = static_cast<uint32_t>(uint64_t{y} * height / pixels.height);
    if (ty != current) {
      flush();
      current = ty;
    }
    ++rows_in;
    const uint8_t* row = &pixels.data[size_t{y} * pixels.width * bands];
    for (uint32_t x = 0; x < pixels.width; ++x) {
      uint32_t* sum = &sums[size_t{column[x]} * bands];
      for (uint32_t c = 0; c < bands; ++c) sum[c] += row[x * bands + c];
    }
  }
  // Rows are written when the next one begins, so the last one has to be written here.
  if (pixels.height > 0) flush();
  return out;
}

std::vector<uint8_t> prepare_pdf_image(std::span<const uint8_t> bytes) {
  const std::optional<Format> format = sniff(bytes);
  if (!format) throw PdfImageError("the content is no JPEG, PNG, WebP, TIFF or GIF image");
  quarn::ensure_vips();
  quarn::Pixels px;
  try {
    vips::Image image = open_picture(bytes, *format);
    // The product is formed in 64 bits from the header alone. At 8 bits and 3 bands, 6000 × 4000
    // gives 72,000,000 bytes and passes, while 8000 × 4000 gives 96,000,000 and is refused.
    const uint64_t declared = uint64_t(image.width()) * uint64_t(image.height()) *
                              uint64_t(image.bands()) * vips::api().format_sizeof(image.format());
    if (declared > kPdfImagePixelLimit) {
      throw PdfImageError(fmt::format("the image is too large to use ({} x {} pixels)",
                                      image.width(), image.height()));
    }
    const int orientation = exif_orientation(image);
    const auto width = static_cast<uint32_t>(image.width());
    const auto height = static_cast<uint32_t>(image.height());
    // The sizes of the two steps: a box reduction to fit 3200 × 3200, then Lanczos3 to fit
    // 1600 × 1600.
    std::pair<uint32_t, uint32_t> reduced{width, height};
    if (std::max(width, height) > kPdfImageReductionSide)
      reduced = fitted(width, height, kPdfImageReductionSide);
    // For 6000 × 4000, `reduced` is 3200 × 2133 and `target` 1600 × 1067. Both are in the stored,
    // not yet rotated, orientation.
    std::pair<uint32_t, uint32_t> target = reduced;
    if (std::max(width, height) > kPdfImageSide)
      target = fitted(reduced.first, reduced.second, kPdfImageSide);
    // A JPEG makes the quick reduction in its decoder (its DCT scaling at a half, a quarter or
    // an eighth, which averages each block on its own), as far as the picture stays at least
    // 1600 pixels on its longer side; the Lanczos3 pass takes it the rest of the way.
    if (*format == Format::Jpeg) {
      const uint32_t longer = std::max(width, height);
      // The strongest shrink comes first and the first fit wins. A longer side of 6000 gives 750,
      // 1500 and 3000, so 2 is chosen.
      for (int shrink : {8, 4, 2}) {
        if (longer / static_cast<uint32_t>(shrink) >= kPdfImageSide) {
          image = open_picture(bytes, *format, shrink);
          break;
        }
      }
    }
    image = as_rgb8(std::move(image));
    px = pixels_of(image);
    // Tests the decoded size, not the original: a JPEG already halved to 3000 × 2000 skips this
    // step and goes straight to Lanczos3.
    if (std::max(px.width, px.height) > kPdfImageReductionSide)
      px = box_reduce(px, reduced.first, reduced.second);
    // A picture that already has its target size, as small photos do, is not resampled.
    if (px.width != target.first || px.height != target.second)
      px = lanczos3(px, target.first, target.second);
    // Rotation comes last because the target sides refer to the unrotated picture. The limit is a
    // square box, so the rotated result still fits.
    if (orientation != 1) px = upright(px, orientation);
  } catch (const vips::Failure& e) {
    throw PdfImageError(quarn::vips_failure_text(e));
  } catch (const quarn::ImageError& e) {
    throw PdfImageError(e.what());
  }
  try {
    // JPEG has no alpha channel, so a fourth band has to be blended away before encoding.
    if (px.bands == 4) {
      const quarn::Pixels rgb{px.width, px.height, 3,
                              processing::flatten_onto_white(px.width, px.height, px.data)};
      return quarn::encode_jpeg(rgb, kPdfJpegQuality);
    }
    return quarn::encode_jpeg(px, kPdfJpegQuality);
  } catch (const quarn::ImageError& e) {
    throw PdfImageError(fmt::format("jpeg encode failed: {}", e.what()));
  }
}

}  // namespace norva::notebook_tools
