/*
 * Turns one staged image into bytes a provider takes, or returns nothing when the original can go
 * as it is. The declared type picks the path through the decisions, while the content's own first
 * bytes pick the decoder. libvips reads the header first and the pixels later, so limits are
 * tested before the costly decoding. The decoded 8-bit pixels then pass through shrinking, turning
 * and encoding, in that order, as plain buffers of 3 or 4 bands, and the helpers rely on that band
 * count.
 */
#include "norva-processing/src/attachment_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "norva-quarn/src/image.hpp"
#include "norva-quarn/src/vips.hpp"

namespace norva::processing {

namespace {

// The bound is inclusive: an accepted image of exactly 300,000 bytes may still pass on its header
// alone.
constexpr size_t kAlwaysWorthReencoding = 300'000;  // bytes: larger accepted originals are redone
constexpr uint32_t kTargetEdge = 1600;
// Above this edge a Triangle pass runs first, so the Lanczos3 pass starts from at most 3200 pixels
// a side.
constexpr uint32_t kPreShrinkEdge = 3200;
constexpr int kMaxDimension = 16384;
// Counted as width × height × bands: 8192 x 8192 with 4 bands is exactly this many bytes and
// passes, 10000 x 9000 with 3 bands (270,000,000) does not.
constexpr uint64_t kMaxDecodedBytes = 268'435'456;
constexpr int kJpegQuality = 85;

using Format = quarn::ImageFormat;

std::optional<Format> sniff(std::span<const uint8_t> bytes) {
  return quarn::sniff_image_format(bytes);
}

// Trims, lower-cases ASCII letters and folds the two JPEG aliases, so " Image/JPG " becomes
// "image/jpeg". Parameters after a semicolon stay in the text, and blank input gives an empty
// string.
std::string normalise_type(std::string_view declared) {
  const auto first = declared.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = declared.find_last_not_of(" \t\r\n\f\v");
  std::string type(declared.substr(first, last - first + 1));
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (type == "image/pjpeg" || type == "image/jpg") type = "image/jpeg";
  return type;
}

// The comparison is exact and case-sensitive, which is why the declared type is normalised before
// it is looked up.
bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

namespace vips = quarn::vips;

// A loader over bytes that outlive it (the header is read now, the pixels on demand).
class Loaded {
 public:
  Loaded(std::span<const uint8_t> bytes, Format format) {
    const vips::Api& api = vips::api();
    switch (format) {
      case Format::Png: image = load(api.pngload_buffer, bytes); break;
      case Format::Jpeg: image = load(api.jpegload_buffer, bytes); break;
      case Format::Gif: image = load(api.gifload_buffer, bytes); break;
      case Format::WebP: image = load(api.webpload_buffer, bytes); break;
    }
  }

  // The EXIF orientation (1 to 8), when the file carries one.
  std::optional<int> orientation() const {
    // A missing field is ruled out before it is read, and a value outside 1 to 8 counts as no
    // orientation at all.
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return std::nullopt;
    const int o = image.get_int(VIPS_META_ORIENTATION);
    if (o < 1 || o > 8) return std::nullopt;
    return o;
  }

  vips::Image image;

 private:
  template <class Load>
  static vips::Image load(Load loader, std::span<const uint8_t> bytes) {
    // A truncated file is a failure here, not a partly filled picture. Sequential access means the
    // pixels are to be read once, from top to bottom.
    return vips::Image::load(loader, bytes, "fail_on", VIPS_FAIL_ON_TRUNCATED, "access",
                             VIPS_ACCESS_SEQUENTIAL);
  }
};

// 8-bit sRGB with 3 or 4 bands (alpha kept).
vips::Image as_rgb8(vips::Image image) {
  const vips::Api& api = vips::api();
  // The shift scales wide integer samples down (0x8000 becomes 0x80); a plain cast would clip
  // everything above 255 to white.
  if (image.format() != VIPS_FORMAT_UCHAR)
    image = image.apply(api.cast, VIPS_FORMAT_UCHAR, "shift", true);
  // Grey images, with or without alpha, are converted too, because later steps index at least
  // three colour bands per pixel.
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() < 3)
    image = image.apply(api.colourspace, VIPS_INTERPRETATION_sRGB);
  if (image.bands() > 4) image = image.apply(api.extract_band, 0, "n", 4);
  return image;
}

// Writing to memory is what makes libvips run the pending decode, so damaged pixel data surfaces
// here as a failure; callers need their try block around this call.
quarn::Pixels pixels_of(const vips::Image& image) {
  quarn::Pixels px;
  px.width = static_cast<uint32_t>(image.width());
  px.height = static_cast<uint32_t>(image.height());
  px.bands = static_cast<uint32_t>(image.bands());
  px.data = image.write_to_memory();
  return px;
}

// The floor of 1 keeps very thin images valid: a side of 1 at scale 0.32 would otherwise round to
// 0.
uint32_t scaled(uint32_t side, double scale) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(side * scale)));
}

// Fits the pixels within edge × edge, keeping the aspect ratio.
quarn::Pixels fit(const quarn::Pixels& px, uint32_t edge, quarn::ResizeFilter filter) {
  // The longer side sets the scale: 4000 x 3000 at edge 1600 gives 0.4, so 1600 x 1200. A smaller
  // image would be enlarged, so callers check the size first.
  const double scale = static_cast<double>(edge) / std::max(px.width, px.height);
  return quarn::resize(px, scaled(px.width, scale), scaled(px.height, scale), filter);
}

// Input without 4 bands is taken to have exactly 3; the added alpha is fully opaque.
quarn::Pixels to_rgba(const quarn::Pixels& px) {
  if (px.bands == 4) return px;
  quarn::Pixels out{px.width, px.height, 4, std::vector<uint8_t>(size_t{px.width} * px.height * 4)};
  for (size_t i = 0, n = size_t{px.width} * px.height; i < n; ++i) {
    std::copy_n(&px.data[i * 3], 3, &out.data[i * 4]);
    out.data[i * 4 + 3] = 255;
  }
  return out;
}

// An alpha band that is 255 throughout counts as opaque, so such an image can still become a JPEG.
bool has_transparency(const quarn::Pixels& px) {
  if (px.bands != 4) return false;
  for (size_t i = 3; i < px.data.size(); i += 4)
    if (px.data[i] < 255) return true;
  return false;
}

std::vector<uint8_t> png_encode(const quarn::Pixels& px) {
  try {
    return quarn::encode_png(to_rgba(px), quarn::PngFilters::Adaptive);
  } catch (const quarn::ImageError& e) {
    throw AttachmentImageError(AttachmentImageErrorKind::PngEncode,
                               fmt::format("png encode failed: {}", e.what()));
  }
}

std::vector<uint8_t> jpeg_encode(const quarn::Pixels& px) {
  try {
    // JPEG has no alpha channel, so a fourth band is blended onto white before encoding.
    if (px.bands == 4) {
      const quarn::Pixels rgb{px.width, px.height, 3,
                              flatten_onto_white(px.width, px.height, px.data)};
      return quarn::encode_jpeg(rgb, kJpegQuality);
    }
    return quarn::encode_jpeg(px, kJpegQuality);
  } catch (const quarn::ImageError& e) {
    throw AttachmentImageError(AttachmentImageErrorKind::JpegEncode,
                               fmt::format("jpeg encode failed: {}", e.what()));
  }
}

struct Decoded {
  quarn::Pixels pixels;
  // Carried beside the pixels because they are not yet turned; the caller applies it after
  // shrinking.
  std::optional<int> orientation;
};

// Decodes the whole image under the limits; errors carry their final texts.
Decoded decode(std::span<const uint8_t> bytes) {
  const std::optional<Format> format = sniff(bytes);
  if (!format)
    throw AttachmentImageError(AttachmentImageErrorKind::Read,
                               "image read failed: the content is no PNG, GIF, JPEG or WebP image");
  try {
    Loaded loaded(bytes, *format);
    const vips::Image& header = loaded.image;
    // Only the header has been read at this point, so an oversized image is refused before its
    // pixels are decoded.
    if (header.width() > kMaxDimension || header.height() > kMaxDimension)
      throw AttachmentImageError(
          AttachmentImageErrorKind::Decode,
          fmt::format("image decode failed: {} x {} px exceeds the decoder's limit of {} px a side",
                      header.width(), header.height(), kMaxDimension));
    vips::Image rgb = as_rgb8(header);
    // Measured on the converted image, whose band count is the one that will be held in memory.
    if (uint64_t(rgb.width()) * uint64_t(rgb.height()) * uint64_t(rgb.bands()) > kMaxDecodedBytes)
      throw AttachmentImageError(AttachmentImageErrorKind::TooLarge,
                                 fmt::format("image is too large to process ({} x {} px)",
                                             header.width(), header.height()));
    return {pixels_of(rgb), loaded.orientation()};
  } catch (const vips::Failure& e) {
    throw AttachmentImageError(AttachmentImageErrorKind::Decode,
                               fmt::format("image decode failed: {}", quarn::vips_failure_text(e)));
  }
}

// Tags the raw pixels with the orientation and lets libvips turn or mirror them. Orientations 5 to
// 8 swap the sides, so 1600 x 1200 becomes 1200 x 1600. The result is written out while the source
// buffer is still alive.
quarn::Pixels apply_orientation(const quarn::Pixels& px, int orientation) {
  const vips::Api& api = vips::api();
  vips::Image image =
      vips::Image::from_memory(px.data, static_cast<int>(px.width), static_cast<int>(px.height),
                               static_cast<int>(px.bands), VIPS_FORMAT_UCHAR);
  // Metadata is set on a copy, as libvips expects for an image that may be shared.
  image = image.apply(api.copy);
  image.set_int(VIPS_META_ORIENTATION, orientation);
  return pixels_of(image.apply(api.autorot));
}

}  // namespace

// The span must hold width × height × 4 bytes. Black at alpha 128 gives 127 × 255 / 255 = 127; the
// sum before dividing is at most 65,025.
std::vector<uint8_t> flatten_onto_white(uint32_t width, uint32_t height,
                                        std::span<const uint8_t> rgba) {
  const size_t n = size_t{width} * height;
  std::vector<uint8_t> rgb(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = rgba[i * 4 + 3];
    for (size_t c = 0; c < 3; ++c)
      rgb[i * 3 + c] = static_cast<uint8_t>((a * rgba[i * 4 + c] + (255 - a) * 255) / 255);
  }
  return rgb;
}

std::optional<PreparedImage> prepare_attachment_image(std::span<const uint8_t> bytes,
                                                      std::string_view declared_type,
                                                      const std::vector<std::string>& accepted) {
  const std::string type = normalise_type(declared_type);
  if (accepted.empty()) return std::nullopt;
  quarn::ensure_vips();

  // Is there work to do, and may the original go if the work fails?
  const bool type_accepted = contains(accepted, type);
  // With an accepted type, a failed decode, resize or turn means the original is sent; otherwise
  // the error reaches the caller.
  const bool fallback = type_accepted;
  if (type_accepted && bytes.size() <= kAlwaysWorthReencoding) {
    const std::optional<Format> format = sniff(bytes);
    if (!format) return std::nullopt;
    try {
      const Loaded loaded(bytes, *format);
      const std::optional<int> orientation = loaded.orientation();
      // A small accepted image is redone only when it needs turning; orientation 1 is already
      // upright.
      if (!orientation || *orientation == 1) return std::nullopt;
    } catch (const vips::Failure&) {
      // libvips gathers error text in a shared buffer, so this ignored failure is cleared to keep
      // it out of a later message.
      vips::api().error_clear();
      return std::nullopt;
    }
  }
  if (type != "image/png" && type != "image/gif" && type != "image/jpeg" && type != "image/webp")
    return std::nullopt;

  Decoded decoded;
  try {
    decoded = decode(bytes);
  } catch (const AttachmentImageError&) {
    if (fallback) return std::nullopt;
    throw;
  }
  quarn::Pixels px = std::move(decoded.pixels);
  // Noted before the pixels are replaced, since the final size comparison needs it. A long edge of
  // exactly 1600 is not shrunk.
  const bool shrunk = std::max(px.width, px.height) > kTargetEdge;
  try {
    if (shrunk) {
      // For example, 8000 x 6000 goes to 3200 x 2400 here and then to 1600 x 1200.
      if (std::max(px.width, px.height) > kPreShrinkEdge)
        px = fit(px, kPreShrinkEdge, quarn::ResizeFilter::Triangle);
      px = fit(px, kTargetEdge, quarn::ResizeFilter::Lanczos3);
    }
  } catch (const quarn::ImageError& e) {
    if (fallback) return std::nullopt;
    throw AttachmentImageError(AttachmentImageErrorKind::Decode,
                               fmt::format("image decode failed: {}", e.what()));
  }
  const bool rotated = decoded.orientation && *decoded.orientation != 1;
  if (rotated) {
    try {
      px = apply_orientation(px, *decoded.orientation);
    } catch (const vips::Failure& e) {
      const std::string text = quarn::vips_failure_text(e);
      if (fallback) return std::nullopt;
      throw AttachmentImageError(AttachmentImageErrorKind::Decode,
                                 fmt::format("image decode failed: {}", text));
    }
  }

  PreparedImage out;
  // Transparency is kept only if PNG is accepted; otherwise the JPEG encoder flattens it.
  if (contains(accepted, "image/png") && has_transparency(px)) {
    out.bytes = png_encode(px);
    out.mime_type = "image/png";
  } else {
    out.bytes = jpeg_encode(px);
    out.mime_type = "image/jpeg";
    // An opaque PNG is encoded both ways and the smaller result wins; on a tie the JPEG stays.
    if (type == "image/png" && contains(accepted, "image/png")) {
      std::vector<uint8_t> png = png_encode(px);
      if (png.size() < out.bytes.size()) {
        out.bytes = std::move(png);
        out.mime_type = "image/png";
      }
    }
  }
  // Only a JPEG can fail this test, as PNG was chosen above only when the list names it.
  if (!contains(accepted, out.mime_type)) {
    out.bytes = png_encode(px);
    out.mime_type = "image/png";
  }
  // An upright image that was not shrunk gains nothing from a result of equal or larger size, so
  // the original goes. A shrunk or turned one must be replaced whatever its size.
  if (!shrunk && !rotated && type_accepted && bytes.size() <= out.bytes.size()) return std::nullopt;
  out.width = px.width;
  out.height = px.height;
  return out;
}

}  // namespace norva::processing
