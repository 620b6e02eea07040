// The memory family on a real kit where JavaScript cannot reach: a host without a memory owner,
// and a change whose last step fails.
#include "norva-memory-service/src/family.hpp"

#include <gtest/gtest.h>

#include <string>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/tests/agenttools_fixture.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::memory {
namespace {

// Drives the memory and proposals methods by name, with parameters and results as JSON text, and
// reads the catalog's tables directly to see what a call left behind.
class MemoryFamilyTest : public testing::MemoryKitTest {
 protected:
  // The run time whose blocking pool the methods hand their waits to.
  void SetUp() override {
    MemoryKitTest::SetUp();
    runtime = dispatch::attach_runtime();
  }
  void TearDown() override {
    // The fixture gives up its own reference before detaching, so it does not keep the runtime
    // alive beyond that.
    runtime.reset();
    dispatch::detach_runtime();
  }

  // Searches both family tables. An unknown name fails the test and returns an empty string
  // instead of throwing, so failure() would report it as "no failure".
  std::string call(std::string_view method, std::string_view params = "{}") {
    for (const dispatch::FamilyTable* family : {&kMemoryFamily, &kProposalsFamily}) {
      for (const dispatch::Method& m : family->json) {
        if (m.name != method) continue;
        dispatch::Call c{*kit, method, params};
        return m.run(c);
      }
    }
    ADD_FAILURE() << "no method " << method;
    return {};
  }
  // Gives the message of the exception, or a fixed text when the call succeeds, so that a
  // comparison with an expected message fails readably.
  std::string failure(std::string_view method, std::string_view params = "{}") {
    try {
      (void)call(method, params);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  std::shared_ptr<dispatch::Runtime> runtime;
  // Reads the first column of the first row only. No row and a null value both read as "NULL", and
  // integers come back as decimal text, which is why counts are compared with "0" or "1".
  std::string cell(const std::string& sql) {
    return kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      sqlite::Statement s = db.prepare(sql);
      if (!s.step() || s.is_null(0)) return std::string("NULL");
      return s.value(0).index() == 1 ? std::to_string(std::get<int64_t>(s.value(0))) : s.text(0);
    });
  }
};

TEST_F(MemoryFamilyTest, WithoutAnOwnerOnlyTheStatusAnswers) {
  set_memory_owner(*kit, {std::nullopt, false});
  // Capture and chat mode are both switched on, so the false values in the status below come from
  // the missing owner and not from the settings.
  set_setting(kMemoryCaptureSetting, "on");
  set_setting(kAllowChatModeSetting, "true");
  EXPECT_EQ(call("memory.status"),
            R"({"available":false,"capture":false,"proposals":false,"owner":null})");
  for (const char* method : {"memory.setCapture", "memory.list", "memory.consolidate",
                             "proposals.list", "proposals.mine"}) {
    // setCapture is asked to turn capture off, the opposite of the stored value, so that a write
    // made before the refusal would show in the last check.
    const std::string params =
        std::string_view(method) == "memory.setCapture" ? R"({"on":false})" : "{}";
    EXPECT_EQ(failure(method, params), "memory is not available on this host") << method;
  }
  EXPECT_EQ(kit->runtime_state().get_runtime_state_value(kMemoryCaptureSetting), "on");
}

// The epoch bump of the session's pin is made to fail, and each change must then leave the
// observation, the suppressions and the pin untouched.
TEST_F(MemoryFamilyTest, AChangeWhoseEpochBumpFailsLeavesTheRowAsItWas) {
  enable_memory();
  MemoryObservation o;
  o.id = "obs-1";
  o.owner = "teller-7";
  o.type = "institution_fact";
  o.statement = "Branches open at nine";
  o.provider = "anthropic";
  o.source_session = "chat-1";
  o.created_at = o.updated_at = "2026-01-01T00:00:00.000Z";
  MemoryStore(kit->catalog().file()).store_captured_observation(o);
  // The trigger fires only on an update of epoch. In SQLite, RAISE(ABORT) undoes just the failing
  // statement and leaves an open transaction open, so earlier writes of the same change vanish
  // only if the method rolls them back.
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO memory_pins (owner, session_id, epoch, text) VALUES ('teller-7', 'chat-1', "
        "0, 'Branches open at nine');"
        "CREATE TRIGGER pins_stay BEFORE UPDATE OF epoch ON memory_pins "
        "BEGIN SELECT RAISE(ABORT, 'pins refused by a test'); END;");
  });
  // The calls run one after another on the same row, so each also depends on the one before having
  // left nothing behind.
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"memory.forget", R"({"id":"obs-1","reason":"obsolete"})"},
           {"memory.forget", R"({"id":"obs-1","reason":"privacy"})"},
           {"memory.edit", R"({"id":"obs-1","value":"Branches open at ten"})"},
           {"memory.confirm", R"({"id":"obs-1"})"},
       }) {
    EXPECT_NE(failure(method, params).find("pins refused by a test"), std::string::npos) << method;
    // One string covers what the changes could touch: forget the state and statement, edit the
    // statement, confirm the user_confirmed flag, and the revision.
    EXPECT_EQ(cell("SELECT state || ' ' || statement || ' ' || user_confirmed || ' ' || revision "
                   "FROM memory_observations"),
              "inbox Branches open at nine 0 1")
        << method;
    EXPECT_EQ(cell("SELECT COUNT(*) FROM memory_suppressions"), "0") << method;
    EXPECT_EQ(cell("SELECT epoch FROM memory_pins"), "0") << method;
  }
  // With the trigger gone, the first call of the loop is repeated and succeeds, which shows that
  // the trigger alone was stopping it.
  kit->catalog().file().with_connection(
      [](sqlite::Connection& db) { db.execute_batch("DROP TRIGGER pins_stay"); });
  EXPECT_EQ(call("memory.forget", R"({"id":"obs-1","reason":"obsolete"})"), "null");
  // The statement is cleared on forgetting. COALESCE is needed because joining text with a null
  // gives null in SQL, which would hide the state as well.
  EXPECT_EQ(cell("SELECT state || ' ' || COALESCE(statement, '-') FROM memory_observations"),
            "deleted -");
  EXPECT_EQ(cell("SELECT COUNT(*) FROM memory_suppressions"), "1");
  // A successful forget moves the pin's epoch from 0 to -1, the very update the trigger refused.
  EXPECT_EQ(cell("SELECT epoch FROM memory_pins"), "-1");
}

TEST_F(MemoryFamilyTest, SnoozeAndDismissAreStampedByTheKitsClock) {
  // A kit whose clock stands at a set time: the snooze runs thirty days from it, and both
  // stamps are of it, whatever the machine's clock says.
  kit.reset();
  // The kit on the same directory is released above before this one is opened. Its clock is set to
  // 2031-05-06 07:00 UTC and does not advance by itself.
  kit = testing::open_memory_kit(
      dir.path() / "config", std::nullopt, false,
      std::make_shared<platform::ManualEnv>(std::chrono::sys_days(std::chrono::year{2031} / 5 / 6) +
                                            std::chrono::hours(7)));
  enable_memory();
  // The stamps 'c' and 'u' are not dates, so an updated_at that was never rewritten would be plain
  // to see.
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO memory_proposals (id, owner, agent_key, provider, kind, pattern_key, "
        "pattern_hmac, title, evidence, status, created_at, updated_at) VALUES ('prop-1', "
        "'teller-7', 'general-assistant', 'anthropic', 'recipe', 'request:payoff', 'h1', "
        "'Payoff letters', '{}', 'proposed', 'c', 'u')");
  });
  const std::string row =
      "SELECT status || ' ' || COALESCE(snoozed_until, '-') || ' ' || updated_at "
      "FROM memory_proposals";
  EXPECT_EQ(call("proposals.snooze", R"({"id":"prop-1"})"), "null");
  // Thirty days from 6 May: 25 reach 31 May and 5 more reach 5 June, at the same hour.
  EXPECT_EQ(cell(row), "snoozed 2031-06-05T07:00:00.000Z 2031-05-06T07:00:00.000Z");
  EXPECT_EQ(call("proposals.dismiss", R"({"id":"prop-1"})"), "null");
  // Dismissing a snoozed proposal also clears its snooze. The stamp is unchanged because the clock
  // has not moved.
  EXPECT_EQ(cell(row), "dismissed - 2031-05-06T07:00:00.000Z");
}

TEST_F(MemoryFamilyTest, AcceptingAQuickToolProposalAddsTheChosenChip) {
  enable_memory();
  using chat_service::testing::form_text;
  using chat_service::testing::form_tool;
  auto vin = form_tool("lookup_vin");
  vin->schema = chat_service::testing::jv(R"({"type":"object","properties":{"vin":{}}})");
  // Two quick tools on one tool, so that accepting cannot settle on a chip without being told
  // which.
  vin->form_texts = {form_text("lookup_vin", "decode", "Decode VIN",
                               R"({"key":"vin","label":"VIN","type":"vin"})"),
                     form_text("lookup_vin", "history", "VIN history",
                               R"({"key":"vin","label":"VIN","type":"vin"})")};
  // The kit finds this one tool by name and no other; the labels offered as choices come from its
  // form texts.
  chat_service::set_kit_tool_source(
      *kit, {[&](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
               return name == "lookup_vin" ? vin : nullptr;
             },
             [](const chat::CredentialKey&, bool&) { return false; }});
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO memory_proposals (id, owner, agent_key, provider, kind, pattern_key, "
        "pattern_hmac, title, evidence, status, created_at, updated_at) VALUES ('prop-vin', "
        "'teller-7', 'general-assistant', 'anthropic', 'quick_tool', 'lookup_vin', 'h1', "
        "'Decode VIN or VIN history', '{\"tool\":\"lookup_vin\"}', 'proposed', 'c', 'u')");
  });
  EXPECT_EQ(failure("proposals.accept", R"({"id":"prop-vin"})"),
            "Choose which quick tool to add: Decode VIN, VIN history.");
  // The label must match exactly, so a difference in case alone is refused.
  EXPECT_EQ(failure("proposals.accept", R"({"id":"prop-vin","chip":"decode vin"})"),
            "Choose one of: Decode VIN, VIN history.");
  // Succeeds after two refusals, so a refused accept leaves the proposal open to another try.
  EXPECT_EQ(call("proposals.accept", R"({"id":"prop-vin","chip":"VIN history"})"), "null");
  // For a quick tool, draft_ref holds the label of the chosen chip.
  EXPECT_EQ(cell("SELECT status || ' ' || draft_ref FROM memory_proposals"),
            "accepted VIN history");
  EXPECT_EQ(cell("SELECT agent_key || ' ' || tool || ' ' || label || ' ' || proposal_id FROM "
                 "memory_chip_overlay"),
            "general-assistant lookup_vin VIN history prop-vin");
  // The accepted proposal stays in the list with both choices, and chip names the one taken.
  const std::string list = call("proposals.list");
  EXPECT_NE(list.find(R"("choices":["Decode VIN","VIN history"],"chip":"VIN history")"),
            std::string::npos)
      << list;
}

}  // namespace
}  // namespace norva::memory
