// The local zone the notebook tools date notebooks in is the Env's, not the machine's.
#include <gtest/gtest.h>

#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::notebook_tools {
namespace {

TEST(NotebookTool, TheLocalOffsetIsTheEnvs) {
  using namespace std::chrono;
  platform::ManualEnv env(sys_days{2026y / March / 1} + 3h + 30min);
  for (const seconds offset : {seconds(-5h), seconds(14h), seconds(5h + 45min)}) {
    env.set_local_utc_offset(offset);
    EXPECT_EQ(local_utc_offset(env), offset);
  }
}

}  // namespace
}  // namespace norva::notebook_tools
