// The cost of taking the kit state lock when nobody else holds it (one try-lock and one atomic
// addition), and of the user-facing text of a kit error with a three-deep cause chain.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/state_lock.hpp"

namespace {

struct State {
  norva::sdk::StateLock lock{norva::sdk::LockContention::process(), norva::platform::default_env()};
  int value GUARDED_BY(lock) = 0;
};

void BM_UncontendedLock(benchmark::State& st) {
  State cell;
  for (auto _ : st) {
    const norva::sdk::StateGuard guard(cell.lock);
    benchmark::DoNotOptimize(cell.value);
  }
}
BENCHMARK(BM_UncontendedLock);

void BM_FriendlyTextOfDeepChain(benchmark::State& st) {
  using norva::sdk::SdkError;
  using norva::sdk::SdkErrorKind;
  auto leaf = std::make_exception_ptr(std::runtime_error("disk I/O error"));
  auto middle = std::make_exception_ptr(SdkError::wrap(SdkErrorKind::Store, leaf));
  auto outer = SdkError::wrap(SdkErrorKind::Processing, middle);
  for (auto _ : st) benchmark::DoNotOptimize(norva::sdk::friendly_sdk_error_message(outer));
}
BENCHMARK(BM_FriendlyTextOfDeepChain);

}  // namespace
