/*
 * Checks Ed25519 key derivation, signing and verifying against the RFC's vectors, then the two
 * separate checks on encoded input: the scalar half of a signature must be below the group order,
 * and a public key must stand for a curve point. Values are written as hexadecimal and become
 * fixed-size arrays through bytes_of(). Ed25519 signatures are deterministic, so they can be
 * compared byte for byte.
 */
#include "norva-crypto/src/ed25519.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-crypto/src/encoding.hpp"

namespace {

using namespace norva::crypto;

template <size_t N>
std::array<uint8_t, N> bytes_of(std::string_view hex) {
  const std::vector<uint8_t> v = *hex_decode(hex);
  std::array<uint8_t, N> out{};
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. The copy below is
  // therefore limited to the shorter length, and missing bytes stay zero.
  EXPECT_EQ(v.size(), N);
  std::copy_n(v.begin(), std::min(N, v.size()), out.begin());
  return out;
}

// RFC 8032, section 7.1, tests 1 and 2.
TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
  struct Case {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  for (const Case& c : {
           Case{"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
           Case{"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
                "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
       }) {
    const auto seed = bytes_of<32>(c.seed);
    const std::vector<uint8_t> message = *hex_decode(c.message);
    const Ed25519PublicKey key = ed25519_public_key(seed);
    EXPECT_EQ(hex_encode(key), c.public_key);
    const Ed25519Signature signature = ed25519_sign(seed, message);
    EXPECT_EQ(hex_encode(signature), c.signature);
    EXPECT_TRUE(ed25519_verify(key, message, signature));
    EXPECT_EQ(ed25519_point_error(key), std::nullopt);
    EXPECT_TRUE(ed25519_scalar_is_canonical(signature));

    std::vector<uint8_t> changed = message;
    changed.push_back(0x0a);
    EXPECT_FALSE(ed25519_verify(key, changed, signature));
    Ed25519Signature flipped = signature;
    // Byte 0 lies in R, the first half, so the scalar stays canonical and verification itself must
    // refuse.
    flipped[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(key, message, flipped));
  }
}

TEST(Ed25519, ScalarMustBeBelowTheGroupOrder) {
  // Little-endian, so the final 10 is the most significant byte. The text starting with ec is the
  // order less one, the largest scalar allowed.
  const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  auto with_scalar = [](std::string_view hex) {
    Ed25519Signature s{};
    const auto scalar = bytes_of<32>(hex);
    // A signature is 32 bytes of R followed by 32 bytes of S; only S matters here.
    std::copy(scalar.begin(), scalar.end(), s.begin() + 32);
    return s;
  };
  EXPECT_FALSE(ed25519_scalar_is_canonical(with_scalar(order)));
  EXPECT_TRUE(ed25519_scalar_is_canonical(
      with_scalar("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")));
  EXPECT_FALSE(ed25519_scalar_is_canonical(
      with_scalar("0000000000000000000000000000000000000000000000000000000000000011")));

  // S + L over the same R verifies nowhere, though S itself does.
  const auto seed =
      bytes_of<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const Ed25519Signature good = ed25519_sign(seed, {});
  Ed25519Signature bumped = good;
  const auto l = bytes_of<32>(order);
  // Adds from the least significant byte: 0xed + 0x20 = 0x10d stores 0x0d and carries 1. Both
  // numbers are below 2^253, so nothing is carried out of the last byte.
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = bumped[32 + i] + l[i] + carry;
    bumped[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ed25519_scalar_is_canonical(bumped));
  EXPECT_FALSE(ed25519_verify(ed25519_public_key(seed), {}, bumped));
}

TEST(Ed25519, PointCheckRefusesYWithoutACurvePoint) {
  // y = 1 is the neutral point; y = 2, 7 and 8 have no x on the curve, 3 has one.
  for (auto [y, on_curve] : std::vector<std::pair<uint8_t, bool>>{
           {1, true}, {2, false}, {3, true}, {7, false}, {8, false}}) {
    Ed25519PublicKey key{};
    // The key is y in little-endian order, so a small y fills byte 0 alone; the top bit, the sign
    // of x, stays 0.
    key[0] = y;
    EXPECT_EQ(ed25519_point_error(key).has_value(), !on_curve) << int(y);
  }
}

TEST(Ed25519, GeneratedSeedsDiffer) {
  const SecretBytes a = ed25519_generate_seed();
  const SecretBytes b = ed25519_generate_seed();
  ASSERT_EQ(a.size(), kEd25519KeySize);
  EXPECT_FALSE(constant_time_equal(a.span(), b.span()));
}

}  // namespace
