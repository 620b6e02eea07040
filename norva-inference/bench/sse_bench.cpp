// The server-sent-events reader over a 50 MB recorded stream, fed in pieces of 1 byte, 100 bytes
// and 16 KiB, beside its peer: a bare memchr scan of the same pieces for event ends (no
// decoding, no parsing, nothing kept), the least any reader has to do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "norva-inference/src/sse.hpp"

namespace {

// A stream shaped like a real reply: text deltas with some non-ASCII text, a ping now and then,
// CRLF separators in part of it.
const std::string& recorded_stream() {
  static const std::string* stream = [] {
    auto* s = new std::string();
    s->reserve(52u << 20);
    size_t i = 0;
    while (s->size() < (50u << 20)) {
      const char* sep = (i % 3 == 0) ? "\r\n\r\n" : "\n\n";
      *s +=
          "event: content_block_delta\ndata: "
          "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
          "\"text_delta\",\"text\":\"The loan file for member ";
      *s += std::to_string(i);
      *s += " is complete \xE2\x80\x94 caf\xC3\xA9 \xE2\x82\xAC\"}}";
      *s += sep;
      if (i % 50 == 0) *s += ": ping\n\n";
      ++i;
    }
    return s;
  }();
  return *stream;
}

void BM_SseReader(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  const size_t piece = static_cast<size_t>(state.range(0));
  size_t events = 0;
  for (auto _ : state) {
    norva::inference::SseStreamReader reader;
    auto take = [&](norva::inference::SseEvent&& e) {
      benchmark::DoNotOptimize(e.data.data());
      ++events;
    };
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece), take);
    }
    reader.finish(take);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

void BM_MemchrScanPeer(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    size_t ends = 0;
    char last = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      const char* p = stream.data() + at;
      const char* end = p + n;
      if (last == '\n' && *p == '\n') ++ends;
      while (const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
        const char* h = static_cast<const char*>(hit);
        if (h + 1 < end && h[1] == '\n') ++ends;
        p = h + 1;
      }
      last = end[-1];
    }
    benchmark::DoNotOptimize(ends);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_SseReader)->Arg(1)->Arg(100)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrScanPeer)->Arg(1)->Arg(100)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
