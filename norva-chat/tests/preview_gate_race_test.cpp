// Two confirmations of one preview racing: exactly one gets the write. The conversation is a
// small in-memory host of its own, so that the test also runs in the ThreadSanitizer build of
// this component (README, "The chat engine"); the gate's rules are tested over a real session
// file with the document tools.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>
#include <vector>

#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/testing/unscripted_host.hpp"

namespace norva::chat {
namespace {

// A conversation of typed user messages "m1", "m2", ... each answering "yes".
class Conversation final : public testing::UnscriptedChatHost {
 public:
  void add_message() {
    const std::lock_guard lock(mutex_);
    ++messages_;
  }
  std::vector<ArtifactEntry> host_find_artifacts(std::string_view, std::stop_token) override {
    const std::lock_guard lock(mutex_);
    std::vector<ArtifactEntry> out;
    for (int i = 1; i <= messages_; ++i) {
      ArtifactEntry entry;
      entry.id = "m" + std::to_string(i);
      entry.artifact_type = "chat-message";
      out.push_back(std::move(entry));
    }
    return out;
  }
  ArtifactRefs host_artifact_refs(std::string_view, std::string_view id, std::stop_token) override {
    return {{"role", "user"}, {"turn", std::string(id.substr(1))}};
  }
  std::optional<std::string> host_read_artifact_text(std::string_view, std::string_view,
                                                     std::stop_token) override {
    return "yes";
  }

 private:
  std::mutex mutex_;
  int messages_ = 0;
};

TEST(PreviewGateRace, OneOfTwoConfirmationsWins) {
  Conversation host;
  platform::ManualEnv env;
  PreviewGate gate(env);
  ChatContext context;
  context.notebook_id = "chat-1";
  context.host = &host;

  for (uint64_t round = 1; round <= 50; ++round) {
    ASSERT_EQ(std::get<bool>(gate.stash(context, "memberclose", "send_message", json::Value(round),
                                        StashMode::Replace)),
              true);
    host.add_message();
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
