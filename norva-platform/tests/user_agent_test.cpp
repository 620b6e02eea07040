/*
 * Compares the reported system and processor names with what uname says on the machine running the
 * test.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "norva-platform/src/user_agent.hpp"

namespace {

TEST(PlatformText, NamesTheSystemAndProcessorThisRunsOn) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  std::string sysname = u.sysname;
  // The system name is expected in lower case, so "Linux" gives "linux", while the machine name is
  // compared unchanged.
  std::transform(sysname.begin(), sysname.end(), sysname.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(norva::platform::os_name(), sysname);
  EXPECT_EQ(norva::platform::cpu_name(), std::string(u.machine));
  EXPECT_EQ(norva::platform::platform_text(), sysname + "-" + u.machine);
}

}  // namespace
