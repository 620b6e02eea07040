// The `chat` and `userAssistants` families through the router: a runtime-state failure of the
// retention methods reaches callers as the kit's RuntimeState error, a failure of the assistants'
// store as the kit's Catalog error, each mapped once by the family's table.
#include <gtest/gtest.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/agents/assistant_hooks.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat-sessions/src/assistants/family.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-chat-sessions/src/family.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_sessions {
namespace {

// The same table list serves both tests, so each call below is routed by its method name to the
// family that owns it.
constexpr const dispatch::FamilyTable* kFamilies[] = {&kChatFamily, &kUserAssistantsFamily};

class ChatFamilyTest : public chat_service::testing::AgentsTest {};

TEST_F(ChatFamilyTest, ARetentionSettingThatCannotBeReadOrWrittenIsTheRuntimeStateError) {
  {
    // A second connection to the state file drops the table behind the kit's own store. The block
    // ends this connection before any method is routed.
    auto sql = sqlite::Connection::open(kit->runtime_state().path().string());
    sql.execute_batch("DROP TABLE runtime_state");
  }
  for (const auto& [method, params] :
       {std::pair{"chat.retention", "{}"}, std::pair{"chat.setRetention", R"({"days":3})"},
        std::pair{"chat.applyRetention", "{}"}}) {
    SCOPED_TRACE(method);
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, *kit, method, params);
    // A fatal check, because the next lines read the error that only a failed reply has.
    ASSERT_FALSE(reply.ok());
    const sdk::SdkError* error = reply.error().sdk_error();
    // Stops before the dereference below; the streamed message shows what arrived when it was no
    // SDK error.
    ASSERT_NE(error, nullptr) << reply.error().rejection_message();
    EXPECT_EQ(error->kind(), sdk::SdkErrorKind::RuntimeState);
    // Comparing the whole text pins the number of prefixes: a second mapping would repeat one of
    // them.
    EXPECT_EQ(reply.error().rejection_message(),
              "runtime state error: storage error: no such table: runtime_state");
  }
}

TEST_F(ChatFamilyTest, AnAssistantStoreFailureIsTheCatalogErrorOnEveryPath) {
  // Here the table is dropped through the catalog's own connection, not a separate one.
  kit->catalog().file().with_connection(
      [](sqlite::Connection& db) { db.execute_batch("DROP TABLE user_assistants"); });
  const std::string expected = "catalog error: storage error: no such table: user_assistants";
  // With the table gone no row `ua-1` can exist, yet each call must report the storage failure and
  // not a missing assistant.
  for (const auto& [method, params] :
       {std::pair{"userAssistants.list", "{}"}, std::pair{"userAssistants.get", R"({"id":"ua-1"})"},
        std::pair{"userAssistants.create", R"({"name":"Teller"})"},
        std::pair{"userAssistants.update", R"({"id":"ua-1","name":"Teller"})"},
        std::pair{"userAssistants.delete", R"({"id":"ua-1"})"},
        std::pair{"userAssistants.setTheme", R"({"id":"ua-1","theme":null})"}}) {
    SCOPED_TRACE(method);
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, *kit, method, params);
    ASSERT_FALSE(reply.ok());
    const sdk::SdkError* error = reply.error().sdk_error();
    ASSERT_NE(error, nullptr) << reply.error().rejection_message();
    EXPECT_EQ(error->kind(), sdk::SdkErrorKind::Catalog);
    EXPECT_EQ(reply.error().rejection_message(), expected);
  }

  // A chat turn's theme writer calls the same operations outside the family.
  install_kit_assistant_hooks(*kit);
  const chat::SharedThemeCallbacks theme = chat_service::assistant_theme_callbacks(*kit, "ua-1");
  // The writer hands its failure back as text, the same text the family gives; `nullopt`
  // corresponds to the null theme above.
  EXPECT_EQ(theme->write(std::nullopt), expected);
  // The reader yields no value on the same failure, so no error text comes from this side.
  EXPECT_EQ(theme->read(), std::nullopt);
}

}  // namespace
}  // namespace norva::chat_sessions
