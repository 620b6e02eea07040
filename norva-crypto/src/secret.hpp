// Key material and secret text in memory: buffers that are overwritten with zeros when they are
// no longer needed, and the comparison that takes the same time whatever the bytes.
//
// SecretBytes owns a buffer of fixed size (it never grows, so no stale copy is left behind by a
// reallocation) and wipes it when destroyed or moved from. Any thread may use its own objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norva::crypto {

// Overwrites the bytes with zeros in a way the compiler does not optimise away.
void wipe(std::span<uint8_t> bytes) noexcept;
// Overwrites the whole capacity of the string's buffer, then empties it.
void wipe(std::string& text) noexcept;

// True when the two byte strings are equal; for equal lengths the time taken does not depend on
// where they differ (lengths themselves are not secret).
bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept;

// The bytes of a text, for the functions below that take bytes.
inline std::span<const uint8_t> as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(std::span<const uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size);
  static SecretBytes copy_of(std::span<const uint8_t> bytes);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const uint8_t> span() const noexcept { return {data_, size_}; }
  // Shortens the buffer (the bytes past the new size are wiped); never grows it.
  void truncate(std::size_t size) noexcept;

 private:
  void release() noexcept;

  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace norva::crypto
