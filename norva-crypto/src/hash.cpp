/*
 * Computes SHA-256, HMAC-SHA-256, HKDF-SHA-256 and SipHash-1-3 through OpenSSL's EVP interface.
 * Both MACs describe themselves in a parameter array and share run_mac, while HKDF fills its own
 * array and plain hashing uses the digest calls directly. The algorithm objects come from the
 * detail functions and are not freed here; only the per-call contexts are. Output lengths reported
 * by OpenSSL are compared with the size of the receiving array, so a short result is a failure.
 */
#include "norva-crypto/src/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/openssl.hpp"

namespace norva::crypto {

namespace {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

// OpenSSL's parameter arrays take non-const pointers to data they only read.
void* readable(std::span<const uint8_t> bytes) {
  static uint8_t empty = 0;
  // An empty span may have a null data(), so it gets the address of a static byte instead. The
  // callers still pass length 0, so that byte is not part of the input.
  return bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data());
}

// Runs one MAC over `message` into `out` (whose size is the MAC's output size).
void run_mac(EVP_MAC* mac, std::span<const uint8_t> key, const OSSL_PARAM* params,
             std::span<const uint8_t> message, std::span<uint8_t> out) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) detail::fail("EVP_MAC_CTX_new");
  // The parameters go in together with the key, so the digest or the round counts are set before
  // any message byte is processed.
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) detail::fail("EVP_MAC_init");
  if (EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1) {
    detail::fail("EVP_MAC_update");
  }
  std::size_t written = 0;
  // The size of out is both the limit for the write and the exact length expected back.
  if (EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    detail::fail("EVP_MAC_final");
  }
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, detail::sha256_md(),
                 nullptr) != 1 ||
      length != digest.size()) {
    detail::fail("EVP_Digest");
  }
  return digest;
}

std::string sha256_hex(std::span<const uint8_t> bytes) { return hex_encode(sha256(bytes)); }

// An object whose constructor throws never runs its destructor, so the context has to be freed by
// hand before the second failure is reported.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) detail::fail("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(ctx_, detail::sha256_md(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    detail::fail("EVP_DigestInit_ex");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    detail::fail("EVP_DigestUpdate");
  }
}

// Finalizing ends the context's computation, and nothing here initializes it again: one stream
// gives one digest, with every update before this call.
Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || length != digest.size()) {
    detail::fail("EVP_DigestFinal_ex");
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return sha256_hex(as_bytes(bytes)); }

Sha256Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  // A writable array because the parameter constructor takes a non-const char pointer; the length
  // 0 passed with it tells OpenSSL to measure the string. The parameters only point at this array,
  // so it must outlive the run_mac call.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  Sha256Digest out{};
  // HMAC accepts an empty key; OpenSSL wants a non-null pointer for it.
  static const uint8_t no_key = 0;
  run_mac(detail::hmac_mac(), key.empty() ? std::span<const uint8_t>(&no_key, 0) : key, params,
          message, out);
  return out;
}

SecretBytes hkdf_sha256(std::span<const uint8_t> input_key, std::span<const uint8_t> salt,
                        std::span<const uint8_t> info, std::size_t length) {
  // HKDF numbers its output blocks with one byte, from 1 to 255, which caps the output at 255 * 32
  // = 8160 bytes.
  if (length == 0 || length > 255 * kSha256Size) {
    throw std::invalid_argument("HKDF-SHA256 output length must be 1 to 8160 bytes");
  }
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(detail::hkdf_kdf()));
  if (!ctx) detail::fail("EVP_KDF_CTX_new");
  char digest_name[] = "SHA256";
  // Five slots fit the fullest case: digest, key, salt, info and the end marker. Without a salt
  // the end marker moves up one place, so the array is filled through a moving pointer.
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
  *p++ =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readable(input_key), input_key.size());
  // No salt parameter at all is the absent salt (HashLen zero bytes).
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readable(salt), salt.size());
  }
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readable(info), info.size());
  *p = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    detail::fail("EVP_KDF_derive");
  return out;
}

// The reduced-round SipHash: one round per message block and three at the end, set explicitly
// because OpenSSL defaults to 2 and 4.
uint64_t siphash13(std::span<const uint8_t, 16> key, std::span<const uint8_t> message) {
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  // Asks for the 64-bit tag; it must equal the size of out, or run_mac reports a failure.
  std::size_t size = 8;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<uint8_t, 8> out{};
  run_mac(detail::siphash_mac(), key, params, message, out);
  uint64_t value = 0;
  // Reads the tag as little-endian on any host: bytes 01 02 followed by zeros give 0x0201, or 513.
  for (std::size_t i = 0; i < out.size(); ++i) value |= static_cast<uint64_t>(out[i]) << (8 * i);
  return value;
}

}  // namespace norva::crypto
