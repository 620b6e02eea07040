// A photo prepared for a PDF: decoded (PNG, JPEG, WebP, TIFF or GIF, told apart by its first
// bytes; the first frame of an animation), reduced to fit 1600 × 1600 (a box reduction to fit
// 3200 × 3200 first when it is larger than that, then Lanczos3), turned upright by its EXIF
// orientation, and encoded as a JPEG at quality 85 over white.
//
// Photos are untrusted: the pixel buffer the decoder declares is capped before any pixel is
// decoded, and any decoder error refuses the photo. CPU work without shared state: callers run
// it on the blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-quarn/src/image.hpp"

namespace norva::notebook_tools {

inline constexpr uint32_t kPdfImageSide = 1600;
inline constexpr uint32_t kPdfImageReductionSide = 3200;
inline constexpr uint64_t kPdfImagePixelLimit = 83'886'080;  // declared decoded bytes (80 MiB)
inline constexpr int kPdfJpegQuality = 85;

// Why a photo cannot be used: the decoder's text, the size refusal, or the encoder's.
class PdfImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JPEG bytes of the prepared photo. Throws PdfImageError.
std::vector<uint8_t> prepare_pdf_image(std::span<const uint8_t> bytes);

// The pixels fitted into `width` × `height` by averaging: each source pixel counts towards
// exactly one target pixel, each target the rounded mean of its source pixels.
quarn::Pixels box_reduce(const quarn::Pixels& pixels, uint32_t width, uint32_t height);

}  // namespace norva::notebook_tools
