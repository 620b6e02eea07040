// What building the Sync1 body of a full application costs against writing the same body.
//
// The application fills every field the body reads (a four-part address, a licence, a vehicle,
// mapped statuses). `build_sync1_application_payload` reads the fields, parses the name, address
// and vehicle, assembles the body and writes it compactly; the peer, in the same run, writes
// the same body from the value built in advance with norva-json's writer and nothing else. The
// ratio of the two times is the cost of the build on top of writing. The "best" rows are the
// fastest repetition of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/sync1/payload.hpp"

namespace norva::loan_application {
namespace {

const Sync1Mapping& mapping() {
  static const Sync1Mapping read = deserialize_sync1_mapping(json::parse(
      R"({"version":2,"products":{"auto":{"productId":11,"collateralType":"Vehicle"}},)"
      R"("branchId":3,"purposes":{"purchase":21,"refinance":22},"paymentMethodId":31,)"
      R"("paymentFrequencyId":32,"sourceId":41,"maritalStatusId":50,"employmentStatusId":60,)"
      R"("maritalStatuses":{"married":51},"employmentStatuses":{"full-time":61}})"));
  return read;
}

const Application& application() {
  static const Application full = [] {
    Application a;
    const std::pair<const char*, const char*> fields[] = {
        {"amount", "25000"},
        {"termMonths", "60"},
        {"collateral", "auto"},
        {"intent", "apply"},
        {"maritalStatus", "married"},
        {"employmentStatus", "full-time"},
        {"legalName", "Ana Maria Lopez"},
        {"dateOfBirth", "1980-02-03"},
        {"email", "ana@example.com"},
        {"phone", "(555) 010-2000"},
        {"address", "1 Main St, Apt 2, Springfield, Illinois 62701"},
        {"monthlyHousing", "1200.5"},
        {"employer", "Acme"},
        {"annualIncome", "85000"},
        {"occupation", "Engineer"},
        {"licenseNumber", "L123"},
        {"licenseExpiry", "2030-01-01"},
        {"downPayment", "2000"},
        {"tradeInValue", "3500"},
        {"vehicle", "2019 Honda Civic LX"},
        {"vin", "1HGCM82633A004352"}};
    for (const auto& [key, value] : fields) {
      Field field;
      field.value = value;
      field.source = "applicant";
      a.fields.emplace(key, std::move(field));
    }
    return a;
  }();
  return full;
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_BuildSync1Payload(benchmark::State& state) {
  for (auto _ : state) {
    std::string text =
        json::to_string(build_sync1_application_payload(application(), mapping(), "nb-1"));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BuildSync1Payload)->ComputeStatistics("best", best);

void BM_WritePreparedBody(benchmark::State& state) {
  const json::Value body = build_sync1_application_payload(application(), mapping(), "nb-1");
  for (auto _ : state) {
    std::string text = json::to_string(body);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WritePreparedBody)->ComputeStatistics("best", best);

}  // namespace
}  // namespace norva::loan_application
