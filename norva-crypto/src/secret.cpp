/*
 * Erases secret bytes and moves the ownership of SecretBytes buffers. A move takes the pointer and
 * both sizes and leaves the source null and empty, so its destructor frees nothing. Destruction
 * and move assignment both go through release(), which wipes before it frees.
 */
#include "norva-crypto/src/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace norva::crypto {

void wipe(std::span<uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::string& text) noexcept {
  // The whole capacity: a shorter text may have left older secret bytes past its end.
  text.resize(text.capacity());
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
  // CRYPTO_memcmp takes one length for both buffers, so unequal sizes must be turned away first.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes::SecretBytes(std::size_t size)
    : data_(size ? new uint8_t[size]() : nullptr), size_(size), capacity_(size) {}

SecretBytes SecretBytes::copy_of(std::span<const uint8_t> bytes) {
  SecretBytes out(bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.data_);
  return out;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::truncate(std::size_t size) noexcept {
  // This also stops an empty object, whose data_ is null, before the pointer arithmetic.
  if (size >= size_) return;
  OPENSSL_cleanse(data_ + size, size_ - size);
  size_ = size;
}

void SecretBytes::release() noexcept {
  if (data_ != nullptr) {
    // Wipes the allocated length: size_ may be smaller after truncate().
    OPENSSL_cleanse(data_, capacity_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace norva::crypto
