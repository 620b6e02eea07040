// The `chat` family through the router: a runtime-state failure of the retention methods reaches
// callers as the kit's RuntimeState error, mapped once by the family's table.
#include <gtest/gtest.h>

#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat-sessions/src/family.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_sessions {
namespace {

constexpr const dispatch::FamilyTable* kFamilies[] = {&kChatFamily};

class ChatFamilyTest : public chat_service::testing::AgentsTest {};

TEST_F(ChatFamilyTest, ARetentionSettingThatCannotBeReadOrWrittenIsTheRuntimeStateError) {
  {
    auto sql = sqlite::Connection::open(kit->runtime_state().path().string());
    sql.execute_batch("DROP TABLE runtime_state");
  }
  for (const auto& [method, params] :
       {std::pair{"chat.retention", "{}"}, std::pair{"chat.setRetention", R"({"days":3})"},
        std::pair{"chat.applyRetention", "{}"}}) {
    SCOPED_TRACE(method);
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, *kit, method, params);
    ASSERT_FALSE(reply.ok());
    const sdk::SdkError* error = reply.error().sdk_error();
    ASSERT_NE(error, nullptr) << reply.error().rejection_message();
    EXPECT_EQ(error->kind(), sdk::SdkErrorKind::RuntimeState);
    EXPECT_EQ(reply.error().rejection_message(),
              "runtime state error: storage error: no such table: runtime_state");
  }
}

}  // namespace
}  // namespace norva::chat_sessions
