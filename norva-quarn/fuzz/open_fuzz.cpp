// libFuzzer target for opening and profiling: any bytes either open and profile, or fail with one
// QuarnError; nothing else escapes, and memory stays within the fuzzer's limit. PDFium is not
// bound (it is not ours to fuzz), so repairs stop at trimming and pages are read by the content
// scan. Seeds: fuzz/corpus/.
#include <cstddef>
#include <cstdint>

#include "norva-platform/src/environment.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/profile.hpp"

using namespace norva::quarn;

#if !defined(__clang__)
// Coverage from GCC for the libFuzzer runtime. GCC instruments each basic block with a call of
// __sanitizer_cov_trace_pc, which libFuzzer no longer accepts (the link lets this definition
// win); here each call counts its caller's address into a table of 8-bit counters that
// libFuzzer reads as it reads clang's own. Comparisons come through libFuzzer's own hooks;
// GCC also reports floating-point ones, which it has no use for.
extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);
}

namespace {
constexpr size_t kCounters = size_t{1} << 18;
uint8_t g_counters[kCounters];
uintptr_t g_pcs[2 * kCounters];

struct RegisterCounters {
  RegisterCounters() {
    for (size_t i = 0; i < kCounters; ++i) g_pcs[2 * i] = i + 1;  // one pseudo address per slot
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
    __sanitizer_cov_pcs_init(g_pcs, g_pcs + 2 * kCounters);
  }
} g_register;
}  // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& slot = g_counters[(pc ^ (pc >> 18)) & (kCounters - 1)];
  if (slot != 0xFF) ++slot;
}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const norva::platform::MapEnvironment* vars =
      new norva::platform::MapEnvironment{{"NORVA_PDFIUM_LIB_PATH", "/nonexistent/libpdfium.so"}};
  const Context ctx{vars, &norva::platform::default_env(), ""};
  const ByteView bytes(data, size);
  try {
    const PdfSurvey survey = profile(bytes, ctx);
    if (!survey.pages.empty()) extract_frames(bytes, 0, ctx);
  } catch (const QuarnError&) {
  }
  return 0;
}
