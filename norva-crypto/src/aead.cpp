/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP interface. Both directions
 * begin in `start`, which checks the sizes, sets up the context and feeds the associated data; the
 * sealed form is the ciphertext followed directly by the tag. Wrong argument sizes throw
 * std::invalid_argument, OpenSSL failures go to `detail::fail`, which is relied on not to return,
 * and input that does not verify gives an empty optional.
 */
#include "norva-crypto/src/aead.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "norva-crypto/src/openssl.hpp"

namespace norva::crypto {

namespace {

// Lets unique_ptr free the context on each way out, exceptions included.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP takes lengths as int, so a larger size would be cut or turn negative. INT_MAX itself still
// passes.
int int_size(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX))
    throw std::invalid_argument("input too large for AES-GCM");
  return static_cast<int>(size);
}

CipherCtx start(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                std::span<const uint8_t> associated_data, bool encrypt) {
  // OpenSSL gets the key and nonce as bare pointers and reads fixed lengths from them, so a short
  // span has to be stopped here.
  if (key.size() != kAes256KeySize) throw std::invalid_argument("AES-256-GCM key must be 32 bytes");
  if (nonce.size() != kGcmNonceSize) throw std::invalid_argument("AES-GCM nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) detail::fail("EVP_CIPHER_CTX_new");
  // The default IV length of GCM is the 12 bytes used here.
  if (EVP_CipherInit_ex2(ctx.get(), detail::aes256_gcm_cipher(), key.data(), nonce.data(),
                         encrypt ? 1 : 0, nullptr) != 1) {
    detail::fail("EVP_CipherInit_ex2");
  }
  // A null output marks the bytes as associated data: authenticated but not encrypted. They must
  // go in before any of the text.
  int ignored = 0;
  if (!associated_data.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &ignored, associated_data.data(),
                       int_size(associated_data.size())) != 1) {
    detail::fail("EVP_CipherUpdate (associated data)");
  }
  return ctx;
}

}  // namespace

std::vector<uint8_t> aes256_gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> associated_data,
                                     std::span<const uint8_t> plaintext) {
  CipherCtx ctx = start(key, nonce, associated_data, true);
  std::vector<uint8_t> out(plaintext.size() + kGcmTagSize);
  int written = 0;
  if (!plaintext.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                                             int_size(plaintext.size())) != 1) {
    detail::fail("EVP_CipherUpdate");
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
    detail::fail("EVP_CipherFinal_ex");
  // GCM does not pad, so both lengths must agree; the tag is placed at `plaintext.size()` on that
  // ground.
  if (static_cast<std::size_t>(written + tail) != plaintext.size()) detail::fail("AES-GCM length");
  // The tag exists only after the final call.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          out.data() + plaintext.size()) != 1) {
    detail::fail("EVP_CTRL_GCM_GET_TAG");
  }
  return out;
}

std::optional<SecretBytes> aes256_gcm_open(std::span<const uint8_t> key,
                                           std::span<const uint8_t> nonce,
                                           std::span<const uint8_t> associated_data,
                                           std::span<const uint8_t> sealed) {
  if (sealed.size() < kGcmTagSize) {
    // Check the arguments all the same, so a wrong key size is never hidden by a short input.
    start(key, nonce, {}, false);
    return std::nullopt;
  }
  // An 18-byte input with a 16-byte tag splits into 2 bytes of ciphertext and the tag.
  const std::span<const uint8_t> ciphertext = sealed.first(sealed.size() - kGcmTagSize);
  const std::span<const uint8_t> tag = sealed.last(kGcmTagSize);
  CipherCtx ctx = start(key, nonce, associated_data, false);
  // Filled before the tag has been checked, so it must not leave this function until the final
  // call succeeds.
  SecretBytes plaintext(ciphertext.size());
  int written = 0;
  if (!ciphertext.empty() &&
      EVP_CipherUpdate(ctx.get(), plaintext.data(), &written, ciphertext.data(),
                       int_size(ciphertext.size())) != 1) {
    detail::fail("EVP_CipherUpdate");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<uint8_t*>(tag.data())) != 1) {
    detail::fail("EVP_CTRL_GCM_SET_TAG");
  }
  int tail = 0;
  // A tag that does not verify fails here; the plaintext is then wiped with its buffer.
  if (EVP_CipherFinal_ex(ctx.get(), plaintext.data() + written, &tail) != 1) {
    // A failed tag is an expected outcome, so its entries are taken off the thread's OpenSSL error
    // queue, where a later failure would otherwise find them.
    ERR_clear_error();
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace norva::crypto
