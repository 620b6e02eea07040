// The reading of a member's account activity beside a bare read of the same text: a 5 MB answer
// of 20,000 transactions (card, MICR and account numbers among them), in the same run:
// - `cuanswers_member_op` of GET ".../transactions/all" over a scripted host whose member session
//   is cached, so one exchange per iteration: the body parsed, every masked key masked, and the
//   result written as compact JSON (what the caller then hands on);
// - the bare parse of the same text with the JSON reader and its compact write.
//
// Both sides time their own work only: the scripted host's copy of the answer (what the transport
// would have received) is made with the timer paused.
//
// The allocator is held in one steady state from the first of these benchmarks on (the
// thresholds then stay for the rest of the program's run). Each iteration takes more than
// 30 MB in blocks of up to 16 MB and gives it all back; with glibc's adaptive thresholds, whether
// the heap is then trimmed (so that the next iteration faults its pages in afresh, about 4,500
// faults) turns on a few hundred kilobytes of difference in the peak and on what the other
// benchmark left behind, and it falls on one side or the other by chance, swamping the difference
// being measured. Here blocks below 32 MB come from the heap and the heap is never trimmed, so
// neither side faults after its first iteration; the `faults` counter (minor faults per
// iteration) shows it.
//
//   taskset -c 3 ./build/norva-connectors/norva_connectors_bench
//     --benchmark_filter='^(MemberOp|BareParseAndWrite)'
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// (one command line)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "norva-connectors/src/core_banking/cuanswers/client.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace {

using namespace norva;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void count_faults(benchmark::State& state, long before) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - before) /
                                                static_cast<double>(state.iterations()));
}

const std::string& activity() {
  static const std::string* const text = [] {
    auto* out = new std::string(R"({"TotalCount":20000,"Transactions":[)");
    for (int i = 0; i < 20'000; ++i) {
      if (i > 0) *out += ',';
      *out += fmt::format(
          R"({{"TransactionId":{},"PostDate":"2026-03-{:02}","EffectiveDate":"2026-03-{:02}",)"
          R"("Amount":{}.{:02},"Balance":"{}.{:02}","Description":"POS PURCHASE GROCERY STORE #{}",)"
          R"("CardNumber":"4111-1111-1111-{:04}","MICRAccountNumber":{},"AccountNumber":"{}",)"
          R"("CheckNumber":null,"Category":"debit_card","Pending":false,"Memo":"card ending {:04}"}})",
          100'000 + i, i % 28 + 1, i % 28 + 1, i % 500, i % 100, 10'000 + i, i % 100, i, i % 10'000,
          700'000'000 + i, 5'500'000 + i, i % 10'000);
    }
    *out += "]}";
    return out;
  }();
  return *text;
}

// Fixed thresholds, which also turn off glibc's adaptive ones (see the top of this file).
void hold_allocator() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void MemberOp(benchmark::State& state) {
  hold_allocator();
  connectors::testing::TestConnectorHost host;
  host.settings = {{"cuanswers_app_key", "bench-key"}, {"cuanswers_credit_union_id", "024"}};
  host.script.push_back(
      connectors::testing::answer(200, R"({"SessionToken":"s","UserToken":"u"})"));
  const json::Value args = json::parse(R"({"account_base":"1234"})");
  const std::string& text = activity();
  const long faults = minor_faults();
  for (auto _ : state) {
    // The scripted answer stands for what the transport received: its copy is not timed.
    state.PauseTiming();
    host.script.push_back(connectors::testing::answer(200, text));
    host.requests.clear();
    state.ResumeTiming();
    const json::Value value = connectors::cuanswers_member_op(
        host, args, "account activity", "GET", "/accounts/S1/transactions/all", nullptr, {});
    std::string written = json::to_string(value);
    benchmark::DoNotOptimize(written);
  }
  count_faults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * activity().size()));
}

void BareParseAndWrite(benchmark::State& state) {
  hold_allocator();
  const std::string& text = activity();
  const long faults = minor_faults();
  for (auto _ : state) {
    const json::Value value = json::parse(text);
    std::string written = json::to_string(value);
    benchmark::DoNotOptimize(written);
  }
  count_faults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * activity().size()));
}

BENCHMARK(MemberOp)->Unit(benchmark::kMillisecond);
BENCHMARK(BareParseAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
