// A ZIP archive read from bytes in memory (libzip), as the spreadsheet reader needs it: entries
// by index with their stored and decoded names and declared sizes, a check of each local
// header, and decompressing readers that count what they deliver.
//
// Ownership: the archive borrows the bytes it was opened on; they must outlive it and every
// entry reader made from it. An archive and its readers are used by one thread at a time.
// Nothing here throws for what the archive holds: failures are answered (none, -1, false) so
// that the inspection and the reader word their own refusals and errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norva::processing::xlsx {

class ZipEntryReader;

class ZipArchive {
 public:
  // None when the bytes do not open as a ZIP archive.
  static std::optional<ZipArchive> open(std::span<const uint8_t> bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  size_t entry_count() const noexcept;
  // The name bytes as stored in the central directory.
  std::string stored_name(size_t index) const;
  // The name as libzip decodes it (UTF-8 flag honoured, else guessed); none when it cannot.
  std::optional<std::string> decoded_name(size_t index) const;
  // The uncompressed size the central directory declares; none when the entry cannot be read.
  std::optional<uint64_t> declared_size(size_t index) const;
  // Whether the entry's local header can be read (the entry's data can be found).
  bool local_header_ok(size_t index) const;
  // A decompressing reader of the entry; null when it cannot be opened (unsupported method,
  // encryption, a damaged header).
  std::unique_ptr<ZipEntryReader> open_entry(size_t index) const;

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// Reads one entry's decompressed bytes in order and counts them.
class ZipEntryReader {
 public:
  virtual ~ZipEntryReader() = default;
  // Up to `capacity` bytes into `out`: the count read, 0 at the end, -1 on a read error (a
  // damaged stream or a checksum mismatch).
  virtual std::ptrdiff_t read(char* out, size_t capacity) = 0;
  // Bytes delivered so far.
  virtual uint64_t delivered() const noexcept = 0;
};

// The two comparable spellings of an entry name: backslashes made slashes, ASCII letters made
// lower case.
std::string normalize_entry_name(std::string_view name);

// `name` without its leading slashes.
std::string_view strip_leading_slashes(std::string_view name) noexcept;

// The text after the last slash, or all of it.
std::string_view file_name_of(std::string_view name) noexcept;

}  // namespace norva::processing::xlsx
