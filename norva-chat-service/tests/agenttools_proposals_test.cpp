// Proposals on a real workspace (catalog and runtime-state files) with a memory owner set: the
// gate, the counting of a turn's tool calls into the daily tallies, and the chip overlay that
// accepted proposals left for an agent.
#include <gtest/gtest.h>

#include <memory>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/agents/chip_overlay.hpp"
#include "norva-chat-service/src/agents/turn_counting.hpp"
#include "norva-chat-service/tests/agenttools_fixture.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// Opens a kit rooted in `dir`, with the notebook index and context store off and with no-op hooks
// for operator lines and logging start. Passing `catalog` as false leaves the runtime state usable
// while catalog work reports that the catalog is disabled, which the last test depends on.
std::shared_ptr<sdk::NorvaKit> open_kit(const std::filesystem::path& dir, bool catalog = true,
                                        std::shared_ptr<platform::Env> env = nullptr) {
  sdk::NorvaKitOptions o;
  o.config_dir = (dir / "config").string();
  o.notebooks_dir = (dir / "notebooks").string();
  o.disable_notebook_index = true;
  o.disable_context_store = true;
  o.disable_catalog = !catalog;
  sdk::KitOpenHooks hooks;
  hooks.operator_lines = [](std::string_view) {};
  hooks.start_logging = [] {};
  hooks.env = std::move(env);
  return sdk::open_norva_kit(o, hooks);
}

// 03:30 UTC on March 1 in a zone five hours behind: still February 28 there.
std::shared_ptr<platform::ManualEnv> late_evening_env() {
  using namespace std::chrono;
  auto env = std::make_shared<platform::ManualEnv>(sys_days{2026y / March / 1} + 3h + 30min);
  env->set_local_utc_offset(-5h);
  return env;
}

// Members initialise in declaration order, so `dir` must stay above `kit`: the kit's initialiser
// calls `dir.path()`. Destruction runs the other way, so the fixture lets go of the kit before the
// directory object.
struct ProposalsTest : ::testing::Test {
  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit = open_kit(dir.path(), true, late_evening_env());

  ProposalsTest() { (void)sdk::testing::log_file(); }

  // Passing nullopt stores an absent value, which the gate test uses to stand for a setting that
  // is not set. The timestamp is fixed because no expectation reads it.
  void set(std::string_view key, std::optional<std::string_view> value) {
    kit->runtime_state().upsert_runtime_state_value(key, value, "2026-01-02T03:04:05.006Z");
  }
  // Meets all three gate conditions at once: an owner, proposals "on" and chat mode "true". Tests
  // that expect tallies or an overlay must call it first, since both depend on the owner.
  void enable(std::optional<std::string> owner = "teller-7") {
    memory::set_memory_owner(*kit, {std::move(owner), false});
    set(kAutomationProposalsSetting, "on");
    set(memory::kAllowChatModeSetting, "true");
  }
  // Reads only column 0 of each row, so queries here join their columns into one string with `||`.
  // In SQLite a NULL operand makes the whole joined value NULL, so the joined columns need to be
  // non-null. Row order is whatever the query asks for.
  Strings rows(std::string_view sql) {
    Strings out;
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      auto statement = db.prepare(sql);
      while (statement.step()) out.push_back(statement.text(0));
    });
    return out;
  }
  // Sorting by shape keeps the expected lists independent of the order in which calls were
  // counted.
  Strings tallies() {
    return rows(
        "SELECT owner || ' ' || agent_key || ' ' || provider || ' ' || shape || ' ' || day || ' ' "
        "|| count FROM memory_tool_rollup ORDER BY shape");
  }
  Strings sequences() {
    return rows("SELECT seq_key || ' ' || count FROM memory_sequence_rollup ORDER BY seq_key");
  }
  // Counts one turn for a fixed agent and provider, so that tests vary only the calls, the profile
  // and the excluded tool names. One call of this helper stands for one whole turn, which matters
  // for sequences.
  void count(std::vector<CountedToolCall> calls, std::string_view profile = "",
             std::set<std::string, std::less<>> excluded = {}) {
    count_turn_tools(*kit, "general-assistant", profile, "anthropic", calls, excluded);
  }
};

TEST_F(ProposalsTest, TheGateNeedsAnOwnerProposalsOnAndChatModeAllowed) {
  struct Case {
    std::optional<std::string> owner;
    std::optional<std::string_view> proposals;
    std::optional<std::string_view> chat_mode;
    bool open;
  };
  // The first row opens the gate and each later row breaks exactly one condition. "ON" staying
  // closed shows that the setting is compared case-sensitively, and the nullopt rows show that an
  // absent setting counts as off.
  const Case cases[] = {
      {"teller-7", "on", "true", true},        {"teller-7", "on", "false", false},
      {"teller-7", "ON", "true", false},       {"teller-7", std::nullopt, "true", false},
      {"teller-7", "on", std::nullopt, false}, {std::nullopt, "on", "true", false},
  };
  // The cases share one kit, so each must write all three values or it would inherit them from the
  // row before. The last row has no owner and leaves the gate closed, which the counting check
  // after the loop relies on.
  for (const Case& c : cases) {
    memory::set_memory_owner(*kit, {c.owner, false});
    set(kAutomationProposalsSetting, c.proposals);
    set(memory::kAllowChatModeSetting, c.chat_mode);
    EXPECT_EQ(memory_allows_chat_mode(*kit), c.open)
        << c.owner.value_or("-") << " " << c.proposals.value_or("-") << " "
        << c.chat_mode.value_or("-");
  }
  // A closed gate counts nothing.
  count({{"lookup_vin", {"vin"}}, {"get_loan", {}}});
  EXPECT_TRUE(tallies().empty());
  EXPECT_TRUE(sequences().empty());
}

TEST_F(ProposalsTest, ATurnsCountedCallsAddToTodaysShapesAndItsSequence) {
  enable();
  // A shape is the tool name plus its argument names, sorted and without repeats: {zip, vin} and
  // {vin, zip, vin} both become `lookup_vin:vin,zip`, giving one row with count 2. `recall_memory`
  // gets no row.
  count({{"lookup_vin", {"zip", "vin"}},
         {"recall_memory", {"title"}},
         {"lookup_vin", {"vin", "zip", "vin"}}});
  // The clock reads 03:30 UTC on March 1, which is 22:30 on February 28 at five hours behind. A
  // tally keyed by the UTC day would say 2026-03-01 and fail here.
  const std::string day = "2026-02-28";  // the day in the kit's zone
  EXPECT_EQ(tallies(),
            (Strings{"teller-7 general-assistant anthropic lookup_vin:vin,zip " + day + " 2"}));
  // The uncounted `recall_memory` call drops out before the sequence is built, so the two lookups
  // around it become neighbours.
  EXPECT_EQ(sequences(), (Strings{"lookup_vin>lookup_vin 1"}));

  count({{"load_skill", {"name"}}});  // never counted
  // All five calls are tallied, but the sequence key stops after four: `a>b>c>d`, without `e`.
  count({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}});
  // This profile makes the whole turn uncounted. Otherwise `get_loan` would reach 2 below and a
  // `get_loan>lookup_vin` sequence would appear.
  count({{"get_loan", {}}, {"lookup_vin", {}}}, "profile:group-recipe-v2");  // never counted
  count({{"typed", {}}, {"get_loan", {}}}, "", {"typed"});  // excluded: one call, no sequence
  EXPECT_EQ(sequences(), (Strings{"a>b>c>d 1", "lookup_vin>lookup_vin 1"}));
  Strings shapes;
  // "anthropic " is ten characters long, so the cut leaves the shape, day and count, as in
  // `get_loan 2026-02-28 1`.
  for (const std::string& row : tallies())
    shapes.push_back(row.substr(row.find("anthropic ") + 10));
  EXPECT_EQ(shapes, (Strings{"a " + day + " 1", "b " + day + " 1", "c " + day + " 1",
                             "d " + day + " 1", "e " + day + " 1", "get_loan " + day + " 1",
                             "lookup_vin:vin,zip " + day + " 2"}));
}

TEST_F(ProposalsTest, TheOverlayKeepsStoredChipsThatTheCatalogueStillOffers) {
  auto vin = form_tool("lookup_vin");
  vin->schema = jv(R"({"type":"object","properties":{"vin":{}}})");
  vin->form_texts = {form_text("lookup_vin", "decode", "Decode VIN",
                               R"({"key":"vin","label":"VIN","type":"vin"})")};
  auto pay = form_tool("calculate_payment");
  pay->schema = jv(R"({"type":"object","properties":{"amount":{}}})");
  pay->form_texts = {form_text("calculate_payment", "payment", "Payment",
                               R"({"key":"amount","label":"Amount","type":"money"})")};
  // The lookup captures `vin` and `pay` by reference while the kit outlives the test body, so it
  // may only be used inside this test. The second callback reports every credential as missing.
  set_kit_tool_source(*kit, {[&](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
                               if (name == "lookup_vin") return vin;
                               if (name == "calculate_payment") return pay;
                               if (name == "render_pdf") return form_tool("render_pdf");
                               return nullptr;
                             },
                             [](const chat::CredentialKey&, bool&) { return false; }});
  // `render_pdf` resolves to a tool but has no forms, so it offers no label and stays out of the
  // catalogue.
  EXPECT_EQ(quick_tool_catalogue(*kit), (QuickToolCatalogue{{"calculate_payment", {"Payment"}},
                                                            {"lookup_vin", {"Decode VIN"}}}));

  // Of the six rows only p0 and p2 may survive. p1 has a label that no form offers, p3 names a
  // tool outside the catalogue, p4 belongs to another agent and p5 to another owner.
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO memory_chip_overlay (owner, agent_key, tool, label, proposal_id, created_at)"
        " VALUES ('teller-7', 'general-assistant', 'lookup_vin', 'Decode VIN', 'p2', 't2'),"
        " ('teller-7', 'general-assistant', 'calculate_payment', 'Old label', 'p1', 't1'),"
        " ('teller-7', 'general-assistant', 'render_pdf', 'Render', 'p3', 't3'),"
        " ('teller-7', 'general-assistant', 'calculate_payment', 'Payment', 'p0', 't0'),"
        " ('teller-7', 'lending-guide', 'lookup_vin', 'Decode VIN', 'p4', 't4'),"
        " ('someone', 'general-assistant', 'lookup_vin', 'Decode VIN', 'p5', 't5');");
  });
  // Must run before `enable()`: the rows are already stored, so only the missing owner can explain
  // the empty result.
  EXPECT_TRUE(read_chip_overlay(*kit, "general-assistant").empty()) << "no owner, no overlay";
  enable();
  EXPECT_EQ(quick_tool_chip_overlay(*kit, "general-assistant"),
            (ChipOverlay{{"calculate_payment", "Payment"}, {"lookup_vin", "Decode VIN"}}));
}

// The gate is opened by hand because this test has no fixture. With all its conditions met, the
// disabled catalog is the only thing left to stop the reading and the counting, and both must log
// a warning instead of throwing.
TEST(ProposalsDisabledCatalog, TheOverlayIsEmptyAndCountingIsSkippedWithTheirWarnings) {
  norva::testing::TempDir dir;
  auto kit = open_kit(dir.path(), /*catalog=*/false);
  memory::set_memory_owner(*kit, {"teller-7", false});
  kit->runtime_state().upsert_runtime_state_value(kAutomationProposalsSetting, "on", "t");
  kit->runtime_state().upsert_runtime_state_value(memory::kAllowChatModeSetting, "true", "t");
  // Taken after the setup, so the searched log covers only the overlay read and the count.
  const long mark = sdk::testing::log_offset();
  EXPECT_TRUE(read_chip_overlay(*kit, "general-assistant").empty());
  const std::vector<CountedToolCall> calls = {{"get_loan", {}}};
  count_turn_tools(*kit, "general-assistant", "", "anthropic", calls, {});
  const std::string log = sdk::testing::log_since(mark);
  EXPECT_NE(log.find("proposals: chip overlay unreadable: catalog is disabled"), std::string::npos)
      << log;
  EXPECT_NE(log.find("proposals: could not count a turn: catalog is disabled"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace norva::chat_service
