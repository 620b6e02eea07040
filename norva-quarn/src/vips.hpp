// libvips, bound at run time on first use: the image pipeline and, through it, the fallback
// rasteriser (poppler, a module that libvips loads when it starts).
//
// Nothing links libvips: api() opens the library file on the first call in the process and
// binds the few C entry points the engine calls; the library stays loaded for the life of the
// process. The headers give the types and enumerations only; no function of theirs is called
// directly. Image is a counted reference to one libvips image, and the operations below are
// the library's own, with the options each caller passes (name and value pairs, as in the
// library's C interface).
//
// Threads: any thread; libvips is thread-safe. Failures throw Failure with the library's error
// text (vips_failure_text turns it into the text callers show), or ImageError when the library
// cannot be bound or started.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace norva::quarn::vips {

// The library's file name.
inline constexpr const char* kLibraryFile = "libvips.so.42";

// A failed libvips operation; the text is the library's error buffer at the time.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The entry points, bound from the library file.
struct Api {
  decltype(&::vips_init) init;
  decltype(&::vips_cache_set_max) cache_set_max;
  decltype(&::vips_concurrency_set) concurrency_set;
  decltype(&::vips_block_untrusted_set) block_untrusted_set;
  decltype(&::vips_operation_block_set) operation_block_set;
  decltype(&::vips_error_buffer) error_buffer;
  decltype(&::vips_error_clear) error_clear;
  decltype(&::vips_area_unref) area_unref;
  decltype(&::vips_array_double_new) array_double_new;
  decltype(&::vips_format_sizeof) format_sizeof;
  decltype(&::vips_image_new_from_memory) image_new_from_memory;
  decltype(&::vips_image_write_to_memory) image_write_to_memory;
  decltype(&::vips_image_get_width) image_get_width;
  decltype(&::vips_image_get_height) image_get_height;
  decltype(&::vips_image_get_bands) image_get_bands;
  decltype(&::vips_image_get_format) image_get_format;
  decltype(&::vips_image_get_interpretation) image_get_interpretation;
  decltype(&::vips_image_get_typeof) image_get_typeof;
  decltype(&::vips_image_get_int) image_get_int;
  decltype(&::vips_image_set_int) image_set_int;
  decltype(&::vips_pngload_buffer) pngload_buffer;
  decltype(&::vips_jpegload_buffer) jpegload_buffer;
  decltype(&::vips_gifload_buffer) gifload_buffer;
  decltype(&::vips_webpload_buffer) webpload_buffer;
  decltype(&::vips_tiffload_buffer) tiffload_buffer;
  decltype(&::vips_pdfload_buffer) pdfload_buffer;
  decltype(&::vips_jpegsave_buffer) jpegsave_buffer;
  decltype(&::vips_copy) copy;
  decltype(&::vips_cast) cast;
  decltype(&::vips_colourspace) colourspace;
  decltype(&::vips_extract_band) extract_band;
  decltype(&::vips_bandjoin_const1) bandjoin_const1;
  decltype(&::vips_autorot) autorot;
  decltype(&::vips_resize) resize;
  decltype(&::vips_embed) embed;
  decltype(&::g_free) free;
  decltype(&::g_object_ref) object_ref;
  decltype(&::g_object_unref) object_unref;
};

// The bound library, started once per process with the engine's settings (no operation cache,
// one thread per pipeline, untrusted loaders blocked but the PDF loader). ImageError
// "libvips could not be initialised: {why}" when the library is missing, lacks an entry point
// or does not start.
const Api& api();

// Binds `file` without starting it (tests name a file that does not exist); the same
// ImageError as api() when it cannot be bound.
Api bind_library(const char* file);

class Image {
 public:
  Image() = default;
  // Takes over the reference to `image`.
  explicit Image(VipsImage* image) noexcept : image_(image) {}
  Image(const Image& other) noexcept;
  Image& operator=(const Image& other) noexcept;
  Image(Image&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
  Image& operator=(Image&& other) noexcept;
  ~Image();

  VipsImage* get() const noexcept { return image_; }

  int width() const { return api().image_get_width(image_); }
  int height() const { return api().image_get_height(image_); }
  int bands() const { return api().image_get_bands(image_); }
  VipsBandFormat format() const { return api().image_get_format(image_); }
  VipsInterpretation interpretation() const { return api().image_get_interpretation(image_); }
  GType get_typeof(const char* name) const { return api().image_get_typeof(image_, name); }
  int get_int(const char* name) const;
  void set_int(const char* name, int value) { api().image_set_int(image_, name, value); }

  // The pixels, computed now, copied out of the library's memory.
  std::vector<uint8_t> write_to_memory() const;

  // An operation of the form `int op(VipsImage* in, VipsImage** out, args..., options..., NULL)`;
  // option values pass as the C interface reads them (enumerations and booleans as int, by the
  // promotions of a variable argument list).
  template <class Op, class... Args>
  Image apply(Op op, Args... args) const {
    VipsImage* out = nullptr;
    if (op(image_, &out, args..., nullptr) != 0) fail();
    return Image(out);
  }

  // Pixels the caller keeps alive for as long as the image (and what is made from it) lives.
  static Image from_memory(std::span<const uint8_t> bytes, int width, int height, int bands,
                           VipsBandFormat format);

  // A loader of the form `int load(void* buf, size_t len, VipsImage** out, options..., NULL)`
  // over bytes that outlive the image.
  template <class Load, class... Options>
  static Image load(Load loader, std::span<const uint8_t> bytes, Options... options) {
    VipsImage* out = nullptr;
    if (loader(const_cast<uint8_t*>(bytes.data()), bytes.size(), &out, options..., nullptr) != 0)
      fail();
    return Image(out);
  }

  // JPEG of the image at quality `q`, metadata stripped.
  std::vector<uint8_t> jpeg(int q) const;

  [[noreturn]] static void fail();

 private:
  VipsImage* image_ = nullptr;
};

// A list of doubles as an option value, released with the object.
class DoubleArray {
 public:
  explicit DoubleArray(std::span<const double> values);
  ~DoubleArray();
  DoubleArray(const DoubleArray&) = delete;
  DoubleArray& operator=(const DoubleArray&) = delete;
  VipsArrayDouble* get() const noexcept { return array_; }

 private:
  VipsArrayDouble* array_;
};

}  // namespace norva::quarn::vips
