// The task of a streaming call: started once, it hands over its method and parameters; started
// again, it refuses with the addon's error instead of routing an empty method.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "norva-node/src/facade/stream_task.hpp"

namespace norva::node {
namespace {

TEST(CallStreamTask, HandsOverItsTextsOnceAndRefusesASecondStart) {
  CallStreamTask task("chat.run", R"({"sessionId":"s1"})", nullptr, nullptr);
  Outcome<CallStreamTask::Started> first = task.start();
  ASSERT_TRUE(std::holds_alternative<CallStreamTask::Started>(first));
  EXPECT_EQ(std::get<CallStreamTask::Started>(first).method, "chat.run");
  EXPECT_EQ(std::get<CallStreamTask::Started>(first).params, R"({"sessionId":"s1"})");

  Outcome<CallStreamTask::Started> again = task.start();
  ASSERT_TRUE(std::holds_alternative<AddonError>(again));
  const AddonError& error = std::get<AddonError>(again);
  EXPECT_EQ(error.status(), std::optional<napi_status>(napi_generic_failure));
  EXPECT_STREQ(error.what(), "CallStreamTask: method already consumed");
}

}  // namespace
}  // namespace norva::node
