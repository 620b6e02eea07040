/*
 * Opens libvips at run time, starts it once per process and wraps its images and arrays in owning
 * objects. The first api() call runs start(), which binds the entry points, initialises the
 * library and sets its process-wide options. The outcome is kept, so later calls get the same
 * table or the same error. Image works through that table and turns a failed operation into a
 * Failure; pixels and JPEG bytes are copied into vectors before the library's own buffers are
 * freed.
 */
#include "norva-quarn/src/vips.hpp"

#include <optional>
#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"
#include "norva-quarn/src/image.hpp"

namespace norva::quarn::vips {

namespace {

[[noreturn]] void unusable(const std::string& why) {
  throw ImageError("libvips could not be initialised: " + why);
}

// Cuts line ends and spaces off the end only: "no module\n" becomes "no module", and text with
// nothing left gets a stock message.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown libvips error" : text;
}

// The outcome of binding and starting the library, once per process.
struct Started {
  // Filled in only when `failure` is empty; api() tests that before handing the table out.
  Api api{};
  std::string failure;  // empty when started
};

Started start() {
  Started s;
  try {
    s.api = bind_library(kLibraryFile);
  } catch (const ImageError& e) {
    // Kept as text instead of rethrown: an exception leaving the initialiser of the static in
    // api() would leave it unset, and the next call would run start() again.
    s.failure = e.what();
    return s;
  }
  const Api& a = s.api;
  if (a.init("norva") != 0) {
    // Copied into a string first, because error_clear empties the buffer this pointer refers to.
    std::string text = a.error_buffer();
    a.error_clear();
    s.failure = "libvips could not be initialised: " + trimmed(std::move(text));
    return s;
  }
  a.cache_set_max(0);  // every image here is used once
  // One thread per pipeline: callers run their own work in parallel, and libvips 8.14 with
  // several threads sometimes lets a truncated file decode without its error.
  a.concurrency_set(1);
  // Loaders of formats that no one vetted for hostile input stay blocked; the PDF loader is the
  // fallback rasteriser, which reads PDFs by design.
  a.block_untrusted_set(TRUE);
  // Has to follow the general block, which covers the PDF loader too; in the other order the
  // loader would end up blocked.
  a.operation_block_set("VipsForeignLoadPdf", FALSE);
  return s;
}

}  // namespace

Api bind_library(const char* file) {
  std::string why;
  const std::optional<platform::DynamicLibrary> library = platform::DynamicLibrary::open(file, why);
  if (!library) unusable(why);
  Api a{};
  // Shared by the binds below and tested once after the last, so a caller gets a complete table or
  // an ImageError. The pointers outlive the local `library`, so they depend on the file staying
  // loaded.
  std::string missing;
  library->bind("vips_init", a.init, missing);
  library->bind("vips_cache_set_max", a.cache_set_max, missing);
  library->bind("vips_concurrency_set", a.concurrency_set, missing);
  library->bind("vips_block_untrusted_set", a.block_untrusted_set, missing);
  library->bind("vips_operation_block_set", a.operation_block_set, missing);
  library->bind("vips_error_buffer", a.error_buffer, missing);
  library->bind("vips_error_clear", a.error_clear, missing);
  library->bind("vips_area_unref", a.area_unref, missing);
  library->bind("vips_array_double_new", a.array_double_new, missing);
  library->bind("vips_format_sizeof", a.format_sizeof, missing);
  library->bind("vips_image_new_from_memory", a.image_new_from_memory, missing);
  library->bind("vips_image_write_to_memory", a.image_write_to_memory, missing);
  library->bind("vips_image_get_width", a.image_get_width, missing);
  library->bind("vips_image_get_height", a.image_get_height, missing);
  library->bind("vips_image_get_bands", a.image_get_bands, missing);
  library->bind("vips_image_get_format", a.image_get_format, missing);
  library->bind("vips_image_get_interpretation", a.image_get_interpretation, missing);
  library->bind("vips_image_get_typeof", a.image_get_typeof, missing);
  library->bind("vips_image_get_int", a.image_get_int, missing);
  library->bind("vips_image_set_int", a.image_set_int, missing);
  library->bind("vips_pngload_buffer", a.pngload_buffer, missing);
  library->bind("vips_jpegload_buffer", a.jpegload_buffer, missing);
  library->bind("vips_gifload_buffer", a.gifload_buffer, missing);
  library->bind("vips_webpload_buffer", a.webpload_buffer, missing);
  library->bind("vips_tiffload_buffer", a.tiffload_buffer, missing);
  library->bind("vips_pdfload_buffer", a.pdfload_buffer, missing);
  library->bind("vips_jpegsave_buffer", a.jpegsave_buffer, missing);
  library->bind("vips_copy", a.copy, missing);
  library->bind("vips_cast", a.cast, missing);
  library->bind("vips_colourspace", a.colourspace, missing);
  library->bind("vips_extract_band", a.extract_band, missing);
  library->bind("vips_bandjoin_const1", a.bandjoin_const1, missing);
  library->bind("vips_autorot", a.autorot, missing);
  library->bind("vips_resize", a.resize, missing);
  library->bind("vips_embed", a.embed, missing);
  // GLib comes with libvips; its functions are found through the library's own dependencies.
  library->bind("g_free", a.free, missing);
  library->bind("g_object_ref", a.object_ref, missing);
  library->bind("g_object_unref", a.object_unref, missing);
  if (!missing.empty()) unusable(missing);
  return a;
}

const Api& api() {
  // Threads that arrive together wait here while one of them runs start().
  static const NoDestructor<Started> started(start());
  if (!started->failure.empty()) throw ImageError(started->failure);
  return started->api;
}

// ---- Image --------------------------------------------------------------------------------

Image::Image(const Image& other) noexcept : image_(other.image_) {
  if (image_ != nullptr) api().object_ref(image_);
}

Image& Image::operator=(const Image& other) noexcept {
  if (this != &other) {
    // The copy takes its own reference; the move then releases the old image and empties `copy`,
    // whose destructor has nothing left to release.
    Image copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Image& Image::operator=(Image&& other) noexcept {
  // Without this test a self-move would release the image and then null the pointer to it.
  if (this != &other) {
    if (image_ != nullptr) api().object_unref(image_);
    image_ = other.image_;
    other.image_ = nullptr;
  }
  return *this;
}

Image::~Image() {
  if (image_ != nullptr) api().object_unref(image_);
}

// The exception holds its own copy of the text, so later changes to the library's buffer do not
// reach it.
void Image::fail() { throw Failure(api().error_buffer()); }

int Image::get_int(const char* name) const {
  int out = 0;
  if (api().image_get_int(image_, name, &out) != 0) fail();
  return out;
}

std::vector<uint8_t> Image::write_to_memory() const {
  size_t size = 0;
  void* memory = api().image_write_to_memory(image_, &size);
  if (memory == nullptr) fail();
  const auto* bytes = static_cast<const uint8_t*>(memory);
  // The library allocated this block, so it must go back through g_free; a vector cannot adopt it,
  // hence the copy.
  std::vector<uint8_t> out(bytes, bytes + size);
  api().free(memory);
  return out;
}

Image Image::from_memory(std::span<const uint8_t> bytes, int width, int height, int bands,
                         VipsBandFormat format) {
  VipsImage* image =
      api().image_new_from_memory(bytes.data(), bytes.size(), width, height, bands, format);
  if (image == nullptr) fail();
  return Image(image);
}

std::vector<uint8_t> Image::jpeg(int q) const {
  void* buffer = nullptr;
  size_t size = 0;
  // The closing null ends the list of options; without it the library would read on past the
  // arguments.
  if (api().jpegsave_buffer(image_, &buffer, &size, "Q", q, "strip", TRUE, nullptr) != 0) fail();
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  std::vector<uint8_t> out(bytes, bytes + size);
  api().free(buffer);
  return out;
}

// The library copies the values, so the span need only last through this call.
DoubleArray::DoubleArray(std::span<const double> values)
    : array_(api().array_double_new(values.data(), static_cast<int>(values.size()))) {}

// A VipsArrayDouble starts with its VipsArea, which is what the cast relies on.
DoubleArray::~DoubleArray() { api().area_unref(reinterpret_cast<VipsArea*>(array_)); }

}  // namespace norva::quarn::vips
