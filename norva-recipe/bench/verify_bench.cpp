// Verifying the seal of a recipe bundle of about 5 MB (read once), against OpenSSL's SHA-256
// alone over the same canonical bytes already written. The second figure is the floor;
// verifying should stay within about twice of it.
#include <openssl/sha.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/bundle.hpp"

namespace {

// Least length of the joined steps alone: the loop stops after the step that reaches it, and the
// members around the steps and the stamp come on top.
constexpr size_t kBundleBytes = 5 * 1024 * 1024;

// Builds the bundle unsealed, reads it back and computes the seal from the parsed document, the
// same form verify_bundle_sha256 hashes, before stamping it and writing it out.
std::string make_bundle_text() {
  std::string steps;
  for (int i = 0; steps.size() < kBundleBytes; ++i) {
    if (i) steps += ',';
    steps += fmt::format(
        R"({{"output":"out{0}","id":"step{0}","tool":"extract","input":{{"page":{0},"score":0.875,)"
        R"("fields":["name","amount","date"],"note":"Member \"Smith\" caf\u00e9"}}}})",
        i);
  }
  std::string unsealed =
      fmt::format(R"({{"steps":[{}],"name":"Income","version":"1.0.0"}})", steps);
  norva::json::Value document = norva::recipe::read_recipe_bundle(unsealed).document;
  document.as_object()->insert_or_assign("sha256", norva::catalog::bundle_sha256(document));
  return norva::json::to_string(document);
}

const norva::recipe::RecipeBundle& bundle() {
  // Built on the first call and never deleted, so the reference stays good until the process ends.
  static const auto* b =
      new norva::recipe::RecipeBundle(norva::recipe::read_recipe_bundle(make_bundle_text()));
  return *b;
}

void BM_VerifyBundleSha256(benchmark::State& state) {
  const norva::recipe::RecipeBundle& read = bundle();  // read before the clock starts
  for (auto _ : state) norva::recipe::verify_bundle_sha256(read);
  // Sized after the timed loop, so building the canonical text costs no measured time. Counting
  // those bytes, and not the file's, makes the throughput comparable with the OpenSSL figure.
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<int64_t>(norva::catalog::bundle_seal_text(bundle().document).size()));
}

void BM_OpenSslSha256OfCanonicalBytes(benchmark::State& state) {
  // Built before the loop so that only hashing is timed.
  const std::string text = norva::catalog::bundle_seal_text(bundle().document);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Keeps the optimizer from dropping a digest nobody reads.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ReadRecipeBundle(benchmark::State& state) {
  static const std::string* text = new std::string(make_bundle_text());
  // Each pass parses the whole text again, since the reader keeps nothing between calls.
  for (auto _ : state) benchmark::DoNotOptimize(norva::recipe::read_recipe_bundle(*text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text->size()));
}

BENCHMARK(BM_ReadRecipeBundle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyBundleSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha256OfCanonicalBytes)->Unit(benchmark::kMillisecond);

}  // namespace
