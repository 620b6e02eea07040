/*
 * Wraps libzip so that an archive held in memory can be listed and its entries read as
 * decompressed streams. open() ties a libzip source to the caller's bytes and hands the resulting
 * handle to an Impl, which the other methods query by entry index. Failures of libzip come back as
 * empty values, zero, false, null or -1. The free functions at the end work on entry names alone.
 */
#include "norva-processing/src/xlsx/zip_archive.hpp"

#include <zip.h>

namespace norva::processing::xlsx {

struct ZipArchive::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    // Discarding closes the handle without trying to write anything back, which suits an archive
    // opened read-only.
    if (archive) zip_discard(archive);
  }
};

namespace {

// Owns the libzip file handle and closes it on destruction, so copying is disabled to avoid
// closing it twice. The archive must stay alive while the reader is in use, since libzip reads
// through it.
class LibzipEntryReader final : public ZipEntryReader {
 public:
  explicit LibzipEntryReader(zip_file_t* file) : file_(file) {}
  ~LibzipEntryReader() override { zip_fclose(file_); }
  LibzipEntryReader(const LibzipEntryReader&) = delete;
  LibzipEntryReader& operator=(const LibzipEntryReader&) = delete;

  std::ptrdiff_t read(char* out, size_t capacity) override {
    // A failure is final: later calls answer -1 without asking libzip again, and delivered_ keeps
    // the count reached before it.
    if (failed_) return -1;
    zip_int64_t n = zip_fread(file_, out, capacity);
    if (n < 0) {
      failed_ = true;
      return -1;
    }
    delivered_ += static_cast<uint64_t>(n);
    return static_cast<std::ptrdiff_t>(n);
  }
  uint64_t delivered() const noexcept override { return delivered_; }

 private:
  zip_file_t* file_;
  uint64_t delivered_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<ZipArchive> ZipArchive::open(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty buffer still makes a source; libzip then reports "not a zip archive".
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // Opening takes over the source only when it succeeds; after a failure it is still ours to
    // free.
    zip_source_free(source);
    return std::nullopt;
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  return ZipArchive(std::move(impl));
}

// The special members are defined here because Impl is incomplete in the header and unique_ptr
// needs its full type to destroy it. A moved-from archive holds no Impl, so it may only be
// assigned to or destroyed.
ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

size_t ZipArchive::entry_count() const noexcept {
  zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

std::string ZipArchive::stored_name(size_t index) const {
  const char* name = zip_get_name(impl_->archive, index, ZIP_FL_ENC_RAW);
  // An empty result stands both for an empty name and for a failed lookup; decoded_name() keeps
  // the two apart.
  return name ? std::string(name) : std::string();
}

std::optional<std::string> ZipArchive::decoded_name(size_t index) const {
  const char* name = zip_get_name(impl_->archive, index, ZIP_FL_ENC_GUESS);
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<uint64_t> ZipArchive::declared_size(size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // A successful call may still leave the size unset, so the valid mask is tested too. The number
  // is only the archive's claim; a reader's delivered() gives what really came out.
  if (zip_stat_index(impl_->archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.size);
}

bool ZipArchive::local_header_ok(size_t index) const {
  // Opening the raw (still compressed) data makes libzip read and check the local header,
  // without setting up any decompression.
  zip_file_t* raw = zip_fopen_index(impl_->archive, index, ZIP_FL_COMPRESSED);
  if (!raw) return false;
  zip_fclose(raw);
  return true;
}

// libzip compares the checksum when it reaches the end of the data, so a caller must read until 0
// to learn that the entry is intact.
std::unique_ptr<ZipEntryReader> ZipArchive::open_entry(size_t index) const {
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (!file) return nullptr;
  return std::make_unique<LibzipEntryReader>(file);
}

// "XL\Book.XML" becomes "xl/book.xml". Only A to Z change, whatever the locale, so UTF-8 bytes
// pass untouched and the length stays the same.
std::string normalize_entry_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\')
      c = '/';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view strip_leading_slashes(std::string_view name) noexcept {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

// "xl/styles.xml" gives "styles.xml" and "xl/" gives an empty view. Backslashes do not count as
// separators, so names that may hold them need normalizing first.
std::string_view file_name_of(std::string_view name) noexcept {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace norva::processing::xlsx
