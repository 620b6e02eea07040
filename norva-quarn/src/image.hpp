// Pixel buffers and the image codecs of the engine (libpng and libvips behind this header).
//
// All functions are thread-safe and throw ImageError with the codec's text on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace norva::quarn {

// 8-bit interleaved pixels: 1 band (gray), 3 (RGB) or 4 (RGBA).
struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bands = 3;
  std::vector<uint8_t> data;  // width × height × bands bytes
};

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ResizeFilter : uint8_t { Lanczos3, Triangle };

// Starts libvips once per process (idempotent; any thread).
void ensure_vips();

// The text of a libvips failure (its exception's text, else the library's error buffer), with
// the error buffer cleared for the thread's next call.
std::string vips_failure_text(const std::exception& e);

// Row filters of a PNG: adaptive (each row picks its best filter; smaller for photographs), or
// none (much faster, and as small for pages of text and drawings on white).
enum class PngFilters : uint8_t { Adaptive, None };

// PNG of 8 bits per sample in the pixels' bands (gray, RGB or RGBA), fast compression.
std::vector<uint8_t> encode_png(const Pixels& px, PngFilters filters = PngFilters::Adaptive);
// JPEG of the pixels at `quality` (1 to 100); 1 band gives a gray JPEG, 3 an RGB one.
std::vector<uint8_t> encode_jpeg(const Pixels& px, int quality);
// Resamples to exactly `width` × `height` with `filter`.
Pixels resize(const Pixels& px, uint32_t width, uint32_t height, ResizeFilter filter);
// Decodes a JPEG; the result has 1 or 3 bands (other colour spaces are converted to sRGB).
Pixels decode_jpeg(std::span<const uint8_t> jpeg, uint64_t max_bytes);

// The other bands of RGB(A) pixels dropped or mixed down: RGB from RGBA (alpha dropped), gray
// from RGB (ITU-R BT.601 luma, rounded).
Pixels rgb_from_rgba(const Pixels& px);
Pixels gray_from_rgb(const Pixels& px);

// The picture types the project decodes, told apart by their first bytes (PNG, JPEG, GIF87a or
// GIF89a, RIFF….WEBP); none for anything else.
enum class ImageFormat : uint8_t { Png, Jpeg, Gif, WebP };
std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes);

}  // namespace norva::quarn
