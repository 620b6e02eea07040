// Reading a LoansPQ GetAppDocs answer of 20 documents of 2 MiB each, their Base64 broken into
// lines of 76 characters as mail-style encoders write it (meridianlink_fetch_documents: the
// error check, the group and document elements, the attributes, white space removed, strict
// decoding, sniffing), beside OpenSSL's EVP_DecodeBlock over the same 20 Base64 bodies with
// their line breaks already removed, both pinned to one CPU in the same run, interleaved; the
// "best" rows are the fastest repetition of each. The second figure is the floor; the reader
// should stay within about twice of it.
//
//   taskset -c 3 ./build/norva-connectors/norva_connectors_bench
//     --benchmark_filter='^BM_(FetchDocumentsReader|OpenSslDecodeBlock)'
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// (one command line)
#include <openssl/evp.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-crypto/src/encoding.hpp"

namespace {

constexpr size_t kDocuments = 20;
constexpr size_t kDocumentBytes = 2 * 1024 * 1024;

struct Answer {
  std::string text;                 // the whole answer
  std::vector<std::string> bodies;  // each document's Base64 without line breaks
};

const Answer& answer() {
  static const Answer* made = [] {
    auto* a = new Answer();
    a->text = "<OUTPUT><UPLOADED_DOCUMENT_GROUP>";
    uint32_t seed = 7;
    for (size_t d = 0; d < kDocuments; ++d) {
      std::vector<uint8_t> bytes(kDocumentBytes);
      bytes[0] = '%', bytes[1] = 'P', bytes[2] = 'D', bytes[3] = 'F', bytes[4] = '-';
      for (size_t i = 5; i < bytes.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
      }
      std::string body = norva::crypto::base64_encode(bytes);
      std::string wrapped;
      wrapped.reserve(body.size() + body.size() / 38);
      for (size_t i = 0; i < body.size(); i += 76) {
        wrapped.append(body, i, 76);
        wrapped += "\r\n";
      }
      a->text += fmt::format(
          R"(<DOCUMENT title="Document {}" doc_code="D{}" page_count="3" create_date="2024-03-05">)"
          "<FILE_CONTENT>{}</FILE_CONTENT></DOCUMENT>",
          d, d, wrapped);
      a->bodies.push_back(std::move(body));
    }
    a->text += "</UPLOADED_DOCUMENT_GROUP></OUTPUT>";
    return a;
  }();
  return *made;
}

void BM_FetchDocumentsReader(benchmark::State& state) {
  const Answer& a = answer();
  for (auto _ : state) {
    std::vector<norva::connectors::LoanDocument> documents =
        norva::connectors::meridianlink_fetch_documents(a.text);
    if (documents.size() != kDocuments || documents[0].content.size() != kDocumentBytes) {
      throw std::runtime_error("the answer did not read");
    }
    benchmark::DoNotOptimize(documents.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocuments * kDocumentBytes));
}

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  const Answer& a = answer();
  for (auto _ : state) {
    // One buffer per document, as the reader keeps each document's bytes.
    std::vector<std::vector<uint8_t>> decoded;
    decoded.reserve(kDocuments);
    for (const std::string& body : a.bodies) {
      std::vector<uint8_t>& out = decoded.emplace_back(body.size() / 4 * 3);
      const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(body.data()),
                                    static_cast<int>(body.size()));
      if (n < 0) throw std::runtime_error("OpenSSL refused the body");
    }
    benchmark::DoNotOptimize(decoded.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocuments * kDocumentBytes));
}

}  // namespace

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_FetchDocumentsReader)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("best", best);
BENCHMARK(BM_OpenSslDecodeBlock)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("best", best);
