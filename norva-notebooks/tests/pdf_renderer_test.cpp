// The PDF engine probe of a routed call, on a real workspace and the real PDFium.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <span>

#include "norva-dispatch/src/router.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-notebooks/src/pdf_renderer.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-processing/src/renderer_probe.hpp"
#include "norva-quarn/src/context.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebooks {
namespace {

// The real system, except that once `leaping` is set every reading of the monotonic clock is two
// minutes after the one before: any render deadline has passed at its first check.
class LeapingClock final : public platform::Env {
 public:
  std::chrono::system_clock::time_point now() const override {
    return platform::default_env().now();
  }
  std::chrono::steady_clock::time_point monotonic_now() const override {
    const auto real = platform::default_env().monotonic_now();
    if (!leaping) return real;
    return real + std::chrono::minutes(2) * ++leaps;
  }
  void random_bytes(std::span<uint8_t> out) override { platform::default_env().random_bytes(out); }
  void sleep_for(std::chrono::nanoseconds d) override { platform::default_env().sleep_for(d); }

  std::atomic<bool> leaping{false};
  mutable std::atomic<int> leaps{0};
};

TEST(RuntimeFamily, TheRendererProbeRunsOnTheKitsClock) {
  // PDFium is bound once by its path; the kit's search by bare name then finds it loaded.
  const platform::MapEnvironment vars{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}};
  ASSERT_EQ(processing::probe_pdf_renderer(false, {&vars, platform::default_env(), "/nonexistent"}),
            std::nullopt);
  norva::testing::TempDir dir;
  const auto clock = std::make_shared<LeapingClock>();
  const std::shared_ptr<sdk::NorvaKit> kit = testing::open_test_kit(dir.path(), false, clock);
  const auto runtime = dispatch::attach_runtime();
  static constexpr dispatch::Method kMethods[] = {{"runtime.pdfRenderer", pdf_renderer}};
  static const dispatch::FamilyTable kRuntime{.name = "runtime", .json = kMethods};
  const dispatch::FamilyTable* const families[] = {&kRuntime};
  const auto probe = [&] {
    const dispatch::FacadeReply reply =
        dispatch::route_json(families, *kit, "runtime.pdfRenderer", "{}");
    return reply.ok() ? reply.json() : reply.error().rejection_message();
  };
  EXPECT_EQ(probe(), R"({"available":true})");
  // The page's render passes the deadline of the kit's clock and is abandoned.
  clock->leaping = true;
  EXPECT_EQ(probe(), R"({"available":false,"error":"the pdfium rasterizer returned no image for a )"
                     R"(known-good one-page PDF"})");
  dispatch::detach_runtime();
}

}  // namespace
}  // namespace norva::notebooks
