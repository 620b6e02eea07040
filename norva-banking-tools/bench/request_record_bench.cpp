// What reading a stored loan-modification request costs against a bare JSON parse.
//
// The stored request is close to the 2.5 MiB limit: a loan with 2,000 collateral items and
// 8 guarantors, and a `fields` map that fills the rest, written as its tool writes it (compact,
// keys in byte order, "v": 1). `parse_request_record` checks the limit and the version and
// reads the whole record; the peer, in the same run, parses the same text into a free-form value
// and nothing else. The ratio of the two times is the cost of the typed record on top of parsing.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "norva-banking-tools/src/loan_mod.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::banking_tools {
namespace {

constexpr size_t kTargetBytes = 2600000;

const std::string& stored_request() {
  static const std::string text = [] {
    RequestRecord request;
    request.id = "r-5b7d";
    request.bank = "First Commercial";
    request.sample = false;
    request.kind = "rate-change";
    Loan& loan = request.loan;
    loan.number = 10044512;
    loan.borrower = "Acme Fabrication LLC";
    loan.rate = "Prime + 1.25% (9.75% today)";
    loan.rate_kind = "variable";
    loan.index = "prime";
    loan.margin = "1.25";
    loan.amort_months = 240;
    loan.originated = "2019-04-01";
    loan.maturity = "2029-04-01";
    for (int i = 0; i < 2000; ++i) {
      loan.collateral.push_back(
          Collateral{"Equipment", fmt::format("CNC lathe serial {:08} and tooling", i), "$48,500",
                     48500u + static_cast<uint64_t>(i), "2024-06-30", "1st"});
    }
    for (int i = 0; i < 8; ++i) {
      loan.guarantors.push_back(Guarantor{fmt::format("Guarantor {}", i), "unlimited"});
    }
    std::string out = stored_request_text(request);
    for (int i = 0; out.size() < kTargetBytes; ++i) {
      request.fields.as_object()->insert_or_assign(
          fmt::format("answer{:06}", i),
          json::Value(fmt::format("Member asked to move the payment date to the {}th; "
                                  "officer note {} \"quoted\" \\ kept",
                                  i % 28 + 1, i)));
      if (i % 1000 == 999) out = stored_request_text(request);
    }
    return out;
  }();
  return text;
}

void BM_ParseRequestRecord(benchmark::State& state) {
  const std::string& text = stored_request();
  for (auto _ : state) {
    std::optional<RequestRecord> read = parse_request_record(text);
    if (!read) state.SkipWithError("the stored request did not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseRequestRecord)->Unit(benchmark::kMillisecond);

// The peer: a bare parse of the same text.
void BM_BareJsonParse(benchmark::State& state) {
  const std::string& text = stored_request();
  for (auto _ : state) {
    json::Value value = json::parse(text, json::Input::Text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva::banking_tools
