/*
 * Signs, verifies and generates Ed25519 keys through OpenSSL's EVP interface, and adds two checks
 * of raw encodings done by hand: big-number arithmetic to see whether 32 bytes name a curve point,
 * and a byte comparison of a signature's scalar with the group order. Verification calls neither
 * check, so a caller that wants them runs them itself. OpenSSL objects live in unique_ptr handles,
 * and a failed call goes to detail::fail, on which the code relies not to return.
 */
#include "norva-crypto/src/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "norva-crypto/src/error.hpp"
#include "norva-crypto/src/openssl.hpp"

namespace norva::crypto {

namespace {

// These stateless deleters release each OpenSSL object on every way out, including an exception
// from detail::fail.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* n) const noexcept { BN_free(n); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The span's fixed extent already rules out a seed of another length, so a null result is treated
// as a library failure.
Pkey private_key(std::span<const uint8_t, kEd25519KeySize> seed) {
  detail::ensure_openssl();
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) detail::fail("EVP_PKEY_new_raw_private_key");
  return key;
}

Bn new_bn() {
  Bn n(BN_new());
  if (!n) detail::fail("BN_new");
  return n;
}

}  // namespace

// Solves the curve equation -x^2 + y^2 = 1 + d x^2 y^2 for x^2 and asks whether that value has a
// square root modulo p = 2^255 - 19.
std::optional<std::string> ed25519_point_error(std::span<const uint8_t, kEd25519KeySize> key) {
  detail::ensure_openssl();
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) detail::fail("BN_CTX_new");
  // y is the little-endian number without the sign bit of x; a y at or above p is taken
  // modulo p, as the usual decompression does.
  std::array<uint8_t, kEd25519KeySize> y_bytes{};
  std::copy(key.begin(), key.end(), y_bytes.begin());
  // Bit 7 of the last byte is the sign of x, not part of y: 0xe6 there becomes 0x66.
  y_bytes[31] &= 0x7f;
  Bn p = new_bn(), d = new_bn(), y = new_bn(), y2 = new_bn(), u = new_bn(), v = new_bn(),
     x2 = new_bn(), tmp = new_bn();
  // The && chain stops at the first failing call, and its order matters: p comes before every
  // reduction, and d before v. The second inverse always exists, because d y^2 + 1 is never zero
  // modulo p (-1/d is not a square).
  bool ok =
      BN_set_word(p.get(), 1) && BN_lshift(p.get(), p.get(), 255) && BN_sub_word(p.get(), 19) &&
      BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) &&
      BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
      // d = -121665 / 121666 mod p
      BN_set_word(tmp.get(), 121666) &&
      BN_mod_inverse(tmp.get(), tmp.get(), p.get(), ctx.get()) != nullptr &&
      BN_set_word(d.get(), 121665) && BN_mod_mul(d.get(), d.get(), tmp.get(), p.get(), ctx.get()) &&
      BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
      // x^2 = (y^2 - 1) / (d y^2 + 1)
      BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
      BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) &&
      BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
      BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) &&
      BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
      BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
  if (!ok) detail::fail("Ed25519 point arithmetic");
  // x = 0 is a valid root and needs no search. It occurs for y = 1 or y = p - 1, where y^2 - 1 is
  // zero.
  if (BN_is_zero(x2.get())) return std::nullopt;
  // With a null first argument BN_mod_sqrt allocates the result, which root then owns. A value
  // without a root gives null and leaves an entry in the error queue, which is cleared so that no
  // later call mistakes it for its own.
  Bn root(BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get()));
  ERR_clear_error();
  if (!root) return std::string("the point is not on the curve");
  return std::nullopt;
}

bool ed25519_scalar_is_canonical(std::span<const uint8_t, kEd25519SignatureSize> signature) {
  // Both numbers are little-endian, so the walk starts at the most significant byte and the first
  // difference decides. A last signature byte of 0x0f answers true at once, 0x11 answers false,
  // and 0x10 moves on to the byte below.
  for (size_t i = kGroupOrder.size(); i-- > 0;) {
    const uint8_t s = signature[32 + i];
    if (s != kGroupOrder[i]) return s < kGroupOrder[i];
  }
  return false;  // equal to the order
}

Ed25519Signature ed25519_sign(std::span<const uint8_t, kEd25519KeySize> seed,
                              std::span<const uint8_t> message) {
  Pkey key = private_key(seed);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::fail("EVP_MD_CTX_new");
  // No digest is named because Ed25519 does its own hashing. It also works in one shot, so the
  // whole message goes to a single EVP_DigestSign call.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    detail::fail("EVP_DigestSignInit");
  Ed25519Signature signature{};
  // Goes in as the room available and comes back as the bytes written, hence the second
  // comparison.
  size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size())
    detail::fail("EVP_DigestSign");
  return signature;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    std::span<const uint8_t, kEd25519SignatureSize> signature) {
  detail::ensure_openssl();
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) {
    // A key OpenSSL will not load counts as a failed verification, not as an exception.
    ERR_clear_error();
    return false;
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::fail("EVP_MD_CTX_new");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    detail::fail("EVP_DigestVerifyInit");
  const int result = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                      message.size());
  ERR_clear_error();
  // Only 1 means valid; zero and negative results both read as false.
  return result == 1;
}

Ed25519PublicKey ed25519_public_key(std::span<const uint8_t, kEd25519KeySize> seed) {
  Pkey key = private_key(seed);
  Ed25519PublicKey out{};
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size())
    detail::fail("EVP_PKEY_get_raw_public_key");
  return out;
}

SecretBytes ed25519_generate_seed() {
  detail::ensure_openssl();
  SecretBytes seed(kEd25519KeySize);
  // Any 32 random bytes make a valid seed, since Ed25519 hashes the seed and clamps the result to
  // get its scalar.
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) detail::fail("RAND_bytes");
  return seed;
}

}  // namespace norva::crypto
