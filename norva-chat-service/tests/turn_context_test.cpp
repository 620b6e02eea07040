/*
 * Checks the small builders that set up a chat context or a metering handle before a turn runs. A
 * context starts with only its host, session and agent, and the with_ functions take it by move
 * and give it back with one more field set.
 */
#include "norva-chat-service/src/turn_context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_service {
namespace {

using chat::testing::UnscriptedChatHost;

TEST(TurnContext, NewContextsStartBare) {
  UnscriptedChatHost host;
  std::string session = "session-1";
  std::string agent = "general-assistant";
  const chat::ChatContext turn = new_chat_context(host, session, agent);
  const chat::ChatContext tool = new_tool_context(host, "", "lending-guide");
  // Changing the sources after the call would show through if the context only viewed them.
  session = "changed";
  agent.clear();

  EXPECT_EQ(turn.session_id(), "session-1") << "the context owns a copy";
  EXPECT_EQ(turn.agent_key, "general-assistant");
  EXPECT_EQ(tool.session_id(), "");
  EXPECT_EQ(tool.agent_key, "lending-guide");
  for (const chat::ChatContext* context : {&turn, &tool}) {
    // The host is compared by address: the context refers to the caller's object and not to a
    // copy.
    EXPECT_EQ(context->host, &host);
    EXPECT_FALSE(context->turn);
    EXPECT_FALSE(context->pinned_source);
    EXPECT_FALSE(context->shared_host);
    EXPECT_FALSE(context->direct_run);
    EXPECT_FALSE(context->plain_agent);
    EXPECT_FALSE(context->spoken);
  }
}

TEST(TurnContext, SharedHostAndPinnedSourceAreReplaced) {
  auto first = std::make_shared<UnscriptedChatHost>();
  auto second = std::make_shared<UnscriptedChatHost>();
  chat::ChatContext context = new_chat_context(*first, "s", "a");
  context = with_shared_host(std::move(context), first);
  context = with_shared_host(std::move(context), second);
  EXPECT_EQ(context.shared_host, second);
  // The remaining count is the local variable, so the context no longer owns the first host.
  EXPECT_EQ(first.use_count(), 1) << "the old shared host is released";

  std::string pinned = "nb-1";
  context = with_pinned_source(std::move(context), pinned);
  context = with_pinned_source(std::move(context), "nb-2");
  pinned = "changed";
  EXPECT_EQ(context.pinned_source, "nb-2");
}

TEST(AreaHandle, IsAGatedMeterOfTheOwnerInItsArea) {
  norva::testing::TempDir dir;
  const auto kit = notebooks::testing::open_index_only_kit(dir.path());
  const std::shared_ptr<AreaHandle> handle = new_area_handle(kit, "session-1", kChatArea);
  EXPECT_EQ(handle->notebook_id(), "session-1");
  EXPECT_EQ(handle->source(), "chat");
  // A new handle belongs to no run; set_call_purpose below gives one that carries the run id and
  // purpose.
  EXPECT_FALSE(handle->run());
  EXPECT_TRUE(handle->gated());
  EXPECT_EQ(notebooks::set_call_purpose(handle, "run-1", "recipe-llm")->run(),
            (std::pair<std::string, std::string>{"run-1", "recipe-llm"}));
}

}  // namespace
}  // namespace norva::chat_service
