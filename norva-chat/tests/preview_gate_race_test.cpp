// Two confirmations of one preview racing on many threads: exactly one gets the write. Runs over
// the in-memory scripted host so that it also runs in the ThreadSanitizer build of this
// component (README, "The chat engine"); the gate's rules are tested over a real session file
// with the document tools.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/tests/turn_fixture.hpp"

namespace norva::chat {
namespace {

TEST(PreviewGateRace, OneOfTwoConfirmationsWins) {
  testing::ScriptedChatHost host;
  platform::ManualEnv env;
  PreviewGate gate(env);
  ChatContext context;
  context.notebook_id = "chat-1";
  context.host = &host;

  for (int round = 1; round <= 50; ++round) {
    ASSERT_EQ(std::get<bool>(gate.stash(context, "memberclose", "send_message", json::Value(round),
                                        StashMode::Replace)),
              true);
    host.seed_artifact("chat-1", {"m" + std::to_string(round),
                                  "chat-message",
                                  "text/plain",
                                  fmt::format("2026-03-02T09:{:02}:00.000Z", round),
                                  Bytes{'y', 'e', 's'},
                                  {{"role", "user"}, {"turn", std::to_string(round)}}});
    std::atomic<int> won{0};
    std::atomic<int> refused{0};
    std::barrier start(2);
    auto racer = [&] {
      start.arrive_and_wait();
      const auto out = gate.confirm(context, "memberclose", "send_message");
      if (const auto* payload = std::get_if<json::Value>(&out)) {
        if (payload->as_u64() == std::optional<uint64_t>(round)) ++won;
      } else if (std::get<PreviewRefusal>(out).kind == PreviewRefusal::Kind::NoPendingPreview) {
        ++refused;
      }
    };
    std::thread a(racer);
    std::thread b(racer);
    a.join();
    b.join();
    EXPECT_EQ(won.load(), 1) << round;
    EXPECT_EQ(refused.load(), 1) << round;
  }
}

}  // namespace
}  // namespace norva::chat
