// The user-assistant services other subsystems call, on a real workspace: finding an assistant,
// resolving a key to its provider and model, the theme and skill-load hooks of a chat, and the
// plugin statements of the store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "norva-assistants-store/src/store.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/agents/assistant_hooks.hpp"
#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_sessions {
namespace {

// Gives each test a kit of its own in a fresh directory. The assistant directory is installed here
// but the chat hooks are not, because one test checks what happens without them.
class AssistantServiceTest : public ::testing::Test {
 protected:
  AssistantServiceTest() {
    sdk::NorvaKitOptions options;
    options.config_dir = (dir.path() / "app").string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    kit = sdk::open_norva_kit(options,
                              {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
    // Needed for lookups through chat_service::agent_directory, which FindAndResolve compares with
    // the direct call.
    install_kit_assistant_directory(*kit);
  }

  // Creates the assistant through the service rather than by SQL, so the row starts out as a real
  // one would.
  UserAssistant make(std::string name, std::string base = "general-assistant") {
    UserAssistantDraft draft;
    draft.name = std::move(name);
    draft.base_agent_key = std::move(base);
    return create_user_assistant(*kit, std::move(draft));
  }

  // Returns the first column of each row as text, with "NULL" for a null. The statement lives
  // inside the callback, so it is gone before the connection is given back.
  std::vector<std::string> column(const std::string& sql) {
    return kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      std::vector<std::string> out;
      sqlite::Statement s = db.prepare(sql);
      while (s.step()) out.push_back(s.is_null(0) ? "NULL" : s.text(0));
      return out;
    });
  }

  // Declared before kit because members are destroyed in reverse order: the kit lets go of its
  // files before the directory goes away.
  testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
};

// Turns success into a fixed word, so a failed expectation prints the refusal text.
std::string refusal(const std::variant<AssistantModel, std::string>& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return *text;
  return "resolved";
}

TEST_F(AssistantServiceTest, FindAndResolve) {
  const UserAssistant live = make("Teller");
  const UserAssistant gone = make("Gone");
  delete_user_assistant(*kit, gone.id);

  // A key of a built-in agent is not a user assistant, so the lookup gives nothing, just as it
  // does for the deleted one.
  EXPECT_EQ(find_user_assistant(*kit, "general-assistant"), std::nullopt);
  EXPECT_EQ(find_user_assistant(*kit, gone.id), std::nullopt);
  ASSERT_TRUE(find_user_assistant(*kit, live.id));
  // The chat service sees the same assistants through its directory.
  ASSERT_TRUE(chat_service::agent_directory(*kit)->find_user_assistant(*kit, live.id));

  // The two refusals differ: an unknown key is reported as missing from the catalog, while a
  // deleted assistant's id is still reported as a user assistant's.
  EXPECT_EQ(refusal(resolve_user_assistant(*kit, "nobody")),
            "no persona for agent 'nobody' in the catalog");
  EXPECT_EQ(refusal(resolve_user_assistant(*kit, gone.id)), "no user assistant '" + gone.id + "'");
  const auto resolved = resolve_user_assistant(*kit, live.id);
  ASSERT_TRUE(std::holds_alternative<AssistantModel>(resolved)) << refusal(resolved);
  EXPECT_EQ(std::get<AssistantModel>(resolved).provider, inference::InferenceProviderId::Anthropic);
  // Checks only that a model was chosen, so a change of the default model does not break this
  // test.
  EXPECT_FALSE(std::get<AssistantModel>(resolved).model.empty());
}

TEST_F(AssistantServiceTest, ChatHooksStoreThemesAndRecordSkillLoads) {
  const UserAssistant teller = make("Teller");
  // Before the hooks are installed a turn's theme reads as none and cannot be changed, and a
  // skill load records nothing.
  const chat::SharedThemeCallbacks bare = chat_service::assistant_theme_callbacks(*kit, teller.id);
  EXPECT_EQ(bare->read(), std::nullopt);
  // write answers with the refusal text, or with nothing when it succeeded.
  EXPECT_EQ(bare->write(std::nullopt), "no user assistant '" + teller.id + "'");
  (*chat_service::new_skill_loaded_hook(*kit, teller.id))("acme", "before");

  install_kit_assistant_hooks(*kit);
  // Fetched again after the install. The test makes no claim about callbacks obtained earlier.
  const chat::SharedThemeCallbacks theme = chat_service::assistant_theme_callbacks(*kit, teller.id);
  EXPECT_EQ(theme->read(), std::nullopt);
  EXPECT_EQ(theme->write(plugins::AssistantTheme{{{"text", "#000"}}, "", {}}),
            "setting text needs bg too, so it reads in light and dark mode");
  EXPECT_EQ(theme->write(plugins::AssistantTheme{{{"text", "#000"}, {"bg", "#fff"}}, "", {}}),
            std::nullopt);
  EXPECT_EQ(theme->read(),
            (plugins::AssistantTheme{{{"bg", "#fff"}, {"text", "#000"}}, "", std::nullopt}));
  // Writing no theme removes the stored one, which the next line confirms from the assistant
  // itself rather than through the callback.
  EXPECT_EQ(theme->write(std::nullopt), std::nullopt);
  EXPECT_EQ(get_user_assistant(*kit, teller.id)->theme, std::nullopt);
  // An unknown id still yields usable callbacks: write refuses and read gives nothing, without an
  // exception.
  const chat::SharedThemeCallbacks gone = chat_service::assistant_theme_callbacks(*kit, "ua-gone");
  EXPECT_EQ(gone->write(std::nullopt), "no user assistant 'ua-gone'");
  EXPECT_EQ(gone->read(), std::nullopt);

  (*chat_service::new_skill_loaded_hook(*kit, teller.id))("acme", "underwriting");
  (*chat_service::new_skill_loaded_hook(*kit, std::nullopt))("acme", "closing");
  // ifnull is needed because joining NULL with || would make the whole line NULL. The list has to
  // match exactly, so it also proves that the "before" load left no row.
  EXPECT_EQ(column("SELECT kind || ' ' || ifnull(assistant_id, '-') || ' ' || plugin_key || ' ' || "
                   "skill || ' ' || detail_json FROM feedback_events WHERE kind = 'skill.loaded' "
                   "ORDER BY id"),
            (std::vector<std::string>{"skill.loaded " + teller.id + " acme underwriting {}",
                                      "skill.loaded - acme closing {}"}));
}

TEST_F(AssistantServiceTest, PluginStatementsListAndRebaseLiveRows) {
  make("b", "image-studio");
  const UserAssistant a = make("A", "image-studio");
  const UserAssistant moved = make("c", "general-assistant");
  const UserAssistant gone = make("d", "general-assistant");
  kit->catalog().file().with_connection([&](sqlite::Connection& db) {
    // The key is set by SQL because make does not fill it in. It is set before the deletion, so
    // "d" carries it too and is missing below only because it was deleted.
    db.execute("UPDATE user_assistants SET plugin_key = 'acme'");
  });
  delete_user_assistant(*kit, gone.id);

  UserAssistantStore store(kit->catalog().file());
  std::vector<std::string> names;
  for (const auto& row : store.list_for_plugin("acme")) names.push_back(row.name);
  // The rows were created as b, A, c, so this order comes from the names and not from creation.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
  // Only "c" is counted: "A" and "b" already have this base, and the deleted "d" is passed over.
  EXPECT_EQ(store.rebase("acme", "image-studio"), 1);
  EXPECT_EQ(store.get(moved.id)->base_agent_key, "image-studio");
  // A changed row goes from revision 1 to 2, and an untouched one keeps 1. Running the same rebase
  // again therefore finds nothing to do.
  EXPECT_EQ(store.get(moved.id)->revision, 2);
  EXPECT_EQ(store.get(a.id)->revision, 1);
  EXPECT_EQ(store.rebase("acme", "image-studio"), 0);
  // A key that no row carries changes nothing and is not an error.
  EXPECT_EQ(store.rebase("other", "general-assistant"), 0);
}

}  // namespace
}  // namespace norva::chat_sessions
