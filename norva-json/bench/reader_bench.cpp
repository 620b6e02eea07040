// Reads a 1 MiB parameters text into a free-form value and writes it back.
#include <benchmark/benchmark.h>

#include <string>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace {

using norva::json::Value;

// A parameters-like document: records with texts (some escaped), numbers, flags, nested lists.
std::string make_params(size_t target) {
  // Size is tested before each item is added, so the text passes target by less than one item plus
  // the closing brackets.
  std::string s = "{\"notebookId\":\"nb-0001\",\"items\":[";
  for (int i = 0; s.size() < target; ++i) {
    if (i) s += ',';
    // Item 1 has amount 1001.25, count 1, approved true and page 1. The escaped quotes in name
    // force the reader to decode into a buffer, and the two-byte character in the tags takes it
    // off the plain ASCII path.
    s += "{\"id\":\"item-" + std::to_string(i) + "\",\"name\":\"Loan application " +
         std::to_string(i) + " for member \\\"Smith\\\"\",\"amount\":" + std::to_string(1000 + i) +
         ".25,\"count\":" + std::to_string(i) + ",\"approved\":" + (i % 2 ? "true" : "false") +
         ",\"note\":null,\"tags\":[\"auto\",\"refinance\",\"caf\xC3\xA9\"],\"meta\":{\"page\":" +
         std::to_string(i % 40) + ",\"score\":0.875,\"source\":\"scan/upload\"}}";
  }
  s += "]}";
  return s;
}

// Built on the first call and shared by the benchmarks here, so they all measure the same bytes:
// at least 1 << 20, or 1048576.
const std::string& params() {
  static const std::string text = make_params(1 << 20);
  return text;
}

// The text is fetched before the loop, which keeps building it out of the timing. The value dies
// inside the loop, so dropping the tree is timed too.
void BM_ReadValue(benchmark::State& state) {
  const std::string& text = params();
  for (auto _ : state) {
    Value v = norva::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadValue);

// The value is parsed once, untimed. Throughput counts the input text's bytes, not those written,
// so it can be set beside the reading figures.
void BM_WriteValue(benchmark::State& state) {
  const Value v = norva::json::parse(params());
  for (auto _ : state) {
    std::string out = norva::json::to_string(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * params().size()));
}
BENCHMARK(BM_WriteValue);

void BM_ReadAndWriteBack(benchmark::State& state) {
  const std::string& text = params();
  for (auto _ : state) {
    std::string out = norva::json::to_string(norva::json::parse(text));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAndWriteBack);

// A reader is used up by its pass over the text, so each iteration makes a new one. Handing its
// offset to DoNotOptimize keeps the scan from being dropped as unused.
void BM_SkipValue(benchmark::State& state) {
  const std::string& text = params();
  for (auto _ : state) {
    norva::json::Reader r(text);
    r.skip_value();
    benchmark::DoNotOptimize(r.offset());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipValue);

// The same text read as typed records, straight into their fields.
struct Meta {
  uint64_t page = 0;
  double score = 0;
  std::string source;
};
struct Item {
  std::string id;
  std::string name;
  double amount = 0;
  uint64_t count = 0;
  bool approved = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Meta meta;
};
struct Params {
  std::string notebook_id;
  std::vector<Item> items;
};
// The pointer argument only selects the overload and is never read; the description is built once,
// on the first call.
const norva::json::RecordDesc& record_desc(const Meta*) {
  using namespace norva::json;
  static const RecordDesc d = record<Meta>(
      "Meta",
      {field<&Meta::page>("page"), field<&Meta::score>("score"), field<&Meta::source>("source")});
  return d;
}
const norva::json::RecordDesc& record_desc(const Item*) {
  using namespace norva::json;
  // Only note is marked optional; make_params writes it as null in each item.
  static const RecordDesc d = record<Item>(
      "Item", {field<&Item::id>("id"), field<&Item::name>("name"), field<&Item::amount>("amount"),
               field<&Item::count>("count"), field<&Item::approved>("approved"),
               field<&Item::note>("note", optional), field<&Item::tags>("tags"),
               field<&Item::meta>("meta")});
  return d;
}
const norva::json::RecordDesc& record_desc(const Params*) {
  using namespace norva::json;
  static const RecordDesc d = record<Params>(
      "Params", {field<&Params::notebook_id>("notebookId"), field<&Params::items>("items")});
  return d;
}

// Reads the same text as BM_ReadValue, so the two figures compare filling typed fields with
// building a free-form tree.
void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = params();
  for (auto _ : state) {
    Params p = norva::json::parse_params<Params>(text);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecords);

}  // namespace
