// The page ladder of a 64-page file against a fake provider that answers every page read after
// 100 ms: the ladder as detection runs it (at most eight reads in flight), beside the same pages
// read one at a time in the same run. Eight at a time the whole ladder should take about
// 64 / 8 x 100 ms; the goal is at most 1.25 x 8 x 100 ms = 1000 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/model_requests.hpp"
#include "norva-processing/src/page_ladder.hpp"
#include "norva-processing/tests/segment_notebook_fake.hpp"

namespace {

using namespace norva;
using namespace norva::processing;

constexpr uint32_t kPages = 64;
constexpr auto kReplyDelay = std::chrono::milliseconds(100);

struct Provider {
  Provider() {
    inference::testing::PickingResponder picker;
    picker.ladder = [](const inference::testing::ModelRequest&) {
      return testing::ladder_reply("form", "A page of the loan file with its text");
    };
    picker.delay = kReplyDelay;
    server.set_responder(inference::testing::picking_responder(std::move(picker)));
  }
  inference::testing::FakeProviderServer server;
  ProcessingInference inference = testing::inference_for(server);
};

void BM_LadderEightInFlight(benchmark::State& state) {
  Provider provider;
  for (auto _ : state) {
    state.PauseTiming();
    testing::FakeSegmentNotebook notebook;
    notebook.render_pages("f", kPages);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        build_segment_page_text(notebook, "f", "f.pdf", kPages, provider.inference));
  }
  state.counters["max_in_flight"] = static_cast<double>(provider.server.max_in_flight());
  state.counters["goal_ms"] = 1.25 * 8 * 100;
}

void BM_LadderOneAtATime(benchmark::State& state) {
  Provider provider;
  const std::vector<uint8_t> image = {'p', 'a', 'g', 'e', '-', '1'};
  for (auto _ : state) {
    for (uint32_t page = 0; page < kPages; ++page) {
      benchmark::DoNotOptimize(read_page_ladder(page, image, "f.pdf", provider.inference,
                                                fmt::format("bench page={}", page + 1)));
    }
  }
}

BENCHMARK(BM_LadderEightInFlight)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LadderOneAtATime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
