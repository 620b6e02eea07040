// Corroboration of 500 values against a transcription of about 1 MB, beside a plain
// case-folded substring search of the same values in the same text. Both lower-case the text
// once per pass. The second figure is the floor; text_support should stay within about four
// times of it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "norva-recipe/src/values/typed_values.hpp"

namespace {

constexpr size_t kTextBytes = 1024 * 1024;
constexpr size_t kValues = 500;

const std::string& transcription() {
  static const auto* text = [] {
    auto* out = new std::string;
    const char* const words[] = {"Borrower",   "Statement", "Period",  "Balance",   "Deposit",
                                 "Withdrawal", "ACH",       "Payroll", "Acme Inc.", "Main St"};
    for (uint64_t i = 0; out->size() < kTextBytes; ++i) {
      *out += fmt::format("{} {:02}/{:02}/2024 {} ${},{:03}.{:02} Ref {}-{}\n", words[i % 10],
                          i % 12 + 1, i % 28 + 1, words[(i * 7) % 10], i % 97, (i * 37) % 1000,
                          i % 100, 4400 + i % 500, i % 10000);
    }
    return out;
  }();
  return *text;
}

// Half of the values are in the text (as printed or spaced differently), half are not.
const std::vector<std::string>& values() {
  static const auto* list = [] {
    auto* out = new std::vector<std::string>;
    for (uint64_t i = 0; out->size() < kValues; ++i) {
      switch (i % 4) {
        case 0:
          out->push_back(fmt::format("${},{:03}.{:02}", i % 97, (i * 37) % 1000, i % 100));
          break;
        case 1: out->push_back(fmt::format("{:02}/{:02}/2024", i % 12 + 1, i % 28 + 1)); break;
        case 2: out->push_back(fmt::format("ACCT{}X{}", 900000 + i, i % 7)); break;
        default: out->push_back(fmt::format("Member {} Smith", i)); break;
      }
    }
    return out;
  }();
  return *list;
}

void BM_TextSupport(benchmark::State& state) {
  const std::string& text = transcription();
  const std::vector<std::string>& list = values();
  for (auto _ : state) {
    const norva::recipe::SupportText prepared(text);
    size_t found = 0;
    for (const std::string& value : list) {
      found += norva::recipe::text_support(value, "string", &prepared) ==
               norva::recipe::TextSupport::Found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

void BM_CaseFoldedSubstringSearch(benchmark::State& state) {
  const std::string& text = transcription();
  std::vector<std::string> list = values();
  for (std::string& value : list) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  for (auto _ : state) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t found = 0;
    for (const std::string& value : list) found += lowered.find(value) != std::string::npos;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

BENCHMARK(BM_TextSupport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseFoldedSubstringSearch)->Unit(benchmark::kMillisecond);

}  // namespace
