/*
 * Checks hashing, key derivation, AES-256-GCM, SipHash-1-3, Base64, hex and the secret buffers
 * with published vectors, round trips and inputs that must be refused. The tests share no state;
 * several walk a table of cases, build their bytes with hex() and counting(), and compare results
 * as text. Refusal takes three forms that are kept apart: an empty optional, a Base64Error with
 * kind and message, and std::invalid_argument for a wrong size. SipHash is compared with a second
 * implementation written out here instead of with fixed vectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-crypto/src/secret.hpp"

namespace {

using namespace norva::crypto;

// The text must be valid hexadecimal: the optional is dereferenced without a check.
std::vector<uint8_t> hex(std::string_view text) { return *hex_decode(text); }

// Both ends are included: counting(0x00, 0x0c) gives 13 bytes.
std::vector<uint8_t> counting(uint8_t from, uint8_t to) {
  std::vector<uint8_t> out;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never pass a `to` of
  // 0xff.
  for (int b = from; b <= to; ++b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(Sha256, KnownDigestsAndHmac) {
  EXPECT_EQ(sha256_hex(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(hex_encode(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// RFC 5869, appendix A, the three SHA-256 cases.
TEST(Hkdf, Rfc5869Vectors) {
  struct Case {
    std::vector<uint8_t> ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  // 22 bytes, each of the value 11 (0x0b).
  const std::vector<uint8_t> eleven(22, 0x0b);
  const Case cases[] = {
      {eleven, counting(0x00, 0x0c), counting(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
       "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {eleven,
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    const SecretBytes okm = hkdf_sha256(c.ikm, c.salt, c.info, c.length);
    EXPECT_EQ(hex_encode(okm.span()), c.okm);
  }
  // The absent salt is the same as 32 zero bytes.
  const std::vector<uint8_t> zeros(32, 0);
  // HMAC pads a key shorter than its 64-byte block with zeros, so an empty salt and 32 zero bytes
  // make the same key block; the result must equal the third case, whose salt is empty.
  EXPECT_EQ(hex_encode(hkdf_sha256(eleven, zeros, {}, 42).span()), cases[2].okm);
  // The expansion counts its 32-byte blocks in a single byte starting at 1, so 255 * 32 = 8160
  // bytes is the most it can give; 8161 is refused.
  EXPECT_THROW(hkdf_sha256(eleven, {}, {}, 255 * 32 + 1), std::invalid_argument);
}

// The published GCM test vectors for AES-256 (test cases 13, 14 and 16).
TEST(Aes256Gcm, PublishedVectorsSealAndOpen) {
  struct Case {
    const char *key, *nonce, *aad, *plaintext, *sealed;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
       "a6b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10568"
       "28838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    const auto key = hex(c.key), nonce = hex(c.nonce), aad = hex(c.aad), plain = hex(c.plaintext);
    // The sealed form is the ciphertext followed by a 16-byte tag. The first case has no plaintext
    // and gives the 16 tag bytes alone; the second seals 16 bytes into 32.
    const std::vector<uint8_t> sealed = aes256_gcm_seal(key, nonce, aad, plain);
    EXPECT_EQ(hex_encode(sealed), c.sealed);
    const auto opened = aes256_gcm_open(key, nonce, aad, sealed);
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex_encode(opened->span()), c.plaintext);
  }
}

TEST(Aes256Gcm, AnythingChangedDoesNotOpen) {
  const std::vector<uint8_t> key(32, 7), nonce(12, 9);
  const std::vector<uint8_t> sealed =
      aes256_gcm_seal(key, nonce, as_bytes("account-a"), as_bytes("s3cret"));
  ASSERT_TRUE(aes256_gcm_open(key, nonce, as_bytes("account-a"), sealed));
  EXPECT_FALSE(aes256_gcm_open(key, nonce, as_bytes("account-b"), sealed));  // other AAD
  std::vector<uint8_t> other_key = key;
  other_key[0] ^= 1;
  EXPECT_FALSE(aes256_gcm_open(other_key, nonce, as_bytes("account-a"), sealed));
  std::vector<uint8_t> other_nonce = nonce;
  other_nonce[11] ^= 1;
  EXPECT_FALSE(aes256_gcm_open(key, other_nonce, as_bytes("account-a"), sealed));
  // The six bytes of "s3cret" and the 16-byte tag make 22 positions to alter, one at a time.
  for (std::size_t i = 0; i < sealed.size(); ++i) {  // every byte, tag included
    std::vector<uint8_t> altered = sealed;
    altered[i] ^= 0x80;
    EXPECT_FALSE(aes256_gcm_open(key, nonce, as_bytes("account-a"), altered)) << i;
  }
  EXPECT_FALSE(aes256_gcm_open(key, nonce, {}, std::span(sealed).first(15)));  // shorter than a tag
  // A key or nonce of the wrong size is the caller's mistake and throws, unlike sealed data that
  // does not authenticate, which gives an empty optional.
  EXPECT_THROW(aes256_gcm_seal(std::span(key).first(16), nonce, {}, {}), std::invalid_argument);
  EXPECT_THROW(aes256_gcm_open(key, std::span(nonce).first(8), {}, {}), std::invalid_argument);
}

// SipHash-1-3 as its definition gives it, for comparison with the library's.
uint64_t reference_siphash13(const uint8_t key[16], std::span<const uint8_t> m) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  // Puts the number together byte by byte, so the result depends neither on the machine's byte
  // order nor on the pointer's alignment.
  auto le64 = [](const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
  };
  const uint64_t k0 = le64(key), k1 = le64(key + 8);
  uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  std::size_t i = 0;
  // Takes whole 8-byte words only and leaves i at the first byte of the rest, 0 to 7 bytes long.
  for (; i + 8 <= m.size(); i += 8) {
    const uint64_t w = le64(m.data() + i);
    v3 ^= w;
    round();
    v0 ^= w;
  }
  // The closing word holds the low byte of the length at the top and the remaining bytes below it.
  // For 15 bytes the loop stops at i = 8, the seven left fill bits 0 to 55, and 15 goes into bits
  // 56 to 63. It is mixed in even when nothing remains, so an empty message still gets its word.
  uint64_t last = uint64_t{m.size() & 0xff} << 56;
  for (std::size_t k = 0; i + k < m.size(); ++k) last |= uint64_t{m[i + k]} << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  // This constant separates the finishing rounds from the message rounds in the 64-bit variant.
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

TEST(SipHash13, AgreesWithTheDefinition) {
  const uint8_t zero_key[16] = {};
  const uint8_t counting_key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::vector<uint8_t> message = counting(0, 30);
  for (const uint8_t* key : {zero_key, counting_key}) {
    // 0, 1 and 7 have only the closing word; 8 and 16 end exactly on a word; 15 and 31 leave seven
    // bytes, the most it can hold.
    for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 31u}) {
      const auto part = std::span(message).first(length);
      // The loop variable is a plain pointer, so the fixed extent of 16 has to be stated again.
      EXPECT_EQ(siphash13(std::span<const uint8_t, 16>(key, 16), part),
                reference_siphash13(key, part))
          << length;
    }
  }
}

TEST(Base64, EncodesTheRfc4648Examples) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded),
              std::vector<uint8_t>(as_bytes(plain).begin(), as_bytes(plain).end()));
  }
  const std::vector<uint8_t> all = counting(0, 255);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  // The two symbols that are neither letters nor digits: 62, 63, 62, 63 in six bits each join to
  // 0xfb 0xff 0xbf.
  EXPECT_EQ(base64_decode("+/+/"), (std::vector<uint8_t>{0xfb, 0xff, 0xbf}));
}

// Texts of eight bytes and more go through the encoder's wide loops, with the groups they leave
// (none, one, or one and a padded rest) after them.
TEST(Base64, EncodesLongerTextsAndAppends) {
  auto bytes_of = [](std::string_view text) {
    const std::span<const uint8_t> b = as_bytes(text);
    return std::vector<uint8_t>(b.begin(), b.end());
  };
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {bytes_of("payoff01"), "cGF5b2ZmMDE="},
      {bytes_of("auto loan"), "YXV0byBsb2Fu"},
      {bytes_of("member asked"), "bWVtYmVyIGFza2Vk"},
      {bytes_of("the auto loan!"), "dGhlIGF1dG8gbG9hbiE="},
      {[] {
         // counting() cannot run on from 0xff to 0x00, so two runs are joined: 6 + 9 = 15 bytes,
         // which give 20 symbols without padding.
         std::vector<uint8_t> v = counting(0xfa, 0xff);
         const std::vector<uint8_t> low = counting(0x00, 0x08);
         v.insert(v.end(), low.begin(), low.end());
         return v;
       }(),
       "+vv8/f7/AAECAwQFBgcI"},
      {bytes_of("The member asked about the payoff."),
       "VGhlIG1lbWJlciBhc2tlZCBhYm91dCB0aGUgcGF5b2ZmLg=="},
      {counting(0xc0, 0xff),
       "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    // Ten characters stand before the appended text, so it does not begin at a multiple of four,
    // and the comparison shows that they are kept.
    std::string text = R"({"audio":")";
    append_base64(text, plain);
    EXPECT_EQ(text, std::string(R"({"audio":")") + encoded);
  }
  // Every length up to a few steps of the widest loop, with a spread of byte values.
  for (size_t n = 0; n <= 80; ++n) {
    std::vector<uint8_t> bytes(n);
    // 37 is odd, so no value repeats within a text of up to 256 bytes, and adding n starts each
    // length at another value. For n = 80 the bytes begin 80, 117, and the sixth wraps from 265 to
    // 9.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + n);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  struct Case {
    const char* text;
    Base64ErrorKind kind;
    const char* message;
  };
  // Messages give the symbol's byte value and its offset from 0. One symbol left over carries six
  // bits, too few for a byte, hence InvalidLength; but "Zm 9v", also five long, is reported for
  // its space. In "Zh==" the h stands for 33 (100001) and its low four bits belong to no byte, so
  // they must be zero, as in g (32). In "Zm9=" it is the low two bits of 61 that must be zero.
  const Case cases[] = {
      {"A", Base64ErrorKind::InvalidLength, "Invalid input length: 1"},
      {"Zm9vY", Base64ErrorKind::InvalidLength, "Invalid input length: 5"},
      {"Zg", Base64ErrorKind::InvalidPadding, "Invalid padding"},
      {"Zm8", Base64ErrorKind::InvalidPadding, "Invalid padding"},
      {"Zg=", Base64ErrorKind::InvalidPadding, "Invalid padding"},
      {"Zh==", Base64ErrorKind::InvalidLastSymbol, "Invalid last symbol 104, offset 1."},
      {"Zm9=", Base64ErrorKind::InvalidLastSymbol, "Invalid last symbol 57, offset 2."},
      {"====", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 0."},
      {"Z===", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 1."},
      {"Zg=g", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 2."},
      {"Zg==Zm9v", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 2."},
      {"Zm9v====", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 4."},
      {"Zm-v", Base64ErrorKind::InvalidSymbol, "Invalid symbol 45, offset 2."},
      {"Zm 9v", Base64ErrorKind::InvalidSymbol, "Invalid symbol 32, offset 2."},
      // A stray last symbol is reported first, even after another fault.
      {"Zm-vYg==\n", Base64ErrorKind::InvalidSymbol, "Invalid symbol 10, offset 8."},
  };
  for (const Case& c : cases) {
    // Caught by hand instead of with EXPECT_THROW, so that the kind and the message can both be
    // compared.
    try {
      (void)base64_decode(c.text);
      ADD_FAILURE() << "decoded: " << c.text;
    } catch (const Base64Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

// Long texts are decoded several groups at a time: a fault anywhere in them, also beside a
// second one, is named as in a short text.
TEST(Base64, NamesTheFirstFaultOfALongText) {
  const std::vector<uint8_t> bytes = counting(0, 199);
  const std::string good = base64_encode(bytes);  // 268 symbols, the last group padded
  ASSERT_EQ(base64_decode(good), bytes);
  // Stops before the last group (offsets 264 to 267), where '=' can be proper padding and a fault
  // could be of another kind.
  for (size_t at = 0; at + 4 < good.size(); ++at) {
    // A symbol of the URL alphabet, padding in the wrong place, a zero byte, and a byte above
    // ASCII.
    for (char bad : {'-', '=', '\0', '\x80'}) {
      std::string text = good;
      text[at] = bad;
      // Nine further on is always another group. The length stays a multiple of four, so the rule
      // about a stray last symbol does not apply even when the star replaces the final symbol.
      if (at + 9 < text.size()) text[at + 9] = '*';  // a later fault does not hide it
      try {
        (void)base64_decode(text);
        ADD_FAILURE() << "decoded with a fault at " << at;
      } catch (const Base64Error& e) {
        EXPECT_EQ(e.kind(), Base64ErrorKind::InvalidSymbol) << at;
        // The cast makes '\x80' print as 128 also where char is signed.
        EXPECT_EQ(std::string(e.what()), "Invalid symbol " +
                                             std::to_string(static_cast<uint8_t>(bad)) +
                                             ", offset " + std::to_string(at) + ".")
            << at;
      }
    }
  }
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  const std::vector<uint8_t> bytes{0x00, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00abff");
  EXPECT_EQ(hex_decode("00ABff"), bytes);
  // Empty text is valid and gives no bytes; an odd length or a character that is no digit gives
  // nullopt.
  EXPECT_EQ(hex_decode(""), std::vector<uint8_t>{});
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
}

TEST(Secret, WipesAndComparesInFullLength) {
  SecretBytes secret = SecretBytes::copy_of(as_bytes("key material"));
  SecretBytes moved = std::move(secret);
  // Reading the moved-from object is intended: the move constructor sets its size to 0.
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(as_text(moved.span()), "key material");
  // Only the size drops from 12 to 3; the buffer stays allocated at 12 bytes.
  moved.truncate(3);
  EXPECT_EQ(as_text(moved.span()), "key");

  std::string text = "opened secret";
  wipe(text);
  EXPECT_TRUE(text.empty());

  EXPECT_TRUE(constant_time_equal(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("ab")));
  // Two empty spans are equal without CRYPTO_memcmp being called on their null pointers.
  EXPECT_TRUE(constant_time_equal({}, {}));
}

}  // namespace
