// The reading of a member's account activity beside a bare read of the same text: a 5 MB answer
// of 20,000 transactions (card, MICR and account numbers among them), in the same run:
// - `cuanswers_member_op` of GET ".../transactions/all" over a scripted host whose member session
//   is cached, so one exchange per iteration: the body parsed, every masked key masked, and the
//   result written as compact JSON (what the caller then hands on);
// - the bare parse of the same text with the JSON reader and its compact write.
//
//   taskset -c 3 ./build/norva-connectors/norva_connectors_bench_cuanswers_masking \
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "norva-connectors/src/core_banking/cuanswers/client.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace {

using namespace norva;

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

void MemberOp(benchmark::State& state) {
  connectors::testing::TestConnectorHost host;
  host.settings = {{"cuanswers_app_key", "bench-key"}, {"cuanswers_credit_union_id", "024"}};
  host.script.push_back(
      connectors::testing::answer(200, R"({"SessionToken":"s","UserToken":"u"})"));
  const json::Value args = json::parse(R"({"account_base":"1234"})");
  for (auto _ : state) {
    host.script.push_back(connectors::testing::answer(200, activity()));
    host.requests.clear();
    const json::Value value = connectors::cuanswers_member_op(
        host, args, "account activity", "GET", "/accounts/S1/transactions/all", nullptr, {});
    std::string written = json::to_string(value);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * activity().size()));
}

void BareParseAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    const json::Value value = json::parse(activity());
    std::string written = json::to_string(value);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * activity().size()));
}

BENCHMARK(MemberOp)->Unit(benchmark::kMillisecond);
BENCHMARK(BareParseAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
