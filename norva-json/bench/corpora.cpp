// Reads the three standard JSON corpora (twitter.json, citm_catalog.json, canada.json) into a
// free-form value, and reads and writes them back, side by side with RapidJSON (DOM, full
// precision) and simdjson (DOM API) in the same run.
//
// The corpora come from Debian's golang-github-valyala-fastjson-dev (installed by setup.sh);
// NORVA_JSON_CORPUS_DIR names another folder holding the three files. Each benchmark reports
// bytes per second of input.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace {

const char* const kCorpora[] = {"twitter.json", "citm_catalog.json", "canada.json"};

std::string corpus_dir() {
  if (const char* dir = std::getenv("NORVA_JSON_CORPUS_DIR")) return dir;
  return NORVA_JSON_CORPUS_DIR;
}

std::string load(const std::string& name) {
  std::ifstream in(corpus_dir() + "/" + name, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string& corpus(int index) {
  static const std::string* texts = [] {
    auto* all = new std::string[std::size(kCorpora)];
    for (size_t i = 0; i < std::size(kCorpora); ++i) all[i] = load(kCorpora[i]);
    return all;
  }();
  return texts[index];
}

// Runs `body` over corpus `index`, or skips the benchmark when the corpus is missing.
template <class F>
void over_corpus(benchmark::State& state, F&& body) {
  const int index = static_cast<int>(state.range(0));
  const std::string& text = corpus(index);
  state.SetLabel(kCorpora[index]);
  if (text.empty()) {
    state.SkipWithError(
        "corpus not found: install golang-github-valyala-fastjson-dev or set "
        "NORVA_JSON_CORPUS_DIR");
    return;
  }
  for (auto _ : state) body(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- norva-json --------------------------------------------------------------------------

void BM_NorvaParse(benchmark::State& state) {
  over_corpus(state, [](const std::string& text) {
    norva::json::Value v = norva::json::parse(text);
    benchmark::DoNotOptimize(v);
  });
}

void BM_NorvaParseWrite(benchmark::State& state) {
  over_corpus(state, [](const std::string& text) {
    std::string out = norva::json::to_string(norva::json::parse(text));
    benchmark::DoNotOptimize(out);
  });
}

// ---- RapidJSON, full precision -------------------------------------------------------------

void rapidjson_parse(rapidjson::Document& doc, const std::string& text) {
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  if (doc.HasParseError()) std::abort();
}

void BM_RapidJsonParse(benchmark::State& state) {
  over_corpus(state, [](const std::string& text) {
    rapidjson::Document doc;
    rapidjson_parse(doc, text);
    benchmark::DoNotOptimize(doc);
  });
}

void BM_RapidJsonParseWrite(benchmark::State& state) {
  over_corpus(state, [](const std::string& text) {
    rapidjson::Document doc;
    rapidjson_parse(doc, text);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  });
}

// ---- simdjson, DOM API (one parser reused, as the library intends) -------------------------

void BM_SimdjsonParse(benchmark::State& state) {
  simdjson::dom::parser parser;
  over_corpus(state, [&](const std::string& text) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc)) std::abort();
    benchmark::DoNotOptimize(doc);
  });
}

void BM_SimdjsonParseWrite(benchmark::State& state) {
  simdjson::dom::parser parser;
  over_corpus(state, [&](const std::string& text) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc)) std::abort();
    std::string out = simdjson::minify(doc);
    benchmark::DoNotOptimize(out);
  });
}

void corpora(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kCorpora)); ++i) b->Arg(i);
}

BENCHMARK(BM_NorvaParse)->Apply(corpora);
BENCHMARK(BM_RapidJsonParse)->Apply(corpora);
BENCHMARK(BM_SimdjsonParse)->Apply(corpora);
BENCHMARK(BM_NorvaParseWrite)->Apply(corpora);
BENCHMARK(BM_RapidJsonParseWrite)->Apply(corpora);
BENCHMARK(BM_SimdjsonParseWrite)->Apply(corpora);

}  // namespace
