// Images sent to a model: prepare_attachment_image decides whether a staged image can go as it
// is or must be re-encoded, and then makes a JPEG or PNG of at most 1600 pixels on its long
// edge, turned the right way up, of a type the model's provider accepts.
//
// Pure computation on the caller's thread; no state. Only PNG, GIF, JPEG and WebP content is
// decoded (told apart by its first bytes), under fixed limits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::processing {

struct PreparedImage {
  std::vector<uint8_t> bytes;
  std::string mime_type;  // "image/jpeg" or "image/png"
  uint32_t width = 0;
  uint32_t height = 0;
};

enum class AttachmentImageErrorKind { Read, Decode, TooLarge, PngEncode, JpegEncode };

// Texts: "image read failed: {}", "image decode failed: {}", "image is too large to process
// ({} x {} px)", "png encode failed: {}", "jpeg encode failed: {}".
class AttachmentImageError : public norva::KindedError<AttachmentImageErrorKind> {
 public:
  AttachmentImageError(AttachmentImageErrorKind kind, const std::string& display)
      : KindedError(kind, display) {}
  std::string_view domain() const noexcept override { return "attachment-image"; }
};

// None: send the original bytes unchanged. `accepted` holds the provider's lower-case MIME
// types in order; an empty list leaves every image untouched. Throws AttachmentImageError only
// for an image whose type the provider does not accept (otherwise the original goes as it is).
std::optional<PreparedImage> prepare_attachment_image(std::span<const uint8_t> bytes,
                                                      std::string_view declared_type,
                                                      const std::vector<std::string>& accepted);

// Composites RGBA pixels over white and returns RGB; a channel c with alpha a turns into
// floor((a × c + (255 − a) × 255) / 255).
std::vector<uint8_t> flatten_onto_white(uint32_t width, uint32_t height,
                                        std::span<const uint8_t> rgba);

}  // namespace norva::processing
