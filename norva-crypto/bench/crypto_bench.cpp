// The crypto module's calls beside the bare OpenSSL calls they wrap, on the same inputs: what the
// wrapper adds (argument checks, fetched algorithms, owned buffers). Base64 runs beside
// OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock, which are not strict but do the same work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "norva-crypto/src/aead.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/hash.hpp"

namespace {

using namespace norva::crypto;

// A fixed pattern without randomness, so a wrapper and its bare counterpart work on identical
// bytes: 7, 138, 13 and so on, as 2 * 131 + 7 = 269 wraps to 13. The factor is odd, so the pattern
// repeats only after 256 bytes.
std::vector<uint8_t> input(std::size_t size) {
  std::vector<uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 131 + 7);
  return out;
}

// 32 and 12 bytes are the key and nonce sizes that the seal and open calls insist on. The one
// nonce is reused in each iteration, which suits a measurement only: real GCM data needs a new
// nonce per message under a key.
const std::vector<uint8_t> kKey(32, 0x42), kNonce(12, 0x24), kAad{'a', 'c', 'c', 't'};

void Sha256_Norva(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sha256_BareOpenSsl(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // Writes into the stack buffer declared outside the loop, so this side allocates no result of
    // its own.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void GcmSealOpen_Norva(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto sealed = aes256_gcm_seal(kKey, kNonce, kAad, data);
    benchmark::DoNotOptimize(aes256_gcm_open(kKey, kNonce, kAad, sealed));
  }
  // Counts the plaintext once per iteration although it is both sealed and opened, so the rate is
  // that of the round trip and not of one direction.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void GcmSealOpen_BareOpenSsl(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  // The extra 16 bytes take the tag behind the ciphertext. Both buffers are reused by all
  // iterations, while the wrapper returns new ones from each call; that difference is part of what
  // is measured.
  std::vector<uint8_t> sealed(data.size() + 16), opened(data.size());
  for (auto _ : state) {
    int n = 0, tail = 0;
    // A new context for each direction, as the wrapper's `start` also makes one per call; sharing
    // one here would tilt the comparison.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), kNonce.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, kAad.data(), static_cast<int>(kAad.size()));
    EVP_EncryptUpdate(ctx, sealed.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, sealed.data() + n, &tail);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + data.size());
    EVP_CIPHER_CTX_free(ctx);
    ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), kNonce.data());
    EVP_DecryptUpdate(ctx, nullptr, &n, kAad.data(), static_cast<int>(kAad.size()));
    EVP_DecryptUpdate(ctx, opened.data(), &n, sealed.data(), static_cast<int>(data.size()));
    // The tag has to be set before the final call, which does the verification; its result is
    // consumed so that the compiler keeps it.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + data.size());
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, opened.data() + n, &tail));
    EVP_CIPHER_CTX_free(ctx);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64RoundTrip_Norva(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(base64_decode(base64_encode(data)));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64RoundTrip_BareOpenSsl(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  // Base64 needs 4 characters per started group of 3 bytes plus a terminating NUL: 64 bytes need
  // 89 and get 21 * 4 + 8 = 92. Decoding writes whole groups, padding included, so 66 bytes come
  // back for 64 and `back` has 68.
  std::vector<unsigned char> text(data.size() / 3 * 4 + 8), back(data.size() + 4);
  for (auto _ : state) {
    const int n = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(EVP_DecodeBlock(back.data(), text.data(), n));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The small size shows mainly the fixed cost per call, the large one the throughput. Each pair
// needs the same arguments to stay comparable.
BENCHMARK(Sha256_Norva)->Arg(64)->Arg(65536);
BENCHMARK(Sha256_BareOpenSsl)->Arg(64)->Arg(65536);
BENCHMARK(GcmSealOpen_Norva)->Arg(64)->Arg(65536);
BENCHMARK(GcmSealOpen_BareOpenSsl)->Arg(64)->Arg(65536);
BENCHMARK(Base64RoundTrip_Norva)->Arg(64)->Arg(65536);
BENCHMARK(Base64RoundTrip_BareOpenSsl)->Arg(64)->Arg(65536);
