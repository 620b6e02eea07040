// What reading a stored loan application costs against a bare JSON parse.
//
// The stored application is just under the 2,621,440-byte read limit: the 30 fields of the lending
// schema with long values (some with a source document and a candidate) and a submission whose
// `error` fills the rest, written as the store writes it. `deserialize_application` reads it
// into the typed record with every strict check; the peer, in the same run, parses the same text
// into a free-form value and nothing else. The ratio of the two times is the cost of the typed
// record on top of parsing.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"

namespace norva::loan_application {
namespace {

constexpr size_t kTargetBytes = 2600000;

const std::string& stored_application() {
  static const std::string text = [] {
    Application application;
    application.revision = 41;
    application.reviewed = true;
    const SharedFormSchema schema = shared_lending_form_schema();
    int n = 0;
    for (const forms::FormField& field : schema->fields) {
      Field& f = application.fields[field.key];
      f.value = fmt::format(
          "Value of {} as the member gave it, with \"quotes\", a \\ and caf\xC3\xA9 ", field.key);
      while (f.value.size() < 2000) f.value += "more text of the answer; ";
      f.source = n % 3 == 0 ? "document" : "applicant";
      if (n % 3 == 0) f.source_document = fmt::format("Pay stub {:02}.pdf", n);
      if (n % 5 == 0) f.candidate = Candidate{f.value + " (other reading)", "W-2 2025.pdf"};
      f.confirmed = n % 2 == 0;
      ++n;
    }
    Submission submission;
    submission.status = Status::Rejected;
    submission.started_at = "2026-12-19T20:00:00Z";
    submission.approved_revision = 40;
    submission.los = "sync1";
    submission.los_application_id = "SA-0012345";
    application.submission = submission;
    // The error grows until the stored text reaches the target, checked every 100 lines.
    std::string& error = application.submission->error.emplace();
    while (serialize_application(application).size() < kTargetBytes) {
      for (int line = 0; line < 100; ++line) {
        error += "The loan system refused field 12: \"income\" must be a number.\n";
      }
    }
    return serialize_application(application);
  }();
  return text;
}

void BM_DeserializeApplication(benchmark::State& state) {
  const std::string& text = stored_application();
  for (auto _ : state) {
    Application read = deserialize_application(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DeserializeApplication)->Unit(benchmark::kMillisecond);

// The peer: a bare parse of the same text.
void BM_BareJsonParseApplication(benchmark::State& state) {
  const std::string& text = stored_application();
  for (auto _ : state) {
    json::Value value = json::parse(text, json::Input::Text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareJsonParseApplication)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva::loan_application
