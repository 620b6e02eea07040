// The icon picture of a user assistant: a data URL of a PNG, JPEG, WebP or GIF picture turned
// into a 128 × 128 PNG.
//
// The input is untrusted. The text is capped before decoding (2,796,203 Base64 bytes, which is
// 2 MiB of file), the pixel buffer size the decoder announces must stay within 80 MiB before
// decoding starts, only the first frame of an animation is read, and any decoder error refuses
// the picture (never a partial one). Decoding and encoding go through the project's codecs; the
// pixel arithmetic (premultiplying, area averaging, Lanczos resampling) is done here.
//
// CPU work with no shared state: callers run it on the blocking pool. Any thread; throws only
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norva::chat_sessions {

inline constexpr size_t kIconTextLimit = 2'796'203;      // Base64 bytes after the comma
inline constexpr uint64_t kIconPixelLimit = 83'886'080;  // declared decoded bytes
inline constexpr uint32_t kIconSide = 128;
inline constexpr uint32_t kIconReductionSide = 512;

// The PNG bytes to store, or the message that refuses the picture.
std::variant<std::vector<uint8_t>, std::string> validate_assistant_icon(std::string_view data_url);

// ---- the pixel steps, on 8-bit RGBA rows (exposed for tests) ----

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;  // width × height × 4
};

// c = (c × a + 127) / 255 for the colour channels.
void premultiply(RgbaImage& image);
// Alpha 0 gives black; otherwise c = min(255, (c × 255 + a / 2) / a).
void unpremultiply(RgbaImage& image);
// Each source pixel added to exactly one target pixel; each target the rounded mean.
RgbaImage area_average(const RgbaImage& image, uint32_t width, uint32_t height);
RgbaImage crop(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width,
               uint32_t height);
// Lanczos resampling of radius 3 (widened by the scale when shrinking), rounded and clamped.
RgbaImage lanczos3(const RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace norva::chat_sessions
