// Which identity-check service addresses an institution's settings may name. The shipped rule
// takes an https address on the service's two own domains, fixed when the program is built
// (check_incode_host). A test's rule (testing::loopback_id_check_hosts(), defined only in the
// test library) also takes "https://127.0.0.1" with a port, so a local fake can stand in for
// the service; nothing in the shipped libraries can make one, and neither JavaScript nor the
// environment can widen the rule. A kit holds its rule in IdCheckHostSlot (kit.slot<>()).
//
// Plain values; any thread.
#pragma once

#include <string_view>

#include "norva-platform/src/mutex.hpp"

namespace norva::loan_application {

class IdCheckHostRule;

namespace testing {
IdCheckHostRule loopback_id_check_hosts();
}  // namespace testing

class IdCheckHostRule {
 public:
  IdCheckHostRule() = default;
  // Whether `address` (trailing "/" removed) may be the service's address or a link to it.
  bool accepts(std::string_view address) const noexcept;

 private:
  friend IdCheckHostRule testing::loopback_id_check_hosts();
  bool loopback_ = false;
};

// The kit's rule; the shipped one until a test installs another.
struct IdCheckHostSlot {
  Mutex mutex;
  IdCheckHostRule rule GUARDED_BY(mutex);
};

}  // namespace norva::loan_application
