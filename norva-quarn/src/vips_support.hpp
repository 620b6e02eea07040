// The libvips pieces that the project's picture pipelines share (the engine's codecs, assistant
// icons, images for models, photos for PDFs): a blob over borrowed bytes, the first frame's
// header of a picture, its EXIF orientation, and pixel buffers to and from images.
//
// This header includes <vips/vips8>: include it only in sources that use libvips themselves.
// Any thread; failures are vips::VError unless said otherwise.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <span>

#include "norva-quarn/src/image.hpp"

namespace norva::quarn {

// A vips blob over bytes that outlive it.
class BorrowedBlob {
 public:
  explicit BorrowedBlob(std::span<const uint8_t> bytes)
      : blob_(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~BorrowedBlob() { vips_area_unref(VIPS_AREA(blob_)); }
  BorrowedBlob(const BorrowedBlob&) = delete;
  BorrowedBlob& operator=(const BorrowedBlob&) = delete;
  VipsBlob* get() const noexcept { return blob_; }

 private:
  VipsBlob* blob_;
};

// The picture's header, no pixel decoded yet: the first frame of an animation, a JPEG at a
// 1/`jpeg_shrink` scale of its decoder, decoder errors at `fail_on` and above fatal, read
// sequentially when `sequential`.
vips::VImage open_picture(const BorrowedBlob& blob, ImageFormat format, int jpeg_shrink,
                          VipsFailOn fail_on, bool sequential);

// The EXIF orientation (1 to 8) the decoder reported; 1 when there is none or it is unreadable.
int exif_orientation(const vips::VImage& image);

// An image over the pixels (borrowed: they must outlive it). Throws ImageError for a buffer
// that does not hold width × height × bands bytes.
vips::VImage wrap_pixels(const Pixels& px);
// The image's pixels, computed.
Pixels unwrap_pixels(const vips::VImage& image);

}  // namespace norva::quarn
