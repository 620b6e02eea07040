/*
 * Checks the two kinds of Env: the system one from default_env and ManualEnv, whose clock, random
 * numbers and zone offset the test controls. UUID layout is checked on fixed bytes first and then
 * on generated ids. The zone test changes TZ for the whole process and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "norva-platform/src/env.hpp"

namespace norva::platform {
namespace {

TEST(Env, UuidTextHasVersionAndVariant) {
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  // Two fields are overwritten: byte 6 goes from ff to 4f (version 4) and byte 8 from ff to bf
  // (top bits 10). With zero bytes the same two become 40 and 80.
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");

  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = default_env().new_uuid();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Env, ManualEnvIsRepeatableAndMovesOnlyWhenTold) {
  // Same start time and same seed, so both give the same ids.
  ManualEnv a(std::chrono::system_clock::time_point(std::chrono::seconds(1000)), 7);
  ManualEnv b(std::chrono::system_clock::time_point(std::chrono::seconds(1000)), 7);
  EXPECT_EQ(a.new_uuid(), b.new_uuid());
  const auto mono = a.monotonic_now();
  EXPECT_EQ(a.monotonic_now(), mono);
  // The sleep moves both clocks at once: 1000 s becomes 1003 s.
  a.sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(a.monotonic_now() - mono, std::chrono::seconds(3));
  EXPECT_EQ(a.now(), std::chrono::system_clock::time_point(std::chrono::seconds(1003)));
  EXPECT_EQ(a.slept(), std::chrono::seconds(3));

  a.fail_random();
  try {
    a.new_uuid();
    FAIL() << "expected a random failure";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformErrorKind::Random);
    EXPECT_STREQ(e.what(), "random source failed: injected failure");
  }
  // The armed failure is used up by one call.
  EXPECT_NO_THROW(a.new_uuid());
}

TEST(Env, RandomBelowStaysInRange) {
  ManualEnv env;
  // A bound of 1 leaves 0 as the sole answer; UINT64_MAX is the largest bound that fits.
  for (uint64_t bound : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{1000}, UINT64_MAX}) {
    for (int i = 0; i < 50; ++i) EXPECT_LT(env.random_below(bound), bound);
  }
}

TEST(Env, TheLocalZoneOffset) {
  ManualEnv manual;
  EXPECT_EQ(manual.local_utc_offset(manual.now()), std::chrono::seconds(0));
  manual.set_local_utc_offset(std::chrono::hours(-5));
  EXPECT_EQ(manual.local_utc_offset(manual.now()), std::chrono::hours(-5));

  // The system's zone follows TZ (POSIX form, so no zone database is needed).
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("TZ", "XYZ5", 1);
  ::tzset();
  // POSIX counts hours west of UTC as positive, so XYZ5 is an offset of -5 hours.
  EXPECT_EQ(default_env().local_utc_offset(std::chrono::system_clock::now()),
            std::chrono::hours(-5));
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(default_env().local_utc_offset(std::chrono::system_clock::now()),
            std::chrono::seconds(0));
  // A variable that was unset is removed again, not left empty.
  if (saved != nullptr) {
    ::setenv("TZ", kept.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace norva::platform
