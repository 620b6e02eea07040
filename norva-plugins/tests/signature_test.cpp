/*
 * Signs plugin content with freshly generated Ed25519 keys and checks how the result is judged
 * when it is verified or opened. A file is written and sealed, damaged through SQL or a replaced
 * signature, then opened with a map of publisher keys, which yields a trust state or a
 * bad-signature error. The key id in the seal ties the steps together, as it selects the public
 * key from that map. The later tests read publisher keys from text, where a malformed entry yields
 * an empty map, and swap the built-in map for the length of a scope.
 */
#include "norva-plugins/src/signature.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-plugins/src/read.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::plugins {
namespace {

namespace fs = std::filesystem;

// Draws a new seed on each call, so two signers made with the same id still hold different keys.
PublisherSigner make_signer(std::string key_id) {
  return PublisherSigner{std::move(key_id), crypto::ed25519_generate_seed()};
}

// Derives the key from the signer's seed; the fixed-size span takes 32 bytes from its start, so
// the seed must hold at least that many.
crypto::Ed25519PublicKey public_key(const PublisherSigner& signer) {
  return crypto::ed25519_public_key(
      std::span<const uint8_t, crypto::kEd25519KeySize>(signer.seed.data(), 32));
}

PluginContent content() {
  PluginContent c;
  c.manifest = json::parse_params<PluginManifest>(R"({"key":"intake","name":"Intake"})");
  c.skills = {PluginSkill{"triage", "Sorts", "Body", {}, {}}};
  return c;
}

// Decodes, changes and encodes again, so the result stays well-formed base64 and a refusal must
// come from the length or the scalar. A negative change_length drops the last byte (64 to 63), a
// positive one appends a zero byte (64 to 65). bump_scalar needs all 64 bytes, as it writes up to
// index 63.
std::string base64_of(std::string_view signature_b64, int change_length, bool bump_scalar) {
  std::vector<uint8_t> bytes = crypto::base64_decode(signature_b64);
  if (change_length < 0) bytes.pop_back();
  if (change_length > 0) bytes.push_back(0);
  if (bump_scalar) {
    // S + L: the same signature modulo the group order, but not canonical.
    const std::vector<uint8_t> order =
        *crypto::hex_decode("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Little-endian addition on the second half of the signature. A low byte of 0x20 plus 0xed
    // gives 0x10d: 0x0d is stored and 1 carries into the next byte. S starts below the order, so
    // the sum fits in 32 bytes and no carry is left over.
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
      const unsigned sum = bytes[32 + i] + order[i] + carry;
      bytes[32 + i] = static_cast<uint8_t>(sum);
      carry = sum >> 8;
    }
  }
  return crypto::base64_encode(bytes);
}

TEST(PluginSignature, SignedMessageIsBodyKeyIdAndTimeWithoutFinalLineFeed) {
  EXPECT_EQ(plugin_signed_message("B", "K", "T"), "B\nK\nT");
  const PublisherSigner signer = make_signer("pub-1");
  const std::string signature = sign_plugin_seal(signer, "B", "T");
  // 64 signature bytes make 22 groups of four characters, padding included: 88.
  EXPECT_EQ(signature.size(), 88u);
  const TrustedPublisherKeys keys = {{"pub-1", public_key(signer)}};
  const PluginSeal seal{"", "pub-1", signature, "T"};
  EXPECT_EQ(verify_plugin_seal(keys, seal, "B"), PluginTrust::signed_by("pub-1"));
  PluginSeal trailing = seal;
  // A line feed gained by the time is not trimmed before the check, so the seal no longer passes.
  trailing.sealed_at = "T\n";
  EXPECT_THROW(verify_plugin_seal(keys, trailing, "B"), PluginError);
}

TEST(PluginSignature, SealChecksOnAWrittenFile) {
  testing::TempDir dir;
  const PublisherSigner signer = make_signer("pub-1");
  const TrustedPublisherKeys keys = {{"pub-1", public_key(signer)}};
  const PublisherSigner stranger = make_signer("pub-1");  // same id, another key

  struct Case {
    std::string name;
    // Null writes the file without a signature.
    const PublisherSigner* signer;
    std::string sql;                                          // damage after writing
    // When null, the stored signature stays. The functions given below dereference the seal's
    // signature, so their cases need a signer.
    std::function<std::string(const PluginSeal&)> signature;  // replaces the stored signature
    std::string want;  // trust word and key id, or the error text
  };
  const std::string bad = "plugin signature by key 'pub-1' does not verify";
  // A missing id or signature makes the file merely unsigned, and an id absent from the map leaves
  // it unverified even with 'junk' as its signature. The error belongs to an id that is in the map
  // but whose signature fails.
  const std::vector<Case> cases = {
      {"signed", &signer, "", nullptr, "signed pub-1"},
      {"unsigned", nullptr, "", nullptr, "unsigned "},
      {"key id without signature", &signer, "UPDATE seal SET signature = NULL;", nullptr,
       "unsigned "},
      {"signature without key id", &signer, "UPDATE seal SET signer_key_id = NULL;", nullptr,
       "unsigned "},
      {"unknown key id", &signer, "UPDATE seal SET signer_key_id = 'other', signature = 'junk';",
       nullptr, "unverified other"},
      {"another key under the trusted id", &stranger, "", nullptr, bad},
      {"changed sealed_at", &signer, "UPDATE seal SET sealed_at = replace(sealed_at, 'Z', 'z');",
       nullptr, bad},
      {"trailing line feed", &signer, "", [](const PluginSeal& s) { return *s.signature + "\n"; },
       bad},
      {"character outside base64", &signer, "",
       [](const PluginSeal& s) { return "*" + s.signature->substr(1); }, bad},
      {"63 bytes", &signer, "",
       [](const PluginSeal& s) { return base64_of(*s.signature, -1, false); }, bad},
      {"65 bytes", &signer, "",
       [](const PluginSeal& s) { return base64_of(*s.signature, 1, false); }, bad},
      {"S not below the group order", &signer, "",
       [](const PluginSeal& s) { return base64_of(*s.signature, 0, true); }, bad},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path path = dir.path() / ("p" + std::to_string(n++) + ".norvapl");
    // The returned seal carries the signature as written, which the replacing functions start
    // from.
    const PluginSeal seal = write_plugin_file(content(), path, platform::default_env(), c.signer);
    {
      // The inner block ends this connection before open_plugin_file reads the changed file.
      sqlite::Connection db =
          sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadWrite});
      if (!c.sql.empty()) db.execute_batch(c.sql);
      if (c.signature) db.execute("UPDATE seal SET signature = ?1", c.signature(seal));
    }
    std::string got;
    try {
      const PluginFile file = open_plugin_file(path, keys);
      // An unsigned file has an empty key id, hence the trailing space in its wanted text.
      got = std::string(trust_word(file.trust.state)) + " " + file.trust.key_id;
    } catch (const PluginError& e) {
      EXPECT_EQ(e.kind(), PluginErrorKind::BadSignature) << c.name;
      got = e.message();
    }
    EXPECT_EQ(got, c.want) << c.name;
  }

  // With an empty trusted map the signed file opens as unverified.
  const fs::path path = dir.path() / "signed.norvapl";
  write_plugin_file(content(), path, platform::default_env(), &signer);
  EXPECT_EQ(open_plugin_file(path, {}).trust, PluginTrust::unverified("pub-1"));
}

TEST(PublisherKeys, BuiltInEntryAndMalformedEntriesLeftOut) {
  const TrustedPublisherKeys builtin = builtin_publisher_keys();
  ASSERT_EQ(builtin.size(), 1u);
  EXPECT_EQ(builtin.begin()->first.size(), 10u);

  const PublisherSigner signer = make_signer("x");
  const std::string key_text = crypto::base64_encode(public_key(signer));
  // The length is right, so the length check cannot be what drops this key.
  crypto::Ed25519PublicKey off_curve{};
  off_curve[0] = 2;  // y = 2 has no point on the curve
  std::vector<uint8_t> short_key(31, 1), long_key(33, 1);
  struct Case {
    std::string key_id;
    std::string text;
    bool kept;
  };
  // 32 bytes encode to 44 characters ending in one '=', so the first 43 plus '!' spoil just the
  // padding. Blanks and line feeds around the key text are tolerated, but a line feed inside the
  // key id drops the entry.
  for (const Case& c : std::vector<Case>{
           {"pub-1", key_text, true},
           {"pub-1", " \n" + key_text + "\n ", true},
           {"pub-1", crypto::base64_encode(short_key), false},
           {"pub-1", crypto::base64_encode(long_key), false},
           {"pub-1", key_text.substr(0, 43) + "!", false},
           {"pub-1", crypto::base64_encode(off_curve), false},
           {"", key_text, false},
           {"pub\n1", key_text, false},
       }) {
    EXPECT_EQ(publisher_keys_from_entry(c.key_id, c.text).size(), c.kept ? 1u : 0u)
        << c.key_id << " " << c.text;
  }

  // Where publisher_keys_from_entry just leaves the entry out, this names the reason, beginning
  // with the label passed in.
  EXPECT_EQ(parse_publisher_key("public key", crypto::base64_encode(short_key)).error,
            "public key must be 32 bytes");
  EXPECT_EQ(parse_publisher_key("public key", "AAA").error,
            "public key is not base64: Invalid padding");
  EXPECT_EQ(check_signer_key_id("a\rb"), "a signer key id must be a non-empty single line");
  EXPECT_EQ(check_signer_key_id("norvapub-1"), std::nullopt);
}

TEST(PublisherKeys, ScopedMapReplacesTheBuiltInOne) {
  const PublisherSigner signer = make_signer("test-key");
  {
    const ScopedPublisherKeys scope({{"test-key", public_key(signer)}});
    EXPECT_EQ(builtin_publisher_keys().count("test-key"), 1u);
    {
      // Scopes nest: the empty map hides the outer one, and leaving the block brings back the
      // outer map, not the built-in one.
      const ScopedPublisherKeys inner({});
      EXPECT_TRUE(builtin_publisher_keys().empty());
    }
    EXPECT_EQ(builtin_publisher_keys().count("test-key"), 1u);
  }
  EXPECT_EQ(builtin_publisher_keys().count("test-key"), 0u);
}

}  // namespace
}  // namespace norva::plugins
