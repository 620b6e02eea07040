/*
 * Checks the hex digest helper against known SHA-256 results, and the lock probe against a free, a
 * held and a poisoned lock.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/util.hpp"

namespace {

using namespace norva::sdk;

TEST(Sha256Hex, GivesTheLowercaseDigest) {
  EXPECT_EQ(sha256_hex(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const uint8_t bytes[] = {0x00, 0xff};
  // Only the length is checked for raw bytes: 32 digest bytes at two digits each give 64.
  EXPECT_EQ(sha256_hex(std::span<const uint8_t>(bytes)).size(), 64u);
}

struct State {
  StateLock lock{LockContention::process(), norva::platform::default_env()};
};

TEST(ProbeSdkStateLock, SucceedsOnAHealthyLockAndReportsPoisonWithoutClearingIt) {
  State cell;
  EXPECT_NO_THROW(probe_sdk_state_lock(cell));
  {
    // The probe never waits for the lock: it passes while another holds it.
    const StateGuard held(cell.lock);
    // This same thread holds the lock, so a probe that waited would hang here.
    EXPECT_NO_THROW(probe_sdk_state_lock(cell));
  }

  try {
    const StateGuard guard(cell.lock);
    auto change = guard.begin_change();
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  // The second round shows that the first report left the poison in place.
  for (int i = 0; i < 2; ++i) {
    try {
      probe_sdk_state_lock(cell);
      ADD_FAILURE() << "probe passed a poisoned lock";
    } catch (const SdkError& e) {
      EXPECT_EQ(e.kind(), SdkErrorKind::PoisonedLock);
      EXPECT_STREQ(e.what(), "norva-sdk state lock poisoned");
    }
  }
}

}  // namespace
