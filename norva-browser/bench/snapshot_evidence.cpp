// The evidence of one failed step over a page of 10,000 accessibility nodes: reading the
// "Accessibility.getFullAXTree" answer, the page snapshot of it and the snapshot's compact text
// in key order, beside reading and writing the same answer with norva-json alone, in the same
// run. Run pinned to one CPU with repetitions:
//
//   taskset -c 3 build/norva-browser/norva_browser_bench
//     --benchmark_filter='^BM_(FailedStepSnapshotEvidence|ReadAndWriteTheAnswerWithJsonAlone)'
//     --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// (one command line)
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "norva-browser/src/ax/snapshot.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace {

namespace json = norva::json;

// A page of `count` nodes: a root, sections of twenty children each, buttons, text boxes with
// typed values and their text children, static texts and states.
std::string tree_answer(int count) {
  std::string out = R"({"nodes":[{"nodeId":"0","role":{"type":"role","value":"RootWebArea"},)"
                    R"("name":{"type":"computedString","value":"Loan application"},"childIds":[)";
  const int sections = (count - 1) / 21;
  for (int s = 0; s < sections; ++s) out += fmt::format("{}\"s{}\"", s ? "," : "", s);
  out += "]}";
  for (int s = 0; s < sections; ++s) {
    out += fmt::format(
        R"(,{{"nodeId":"s{}","parentId":"0","role":{{"type":"role","value":"group"}},"childIds":[)",
        s);
    for (int c = 0; c < 20; ++c) out += fmt::format("{}\"s{}c{}\"", c ? "," : "", s, c);
    out += "]}";
    for (int c = 0; c < 20; ++c) {
      const char* role = c % 4 == 0   ? "textbox"
                         : c % 4 == 1 ? "button"
                         : c % 4 == 2 ? "StaticText"
                                      : "checkbox";
      out += fmt::format(
          R"(,{{"nodeId":"s{0}c{1}","parentId":"s{0}","backendDOMNodeId":{2},"ignored":false,)"
          R"("role":{{"type":"role","value":"{3}"}},"name":{{"type":"computedString","value":"Field  {1} of   section {0}"}},)"
          R"("value":{{"type":"string","value":"typed value {2}"}},)"
          R"("properties":[{{"name":"focusable","value":{{"type":"booleanOrUndefined","value":true}}}},)"
          R"({{"name":"checked","value":{{"type":"tristate","value":{4}}}}}]}})",
          s, c, s * 20 + c + 2, role, c % 8 == 3 ? "true" : "false");
    }
  }
  return out + "]}";
}

const std::string& answer() {
  static const std::string text = tree_answer(10000);
  return text;
}

void BM_FailedStepSnapshotEvidence(benchmark::State& state) {
  for (auto _ : state) {
    const json::Value tree = json::parse_text<json::Value>(answer());
    const json::Value snapshot = norva::browser::snapshot_ax_tree("https://bank.example/form",
                                                                  *tree.find("nodes")->as_array());
    std::string text = json::to_string(snapshot);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FailedStepSnapshotEvidence)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteTheAnswerWithJsonAlone(benchmark::State& state) {
  for (auto _ : state) {
    const json::Value tree = json::parse_text<json::Value>(answer());
    std::string text = json::to_string(tree);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReadAndWriteTheAnswerWithJsonAlone)->Unit(benchmark::kMillisecond);

}  // namespace
